// signSlotText of any double (the input's first 8 bytes), read back with
// Korrin's number reader.
#include "fuzz_check.h"
#include "leading_number.h"
#include "number_text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

// Sign, 15 digits, a point and "E-308".
constexpr std::size_t longestText = 22;

// The largest double whose 15-digit form, 1.79769313486231E+308, is still a
// double. Above it the form is 1.79769313486232E+308, beyond the largest
// double, and reads back as infinity.
constexpr double largestReadableMagnitude = 1.797693134862315e308;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t countDigits(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        count += isDigit(c) ? 1 : 0;
    return count;
}

// Digits with at most one point; with a point, no trailing zero.
void checkMantissa(std::string_view mantissa) {
    FUZZ_REQUIRE(!mantissa.empty());
    FUZZ_REQUIRE(mantissa.find_first_not_of("0123456789.") == std::string_view::npos);
    const std::size_t point = mantissa.find('.');
    if (point != std::string_view::npos) {
        FUZZ_REQUIRE(mantissa.find('.', point + 1) == std::string_view::npos);
        FUZZ_REQUIRE(point + 1 < mantissa.size() && mantissa.back() != '0');
    }
    const std::size_t firstSignificant = mantissa.find_first_of("123456789");
    FUZZ_REQUIRE(firstSignificant != std::string_view::npos);
    FUZZ_REQUIRE(countDigits(mantissa.substr(firstSignificant)) <= 15);
}

void checkForm(const std::string& text, double readBack) {
    const std::string_view body = std::string_view(text).substr(1);
    const std::size_t e = body.find('E');
    const double magnitude = std::fabs(readBack);
    FUZZ_REQUIRE((e != std::string_view::npos) == (magnitude >= 1e15 || magnitude < 1e-4));
    if (e == std::string_view::npos) {
        checkMantissa(body);
        // No digit before the point below 1, and no leading zero above it.
        FUZZ_REQUIRE(body[0] != '0');
        FUZZ_REQUIRE((body[0] == '.') == (magnitude < 1));
        return;
    }
    const std::string_view mantissa = body.substr(0, e);
    checkMantissa(mantissa);
    FUZZ_REQUIRE(mantissa[0] != '0' && (mantissa.size() == 1 || mantissa[1] == '.'));
    const std::string_view exponent = body.substr(e + 1);
    FUZZ_REQUIRE(exponent.size() >= 3 && (exponent[0] == '+' || exponent[0] == '-'));
    FUZZ_REQUIRE(exponent.find_first_not_of("0123456789", 1) == std::string_view::npos);
}

void checkReadBack(double value, double readBack) {
    const double magnitude = std::fabs(value);
    if (magnitude > largestReadableMagnitude) {
        FUZZ_REQUIRE(std::isinf(readBack) && std::signbit(readBack) == std::signbit(value));
        return;
    }
    // 15 significant digits are within 5e-15 of the value; reading the digits
    // back rounds once more, by at most one step of the double grid.
    const double step =
        std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
    FUZZ_REQUIRE(std::fabs(readBack - value) <= 5e-15 * magnitude + step);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t bytes[sizeof(double)] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    double value = 0;
    std::memcpy(&value, bytes, sizeof value);

    const std::string text = zelvo::signSlotText(value);
    FUZZ_REQUIRE(!text.empty() && text.size() <= longestText);
    FUZZ_REQUIRE(text[0] == ' ' || text[0] == '-');
    FUZZ_REQUIRE(text.find(',') == std::string::npos);

    if (std::isnan(value)) {
        FUZZ_REQUIRE(text == " NaN");
        return 0;
    }
    if (std::isinf(value)) {
        FUZZ_REQUIRE(text == (value > 0 ? " Infinity" : "-Infinity"));
        return 0;
    }
    if (value == 0) {
        FUZZ_REQUIRE(text == " 0"); // -0 included
        return 0;
    }
    FUZZ_REQUIRE((text[0] == '-') == (value < 0));
    const double readBack = korrin::leadingNumber(text);
    checkReadBack(value, readBack);
    checkForm(text, readBack);
    return 0;
}
