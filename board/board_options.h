#pragma once

#include "board_engine.h"
#include "board_loop.h"
#include "byte_log.h"
#include "firmware_brain.h"

#include <memory>

#include <string>
#include <vector>

namespace zelvo::board {

struct BoardOptions {
    std::string linkPath;
    std::string pidFile;
    std::string logFile;
    bool daemon = false;
    bool stop = false;
    bool replace = false;
    bool help = false;
    bool version = false;
    EngineConfig engine;
    std::string firmwarePath; // run this firmware in the emulator instead of the engine
    bool noiseGiven = false;
    int watchPid = 0; // end when this process ends; 0: watch none
    int64_t logMaxBytes = ByteLog::defaultMaxBytes; // 0: no cap
    bool forceLink = false; // take over a link to a running board's line
};

// What the emulated firmware takes of the options.
FirmwareConfig firmwareConfig(const BoardOptions& options);
// What the line's loop takes of them.
LoopConfig loopConfig(const BoardOptions& options);

// The brain the options ask for: the C++ engine, or the firmware in the emulator.
// Nothing and the reason when the firmware cannot run.
std::unique_ptr<BoardBrain> makeBrain(const BoardOptions& options, std::string& error);

// Reads the command line (without the program name). Returns an empty text on
// success, else what is wrong.
std::string parseBoardOptions(const std::vector<std::string>& args, BoardOptions& options);

std::string usageText();

} // namespace zelvo::board
