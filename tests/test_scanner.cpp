// The line scanner against the C library's sscanf: every line of a table of
// tricky lines is read with every format of a second table, once by sscanf and
// once by the scanner's directives, and the two must read the same number of
// fields with the same values (floats compared bit for bit).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mqo/scanner.h"

namespace {

struct scanresult {
    int count = 0;
    std::vector<std::string> fields;  // %d as decimal, %f as its bits, %s as read
};

std::string floatbits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    char text[16];
    std::snprintf(text, sizeof text, "f%08x", bits);
    return text;
}

// The conversions of a format, in order ('d', 'f' or 's').
std::vector<char> conversions(const char* format) {
    std::vector<char> out;
    for (const char* p = format; *p; ++p)
        if (*p == '%' && p[1]) out.push_back(*++p);
    return out;
}

scanresult withsscanf(const std::string& line, const char* format) {
    static char slots[16][512];
    std::memset(slots, 0, sizeof slots);
    int r = std::sscanf(line.c_str(), format, slots[0], slots[1], slots[2], slots[3], slots[4], slots[5],
                        slots[6], slots[7], slots[8], slots[9], slots[10], slots[11], slots[12], slots[13],
                        slots[14], slots[15]);
    scanresult out;
    out.count = r < 0 ? 0 : r;
    std::vector<char> conv = conversions(format);
    for (int i = 0; i < out.count; ++i) {
        if (conv[i] == 'd') {
            int v;
            std::memcpy(&v, slots[i], sizeof v);
            out.fields.push_back(std::to_string(v));
        } else if (conv[i] == 'f') {
            float v;
            std::memcpy(&v, slots[i], sizeof v);
            out.fields.push_back(floatbits(v));
        } else {
            out.fields.push_back(slots[i]);
        }
    }
    return out;
}

// The same format run through the scanner's directives.
scanresult withscanner(const std::string& line, const char* format, bool parens) {
    mqoscanner s(line.c_str(), parens);
    scanresult out;
    for (const char* p = format; *p;) {
        if (*p == '%') {
            char c = p[1];
            p += 2;
            if (c == 'd') {
                int32_t v;
                if (!s.readint(v)) break;
                out.fields.push_back(std::to_string(v));
            } else if (c == 'f') {
                float v;
                if (!s.readfloat(v)) break;
                out.fields.push_back(floatbits(v));
            } else {
                std::string_view v;
                if (!s.readtoken(v)) break;
                out.fields.push_back(std::string(v));
            }
            ++out.count;
        } else {
            std::string literal;
            while (*p && *p != '%') literal += *p++;
            if (!s.matchliteral(literal.c_str())) break;
        }
    }
    return out;
}

const std::vector<std::string> klines = {
    "1 2 3",
    "  -1.5e3\t+2.25E-2  0.5",
    "+.5 -.5 .5 5.",
    "1e 2",
    "1e+ 2 3",
    "1E-3x 4",
    "1.5.3 4",
    "0x1p3 0X1.8P1 0x.8 0x1e 0x1p",
    "0x 1",
    "0xg 1",
    "-0x1.0p-2 0x.p1 00x5",
    "inf -inf nan -nan",
    "INF Infinity +iNfInItY nAn",
    "infinit 1",
    "infx 1",
    "nanx 2",
    "nab 3",
    "nan(1) 2 nan() 3",
    "+nan -nan +inf 1e39 -1e39 0x1p128 3.5e38",
    "1e999 -1e999 1e-50 -1e-50",
    "1e-45 1.17549435e-38 1e-40 3.4028235e38 3.40282357e38 3.4028236e38",
    "0x1.fffffep127 0x1.ffffffp127 0x1p-149 0x1p-150 0x1.8p-150",
    "1.000000059604644775390625 1.00000005960464477539062500001 16777217",
    "3.14159265358979323846264338327950288 2.7182818284590452353602874713527",
    "0.1 0.2 0.3 -0 -0.0",
    "0.0000001 9999999 16777216 16777217 0.16777217 1677721.6 0.0000000001 0.00000000001",
    "123456789 0.123456789 1234.5678 -0.43255 00000000000000000001.5 0.000000000000000000001",
    "99999999999999999999 -99999999999999999999 4294967295",
    "2147483648 -2147483649 12345678901",
    "9223372036854775807 9223372036854775808 -9223372036854775808 -9223372036854775809",
    "007 08 -0 +0",
    "- + 5",
    "--1 +-2",
    "abc 1 2",
    "",
    "   ",
    "\t\v\f 7 \r 8",
    "12abc 3",
    "1,5 2",
    ". 1",
    "vertex 8 {",
    "\tface 6 {",
    "\tfacet 59.5",
    "\t\t-50.0000 100.0000 0.0000",
    "4 V(0 1 2 3) M(5) UV(0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8)",
    "3 V( 0 1 2) M(0) UV( 0.432553 0.487588 0.437024 0.492611 0.438532 0.492611)",
    "4 V(0 1 2 3) UV(0 0 1 1)",
    "4 V(0 1 2) M(1) UV(1 2)",
    "4V(1 2 3 4)M(1)UV(.5 .5)",
    "3 V 1 2 3 M 7 UV 1e1 1e2 1e3 1e4 1e5 1e6",
    "col(1.000 0.5 0 1) dif(0.8)",
    "col(1 2) dif(3)",
    "mat col 1 2 3 4 dif 5",
};

struct formatcase {
    const char* format;
    bool parens;  // the scanner treats parentheses as blanks; sscanf sees them blanked
};

const formatcase kformats[] = {
    {"%d", false},
    {"%f", false},
    {"%s%d", false},
    {"%s%f", false},
    {"%s%s%s", false},
    {"%d%d%d%d", false},
    {"%f%f%f%f%f%f", false},
    {"%d V %d%d%d%d M %d UV %f%f%f%f%f%f%f%f", true},
    {"%d V %d%d%d M %d UV %f%f%f%f%f%f", true},
    {"%s col %f%f%f%f dif %f", true},
    {"col %f%f%f%f dif %f", true},
};

std::string blanked(std::string line) {
    for (char& c : line)
        if (c == '(' || c == ')') c = ' ';
    return line;
}

// Lines the C runtime of the Windows build (mingw-w64) reads unlike glibc,
// whose reading the scanner gives on every system: integers out of range
// (undefined in C; glibc keeps the low bits of its long, mingw-w64 saturates
// at the int's range) and "0x." without digits (glibc: no number).
bool readsunlikeglibc(const std::string& line) {
#ifdef _WIN32
    static const std::string lines[] = {
        "99999999999999999999 -99999999999999999999 4294967295",
        "2147483648 -2147483649 12345678901",
        "9223372036854775807 9223372036854775808 -9223372036854775808 -9223372036854775809",
        "-0x1.0p-2 0x.p1 00x5",
    };
    for (const std::string& l : lines)
        if (line == l) return true;
#else
    (void)line;
#endif
    return false;
}

TEST(scanner, matchessscanfoneverylineandformat) {
    for (const formatcase& f : kformats) {
        for (const std::string& line : klines) {
            if (readsunlikeglibc(line)) continue;
            SCOPED_TRACE(std::string("format \"") + f.format + "\" line \"" + line + "\"");
            scanresult expected = withsscanf(f.parens ? blanked(line) : line, f.format);
            scanresult got = withscanner(line, f.format, f.parens);
            EXPECT_EQ(got.count, expected.count);
            EXPECT_EQ(got.fields, expected.fields);
        }
    }
}

TEST(scanner, longtokensarecutandtherestisskipped) {
    std::string line = std::string(300, 'a') + " 5";
    mqoscanner s(line.c_str());
    std::string_view token;
    ASSERT_TRUE(s.readtoken(token));
    EXPECT_EQ(token, std::string(255, 'a'));
    int32_t n = 0;
    ASSERT_TRUE(s.readint(n));
    EXPECT_EQ(n, 5);
    EXPECT_TRUE(s.atend());
    EXPECT_FALSE(s.readtoken(token));
}

TEST(scanner, quotedtexts) {
    struct quotedcase {
        std::string line;
        bool quoted;
        std::string text;  // the quoted text, or the token read instead
        std::string next;  // the token after it ("" for none)
    };
    const std::string longtext(300, 'q');
    const quotedcase cases[] = {
        {"\"my wing\" {", true, "my wing", "{"},
        {"  \t\"\" x", true, "", "x"},
        {"\"a(b)\"c", true, "a(b)", "c"},
        {"\"abc {", false, "\"abc", "{"},
        {"wing \"x\"", false, "wing", "\"x\""},
        {"\"" + longtext + "\" tail", true, longtext.substr(0, 255), "tail"},
        {"\"\x8a\xc5\\\x83\x5c\" z", true, "\x8a\xc5\\\x83\x5c", "z"},
    };
    for (const quotedcase& c : cases) {
        SCOPED_TRACE(c.line);
        mqoscanner s(c.line.c_str());
        std::string_view text;
        EXPECT_EQ(s.readquoted(text), c.quoted);
        if (!c.quoted) {
            ASSERT_TRUE(s.readtoken(text));
        }
        EXPECT_EQ(std::string(text), c.text);
        std::string_view next;
        if (s.readtoken(next)) {
            EXPECT_EQ(std::string(next), c.next);
        } else {
            EXPECT_EQ(c.next, "");
        }
    }
}

TEST(scanner, failednumbersconsumenothing) {
    // A group reader relies on this: after a number that is not there, the
    // word at the cursor is the next group's keyword.
    const char* lines[] = {"M 3", "-x", "+ 1", "inch", "infinite", "nab", "."};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        mqoscanner a(line), b(line);
        int32_t i;
        float f;
        std::string_view token, expected;
        EXPECT_FALSE(a.readint(i));
        EXPECT_FALSE(b.readfloat(f));
        mqoscanner fresh(line);
        ASSERT_TRUE(fresh.readtoken(expected));
        ASSERT_TRUE(a.readtoken(token));
        EXPECT_EQ(token, expected);
        ASSERT_TRUE(b.readtoken(token));
        EXPECT_EQ(token, expected);
    }
}

TEST(scanner, parenthesesareblanksonlywhenasked) {
    const char* line = "V(0 1)M(2)";
    std::string_view token;
    mqoscanner plain(line);
    ASSERT_TRUE(plain.readtoken(token));
    EXPECT_EQ(token, "V(0");
    mqoscanner groups(line, true);
    std::vector<std::string> tokens;
    while (groups.readtoken(token)) tokens.emplace_back(token);
    EXPECT_EQ(tokens, (std::vector<std::string>{"V", "0", "1", "M", "2"}));
}

TEST(scanner, blankparensleavesquotedtextsalone) {
    struct blankcase {
        const char* in;
        const char* out;
    };
    const blankcase cases[] = {
        {"\"a(b)\" col(1 2)", "\"a(b)\" col 1 2 "},
        {"tex(\"C:\\x(1)\\w.bmp\") (", "tex \"C:\\x(1)\\w.bmp\"   "},
        {"\"x\" \"y(\" z(", "\"x\" \"y(\" z "},
        {"a(\"b(", "a \"b "},  // the last quote has no partner
        {"", ""},
    };
    for (const blankcase& c : cases) {
        std::string line = c.in;
        mqoblankparens(line.data());
        EXPECT_EQ(line, c.out) << c.in;
    }
}

}  // namespace

// Plain decimals, the bulk of every model file, take a shortcut: it must give
// strtof's value for every digit count, point position and sign, also around
// the limits of the shortcut (9 digits and 2^24 for float arithmetic, 15
// digits for double arithmetic) and for values exactly halfway between two
// floats, where rounding twice would go wrong.
TEST(scanner, plaindecimalsreadasstrtof) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<std::string> tokens = {"16777216", "16777217", "1.6777216", "1.6777217", "0.000000001",
                                       "999999999", "9999999999", "0.999999999", "-0.0000", "+7.", "-.125",
                                       "8388608.5", "8388609.5", "-4194304.25", "4194304.75", "16777219",
                                       "33554434", "12345.6789", "-1677.7217", "999999999999999",
                                       "9999999999999999", "0.000000000000001", "1234567890.12345",
                                       "268435458", "-134217729.0",
                                       // near a float midpoint, within half a double ulp of it
                                       "2.70687997341156", "-5.05361533164978", "4.75735878944397"};
    for (int i = 0; i < 200000; ++i) {
        const int ndigits = 1 + int(next() % 17);
        std::string digits;
        for (int k = 0; k < ndigits; ++k) digits += char('0' + next() % 10);
        const size_t point = next() % (digits.size() + 2);  // past the end: no point
        if (point <= digits.size()) digits = digits.substr(0, point) + '.' + digits.substr(point);
        if (digits == ".") digits = "0.";
        const uint64_t sign = next() % 3;
        std::string token;
        if (sign < 2) token.push_back(sign == 0 ? '-' : '+');
        token.append(digits);
        tokens.push_back(token);
    }
    int mismatches = 0;
    for (const std::string& token : tokens) {
        const std::string line = token + " 1";
        float expected = std::strtof(token.c_str(), nullptr);
        float got = 0;
        mqoscanner s(line.c_str());
        int32_t after = 0;
        const bool read = s.readfloat(got) && s.readint(after);
        if (!read || floatbits(got) != floatbits(expected) || after != 1) {
            if (++mismatches <= 10) ADD_FAILURE() << "token " << token;
        }
    }
    EXPECT_EQ(mismatches, 0);
}
