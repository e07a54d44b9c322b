// The scale argument of the command line, read the same way on every
// platform and in every locale.
#pragma once

#include <string_view>

// True when the whole text (blanks around it allowed, a dot for decimals,
// an optional exponent) is a finite decimal number whose 32-bit float is
// greater than 0; scale is then that number, read as a double and narrowed.
// Anything else (no digits, a decimal comma, trailing text, 0, a negative
// value, nan, inf, hexadecimal, a value beyond the 32-bit float range) gives
// false and leaves scale alone.
bool parsescale(std::string_view text, float& scale);
