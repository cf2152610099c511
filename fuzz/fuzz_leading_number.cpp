// Korrin's number reader on arbitrary bytes. Its cost must stay linear in the
// text: a slow input shows as a libFuzzer time-out.
#include "fuzz_check.h"
#include "leading_number.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool isDropped(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool sameNumber(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0; // tells -0 from 0
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double value = korrin::leadingNumber(text);
    FUZZ_REQUIRE(!std::isnan(value));
    if (text.find_first_of("0123456789") == std::string_view::npos) FUZZ_REQUIRE(value == 0);

    // Dropped characters are as good as absent.
    std::string packed;
    for (const char c : text)
        if (!isDropped(c)) packed += c;
    FUZZ_REQUIRE(sameNumber(korrin::leadingNumber(packed), value));

    // What follows the number never changes it.
    FUZZ_REQUIRE(sameNumber(korrin::leadingNumber(packed + "x"), value));

    // A minus sign in front of an unsigned text negates it (a text without a
    // number reads +0 either way, so zeros compare by value here).
    if (packed.empty() || (packed[0] != '+' && packed[0] != '-'))
        FUZZ_REQUIRE(korrin::leadingNumber("-" + packed) == -value);
    return 0;
}
