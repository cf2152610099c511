#pragma once

#include <optional>

namespace zelvo {

// The console window's variables; one record lives as long as the window.
struct ConsoleState {
    std::optional<int> timeBase; // ms per division; no value until first sent
    int cycleBusy = 0;           // 1 for the length of an acquisition cycle
    int channelMode = 0;         // 1..3 standard, 1..8 extended; set at start-up
    int triggerMode = 0;         // 0 free run, 1 rising, 2 falling
    int triggerLevel = 0;        // 0..255; set at start-up
};

} // namespace zelvo
