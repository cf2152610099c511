#pragma once

#include "board_engine.h"
#include "firmware_brain.h"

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
    EngineConfig engine;
    std::string firmwarePath; // run this firmware in the emulator instead of the engine
    bool noiseGiven = false;
    int watchPid = 0; // end when this process ends; 0: watch none
};

// What the emulated firmware takes of the options.
FirmwareConfig firmwareConfig(const BoardOptions& options);

// Reads the command line (without the program name). Returns an empty text on
// success, else what is wrong.
std::string parseBoardOptions(const std::vector<std::string>& args, BoardOptions& options);

std::string usageText();

} // namespace zelvo::board
