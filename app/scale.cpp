#include "app/scale.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace {
bool isblank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isdigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool parsescale(std::string_view text, float& scale) {
    while (!text.empty() && isblank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isblank(text.back())) text.remove_suffix(1);
    // from_chars takes no '+'; one is allowed in front of the digits.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Only a plain decimal: a digit or a dot first keeps out a second sign,
    // "inf", "nan" and, with the fixed-or-scientific format, "0x" forms.
    if (text.empty() || !(isdigit(text.front()) || text.front() == '.')) return false;
    double value = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc() || end != last) return false;
    // Beyond the float range the narrowing itself is undefined: test first.
    if (!(value > 0.0) || value > static_cast<double>(std::numeric_limits<float>::max())) return false;
    const float narrowed = static_cast<float>(value);
    if (!(narrowed > 0.0f)) return false;  // too small for a float
    scale = narrowed;
    return true;
}
