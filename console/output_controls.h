#pragma once

#include "edition.h"

#include <cstdint>
#include <string>

// The signal output controls' arithmetic: what a slider position means, the
// caption beside it and the bytes the board gets.
namespace zelvo::outputs {

// D7 / D4: the board's tuning word for v hertz, 0..5243 over the slider's range.
// The extended edition rounds every fractional product up.
double tuningWord(int hertz, ConsoleEdition edition);
double tuningHighByte(double word);                                 // wholePart(n / 256)
double tuningLowByte(double word);                                  // n AND 255
std::string frequencyCaption(const std::string& output, int hertz); // "D7  1000 Hz"

// D6: the prescaler code, the divisor and the resulting frequency.
struct DividerSetting {
    int code;    // 0..5; 1..5 are the prescales 1, 8, 64, 256, 1024
    int divisor; // 0..255
    double hertz;
};
DividerSetting dividerSetting(int sliderValue);
std::string dividerCaption(double hertz); // "D6  62 Hz", "D6  100 kHz"

// D11 / D3 levels: 255 stands for 5 V; two decimals.
double levelVolts(int level);
std::string d11LevelCaption(int level); // " D11: 2.49 V"
std::string d3LevelCaption(int level);  // "D3:  2.49 V"

// D3 phase: 256 steps per turn.
double phaseDegrees(int value);
std::string phaseCaption(int value); // "D3  90 °"

// D11 waveform (extended edition).
struct WaveformRow {
    std::uint8_t command;
    const char* caption;
};
WaveformRow waveformRow(int sliderValue); // clamps to the slider's 0..3

} // namespace zelvo::outputs
