// Numbers in the text printf's "%.Nf" gives them on glibc, the same on every
// system: finite values correctly rounded to N decimals, the others "inf",
// "-inf", "nan" or "-nan" (a NaN keeps its sign, which not every C runtime
// writes).
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

// The longest text: a sign, 309 digits, the dot and the decimals.
constexpr size_t kfixedtextroom(int decimals) { return 311 + static_cast<size_t>(decimals); }

// Writes the text of value at first (kfixedtextroom(decimals) characters
// are room enough) and returns its end.
inline char* fixedtext(char* first, char* last, double value, int decimals) {
    if (std::isfinite(value)) return std::to_chars(first, last, value, std::chars_format::fixed, decimals).ptr;
    if (std::signbit(value)) *first++ = '-';
    std::memcpy(first, std::isnan(value) ? "nan" : "inf", 3);
    return first + 3;
}

inline std::string fixedtext(double value, int decimals) {
    std::string text(kfixedtextroom(decimals), '\0');
    text.resize(static_cast<size_t>(fixedtext(text.data(), text.data() + text.size(), value, decimals) - text.data()));
    return text;
}
