#pragma once

#include "edition.h"

#include <cstdint>
#include <optional>
#include <string>

// The scope controls' tables: time base, channel selection, trigger mode.
namespace zelvo::scope {

// Slider 2..6 to 20, 10, 5, 2, 1 ms per division; nothing outside the range.
std::optional<int> timeBaseFor(int sliderValue);
std::string timeBaseCaption(int timeBase); // " 20 ms/div"

struct ChannelRow {
    std::optional<std::uint8_t> command; // none for the extended modes 5 to 8
    int channelMode;
    const char* caption;
    bool resendD7; // the extended XY mode re-sends the D7 frequency
};
std::optional<ChannelRow> channelRow(int sliderValue, ConsoleEdition edition);

struct TriggerRow {
    int triggerMode;
    const char* caption;
};
std::optional<TriggerRow> triggerRow(int sliderValue);

// The level slider has its top (0) at the highest level.
int triggerLevelFor(int sliderValue);

} // namespace zelvo::scope
