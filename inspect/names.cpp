/*
 * Turns stored names into UTF-8 and text into URI parts. Bytes are first tested as UTF-8 and
 * otherwise looked up in the CP932 tables, one or two at a time; names with a unit of 256 or more
 * go through UTF-16 decoding instead. Each path writes its characters with the same encoder and
 * puts U+FFFD where a unit has no meaning, so decoding does not fail. Nothing is kept between
 * calls.
 */
#include "inspect/names.h"

#include <cstdint>

#include "inspect/cp932table.h"

namespace {

// Picks the shortest form for cp: 0x3042 needs three bytes and gives E3 81 82. Callers pass no
// surrogates from UTF-16, having replaced them.
void appendutf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t kreplacement = 0xFFFD;

// The table row of a CP932 lead byte, or -1.
int leadrow(unsigned char c) {
    if (c >= 0x81 && c <= 0x9F) return c - 0x81;
    // The first range fills rows 0 to 30, so 0xE0 continues at 31.
    if (c >= 0xE0 && c <= 0xFC) return c - 0xE0 + 31;
    return -1;
}

}  // namespace

bool tminspect::validutf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The number of bytes that must follow the lead byte; 4 marks a byte that cannot start a
        // character.
        const size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
        if (n == 4 || (n == 1 && c < 0xC2) || i + n >= s.size()) return false;
        // Keeps the payload of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or three
        // following bytes.
        uint32_t cp = n == 0 ? c : c & (0x3Fu >> n);
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string tminspect::decodename(std::string_view bytes) {
    if (validutf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const int row = leadrow(c);
        if (row < 0) {
            // 0 in the table means unmapped, except for byte 0, which stands for itself.
            const uint16_t u = cp932single[c];
            appendutf8(out, u || c == 0 ? u : kreplacement);
            continue;
        }
        if (i + 1 == bytes.size()) {   // a lead byte at the end stands alone
            appendutf8(out, kreplacement);
            continue;
        }
        const unsigned char d = static_cast<unsigned char>(bytes[++i]);
        // A row has 189 entries, for second bytes 0x40 to 0xFC. The second byte is consumed even
        // when the pair is unmapped.
        const uint16_t u = d >= 0x40 && d <= 0xFC ? cp932pairs[size_t(row) * 189 + (d - 0x40)] : 0;
        appendutf8(out, u ? u : kreplacement);
    }
    return out;
}

std::string tminspect::decodename(const tmstring& s) {
    std::string bytes;
    bool narrow = true;
    for (int i = 0; i < s.length() && narrow; ++i) {
        if (s[i] >= 256) narrow = false;
        else bytes += char(s[i]);
    }
    if (narrow) return decodename(std::string_view(bytes));
    std::string out;
    for (int i = 0; i < s.length(); ++i) {
        uint32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.length() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = kreplacement;
        }
        appendutf8(out, u);
    }
    return out;
}

std::string tminspect::storedname(const tmstring& s) {
    std::string bytes;
    for (int i = 0; i < s.length(); ++i) {
        // One wide unit makes the whole name UTF-16, so the bytes gathered so far are dropped.
        if (s[i] >= 256) return decodename(s);
        bytes += char(s[i]);
    }
    return bytes;
}

std::string tminspect::percentencoded(std::string_view text, std::string_view alsokept) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || alsokept.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
