// A small line scanner with the semantics of the C library's sscanf
// directives as glibc implements them (%d, %f, %s, literal text): white space
// is skipped before every directive, a directive stops at the first character
// that does not fit it, and a failed directive consumes nothing. It does not
// allocate, and numbers go through std::from_chars, so a model of a million
// lines is read in well under a second.
//
// Beyond sscanf it knows quoted texts ("my wing", read with its blanks) and
// can treat parentheses as blanks, which is how the group syntax of the model
// format (V(0 1 2) M(3)) is read without copying the line.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// Longest token or quoted text kept; the rest of a longer one is skipped.
constexpr int kmqotokenlimit = 255;

class mqoscanner {
public:
    // parensareblanks: '(' and ')' count as white space, exactly as if every
    // parenthesis of the line had been replaced by a blank.
    explicit mqoscanner(const char* line, bool parensareblanks = false);

    void skipblanks() {
        while (isblank(static_cast<unsigned char>(*m_p))) ++m_p;
    }
    // True when only white space is left.
    bool atend();

    // %d: optional sign and decimal digits; the value is strtol's, narrowed to
    // 32 bits (as glibc stores it).
    bool readint(int32_t& value) {
        skipblanks();
        const char* q = m_p;
        const bool negative = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        const char* digits = q;
        uint64_t magnitude = 0;
        for (; isdigit(*q); ++q) magnitude = magnitude * 10 + uint64_t(*q - '0');
        if (q == digits) return false;
        // More than 18 digits may pass the range of a 64-bit long.
        if (q - digits > 18) return readlongint(value);
        value = static_cast<int32_t>(static_cast<uint32_t>(negative ? uint64_t(0) - magnitude : magnitude));
        m_p = q;
        return true;
    }
    // %f: decimal, hexadecimal (0x...), inf, infinity and nan forms, with an
    // optional sign; the value is correctly rounded to float, as strtof.
    bool readfloat(float& value) {
        skipblanks();
        // Plain decimals ("0.08333", "-50.0000", "12345.6789") in one pass.
        // With at most 9 digits forming m <= 2^24, m and 10^k are exact
        // floats and one float division rounds correctly. Up to 15 digits, m
        // and 10^k are exact doubles and the double quotient is the correctly
        // rounded double of the value; rounding it to float is then correct
        // unless it lies exactly halfway between two floats, which is left to
        // the general way, as is every other form.
        const char* q = m_p;
        const bool negative = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        uint64_t m = 0;  // wraps only past 19 digits, which are refused
        int ndigits = 0;
        for (; isdigit(*q); ++q, ++ndigits) m = m * 10 + uint64_t(*q - '0');
        int fraction = 0;
        if (*q == '.') {
            const char* f = ++q;
            for (; isdigit(*q); ++q) m = m * 10 + uint64_t(*q - '0');
            fraction = static_cast<int>(q - f);
            ndigits += fraction;
        }
        const char next = *q;
        if (ndigits == 0 || ndigits > 15 || next == 'e' || next == 'E' || next == 'x' || next == 'X')
            return readfloatgeneral(value);
        float parsed;
        if (ndigits <= 9 && m <= (1u << 24)) {
            parsed = fraction > 0 ? static_cast<float>(m) / kfloatpowers[fraction] : static_cast<float>(m);
        } else {
            const double d = static_cast<double>(m) / kdoublepowers[fraction];
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            // Halfway between two floats: the 29 bits a float drops are
            // exactly 1 followed by zeros (d is 0 or at least 1e-15, far
            // from the subnormal floats).
            if ((bits & ((uint64_t(1) << 29) - 1)) == (uint64_t(1) << 28)) return readfloatgeneral(value);
            parsed = static_cast<float>(d);
        }
        value = negative ? -parsed : parsed;
        m_p = q;
        return true;
    }
    // %s: a run of non-blank bytes; at most kmqotokenlimit of them are kept,
    // the rest of the run is skipped as part of the same token.
    bool readtoken(std::string_view& token);
    // A quoted text: when the next character (after white space) is a quote
    // that has a partner later in the line, the bytes between the two quotes
    // (at most kmqotokenlimit kept) and the cursor moves past the closing
    // quote. Otherwise false and nothing is consumed.
    bool readquoted(std::string_view& text);
    // A literal of a format: white space in it matches any run of white space
    // (none included); every other character must match exactly.
    bool matchliteral(const char* literal);

    const char* position() const { return m_p; }

private:
    static constexpr float kfloatpowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
    static constexpr double kdoublepowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

    static bool isdigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }
    // White space as isspace sees it in the C locale, and the parentheses
    // when they count as blanks.
    bool isblank(unsigned char c) const {
        return c == ' ' || (c >= '\t' && c <= '\r') || (m_parens && (c == '(' || c == ')'));
    }
    bool readlongint(int32_t& value);
    bool readfloatgeneral(float& value);
    bool slowfloat(const char* begin, const char* end, float& value) const;

    const char* m_p;
    bool m_parens;
};

// Replaces every '(' and ')' outside quoted texts by a blank, in place.
// Quotes pair from the left; a last quote without a partner is an ordinary
// character.
void mqoblankparens(char* line);
