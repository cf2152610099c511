#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zelvo::board {

// Readings pinned from the command line, for tests that need an exact value (a full
// scale, a count that fills the second byte). A pinned reading carries no noise.
struct ForcedReadings {
    std::array<std::optional<int>, 8> analog; // A0 to A7, 0..1023
    std::optional<uint32_t> d5Count;          // 0..16777215
    std::optional<int> a4Capacitance;         // first value of the "L" reply
    std::optional<int> a4Resistance;          // second value of the "L" reply
    // A1 reads what A0 carries, as with the diode at A1 missing or reversed.
    bool a1FollowsA0 = false;
};

} // namespace zelvo::board
