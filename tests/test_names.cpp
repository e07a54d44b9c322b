// Stored names as UTF-8: valid UTF-8 kept, everything else read as CP932
// through the committed table, unmapped bytes and pairs as U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "inspect/names.h"

namespace {

// One row of the decoding table: the stored bytes, the exact UTF-8 they must become, and a label
// that names the row when it fails.
struct namecase {
    const char* what;
    std::string bytes;
    std::string utf8;
};

TEST(names, DecodesStoredBytes) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A lead byte takes the next byte whatever it is: 82 20 7A gives one U+FFFD and "z", so the
    // space is lost. UTF-8 is judged over the whole name: E6 88 lacks its third byte, so both
    // bytes are read again as one CP932 pair.
    const namecase cases[] = {
        {"ASCII", "doorFL", "doorFL"},
        {"empty", "", ""},
        {"Shift-JIS kanji", "\x90\xED\x8E\xD4", "戦車"},
        {"the corpus's part", "\x82\xC5\x82\xA9\x82\xA2\x82\xD9\x82\xA4", "でかいほう"},
        {"0x5C as second byte", "\x83\x5C\x95\x5C", "ソ表"},
        {"second byte 0x40 and 0xFC", "\x81\x40\xEE\xFC", "\xE3\x80\x80\xEF\xBC\x82"},   // U+3000, U+FF02
        {"NEC and IBM extensions", "\x87\x40\xED\x40\xFA\x40", "①纊ⅰ"},
        {"half-width katakana", "\xA1\xB1\xDF", "｡ｱﾟ"},
        {"katakana and ASCII", "\xB6\xDE\xB2-1", "ｶﾞｲ-1"},
        {"a lead byte at the end", "ab\x82", "ab" + fffd},
        {"an unmapped pair is one character", "\x85\x40x", fffd + "x"},
        {"second byte 0x7F", "\x81\x7F", fffd},
        {"second byte below 0x40 is taken", "\x82\x20z", fffd + "z"},
        {"unmapped single bytes", std::string("\x80\xA0\xFD\xFE\xFF", 5), fffd + fffd + fffd + fffd + fffd},
        {"valid UTF-8 passes", "砲塔 tank", "砲塔 tank"},
        {"four-byte UTF-8 passes", "\xF0\x9F\x9A\x82", "\xF0\x9F\x9A\x82"},
        {"overlong UTF-8 is CP932", "\xC0\xAF", "\xEF\xBE\x80\xEF\xBD\xAF"},   // ﾀ ｯ
        {"UTF-8 cut short is CP932", "\xE6\x88", "謌"},
    };
    for (const namecase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tminspect::decodename(std::string_view(c.bytes)), c.utf8);
    }
}

TEST(names, WideNamesAreUtf16) {
    tmstring wide;
    // D83D DE82 is a surrogate pair: 0x10000 + (0x3D << 10) + 0x282 = U+1F682, four bytes in
    // UTF-8. The final DC00 has no high half before it and becomes U+FFFD.
    const char16_t units[] = {0x6226, 0x8ECA, 0xD83D, 0xDE82, 0xDC00};
    wide.append(units, 5);
    EXPECT_EQ(tminspect::decodename(wide), "戦車\xF0\x9F\x9A\x82\xEF\xBF\xBD");
    // A tmstring built from narrow bytes still decodes as CP932.
    EXPECT_EQ(tminspect::decodename(tmstring("\x90\xED\x8E\xD4")), "戦車");
}

}  // namespace
