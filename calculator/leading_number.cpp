#include "leading_number.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace korrin {

namespace {

// 767 significant digits decide the rounding of any decimal to a double; past
// that only "was anything non-zero cut off" matters, kept as one sticky digit.
// So a megabyte of digits costs one pass and a short conversion.
constexpr std::size_t keptDigits = 800;

// Beyond these decimal exponents of 0.ddd the value is certainly out of a
// double's range; they also bound what we hand to from_chars.
constexpr std::int64_t exponentLimit = 1000;

// Explicit exponents saturate here, far beyond any text length.
constexpr std::int64_t exponentSaturation = 1'000'000'000'000'000;

bool isDropped(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Walks the text as if the dropped characters were not there.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) { skip(); }
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    void advance() {
        ++pos_;
        skip();
    }

  private:
    void skip() {
        while (pos_ < text_.size() && isDropped(text_[pos_]))
            ++pos_;
    }
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

double leadingNumber(std::string_view text) {
    Cursor cursor(text);
    bool negative = false;
    if (cursor.peek() == '+' || cursor.peek() == '-') {
        negative = cursor.peek() == '-';
        cursor.advance();
    }

    // The mantissa as 0.<significant> x 10^exponent, leading zeros stripped.
    std::string significant;
    bool sticky = false;
    bool anyDigit = false;
    bool pointSeen = false;
    std::int64_t exponent = 0;
    for (;;) {
        const char c = cursor.peek();
        if (c == '.' && !pointSeen) {
            pointSeen = true;
        } else if (isDigit(c)) {
            anyDigit = true;
            const bool started = !significant.empty() || c != '0';
            if (!pointSeen && started)
                ++exponent;
            else if (pointSeen && !started)
                --exponent;
            if (started) {
                if (significant.size() < keptDigits)
                    significant += c;
                else if (c != '0')
                    sticky = true;
            }
        } else {
            break;
        }
        cursor.advance();
    }
    if (!anyDigit) return 0;

    if (cursor.peek() == 'e' || cursor.peek() == 'E') {
        // Only a letter followed by digits belongs to the number; we may look
        // ahead freely because nothing after the number is read anyway.
        cursor.advance();
        bool exponentNegative = false;
        if (cursor.peek() == '+' || cursor.peek() == '-') {
            exponentNegative = cursor.peek() == '-';
            cursor.advance();
        }
        std::int64_t written = 0;
        while (isDigit(cursor.peek())) {
            if (written < exponentSaturation) written = written * 10 + (cursor.peek() - '0');
            cursor.advance();
        }
        exponent += exponentNegative ? -written : written;
    }

    const double signedZero = negative ? -0.0 : 0.0;
    const double signedInfinity = negative ? -std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::infinity();
    if (significant.empty()) return signedZero;
    if (exponent > exponentLimit) return signedInfinity;
    if (exponent < -exponentLimit) return signedZero;

    std::string normal = "0." + significant;
    if (sticky) normal += '1';
    normal += 'e' + std::to_string(exponent);
    double magnitude = 0;
    const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), magnitude);
    if (result.ec == std::errc::result_out_of_range)
        return exponent > 0 ? signedInfinity : signedZero;
    return negative ? -magnitude : magnitude;
}

} // namespace korrin
