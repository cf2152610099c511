#include "noise_source.h"

namespace zelvo::board {

uint64_t NoiseSource::next() {
    // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int NoiseSource::uniform(int lo, int hi) {
    if (hi <= lo) return lo;
    const uint64_t span = uint64_t(int64_t(hi) - lo) + 1;
    return int(lo + int64_t(next() % span));
}

bool NoiseSource::chance(double percent) {
    // 53 random bits make a uniform double in [0, 1).
    const double u = double(next() >> 11) * (1.0 / 9007199254740992.0);
    return u * 100.0 < percent;
}

} // namespace zelvo::board
