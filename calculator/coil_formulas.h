#pragma once

#include <string>
#include <string_view>

namespace korrin {

// The calculator's three bands as plain functions: input texts in, caption
// texts out (UTF-8). Each step is one double operation in a fixed order, and
// the cuts to whole nanohenry, hertz and tenths of an ohm make that order show.

// The word that stands in place of a number that left a double's range.
inline constexpr std::string_view outOfRangeWord = "Overflow";

struct InductanceTexts {
    std::string caption; // " L = <value> µH"
    std::string lText;   // what the band writes into the L box
    std::string note;    // beside the caption, for a short coil; else empty
};

struct ResonanceTexts {
    std::string frequency; // " f = <value> kHz"
    std::string reactance; // " RL = <value> Ohm"
};

// L = d² × n² / l nanohenry (d, l in mm), zero unless l > 0 and n > 0.
// That is the long-coil limit; when it lies more than 5 % from Wheeler's
// estimate, the note gives that estimate and how far the shown value lies
// from it.
InductanceTexts geometryInductance(std::string_view diameter, std::string_view length,
                                   std::string_view turns);

// Wheeler's estimate for a single-layer coil, d² n² / (18 d + 40 l) µH with
// d and l in inches, here from millimetres.
double wheelerMicrohenry(double diameterMm, double lengthMm, double turns);

// L = AL × n × n nanohenry, untested: negative AL gives negative L.
InductanceTexts alInductance(std::string_view al, std::string_view turns);

// f = 1 / (2 × 3.1415 × sqrt(L × C)) and RL = 2 × 3.1415 × f × L, with L in µH
// and C in pF; zero unless L > 0 and C > 0.
ResonanceTexts resonance(std::string_view inductance, std::string_view capacitance);

} // namespace korrin
