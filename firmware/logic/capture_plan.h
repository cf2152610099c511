#pragma once

#include <stdint.h>

// What a capture takes, when and in which order; plain C++ for the chip and the host.
namespace zelvo {
namespace fw {

// One Timer2 overflow at 16 MHz without prescaler: 256 cycles, 16 us.
constexpr uint32_t tickHz = 62500;
// The D5 gate: one second of ticks.
constexpr uint16_t gateTicks = 62500;
// D11 and D3 share a software PWM frame of 255 ticks, so a level of n is n / 255.
constexpr uint8_t pwmFrameTicks = 255;

// More than the console's longest read (631 bytes).
constexpr uint16_t singleCaptureLength = 640;
// A lead-in A1 sample, then 320 pairs A0, A1.
constexpr uint16_t dualCaptureLength = 641;
// A trigger that finds no crossing within ten divisions starts the capture anyway.
constexpr uint16_t triggerSearchSamples = 625;

enum Channels : uint8_t { ChannelA0, ChannelA1, ChannelBoth };
enum TriggerMode : uint8_t { TriggerFree, TriggerRising, TriggerFalling };

// One sample per display unit (62.5 units a division): the time base in ms per
// division is the interval in ticks. 0 counts as 1.
inline uint8_t sampleIntervalTicks(uint8_t timeBase) {
    return timeBase == 0 ? 1 : timeBase;
}

inline uint16_t captureLength(Channels channels) {
    return channels == ChannelBoth ? dualCaptureLength : singleCaptureLength;
}

// The input a trigger watches: A1 only when A1 alone is selected.
inline uint8_t watchedInput(Channels channels) {
    return channels == ChannelA1 ? 1 : 0;
}

// The input of byte k of a stream: with both channels A1 first, then A0, A1, ...
inline uint8_t streamInput(Channels channels, uint16_t k) {
    if (channels == ChannelBoth) return (k & 1) == 0 ? 1 : 0;
    return watchedInput(channels);
}

// With two channels the converter alternates A1, A0 all the time (conversion 0 is
// A1), and a trigger watches the A0 conversions only.
inline bool triggerWatches(Channels channels, uint16_t conversion) {
    return channels != ChannelBoth || (conversion & 1) != 0;
}

// The conversion a triggered stream starts with, once `next` is the first one not yet
// looked at: with two channels the next A1 (the lead-in), otherwise `next` itself.
inline uint16_t streamStart(Channels channels, uint16_t next) {
    return channels == ChannelBoth && (next & 1) != 0 ? uint16_t(next + 1) : next;
}

// D3's start in the PWM frame for an "R" phase of 256 steps a turn.
inline uint8_t phaseStartTicks(uint8_t phase) {
    return uint8_t((uint16_t(phase) * pwmFrameTicks + 128) >> 8);
}

// Whether a pin with this level is high at frame position c (0..254) when its pulse
// starts at `start`.
inline bool pwmHigh(uint8_t c, uint8_t start, uint8_t level) {
    const uint8_t into = c >= start ? uint8_t(c - start) : uint8_t(c + pwmFrameTicks - start);
    return into < level;
}

// A rising trigger arms once a sample lies below the level and fires on the first
// sample at or above it; a falling one the other way round.
class TriggerArm {
  public:
    TriggerArm(TriggerMode mode, uint8_t level) : mode_(mode), level_(level) {}

    // True when this sample fires the trigger (always for a free run).
    bool feed(uint8_t sample) {
        if (mode_ == TriggerFree) return true;
        const bool beyond = mode_ == TriggerRising ? sample >= level_ : sample <= level_;
        if (!beyond) {
            armed_ = true;
            return false;
        }
        return armed_;
    }

  private:
    TriggerMode mode_;
    uint8_t level_;
    bool armed_ = false;
};

} // namespace fw
} // namespace zelvo
