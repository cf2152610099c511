#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zelvo {

namespace {

constexpr int significantDigits = 15;

// Exponent text with a sign and at least two digits: "+15", "-05", "-308".
std::string exponentText(int exponent) {
    std::string text = exponent < 0 ? "-" : "+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) text += '0';
    text += std::to_string(magnitude);
    return text;
}

} // namespace

std::string signSlotText(double value) {
    if (std::isnan(value)) return " NaN";
    if (std::isinf(value)) return value > 0 ? " Infinity" : "-Infinity";
    if (value == 0) return " 0";

    // to_chars is locale-independent, unlike printf, which follows LC_NUMERIC
    // (and Qt applications adopt the user's locale at start-up).
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific, significantDigits - 1);
    const std::string scientific(buffer, result.ptr);
    const std::size_t ePos = scientific.find('e');
    std::string digits;
    digits += scientific[0];
    digits += scientific.substr(2, ePos - 2);
    const int exponent = std::atoi(scientific.c_str() + ePos + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string text = value < 0 ? "-" : " ";
    if (exponent >= significantDigits || exponent < -4) {
        text += digits[0];
        if (digits.size() > 1) text += '.' + digits.substr(1);
        text += 'E' + exponentText(exponent);
    } else if (exponent >= 0) {
        const std::size_t wholeDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= wholeDigits) {
            text += digits + std::string(wholeDigits - digits.size(), '0');
        } else {
            text += digits.substr(0, wholeDigits) + '.' + digits.substr(wholeDigits);
        }
    } else {
        text += '.' + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return text;
}

double roundHalfEven(double value) {
    // Explicit rather than nearbyint(): the result must not depend on the
    // floating-point environment's rounding mode.
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction < 0.5) return below;
    if (fraction > 0.5) return below + 1;
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

double wholePart(double value) {
    return std::floor(value);
}

} // namespace zelvo
