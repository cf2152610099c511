#include "scope_controls.h"

#include "number_text.h"
#include "protocol.h"

namespace zelvo::scope {

using namespace protocol;

std::optional<int> timeBaseFor(int sliderValue) {
    static constexpr int timeBases[] = {20, 10, 5, 2, 1};
    if (sliderValue < 2 || sliderValue > 6) return std::nullopt;
    return timeBases[sliderValue - 2];
}

std::string timeBaseCaption(int timeBase) {
    return signSlotText(timeBase) + " ms/div";
}

std::optional<ChannelRow> channelRow(int sliderValue, ConsoleEdition edition) {
    // The editions order the slider differently: the standard edition has both
    // channels in the middle, the extended edition third.
    static const ChannelRow standardRows[] = {
        {selectA0, 1, "A0", false},
        {selectA0A1, 3, "A0 + A1", false},
        {selectA1, 2, "A1", false},
    };
    static const ChannelRow extendedRows[] = {
        {selectA0, 1, "A0", false},           {selectA1, 2, "A1", false},
        {selectA0A1, 3, "A0, A1", false},     {selectA0A1, 4, "A1(A0)", true},
        {std::nullopt, 5, "A0(f)", false},    {std::nullopt, 6, "A0(D11)", false},
        {std::nullopt, 7, "-A0(D11)", false}, {std::nullopt, 8, "-A1+A0(A1)", false},
    };
    if (edition == ConsoleEdition::Standard) {
        if (sliderValue < 0 || sliderValue > 2) return std::nullopt;
        return standardRows[sliderValue];
    }
    if (sliderValue < 0 || sliderValue > 7) return std::nullopt;
    return extendedRows[sliderValue];
}

std::optional<TriggerRow> triggerRow(int sliderValue) {
    static constexpr TriggerRow rows[] = {{0, "free run"}, {1, "trigger +"}, {2, "trigger -"}};
    if (sliderValue < 0 || sliderValue > 2) return std::nullopt;
    return rows[sliderValue];
}

int triggerLevelFor(int sliderValue) {
    return 255 - sliderValue;
}

} // namespace zelvo::scope
