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
// level a sample, on its timer at 62.5 kHz.
Capture captureA0OverD11(BenchModel& bench, int64_t startUs);

// "I": A0 while D11 plays a sine between 0 and its level whose frequency climbs
// logarithmically from 1 Hz to the D4 frequency over the capture.
Capture captureA0OverFrequency(BenchModel& bench, int64_t startUs);

// The share of the period D11's timer keeps the pin high for a level of a waveform:
// (level + 1) / 256, as the chip's fast PWM does.
double fastPwmDuty(int level);

} // namespace zelvo::board
