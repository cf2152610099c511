#pragma once

#include <cstdint>

namespace zelvo::board {

// Command bytes as the console sends them.
namespace command {
inline constexpr uint8_t captureFree = 'A';
inline constexpr uint8_t captureRising = 'B';
inline constexpr uint8_t captureFalling = 'C';
inline constexpr uint8_t timeBase = 'D';
inline constexpr uint8_t selectA0 = 'E';
inline constexpr uint8_t selectBoth = 'F';
inline constexpr uint8_t selectA1 = 'G';
inline constexpr uint8_t captureOverD11 = 'H';
inline constexpr uint8_t captureOverFrequency = 'I';
inline constexpr uint8_t readAnalog = 'K';
inline constexpr uint8_t readA4 = 'L';
inline constexpr uint8_t d7Frequency = 'P';
inline constexpr uint8_t d4Frequency = 'Q';
inline constexpr uint8_t d3Phase = 'R';
inline constexpr uint8_t d11Level = 'S';
inline constexpr uint8_t d3Level = 'T';
inline constexpr uint8_t waveSine = 'U';
inline constexpr uint8_t waveHalfSine = 'V';
inline constexpr uint8_t waveTriangle = 'W';
inline constexpr uint8_t waveSawtooth = 'X';
inline constexpr uint8_t d6Divider = 'Z';
inline constexpr uint8_t readCount = '[';
} // namespace command

// The argument bytes that follow a command byte; -1 for a byte that is no command.
int argumentCount(uint8_t byte);

} // namespace zelvo::board
