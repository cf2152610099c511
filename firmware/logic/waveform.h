#pragma once

#include <stdint.h>

#ifdef __AVR__
#include <avr/pgmspace.h>
#define ZELVO_PROGMEM PROGMEM
#define ZELVO_TABLE_WORD(entry) int16_t(pgm_read_word(&(entry)))
#else
#define ZELVO_PROGMEM
#define ZELVO_TABLE_WORD(entry) (entry)
#endif

// D11's waveforms for the "H" and "I" captures; plain C++ for the chip and the host.
namespace zelvo {
namespace fw {

// The order is that of the commands "U" to "X".
enum Waveform : uint8_t { WaveSine, WaveHalfSine, WaveTriangle, WaveSawtooth };

// round(128 cos(2 pi i / 1024)), in flash on the chip.
extern const int16_t cosineTable[1024] ZELVO_PROGMEM;

__attribute__((always_inline)) inline int16_t cosineAt(uint16_t phase) {
    return ZELVO_TABLE_WORD(cosineTable[phase >> 6]);
}

// A shape's value at a point of its period (65,536 steps a turn), 0..256. Sine, half
// sine and triangle start at their top, where D11's level left the filter, so a
// capture opens without a settling step; the sawtooth rises from 0.
__attribute__((always_inline)) inline uint16_t waveValue(Waveform waveform, uint16_t phase) {
    switch (waveform) {
    case WaveSine:
        return uint16_t(128 + cosineAt(phase));
    case WaveHalfSine: {
        const int16_t c = cosineAt(phase);
        return c > 0 ? uint16_t(2 * c) : 0;
    }
    case WaveTriangle: {
        // |1 - 2 phase| of a turn
        const uint16_t folded =
            phase < 0x8000 ? uint16_t(0x8000 - phase) : uint16_t(phase - 0x8000);
        return uint16_t((folded + 64) >> 7);
    }
    case WaveSawtooth:
        return uint16_t(phase >> 8);
    }
    return 0;
}

// The D11 level that plays a value of waveValue between 0 and the "S" level.
__attribute__((always_inline)) inline uint8_t scaleLevel(uint8_t level, uint16_t value) {
    // 8 x 8 bits: one multiply instruction on the chip
    if (value >= 256) return level;
    return uint8_t((uint16_t(uint16_t(level) * uint8_t(value)) + 128) >> 8);
}

// Phase step a sample that plays one period over a 640-sample capture (2^32 a turn).
constexpr uint32_t shapeStep = 6710886;

// The "I" sweep: a sine whose frequency rises logarithmically from 1 Hz to the D4
// frequency over 640 samples, held at the D4 frequency when that is 1 Hz or less. The
// frequency climbs in stairs of 8 samples, so the chip computes a new one only every
// eighth sample.
constexpr uint16_t sweepSamples = 640;
constexpr uint8_t sweepStair = 8;

class Sweep {
  public:
    // The D4 tuning word and the sample interval in ticks.
    void start(uint16_t topWord, uint8_t intervalTicks);
    // The phase of the current sample (65,536 steps a turn).
    uint16_t phase() const { return uint16_t(phase_ >> 16); }
    // On to the next sample.
    void step() {
        phase_ += step_;
        if (++sample_ == sweepStair) {
            sample_ = 0;
            if (growth_ != 0) grow();
        }
    }
    // Phase advance a sample, 2^32 a turn.
    uint32_t stepSize() const { return step_; }

  private:
    void grow();

    uint32_t phase_ = 0;
    uint8_t sample_ = 0;
    uint32_t step_ = 0;
    uint32_t top_ = 0;
    uint16_t growth_ = 0; // (ratio a stair - 1) * 65536
};

} // namespace fw
} // namespace zelvo
