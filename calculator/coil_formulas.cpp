#include "coil_formulas.h"

#include "leading_number.h"
#include "number_text.h"

#include <cmath>
#include <limits>

namespace korrin {

namespace {

using zelvo::signSlotText;
using zelvo::wholePart;

// Not 2π: the results are defined with this factor.
constexpr double k = 2 * 3.1415;

constexpr double outOfRange = std::numeric_limits<double>::quiet_NaN();

struct Input {
    double value;
    bool outOfRange;
};

// An input is out of range when its number lies beyond a double (it reads as
// infinity) or when it holds the out-of-range word, which is what a band
// writes into the L box when its own result overflowed; so the word passes on
// instead of reading as 0 and showing a plausible-looking zero resonance.
Input readInput(std::string_view text) {
    std::size_t matched = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') continue;
        if (matched == outOfRangeWord.size() || c != outOfRangeWord[matched]) break;
        ++matched;
    }
    if (matched == outOfRangeWord.size()) return {0, true};
    const double value = leadingNumber(text);
    return {value, std::isinf(value)};
}

// The word replaces the whole number text, sign slot included: an overflow
// has no trustworthy sign or digits. A negative zero (RL from a negative L)
// shows as " 0", like every other zero result.
std::string valueText(double value) {
    return std::isfinite(value) ? signSlotText(value) : std::string(outOfRangeWord);
}

InductanceTexts inductanceTexts(double microhenry) {
    const std::string text = valueText(microhenry);
    return {" L = " + text + " \u00B5H", text, {}};
}

// Three significant digits: an estimate, not a measurement.
std::string estimateText(double value) {
    const double scale = std::pow(10, 2 - std::floor(std::log10(value)));
    std::string text = signSlotText(std::round(value * scale) / scale);
    return text.substr(1); // a positive number: drop the sign slot
}

std::string shortCoilNote(double shown, double d, double l, double n) {
    if (!(l > 0 && n > 0 && d != 0 && std::isfinite(shown) && shown > 0)) return {};
    const double estimate = wheelerMicrohenry(d, l, n);
    if (!(std::isfinite(estimate) && estimate > 0)) return {};
    const double off = shown / estimate - 1;
    if (std::abs(off) <= 0.05) return {};
    const long percent = std::lround(std::abs(off) * 100);
    return "Wheeler's formula for a coil of this shape gives " + estimateText(estimate) +
           " \u00B5H; the value shown, the long-coil limit d\u00B2 n\u00B2 / l, is " +
           std::to_string(percent) + (off > 0 ? " % above it." : " % below it.");
}

} // namespace

InductanceTexts geometryInductance(std::string_view diameter, std::string_view length,
                                   std::string_view turns) {
    const Input d = readInput(diameter);
    const Input l = readInput(length);
    const Input n = readInput(turns);
    if (d.outOfRange || l.outOfRange || n.outOfRange) return inductanceTexts(outOfRange);

    double L = 0;
    if (l.value > 0 && n.value > 0) {
        L = d.value * d.value;
        L = L / l.value;
        L = L * n.value;
        L = L * n.value;
    }
    L = wholePart(L) / 1000;
    InductanceTexts texts = inductanceTexts(L);
    texts.note = shortCoilNote(L, d.value, l.value, n.value);
    return texts;
}

double wheelerMicrohenry(double diameterMm, double lengthMm, double turns) {
    const double d = std::abs(diameterMm) / 25.4;
    const double l = lengthMm / 25.4;
    return d * d * turns * turns / (18 * d + 40 * l);
}

InductanceTexts alInductance(std::string_view al, std::string_view turns) {
    const Input a = readInput(al);
    const Input n = readInput(turns);
    if (a.outOfRange || n.outOfRange) return inductanceTexts(outOfRange);

    double L = a.value * n.value;
    L = L * n.value;
    L = wholePart(L) / 1000;
    return inductanceTexts(L);
}

ResonanceTexts resonance(std::string_view inductance, std::string_view capacitance) {
    const Input lInput = readInput(inductance);
    const Input cInput = readInput(capacitance);
    if (lInput.outOfRange || cInput.outOfRange) {
        const std::string word(outOfRangeWord);
        return {" f = " + word + " kHz", " RL = " + word + " Ohm"};
    }

    const double L = lInput.value / 1000000;
    const double C = cInput.value / 1e12;
    double f = 0;
    if (L > 0 && C > 0) {
        // L × C may underflow to 0 here; f then comes out infinite and shows
        // as out of range rather than as a division fault.
        const double s = std::sqrt(L * C);
        f = 1 / (k * s);
    }
    f = wholePart(f) / 1000;

    double RL = k * f;
    RL = RL * 1000;
    RL = RL * L;
    RL = wholePart(RL * 10) / 10;
    return {" f = " + valueText(f) + " kHz", " RL = " + valueText(RL) + " Ohm"};
}

} // namespace korrin
