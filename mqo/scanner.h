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
#include <string_view>

// Longest token or quoted text kept; the rest of a longer one is skipped.
constexpr int kmqotokenlimit = 255;

class mqoscanner {
public:
    // parensareblanks: '(' and ')' count as white space, exactly as if every
    // parenthesis of the line had been replaced by a blank.
    explicit mqoscanner(const char* line, bool parensareblanks = false);

    void skipblanks();
    // True when only white space is left.
    bool atend();

    // %d: optional sign and decimal digits; the value is strtol's, narrowed to
    // 32 bits (as glibc stores it).
    bool readint(int32_t& value);
    // %f: decimal, hexadecimal (0x...), inf, infinity and nan forms, with an
    // optional sign; the value is correctly rounded to float, as strtof.
    bool readfloat(float& value);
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
    bool isblank(unsigned char c) const;
    bool slowfloat(const char* begin, const char* end, float& value) const;

    const char* m_p;
    bool m_parens;
};

// Replaces every '(' and ')' outside quoted texts by a blank, in place.
// Quotes pair from the left; a last quote without a partner is an ordinary
// character.
void mqoblankparens(char* line);
