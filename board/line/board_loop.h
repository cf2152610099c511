#pragma once

#include "board_brain.h"
#include "byte_log.h"
#include "pty_line.h"

#include <chrono>
#include <functional>
#include <memory>

namespace zelvo::board {

using BoardClock = std::chrono::steady_clock;

// What the loop takes of the options.
struct LoopConfig {
    bool paced = true;        // bytes stamped and sent at the wire's rate
    int64_t hangupAfter = -1; // hang up once this many reply bytes are out; -1: never
    int watchPid = 0;         // end when this process ends; 0: watch none
};

// Runs the board on its line until a signal arrives on signalFd, the process
// config.watchPid names ends, or a hang-up fault ends it. Sleeps in poll whenever
// nothing is due, so an idle board costs no time (with a client about, a wake-up every
// few milliseconds keeps the brain up to date). The work of one turn is bounded, so
// a signal is handled at once whatever arrives.
// `ready` runs once the board can take bytes, so whoever waits for the announcement
// never sends into a board still being built.
// `brain` answers the protocol; the loop owns the line, the log and the pacing.
int runBoardLoop(const LoopConfig& config, BoardBrain& brain, PtyLine& line, ByteLog& log,
                 int signalFd, BoardClock::time_point start, const std::function<void()>& ready);


} // namespace zelvo::board
