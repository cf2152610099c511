#pragma once

#include <string>

// Number text shared by every program of the tool set. Nothing here depends on
// Qt, the locale or anything outside the C++ standard library.
namespace zelvo {

// The text form of every number the programs show: a sign slot (a blank, or "-"),
// always a period as decimal separator, no digit before the point below 1, at most
// 15 significant digits with trailing zeros dropped, and exponent form ("E+15",
// "E-05") for magnitudes from 1e15 up and below 1e-4. The thresholds are decided on
// the value after rounding to 15 digits, so 999999999999999.9 gives " 1E+15".
// Negative zero gives " 0"; infinities give " Infinity" / "-Infinity", NaN " NaN".
// The text is UTF-8 (it is plain ASCII).
std::string signSlotText(double value);

// Nearest whole number; a tie goes to the even neighbour (2.5 -> 2, -2.5 -> -2).
double roundHalfEven(double value);

// The largest whole number not above the value (-2.5 -> -3).
double wholePart(double value);

} // namespace zelvo
