#include "output_controls.h"

#include "number_text.h"
#include "protocol.h"

#include <algorithm>
#include <cstdint>

namespace zelvo::outputs {

double tuningWord(int hertz, ConsoleEdition edition) {
    // Kept as two multiplications in this order: the product of the factors
    // (1.048576) is not the same double chain.
    const double product = hertz * 0.65536 * 1.6;
    return edition == ConsoleEdition::Standard ? roundHalfEven(product)
                                               : roundHalfEven(product + 0.5);
}

double tuningHighByte(double word) {
    return wholePart(word / 256);
}

double tuningLowByte(double word) {
    return static_cast<double>(static_cast<std::int32_t>(protocol::toInt16(word)) & 255);
}

std::string frequencyCaption(const std::string& output, int hertz) {
    return output + " " + signSlotText(hertz) + " Hz";
}

DividerSetting dividerSetting(int v) {
    // Each band overrides the one before, as the board's table does.
    DividerSetting setting{0, 0, 0};
    if (v > 0) setting = {5, 256 - v, (8000000.0 / 1024) / (256 - v + 1)};
    if (v > 192) setting = {4, 448 - v, (8000000.0 / 256) / (448 - v + 1)};
    if (v > 384) setting = {3, 640 - v, (8000000.0 / 64) / (640 - v + 1)};
    if (v > 608) setting = {2, 864 - v, (8000000.0 / 8) / (864 - v + 1)};
    if (v > 832) setting = {1, 1088 - v, 8000000.0 / (1088 - v + 1)};
    return setting;
}

std::string dividerCaption(double hertz) {
    if (hertz < 100000) return "D6 " + signSlotText(roundHalfEven(hertz)) + " Hz";
    return "D6 " + signSlotText(roundHalfEven(hertz / 1000)) + " kHz";
}

double levelVolts(int level) {
    const std::int32_t millivoltsTimesTwo = 500 * level; // beyond 16 bits: 127,500
    return roundHalfEven(millivoltsTimesTwo / 255.0) / 100;
}

std::string d11LevelCaption(int level) {
    return " D11:" + signSlotText(levelVolts(level)) + " V";
}

std::string d3LevelCaption(int level) {
    return "D3: " + signSlotText(levelVolts(level)) + " V";
}

double phaseDegrees(int value) {
    return 360 * (value / 256.0);
}

std::string phaseCaption(int value) {
    return "D3 " + signSlotText(roundHalfEven(phaseDegrees(value))) + " \u00B0";
}

WaveformRow waveformRow(int sliderValue) {
    static constexpr WaveformRow rows[] = {
        {protocol::waveSine, "D11 Sinus"},
        {protocol::waveHalfSine, "D11 Sinus/2"},
        {protocol::waveTriangle, "D11 Dreieck"},
        {protocol::waveSawtooth, "D11 S\u00E4gezahn"},
    };
    return rows[std::clamp(sliderValue, 0, 3)];
}

} // namespace zelvo::outputs
