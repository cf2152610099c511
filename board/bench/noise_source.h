#pragma once

#include <cstdint>

namespace zelvo::board {

// A seeded generator whose sequence is the same on every platform (the standard
// distributions are not), so a seed repeats a run byte for byte.
class NoiseSource {
  public:
    explicit NoiseSource(uint64_t seed) : state_(seed) {}

    uint64_t next();
    // A whole number from lo to hi, both included.
    int uniform(int lo, int hi);
    uint8_t byte() { return uint8_t(next() >> 56); }
    // True with the given chance in percent.
    bool chance(double percent);

  private:
    uint64_t state_;
};

} // namespace zelvo::board
