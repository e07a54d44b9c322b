// The code page of a model file: the CodePage lines as the run reads them,
// and the texture and normal-map names cut by the characters of that code
// page (a double-byte character whose second byte is '\' or '_' never
// supplies a separator or the start of "_color").
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mqo/codepage.h"
#include "mqo/convert.h"
#include "tests/testutil.h"
#include "tmfile/file.h"
#include "tmfile/types.h"

namespace {

// The characters of CP932 whose second byte is a backslash.
struct wide {
    const char* what;
    const char* bytes;
};
const wide kbackslashseconds[] = {
    {"so", "\x83\x5C"},  {"hyou", "\x95\x5C"}, {"nou", "\x94\x5C"},  {"juu", "\x8F\x5C"},
    {"yo", "\x97\x5C"},  {"kou", "\x8D\x5C"},  {"shin", "\x90\x5C"}, {"chou", "\x93\x5C"},
};

const std::string ksword = "\x83\x5C\x81\x5B\x83\x68";  // ソード in CP932
const std::string ksworduft8 = "\xE3\x82\xBD\xE3\x83\xBC\xE3\x83\x89";  // ソード in UTF-8

struct texturecase {
    std::string what;
    std::string before;   // lines before the material chunk
    std::string token;    // between the quotes of tex("...")
    std::string texture;  // slot 0, "diffuse"
    std::string normal;   // slot 1, "normal"; empty: none
};

std::vector<texturecase> texturecases() {
    std::vector<texturecase> cases = {
        // Folders, either separator, none at all.
        {"drive and folders", "", "C:\\tex\\wood.bmp", "wood.bmp", ""},
        {"slashes", "", "tex/sub/wood.bmp", "wood.bmp", ""},
        {"slash after backslash", "", "a\\b/c_color.png", "c_color.png", "c_normal.png"},
        {"backslash after slash", "", "a/b\\c.png", "c.png", ""},
        {"no folder", "", "plain_color.dds", "plain_color.dds", "plain_normal.dds"},
        {"a separator last", "", "tex\\", "", ""},
        // ソ's second byte is no separator; 表紙 has no folder at all.
        {"Japanese after folders", "", "C:\\tex\\" + ksword + ".png", ksword + ".png", ""},
        {"hyoushi", "", "\x95\x5C\x8E\x86.bmp", "\x95\x5C\x8E\x86.bmp", ""},
        // A lead byte that is the last byte stands alone.
        {"lead byte last", "", "tex\\a\x83", "a\x83", ""},
        {"lead byte after the last separator", "", "tex\\\x83", "\x83", ""},
        // "_color" inside ダ (83 5F) is not the rule's; the first one that
        // begins a character is.
        {"_color after a lead byte", "", "\x83_color.png", "\x83_color.png", ""},
        {"_color after a lead byte, then another", "", "\x83_color_color.png", "\x83_color_color.png",
         "\x83_color_normal.png"},
        {"_color after a whole character", "", "\x83\x5C_color.png", "\x83\x5C_color.png", "\x83\x5C_normal.png"},
        // The code page of the file.
        {"CodePage 932", "CodePage 932\n", "C:\\tex\\" + ksword + ".png", ksword + ".png", ""},
        {"CodePage without a value", "CodePage\n", "C:\\tex\\" + ksword + ".png", ksword + ".png", ""},
        {"CodePage utf8, UTF-8 names", "CodePage utf8\n", "C:\\tex\\" + ksworduft8 + "_color.png",
         ksworduft8 + "_color.png", ksworduft8 + "_normal.png"},
        {"CodePage UTF8 reads bytes one by one", "CodePage UTF8\n", "C:\\tex\\" + ksword + ".png",
         "\x81\x5B\x83\x68.png", ""},
        {"CodePage utf8: _color after 0x83", "CodePage utf8\n", "\x83_color.png", "\x83_color.png",
         "\x83_normal.png"},
        {"CodePage 1252 reads bytes one by one", "CodePage 1252\n", "C:\\tex\\" + ksword + ".png",
         "\x81\x5B\x83\x68.png", ""},
        // 차 is C2 F7 in CP949; read as CP932, F7 would take the backslash.
        {"CodePage 949", "CodePage 949\n", "C:\\\xC2\xF7\\c.png", "c.png", ""},
        {"949 read as 932", "", "C:\\\xC2\xF7\\c.png", "\xC2\xF7\\c.png", ""},
        // Lead bytes of 936, 949 and 950 that CP932 reads as characters of
        // their own (A4: a half-width kana there; FD).
        {"CodePage 949, lead A4", "CodePage 949\n", "t\\\xA4\\a.png", "\xA4\\a.png", ""},
        {"CodePage 936, lead FD", "CodePage 936\n", "t\\\xFD\\a.png", "\xFD\\a.png", ""},
        {"CodePage 950, lead FE", "CodePage 950\n", "t\\\xFE\\a.png", "\xFE\\a.png", ""},
        {"932, A4 and FD alone", "", "t\\\xA4\\\xFD\\a.png", "a.png", ""},
        // A later CodePage line replaces an earlier one.
        {"utf8, then 932", "CodePage utf8\nCodePage 932\n", "C:\\tex\\" + ksword + ".png", ksword + ".png", ""},
        {"932, then 1252", "CodePage 932\nCodePage 1252\n", "C:\\tex\\" + ksword + ".png",
         "\x81\x5B\x83\x68.png", ""},
        // Only a first token CodePage (that case) outside every object counts.
        {"inside an object", "Object \"o\" {\nCodePage 1252\n}\n", "C:\\tex\\" + ksword + ".png", ksword + ".png",
         ""},
        {"other letter case", "codepage 1252\n", "C:\\tex\\" + ksword + ".png", ksword + ".png", ""},
        {"not the first token", "x CodePage 1252\n", "C:\\tex\\" + ksword + ".png", ksword + ".png", ""},
        {"indented", "\tCodePage 1252\n", "C:\\tex\\" + ksword + ".png", "\x81\x5B\x83\x68.png", ""},
    };
    // Each character whose second byte is a backslash: in a file name, in a
    // folder name, and alone.
    for (const wide& w : kbackslashseconds) {
        const std::string c = w.bytes;
        cases.push_back({std::string(w.what) + " in the name", "", "C:\\t\\" + c + ".png", c + ".png", ""});
        cases.push_back({std::string(w.what) + " in a folder", "", c + "\\" + c + "_color.png", c + "_color.png",
                         c + "_normal.png"});
        cases.push_back({std::string(w.what) + " alone", "", c, c, ""});
    }
    return cases;
}

}  // namespace

TEST(codepage, texturenamesfollowthecharactersofthefile) {
    const testutil::tempdir tmp("codepage");
    for (const texturecase& c : texturecases()) {
        SCOPED_TRACE(c.what);
        const std::string model = tmp.file("m");
        testutil::writefile(model + ".mqo", "Metasequoia Document\nFormat Text Ver 1.0\n\n" + c.before +
                                                "Material 1 {\n\t\"m\" col(1 1 1 1) spc(0.5) power(5) tex(\"" +
                                                c.token + "\")\n}\nEof\n");
        convertoptions options{1.0f};
        options.wait = false;
        mqorun run(options);
        const auto [status, log] = testutil::convertinprocess(tmp.path(), model, run);
        ASSERT_EQ(status, 0) << log;
        // Listed as it is kept: the bytes.
        EXPECT_NE(log.find("0: \"m\" (1.00,1.00,1.00) (t=" + c.texture + ")\n"), std::string::npos) << log;
        ASSERT_EQ(run.scene().materials.count, 1);
        const tmxglmaterial& m = *run.scene().materials.head->object;
        EXPECT_EQ(m.texturenames[0].narrow(), c.texture);
        EXPECT_EQ(m.channels[0].narrow(), c.texture.empty() ? "" : "diffuse");
        EXPECT_EQ(m.texturenames[1].narrow(), c.normal);
        EXPECT_EQ(m.channels[1].narrow(), c.normal.empty() ? "" : "normal");
    }
}

// The characters as the searches see them, for every code page: a lead
// byte takes the byte after it, when there is one.
TEST(codepage, leadbytesofeachcodepage) {
    struct leadcase {
        mqocodepage page;
        std::vector<unsigned> leads;      // bytes that begin a character of two
        std::vector<unsigned> singles;    // bytes that are characters of their own
    };
    const leadcase cases[] = {
        {mqocodepage::cp932, {0x81, 0x9F, 0xE0, 0xFC}, {0x00, 0x5C, 0x7F, 0x80, 0xA0, 0xA1, 0xDF, 0xFD, 0xFE, 0xFF}},
        {mqocodepage::cp936, {0x81, 0xA1, 0xDF, 0xFD, 0xFE}, {0x5C, 0x80, 0xFF}},
        {mqocodepage::cp949, {0x81, 0xA1, 0xDF, 0xFD, 0xFE}, {0x5C, 0x80, 0xFF}},
        {mqocodepage::cp950, {0x81, 0xA1, 0xDF, 0xFD, 0xFE}, {0x5C, 0x80, 0xFF}},
        {mqocodepage::utf8, {}, {0x5C, 0x81, 0xC3, 0xE3, 0xFE}},
        {mqocodepage::singlebyte, {}, {0x5C, 0x81, 0xE0, 0xFE}},
    };
    for (const leadcase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.page));
        for (unsigned b : c.leads) {
            const std::string pair = {static_cast<char>(b), '\\'};
            EXPECT_EQ(mqocharacterlength(pair, 0, c.page), 2u) << b;
            EXPECT_EQ(mqocharacterlength(pair.substr(0, 1), 0, c.page), 1u) << b;  // last byte: alone
        }
        for (unsigned b : c.singles) {
            const std::string pair = {static_cast<char>(b), '\\'};
            EXPECT_EQ(mqocharacterlength(pair, 0, c.page), 1u) << b;
        }
    }
    const std::pair<const char*, mqocodepage> names[] = {
        {"", mqocodepage::cp932},     {"932", mqocodepage::cp932},       {"936", mqocodepage::cp936},
        {"949", mqocodepage::cp949},  {"950", mqocodepage::cp950},       {"utf8", mqocodepage::utf8},
        {"Utf8", mqocodepage::utf8},  {"UTF8", mqocodepage::utf8},       {"utf-8", mqocodepage::singlebyte},
        {"1252", mqocodepage::singlebyte}, {"0932", mqocodepage::singlebyte}, {"65001", mqocodepage::singlebyte},
    };
    for (const auto& [name, page] : names) EXPECT_EQ(mqocodepagenamed(name), page) << name;
}
