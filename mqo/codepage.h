// The code page of a model file and where its characters begin.
//
// Names in a model file are bytes in the file's code page (CP932, Shift-JIS,
// unless a CodePage line says otherwise). The bytes are never converted;
// only the two searches that look for ASCII text inside a name (the last
// folder separator of a texture, the "_color" of the normal-map rule) must
// not find it inside a double-byte character, whose second byte may be a
// backslash (ソ is 83 5C in CP932) or any other ASCII byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class mqocodepage : uint8_t {
    cp932,       // Japanese, the default: lead bytes 0x81-0x9F and 0xE0-0xFC
    cp936,       // Simplified Chinese: lead bytes 0x81-0xFE
    cp949,       // Korean: lead bytes 0x81-0xFE
    cp950,       // Traditional Chinese: lead bytes 0x81-0xFE
    utf8,        // byte by byte (no ASCII byte occurs inside a character)
    singlebyte,  // any other code page: byte by byte
};

// The code page a CodePage line names by its second token (any letter
// case): "932" or no token CP932, "936", "949", "950", "utf8", and any other
// value a single-byte code page.
mqocodepage mqocodepagenamed(std::string_view token);
// The Windows number of the code page a CodePage line names, by which its
// names are decoded where they must become file names: 932 (or no token),
// 936, 949, 950, 65001 for "utf8" (any case), a single-byte code page by
// its decimal number ("1252"); 0 for any other token (a code page that
// decodes nothing).
uint32_t mqocodepagenumber(std::string_view token);

// The number of bytes (1 or 2) of the character of text that begins at
// byte at (at < text.size()): 2 for a lead byte of a double-byte code page
// followed by another byte of text; 1 for every other byte, a lead byte that
// is the last byte of the text included.
inline size_t mqocharacterlength(std::string_view text, size_t at, mqocodepage page) {
    const auto b = static_cast<unsigned char>(text[at]);
    bool lead = false;
    switch (page) {
    case mqocodepage::cp932:
        lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        break;
    case mqocodepage::cp936:
    case mqocodepage::cp949:
    case mqocodepage::cp950:
        lead = b >= 0x81 && b <= 0xFE;
        break;
    case mqocodepage::utf8:
    case mqocodepage::singlebyte:
        break;
    }
    return lead && at + 1 < text.size() ? 2 : 1;
}

// What follows the last '\' or '/' of path that begins a character (all of
// path when there is none): a texture's file name without its folders.
std::string_view mqoafterlastseparator(std::string_view path, mqocodepage page);

// The index of the first occurrence of pattern in text that begins a
// character, or npos.
size_t mqofindatcharacter(std::string_view text, std::string_view pattern, mqocodepage page);
