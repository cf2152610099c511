#pragma once

#include <string_view>

namespace korrin {

// The number a text begins with, as the nearest double. Blanks, tabs and line
// feeds are dropped wherever they stand ("1 0" reads 10); then the longest
// beginning of the form [+|-] digits-with-at-most-one-period [E|e [+|-] digits]
// is read, the period being the only decimal separator whatever the locale.
// No digit, or an empty text, gives 0; an exponent letter that no digit follows
// is not part of the number ("1e" reads 1). "D" exponents, radix prefixes and
// words such as "inf" or "NaN" are not numbers here. A number beyond the range
// of a double gives +/-infinity ("1E400"), one below it +/-0. Linear in the
// length of the text, whatever it holds; no Qt, no locale.
double leadingNumber(std::string_view text);

} // namespace korrin
