#pragma once

#include "bench_model.h"

#include <cstdint>
#include <vector>

namespace zelvo::board {

// More than the longest read (631 bytes), so a surplus is left over as on the real board.
inline constexpr int singleCaptureLength = 640;
// A lead-in A1 sample, then 320 pairs A0, A1.
inline constexpr int dualCaptureLength = 641;
// A trigger that finds no crossing within ten divisions starts the capture anyway.
inline constexpr int triggerSearchSamples = 625;

enum class Trigger { FreeRun, Rising, Falling };

// A sample byte and the time it was taken, in microseconds since start.
struct TimedByte {
    uint8_t value;
    int64_t atUs;
};

struct Capture {
    std::vector<TimedByte> bytes;
    int64_t endUs; // when the board is done with it
};

// "A", "B", "C": the selected channel or channels, one sample a display unit.
Capture captureChannels(BenchModel& bench, int64_t startUs, Trigger trigger, int level);

// "H": A0 while D11 plays one period of its waveform between 0 and its level, one
// step a sample.
Capture captureA0OverD11(BenchModel& bench, int64_t startUs);

// "I": the peak-to-peak amplitude at A0 while D11 plays a sine swept from 1 Hz up to
// the D4 frequency, logarithmically, one frequency a sample.
Capture captureA0OverFrequency(BenchModel& bench, int64_t startUs);

// The value of a waveform at a point of its period (0 <= phase < 1), from 0 to 1.
// The half sine is a sine's positive half-waves: one hump a period, flat between.
double waveformValue(Waveform waveform, double phase);

} // namespace zelvo::board
