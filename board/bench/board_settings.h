#pragma once

#include <cstdint>

namespace zelvo::board {

enum class Channels { A0, A1, Both };

// The shapes D11 can play; the order is that of the commands "U" to "X".
enum class Waveform { Sine, HalfSine, Triangle, Sawtooth };

// What the console can set. The power-on values match the console window's first
// positions, so a fresh console shows what the board really does.
struct BoardSettings {
    int timeBaseMs = 1;
    Channels channels = Channels::A0;
    int d7Word = 1049; // 1000 Hz
    int d4Word = 2097; // 2000 Hz
    int d6Code = 0;    // 0: divider stopped
    int d6Divisor = 0;
    int d11Level = 127;
    int d3Level = 127;
    int d3Phase = 0;
    Waveform waveform = Waveform::Sine;
};

// The frequency outputs D7 and D4 are phase accumulators of 16 bits stepped at 62.5 kHz.
inline double tuningWordHz(int word) {
    return word * 62500.0 / 65536.0;
}

// D6 is a timer output of an 8 MHz clock; codes 1 to 5 pick the prescaler. Any other
// code stops the timer.
double dividerHz(int code, int divisor);

// One sample per display unit (62.5 units a division), never faster than the line.
inline int64_t sampleIntervalUs(int timeBaseMs) {
    const int64_t interval = int64_t(timeBaseMs) * 16;
    return interval < 10 ? 10 : interval;
}

} // namespace zelvo::board
