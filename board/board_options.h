#pragma once

#include "board_engine.h"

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
};

// Reads the command line (without the program name). Returns an empty text on
// success, else what is wrong.
std::string parseBoardOptions(const std::vector<std::string>& args, BoardOptions& options);

std::string usageText();

} // namespace zelvo::board
