#pragma once

#include "edition.h"
#include "serial_link.h"

#include <optional>
#include <string>
#include <vector>

// `set`: one output of the board as the console's slider would set it, with the
// console's own arithmetic from value to bytes.
namespace zelvo::record {

struct OutputSetting {
    std::string output;     // "D7", "D4", "D6", "D11", "D3", "D3 phase", "D11 waveform", "time base"
    std::vector<int> bytes; // the command and its argument bytes
    std::string text;       // what was set, for people: "D11 level 128, 2.51 V"
    std::string json;       // the same as JSON fields, without braces
};

// NAME=VALUE: d7=1000Hz, d4=2kHz, d6=31250Hz, d11=2.5V, d3=127, phase=90deg,
// wave=triangle, timebase=5ms. Names and units ignore case. Empty, with the
// reason in `error`, for a name, value or unit that is not one.
std::optional<OutputSetting> parseSetting(const std::string& assignment, ConsoleEdition edition,
                                          std::string& error);

// A D11 or D3 level: "2.5V" (rounded to the nearest of 256 steps) or 0..255.
std::optional<int> parseLevel(const std::string& text);

void sendSetting(SerialLink& link, const OutputSetting& setting);

} // namespace zelvo::record
