#include "mqo/scanner.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// White space as isspace sees it in the C locale.
inline bool isspacebyte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isdigitbyte(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isxdigitbyte(unsigned char c) {
    return isdigitbyte(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Matches the lower-case word at p without regard to ASCII letter case.
inline bool matchnocase(const char* p, const char* word) {
    for (; *word; ++p, ++word)
        if (lower(static_cast<unsigned char>(*p)) != static_cast<unsigned char>(*word)) return false;
    return true;
}

// Plain decimals of the common short kind ("0.43255", "-50.0000"): when the
// digits form an integer m below 2^24 and there are at most 10 of them after
// the point, m and 10^k are exact floats and one IEEE division gives the
// correctly rounded value.
bool fastdecimal(const char* begin, const char* end, float& value) {
    static const float kpowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    uint32_t m = 0;
    int fraction = -1;  // digits after the point, -1 before it
    int digits = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p == '.') {
            fraction = 0;
            continue;
        }
        if (++digits > 9) return false;
        m = m * 10 + static_cast<uint32_t>(*p - '0');
        if (fraction >= 0) ++fraction;
    }
    if (digits == 0 || m > (1u << 24) || fraction > 10) return false;
    value = fraction > 0 ? static_cast<float>(m) / kpowers[fraction] : static_cast<float>(m);
    return true;
}

}  // namespace

mqoscanner::mqoscanner(const char* line, bool parensareblanks)
    : m_p(line ? line : ""), m_parens(parensareblanks) {}

bool mqoscanner::atend() {
    skipblanks();
    return *m_p == 0;
}

// Long digit runs: strtol's value saturates at the range of a 64-bit long.
bool mqoscanner::readlongint(int32_t& value) {
    skipblanks();
    const char* q = m_p;
    bool negative = false;
    if (*q == '-' || *q == '+') negative = *q++ == '-';
    if (!isdigitbyte(static_cast<unsigned char>(*q))) return false;
    // strtol: the magnitude saturates at the range of a 64-bit long.
    constexpr uint64_t klimit = uint64_t(1) << 63;
    uint64_t magnitude = 0;
    bool saturated = false;
    for (; isdigitbyte(static_cast<unsigned char>(*q)); ++q) {
        if (saturated) continue;
        unsigned digit = static_cast<unsigned>(*q - '0');
        if (magnitude > (klimit - digit) / 10) {
            saturated = true;
            magnitude = klimit;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    uint64_t bits;
    if (negative) {
        bits = (magnitude >= klimit) ? klimit : uint64_t(0) - magnitude;  // LONG_MIN or -magnitude
    } else {
        bits = (magnitude >= klimit) ? klimit - 1 : magnitude;  // LONG_MAX or magnitude
    }
    value = static_cast<int32_t>(static_cast<uint32_t>(bits));
    m_p = q;
    return true;
}

// The characters glibc's %f takes are those below; the value is strtof's
// value of that text (which may stop earlier, as in "1e+" or "0x.").
bool mqoscanner::readfloatgeneral(float& value) {
    skipblanks();
    const char* begin = m_p;
    const char* q = begin;
    bool negative = false;
    bool gotsign = false;
    if (*q == '-' || *q == '+') {
        negative = *q == '-';
        gotsign = true;
        ++q;
    }
    unsigned char c = static_cast<unsigned char>(*q);
    if (lower(c) == 'n') {
        if (!matchnocase(q, "nan")) return false;
        float nan = std::numeric_limits<float>::quiet_NaN();
        value = negative ? -nan : nan;
        m_p = q + 3;
        return true;
    }
    if (lower(c) == 'i') {
        if (!matchnocase(q, "inf")) return false;
        q += 3;
        if (lower(static_cast<unsigned char>(*q)) == 'i') {
            if (!matchnocase(q, "inity")) return false;
            q += 5;
        }
        float inf = std::numeric_limits<float>::infinity();
        value = negative ? -inf : inf;
        m_p = q;
        return true;
    }

    const char* digits = q;  // after the sign
    bool hex = false;
    bool gotdigit = false, gotdot = false, gote = false;
    unsigned char expchar = 'e';
    if (c == '0') {
        if (lower(static_cast<unsigned char>(q[1])) == 'x') {
            hex = true;
            expchar = 'p';
            q += 2;
        } else {
            gotdigit = true;
            ++q;
        }
    }
    for (;; ++q) {
        c = static_cast<unsigned char>(*q);
        if (isdigitbyte(c)) {
            gotdigit = true;
        } else if (hex && !gote && isxdigitbyte(c)) {
            gotdigit = true;
        } else if (gote && lower(static_cast<unsigned char>(q[-1])) == expchar && (c == '-' || c == '+')) {
            // sign of the exponent
        } else if (gotdigit && !gote && lower(c) == expchar) {
            gote = gotdot = true;
        } else if (c == '.' && !gotdot) {
            gotdot = true;
        } else {
            break;
        }
    }
    const char* end = q;
    size_t size = static_cast<size_t>(end - begin);
    if (size == (gotsign ? 1u : 0u)) return false;
    if (hex && size == (gotsign ? 3u : 2u)) return false;

    float parsed = 0;
    if (!hex && !gote && fastdecimal(digits, end, parsed)) {
        value = negative ? -parsed : parsed;
        m_p = end;
        return true;
    }
    const char* from = hex ? digits + 2 : digits;
    std::from_chars_result r =
        std::from_chars(from, end, parsed, hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) {
        if (!hex) return false;  // "." and the like: strtof reads nothing
        parsed = 0;              // "0x.": strtof reads the 0
    } else if (r.ec == std::errc::result_out_of_range) {
        if (!slowfloat(begin, end, value)) return false;
        m_p = end;
        return true;
    }
    value = negative ? -parsed : parsed;
    m_p = end;
    return true;
}

// Overflow and underflow: strtof itself gives the infinity or the rounded
// tiny value.
bool mqoscanner::slowfloat(const char* begin, const char* end, float& value) const {
    std::string text(begin, end);
    char* stop = nullptr;
    float v = std::strtof(text.c_str(), &stop);
    if (stop == text.c_str()) return false;
    value = v;
    return true;
}

bool mqoscanner::readtoken(std::string_view& token) {
    skipblanks();
    if (*m_p == 0) return false;
    const char* start = m_p;
    while (*m_p && !isblank(static_cast<unsigned char>(*m_p))) ++m_p;
    size_t n = static_cast<size_t>(m_p - start);
    token = std::string_view(start, n > size_t(kmqotokenlimit) ? size_t(kmqotokenlimit) : n);
    return true;
}

bool mqoscanner::readquoted(std::string_view& text) {
    skipblanks();
    if (*m_p != '"') return false;
    const char* close = std::strchr(m_p + 1, '"');
    if (!close) return false;
    size_t n = static_cast<size_t>(close - (m_p + 1));
    text = std::string_view(m_p + 1, n > size_t(kmqotokenlimit) ? size_t(kmqotokenlimit) : n);
    m_p = close + 1;
    return true;
}

bool mqoscanner::matchliteral(const char* literal) {
    for (; *literal; ++literal) {
        if (isspacebyte(static_cast<unsigned char>(*literal))) {
            skipblanks();
        } else if (*m_p == *literal) {
            ++m_p;
        } else {
            return false;
        }
    }
    return true;
}

void mqoblankparens(char* line) {
    if (!line) return;
    for (char* p = line; *p; ++p) {
        if (*p == '"') {
            char* close = std::strchr(p + 1, '"');
            if (close) p = close;  // the loop steps past the closing quote
        } else if (*p == '(' || *p == ')') {
            *p = ' ';
        }
    }
}
