#pragma once

#include "board_options.h"
#include "byte_log.h"
#include "pty_line.h"

#include <chrono>
#include <functional>

namespace zelvo::board {

using BoardClock = std::chrono::steady_clock;

// Runs the board on its line until a signal arrives on signalFd or a hang-up fault
// ends it. Sleeps in poll whenever nothing is due, so an idle board costs no time.
// `ready` runs once the board can take bytes, so whoever waits for the announcement
// never sends into a board still being built.
int runBoardLoop(const BoardOptions& options, PtyLine& line, ByteLog& log, int signalFd,
                 BoardClock::time_point start, const std::function<void()>& ready);

} // namespace zelvo::board
