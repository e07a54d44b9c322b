// The model reader: keyword tests, material lines in every shape real files
// use, object header, facet, vertex conversion, face splitting, normals and
// texture coordinates, bad input, and every file of the corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "mqo/readmodel.h"
#include "tests/corpus.h"
#include "tests/testutil.h"

namespace {

using testutil::logcapture;

// The counter gives model1.mqo, model2.mqo and so on, so no two calls within a run share a file,
// and a path stays usable after later calls. The content is handed over as a std::string, which
// lets tests pass NUL bytes and binary data as part of it.
std::string writetemp(const std::string& content) {
    // One folder for the whole run; every model gets a file of its own.
    static const testutil::tempdir dir("reader");
    static int count = 0;
    const std::string path = dir.file("model" + std::to_string(++count) + ".mqo");
    testutil::writefile(path, content);
    return path;
}

// Owns the file handle for the length of a scope. The order of the members matters: they are
// initialised in the order of declaration, and lines is built from file, so file has to stand
// first.
struct openfile {
    explicit openfile(const std::string& path) : file(fileopen(tmstring(path.c_str()), 0)), lines(file) {}
    ~openfile() { fileclose(file); }
    std::FILE* file;
    filelines lines;
};

// Turns reader text back into bytes so that it can be compared with ordinary string literals,
// including those with 8-bit bytes.
std::string narrow(const tmstring& s) { return s.narrow(); }

// What a whole file gives: the material listing, and per finished object its
// name, vertex count and the corner count of each material's part.
struct objectsummary {
    std::string name;
    int vertexcount = 0;
    // Counts faces, not triangles: a four-cornered face without a material adds 1 here although it
    // is stored as two triangles.
    int nomaterialfaces = 0;
    // Total over the whole object, three per triangle. It includes triangles that belong to no
    // entry of partcorners, so it can be larger than their sum.
    int corners = 0;
    // Materials without triangles leave no entry, so a position in this list is not a material
    // number: when the object's one triangle uses material 2, the list is just {3}.
    std::vector<int> partcorners;  // for materials 0 .. n-1 that have triangles
    std::vector<tmvector3f> positions;
    bool mirrored = false;
};
struct modelsummary {
    std::vector<std::string> listing;
    std::vector<objectsummary> objects;
    std::string log;
};

// Builds the same text as a material line of the expected logs, so that the corpus test can
// compare strings directly. A missing texture token prints as "none", while a token with an empty
// name prints as "(t=)"; the two must stay distinct.
std::string listingline(int32_t index, const mqomaterialline& m) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%d: %s (%.2f,%.2f,%.2f) (t=%s)", index, m.nametoken.c_str(),
                  static_cast<double>(m.col[0]), static_cast<double>(m.col[1]), static_cast<double>(m.col[2]),
                  m.hastexturetoken ? m.texture.narrow().c_str() : "none");
    return buffer;
}

// Runs readmodel over a whole file and copies what the callbacks need into plain values, so the
// result can be examined after the objects and the file are gone. The defaults leave positions at
// scale 1 and do not apply mirrors; options.hidden stays at its own default.
modelsummary summarize(const std::string& path, float scale = 1.0f, mirrormode mirrors = mirrormode::keep) {
    // Created before the file is opened, so that messages logged at any point of the read end up
    // in out.log.
    logcapture capture;
    modelsummary out;
    openfile f(path);
    EXPECT_NE(f.file, nullptr) << path;
    // EXPECT_NE records the failure but carries on, and the ASSERT macros cannot be used in a
    // function that returns a value. The early return keeps the reader from running on a null
    // file.
    if (!f.file) return out;
    // Counts listed materials over all chunks of the file. The index passed to the callback cannot
    // serve for this, because it starts again at 0 with each material chunk.
    int materials = 0;
    mqoreadoptions options;
    options.scale = scale;
    options.mirrors = mirrors;
    modelevents on;
    on.material = [&](int32_t i, const mqomaterialline& m) {
        out.listing.push_back(listingline(i, m));
        ++materials;
    };
    on.object = [&](mqoobject& object) {
        objectsummary s;
        s.name = narrow(object.name);
        s.vertexcount = object.vertexcount;
        s.nomaterialfaces = object.nomaterialfaces;
        s.corners = static_cast<int>(object.corners.size());
        s.positions = object.positions;
        s.mirrored = object.mirrored;
        // Invariant of a finished object: each triangle has one entry in trianglematerials and
        // three consecutive entries in corners, and trianglecount agrees with both. The
        // partcorners loop below relies on it when it adds 3 per matching triangle.
        EXPECT_EQ(object.corners.size(), 3 * object.trianglematerials.size());
        EXPECT_EQ(static_cast<size_t>(object.trianglecount), object.trianglematerials.size());
        // The limit is the number of materials listed when this object ends, not the final number
        // in the file. Triangles with material -1, or with a number not reached yet, are therefore
        // in no part. Two triangles of material 0 and one of material 2, with three materials
        // listed, give {6, 3}.
        for (int m = 0; m < materials; ++m) {
            int n = 0;
            for (int32_t tm : object.trianglematerials) n += tm == m ? 3 : 0;
            if (n) s.partcorners.push_back(n);
        }
        out.objects.push_back(s);
    };
    readmodel(f.lines, options, on);
    // Taken after readmodel has returned and while the capture still exists, so the text covers
    // the complete read.
    out.log = capture.text();
    return out;
}

// ---------------------------------------------------------------------------

TEST(reader, keywordtestsintheirorder) {
    struct classifycase {
        const char* line;
        // Whether an object is open at this point. The words inside an object, and its closing
        // brace, count just when this is true; material and object headers are recognised either
        // way.
        bool open;
        mqolinekind kind;
    };
    // Material and object must start the line and match in any letter case. The other words are
    // case-sensitive. Facet, vertex and face are found anywhere when a blank follows, in that
    // order of priority, so "face vertex facet " is a facet line and "bvertex 8" a vertex line.
    // Mirror, visible and BVertex have to be the first word, and they yield to those three:
    // "mirror 1 face " is a face line. A closing brace counts in the first column, not after a
    // tab.
    const classifycase cases[] = {
        {"Material 2 {", false, mqolinekind::material},
        {"material 1 {", true, mqolinekind::material},
        {"MATERIAL 1 {", false, mqolinekind::material},
        {"MaterialEx2 {", false, mqolinekind::other},
        {"Material{", false, mqolinekind::other},
        {" Material 1 {", false, mqolinekind::other},
        {"Object \"a\" {", false, mqolinekind::object},
        {"oBJECT x", true, mqolinekind::object},
        {"Objects 3", false, mqolinekind::other},
        {"\tfacet 59.5", true, mqolinekind::facet},
        {"\tfacet 59.5", false, mqolinekind::other},
        {"\tFacet 59.5", true, mqolinekind::other},
        {"\tvertex 8 {", true, mqolinekind::vertex},
        {"\tvertexattr {", true, mqolinekind::other},
        {"\tBVertex 8 {", true, mqolinekind::bvertex},
        {"\tBVertex 8 {", false, mqolinekind::other},
        {"\tbvertex 8 {", true, mqolinekind::vertex},
        {"BVertex", true, mqolinekind::bvertex},
        {"\tmirror 1", true, mqolinekind::mirror},
        {"\tmirror_axis 1", true, mqolinekind::mirroraxis},
        {"\tmirror_dis 0.5", true, mqolinekind::mirrordistance},
        {"\tmirrors 1", true, mqolinekind::other},
        {"\tmirror 1 face ", true, mqolinekind::face},
        {"\tmirror 1", false, mqolinekind::other},
        {"\tvisible 0", true, mqolinekind::visible},
        {"visible", true, mqolinekind::visible},
        {"\tvisible 0", false, mqolinekind::other},
        {"\tVisible 0", true, mqolinekind::other},
        {"\tvisibles 0", true, mqolinekind::other},
        {"\tvisible 0 face ", true, mqolinekind::face},
        {"\tvisible 0 vertex ", true, mqolinekind::vertex},
        {"\tx visible 0", true, mqolinekind::other},
        {"\tface 6 {", true, mqolinekind::face},
        {"\tface 6 {", false, mqolinekind::other},
        {"face vertex facet ", true, mqolinekind::facet},
        {"face vertex ", true, mqolinekind::vertex},
        {"}", true, mqolinekind::objectend},
        {"} face ", true, mqolinekind::face},
        {"}", false, mqolinekind::other},
        {"\t}", true, mqolinekind::other},
        {"", true, mqolinekind::other},
    };
    for (const classifycase& c : cases)
        EXPECT_EQ(mqoclassify(c.line, c.open), c.kind) << '"' << c.line << "\" open " << c.open;
}

TEST(reader, materiallines) {
    struct materialcase {
        // The line as it stands in the file, without its line feed.
        std::string line;
        // The name token keeps its quotes here, unlike an object's name, which loses them.
        std::string name;
        float col[4];
        float dif, amb, emi, spc, power;
        int shader;
        // Tells "no texture" from "a texture with an empty name": tex("") gives true with an empty
        // text, tex() gives false.
        bool hastexture;
        // The part of the path after the last slash or backslash, so "../a/b/c.png" gives "c.png"
        // and "dir/" gives an empty name.
        std::string texture;
    };
    // Longer than the 255 bytes that a quoted name may keep. The expected token is an opening
    // quote, the first 255 letters and a closing quote, 257 bytes in total, and the groups after
    // the long name are still found.
    const std::string longname(300, 'n');
    // Each group is looked up by its name, so unknown groups such as vcol or reflect change
    // nothing and the order is free. In the path with 8-bit bytes, 0x5c has the value of a
    // backslash but stands before the last separator, so the file name is the same however that
    // byte is taken. A quoted name without its closing quote ends at the next blank, and the
    // groups behind it are read as usual.
    const materialcase cases[] = {
        // The two formats of the literal reading, with every group in place.
        {"\t\"wood\" shader(3) col(1.000 0.500 0.250 0.750) dif(0.800) amb(0.600) emi(0.100) spc(0.200) "
         "power(30.00) tex(\"C:\\tex\\wood.bmp\")",
         "\"wood\"", {1, 0.5f, 0.25f, 0.75f}, 0.8f, 0.6f, 0.1f, 0.2f, 30, 3, true, "wood.bmp"},
        {"\t\"mat1\" col(1.000 0.000 0.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00)",
         "\"mat1\"", {1, 0, 0, 1}, 0.8f, 0.6f, 0, 0, 5, 0, false, ""},
        {"\"m\" col(1 1 1 1) dif(1) amb(1) emi(1) spc(0.5) power(2) tex(\"../a/b/c.png\")",
         "\"m\"", {1, 1, 1, 1}, 1, 1, 1, 0.5f, 2, 0, true, "c.png"},
        {"\"m\" col(1 1 1 1) dif(1) amb(1) emi(1) spc(0) power(5) tex(\"\")",
         "\"m\"", {1, 1, 1, 1}, 1, 1, 1, 0, 5, 0, true, ""},
        {"\"m\" col(1 1 1 1) tex(\"dir/\")", "\"m\"", {1, 1, 1, 1}, 0, 0, 0, 0, 0, 0, true, ""},
        // Groups the literal formats do not expect, before, between and after.
        {"\t\"mat1\" vcol(1) col(1.000 0.282 0.298 0.762) dif(0.863) amb(0.625) emi(0.325) spc(0.325) "
         "power(3.75) reflect(0.188) refract(1.300)",
         "\"mat1\"", {1, 0.282f, 0.298f, 0.762f}, 0.863f, 0.625f, 0.325f, 0.325f, 3.75f, 0, false, ""},
        {"\t\"mat2\" shader(3) uid(2) col(0.549 0.494 1.000 1.000) dif(0.800) amb(0.600) emi(0.000) "
         "spc(0.000) power(5.00)",
         "\"mat2\"", {0.549f, 0.494f, 1, 1}, 0.8f, 0.6f, 0, 0, 5, 3, false, ""},
        {"\t\"mat1\" dbls(1) col(1.000 1.000 1.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) "
         "power(5.00) tex(\"C:\\Users\\u\\YRgate.png\")",
         "\"mat1\"", {1, 1, 1, 1}, 0.8f, 0.6f, 0, 0, 5, 0, true, "YRgate.png"},
        {"\"f\" shader(3) vcol(1) col(1 1 1 1) dif(1) amb(0.6) emi(0) spc(0) power(5) tex(\"hane.png\") "
         "bump(\"C:\\x\\bump.png\")",
         "\"f\"", {1, 1, 1, 1}, 1, 0.6f, 0, 0, 5, 3, true, "hane.png"},
        {"\"p\" col(0 0 0 1) dif(0) amb(0.27) emi(0) spc(0.48) power(5.00) aplane(\"-\")",
         "\"p\"", {0, 0, 0, 1}, 0, 0.27f, 0, 0.48f, 5, 0, false, ""},
        // Any order; a repeated group replaces the earlier one.
        {"\"o\" power(7) tex(\"t.png\") spc(0.5) col(0.1 0.2 0.3 0.4) col(0.4 0.3 0.2 0.1)",
         "\"o\"", {0.4f, 0.3f, 0.2f, 0.1f}, 0, 0, 0, 0.5f, 7, 0, true, "t.png"},
        // Quoted texts keep their blanks, parentheses and 8-bit bytes.
        {"\"my mat\" col(1 0 0 1) tex(\"C:\\Saved Pictures\\wood 2.bmp\")",
         "\"my mat\"", {1, 0, 0, 1}, 0, 0, 0, 0, 0, 0, true, "wood 2.bmp"},
        {"\"a(1)\" col(1 1 1 1) tex(\"wood(1).bmp\")",
         "\"a(1)\"", {1, 1, 1, 1}, 0, 0, 0, 0, 0, 0, true, "wood(1).bmp"},
        {"\"\x8a\xc5\" col(1 1 1 1) tex(\"C:\\\x83\x5c\x81\x5b\\\x8a\xc5 \x94\x92.jpg\")",
         "\"\x8a\xc5\"", {1, 1, 1, 1}, 0, 0, 0, 0, 0, 0, true, "\x8a\xc5 \x94\x92.jpg"},
        {"\"" + longname + "\" col(1 1 1 1)", std::string(1, '"').append(longname, 0, 255).append("\""), {1, 1, 1, 1},
         0, 0, 0, 0, 0, 0, false, ""},
        // Texts without quotes follow the token rule: the texture token loses
        // its first and last byte.
        {"mat col(0.5 0.5 0.5 1) tex(abc.bmp)", "mat", {0.5f, 0.5f, 0.5f, 1}, 0, 0, 0, 0, 0, 0, true, "bc.bm"},
        {"m tex(x)", "m", {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, true, ""},
        {"m tex()", "m", {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, false, ""},
        // Missing or short groups give 0.
        {"\"s\" col(1 0.5) spc(0.3)", "\"s\"", {1, 0.5f, 0, 0}, 0, 0, 0, 0.3f, 0, 0, false, ""},
        {"\"s\" col() power(x) dif(2)", "\"s\"", {0, 0, 0, 0}, 2, 0, 0, 0, 0, 0, false, ""},
        {"\"s\"", "\"s\"", {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, false, ""},
        {"", "", {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, false, ""},
        {"}", "}", {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, false, ""},
        {"\"unclosed col(1 1 1 1)", "\"unclosed", {1, 1, 1, 1}, 0, 0, 0, 0, 0, 0, false, ""},
    };
    // One object serves for the whole table, so each call has to set every field again, including
    // those for which its line has no group.
    mqomaterialline m;
    // A previous line's values never leak into the next one.
    readmaterialline("\"prev\" shader(2) col(9 9 9 9) dif(9) amb(9) emi(9) spc(9) power(9) tex(\"p.png\")", m);
    for (const materialcase& c : cases) {
        SCOPED_TRACE(c.line);
        readmaterialline(c.line.c_str(), m);
        EXPECT_EQ(m.nametoken, c.name);
        // Exact comparison is intended: the expected values are float literals, so the reader has
        // to arrive at the same nearest float for a text such as 0.282.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m.col[i], c.col[i]) << "col " << i;
        EXPECT_EQ(m.dif, c.dif);
        EXPECT_EQ(m.amb, c.amb);
        EXPECT_EQ(m.emi, c.emi);
        EXPECT_EQ(m.spc, c.spc);
        EXPECT_EQ(m.power, c.power);
        EXPECT_EQ(m.shader, c.shader);
        EXPECT_EQ(m.hastexturetoken, c.hastexture);
        EXPECT_EQ(narrow(m.texture), c.texture);
    }
}

// Where char is signed, the byte 0x8a is a negative number, and widening it directly would give a
// character far outside 0 to 255. With this two-argument call each byte becomes one character of
// the same value: two 8-bit bytes and ".jpg" make a length of 6.
TEST(reader, texturebyteswidenunsigned) {
    mqomaterialline m;
    readmaterialline("\"m\" tex(\"\x8a\xc5.jpg\")", m);
    ASSERT_EQ(m.texture.length(), 6);
    EXPECT_EQ(m.texture[0], 0x8a);
    EXPECT_EQ(m.texture[1], 0xc5);
}

TEST(reader, materialchunkreadsannouncedlinesuptotheendofthefile) {
    // Two material lines and a brace. How many of the three are taken as materials depends on the
    // count in the header alone.
    const std::string lines = "\t\"a\" col(1 0 0 1)\n\t\"b\" col(0 1 0 1)\n}\n";
    struct chunkcase {
        const char* header;
        std::vector<std::string> names;
        std::string nextline;  // what the file holds after the chunk ("" at its end)
    };
    // The count decides, not the brace: with 2000000000 announced, the brace is taken as a third
    // material named "}" and reading stops at the end of the file. A count of zero, a negative one
    // or none at all consumes no line.
    const chunkcase cases[] = {
        {"Material 2 {", {"\"a\"", "\"b\""}, "}"},
        {"Material 1 {", {"\"a\""}, "\t\"b\" col(0 1 0 1)"},
        {"Material 2000000000 {", {"\"a\"", "\"b\"", "}"}, ""},
        {"Material 0 {", {}, "\t\"a\" col(1 0 0 1)"},
        {"Material -3 {", {}, "\t\"a\" col(1 0 0 1)"},
        {"Material {", {}, "\t\"a\" col(1 0 0 1)"},
    };
    for (const chunkcase& c : cases) {
        SCOPED_TRACE(c.header);
        // Opened anew for each header, because the position left behind in the file is part of
        // what is checked.
        openfile f(writetemp(lines));
        std::vector<std::string> names;
        std::vector<int32_t> indices;
        readmaterialchunk(c.header, f.lines, [&](int32_t i, const mqomaterialline& m) {
            indices.push_back(i);
            names.push_back(m.nametoken);
        }, mqocodepage::cp932);
        EXPECT_EQ(names, c.names);
        // Indices start at 0 within the chunk and rise by one per line.
        for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], static_cast<int32_t>(i));
        // Reading one more line shows that the chunk consumed exactly its own lines and left the
        // next one to the caller.
        EXPECT_EQ(std::string(f.lines.next()), c.nextline);
    }
}

// The name is the token after the keyword with its first and last byte removed, whatever these
// are. Quotes disappear that way, but an unquoted wing becomes "in", an unclosed "abc becomes
// "ab", and a single letter leaves nothing. At most 255 bytes are kept.
TEST(reader, objectheader) {
    struct headercase {
        std::string line;
        std::string name;
    };
    const headercase cases[] = {
        {"Object \"wing\" {", "wing"},
        {"Object \"my wing\" {", "my wing"},
        {"OBJECT \"x\"", "x"},
        {"Object \"\x8a\xe7\x82\xcc\x91\x53\x91\xcc\" {", "\x8a\xe7\x82\xcc\x91\x53\x91\xcc"},
        {"Object \"\" {", ""},
        {"Object wing {", "in"},
        {"Object \"abc {", "ab"},
        {"Object w {", ""},
        {"Object ", ""},
        {"Object \"" + std::string(300, 'z') + "\" {", std::string(255, 'z')},
    };
    for (const headercase& c : cases) {
        // A header without a usable name still gives an object, with an empty name.
        std::unique_ptr<mqoobject> object = readobjectheader(c.line.c_str());
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(narrow(object->name), c.name) << c.line;
        // The value that stays in force when no facet line with a number follows; the next test
        // depends on it for its unchanged cases.
        EXPECT_EQ(object->facet, 1.0f);
        EXPECT_TRUE(object->positions.empty() && object->corners.empty() && object->trianglematerials.empty());
    }
}

TEST(reader, facetisreadindegrees) {
    struct facetcase {
        const char* line;
        float facet;
    };
    // The factor is pi / 180 as a float, so the stored value is in radians. The expected values
    // use the same single multiplication, which makes an exact comparison possible.
    const facetcase cases[] = {
        {"\tfacet 59.5", 59.5f * 0.0174532924f},
        {"\tfacet 180.0", 180.0f * 0.0174532924f},
        {"facet -30", -30.0f * 0.0174532924f},
        {"facet", 1.0f},        // no number: unchanged
        {"facet abc", 1.0f},
        {"x facet 30", 1.0f},   // the number must follow the first word
    };
    for (const facetcase& c : cases) {
        std::unique_ptr<mqoobject> object = readobjectheader("Object \"o\" {");
        // mqoclassify accepts facet behind other words, as in "face vertex facet ", so a line
        // whose second word is not a number can arrive here. It has to leave the value alone.
        readfacet(c.line, *object);
        EXPECT_EQ(object->facet, c.facet) << c.line;
    }
    std::unique_ptr<mqoobject> object = readobjectheader("Object \"o\" {");
    readfacet("\tfacet 59.5", *object);
    // Checks the size of the result against a number worked out separately, so that a wrong factor
    // used in both the reader and the table would still show: 59.5 degrees are about 1.0385
    // radians.
    EXPECT_NEAR(object->facet, 1.0385, 1e-4);
}

// The visible line's number as %d reads it: 0 hides, any other shows, no
// number leaves the object as it was.
TEST(reader, visiblelines) {
    struct visiblecase {
        const char* line;
        // Values of the hidden flag, which is the reverse of the number's sense: 0 in the line
        // makes it true.
        bool before, after;
    };
    // Lines without a number are tried from both starting values, since an unchanged flag cannot
    // be told from a newly set one otherwise. 4294967296 is 2 to the 32nd, whose low 32 bits are
    // 0, so it hides the object.
    const visiblecase cases[] = {
        {"\tvisible 0", false, true},
        {"\tvisible 15", false, false},
        {"\tvisible 15", true, false},
        {"visible 0.5", false, true},      // %d stops at the dot
        {"visible -0", false, true},
        {"visible -1", true, false},
        {"visible 4294967296", false, true},  // narrowed to 32 bits, as glibc stores it
        {"visible 0x1", false, true},      // %d reads the 0
        {"visible", true, true},           // no number: unchanged
        {"visible", false, false},
        {"visible abc", true, true},
        {"visible .5", false, false},
    };
    for (const visiblecase& c : cases) {
        std::unique_ptr<mqoobject> object = readobjectheader("Object \"o\" {");
        // Set by hand to stand for the effect of an earlier visible line.
        object->hidden = c.before;
        readvisible(c.line, *object);
        EXPECT_EQ(object->hidden, c.after) << c.line << " after " << c.before;
    }
}

// With hidden skip a hidden object is read to its end (its chunks consumed,
// its mirror not applied) and handed to hidden; the last visible line
// decides, wherever it stands. With keep every object goes to object.
TEST(reader, hiddenobjectsskipped) {
    // One square face, stored as two triangles. That makes the counts below easy to read: 2 is an
    // object as written, 4 the same object with its mirror applied.
    const std::string quad = "\tvertex 4 {\n\t\t0 0 0\n\t\t100 0 0\n\t\t100 100 0\n\t\t0 100 0\n\t}\n"
                             "\tface 1 {\n\t\t4 V(0 1 2 3) M(0)\n\t}\n";
    // The first "visible 0" stands before any object and affects none. Object a is hidden and
    // mirrored, b is hidden and then shown again, c is hidden after its chunks and keeps that
    // state through a visible line without a number, and d has no such line.
    const std::string path = writetemp(
        "Metasequoia Document\nvisible 0\n"
        "Object \"a\" {\n\tvisible 0\n\tmirror 1\n" + quad + "}\n"
        "Object \"b\" {\n\tvisible 0\n" + quad + "\tvisible 15\n}\n"
        "Object \"c\" {\n" + quad + "\tvisible 0\n\tvisible\n}\n"
        "Object \"d\" {\n" + quad + "}\n");
    for (hiddenmode mode : {hiddenmode::keep, hiddenmode::skip}) {
        // The second round leaves the hidden callback unset. Skipped objects must then be dropped
        // quietly, and the result for shown objects must be the same.
        for (bool listen : {true, false}) {
            SCOPED_TRACE(std::string(mode == hiddenmode::skip ? "skip" : "keep") + (listen ? "" : " unheard"));
            openfile f(path);
            mqoreadoptions options;
            options.mirrors = mirrormode::apply;
            options.hidden = mode;
            std::string shown, hidden;
            modelevents on;
            // Each object becomes a short word: its name, - for hidden or + for shown, its
            // triangle count, and m if the mirror was applied. "a-4m" is thus object a, hidden,
            // doubled from 2 to 4 triangles.
            on.object = [&](mqoobject& o) {
                shown += o.name.narrow() + (o.hidden ? "-" : "+") + std::to_string(o.trianglecount) +
                         (o.mirrorapplied ? "m " : " ");
            };
            if (listen)
                on.hidden = [&](mqoobject& o) {
                    hidden += o.name.narrow() + (o.hidden ? "-" : "+") + std::to_string(o.trianglecount) +
                              (o.mirrorapplied ? "m " : " ");
                };
            readmodel(f.lines, options, on);
            // With keep the hidden callback is not called even when it is set, and a hidden object
            // has its mirror applied like a shown one. With skip the same object a arrives as
            // "a-2": read completely, but not doubled.
            if (mode == hiddenmode::keep) {
                EXPECT_EQ(shown, "a-4m b+2 c-2 d+2 ");
                EXPECT_EQ(hidden, "");
            } else {
                EXPECT_EQ(shown, "b+2 d+2 ");
                EXPECT_EQ(hidden, listen ? "a-2 c-2 " : "");
            }
        }
    }
}

TEST(reader, vertexchunkconvertsaxesandunits) {
    struct vertexcase {
        const char* line;
        float x, y, z;  // as written in the file
    };
    // Numbers are taken from the left until one is missing or unreadable, and the rest is 0, so "1
    // x 3" gives 1, 0, 0 and the 3 is not used. An empty line still counts as a vertex, at the
    // origin.
    const vertexcase cases[] = {
        {"\t\t0 100 -50", 0, 100, -50},
        {"\t\t-12.5 3e2 +7.25", -12.5f, 300, 7.25f},
        {"1 2", 1, 2, 0},
        {"1 x 3", 1, 0, 0},
        {"", 0, 0, 0},
    };
    for (float scale : {1.0f, 2.5f}) {
        std::string content;
        for (const vertexcase& c : cases) content += std::string(c.line) + "\n";
        content += "\t}\n";
        openfile f(writetemp(content));
        mqoobject object;
        const std::string header = "\tvertex " + std::to_string(std::size(cases)) + " {";
        readvertexchunk(header.c_str(), f.lines, scale, object);
        ASSERT_EQ(object.vertexcount, static_cast<int32_t>(std::size(cases)));
        ASSERT_EQ(object.positions.size(), std::size(cases));
        // The factors are formed first and then multiplied by the coordinate. Float multiplication
        // gives slightly different results when grouped differently, so the exact comparisons
        // below hold just for this order.
        const float a = scale * 0.01f, b = scale * -0.01f;
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].line);
            // The file's y axis becomes z, and its z axis becomes y with the sign reversed. x
            // keeps its place.
            EXPECT_EQ(object.positions[i].x, a * cases[i].x);
            EXPECT_EQ(object.positions[i].y, b * cases[i].z);
            EXPECT_EQ(object.positions[i].z, a * cases[i].y);
        }
        // The closing brace is not part of the chunk and is left for the caller.
        EXPECT_EQ(std::string(f.lines.next()), "\t}");
    }
    // The example of the format: 0 100 -50 at scale 1 is (0, 0.5, 1).
    openfile f(writetemp("0 100 -50\n"));
    mqoobject object;
    readvertexchunk("vertex 1 {", f.lines, 1.0f, object);
    ASSERT_EQ(object.positions.size(), 1u);
    // Compared with a small tolerance, since 0.01 has no exact float form and the products need
    // not come out as exactly 0.5 and 1.
    EXPECT_FLOAT_EQ(object.positions[0].x, 0);
    EXPECT_FLOAT_EQ(object.positions[0].y, 0.5f);
    EXPECT_FLOAT_EQ(object.positions[0].z, 1.0f);
}

TEST(reader, vertexchunkstoresonlythelinesthere) {
    struct countcase {
        const char* header;
        int stored;
    };
    // The announced count is an upper limit: 2000000000 stores the three lines that exist. Zero,
    // negative and missing counts store nothing.
    const countcase cases[] = {
        {"\tvertex 2000000000 {", 3},
        {"\tvertex 2 {", 2},
        {"\tvertex 0 {", 0},
        {"\tvertex -5 {", 0},
        {"\tvertex {", 0},
    };
    for (const countcase& c : cases) {
        SCOPED_TRACE(c.header);
        // The last line has no line feed and must still be stored, as the third vertex.
        openfile f(writetemp("1 2 3\n4 5 6\n7 8 9"));  // no final line feed
        mqoobject object;
        // Placed here so that the cases storing nothing show that the list is emptied even then.
        object.positions.push_back({9, 9, 9});  // an earlier chunk is replaced
        readvertexchunk(c.header, f.lines, 1.0f, object);
        EXPECT_EQ(object.vertexcount, c.stored);
        EXPECT_EQ(object.positions.size(), static_cast<size_t>(c.stored));
        // The list must not be reserved from the announced count, which would ask for room for two
        // billion vertices. A limit of about a million entries leaves the list free to grow by its
        // own rule.
        EXPECT_LT(object.positions.capacity(), size_t(1) << 20);
        if (c.stored == 3) {
            // The last line is 7 8 9; its middle number, 8, becomes z.
            EXPECT_EQ(object.positions[2].z, 0.01f * 8.0f);
        }
    }
}

// Five vertices whose positions tell them apart: vertex i is at x = i.
std::unique_ptr<mqoobject> fivevertices() {
    // The resulting points are (0,0,0), (1,1,1), (2,1,0), (3,0,1) and (4,1,0). They are stored
    // directly, past the axis conversion of the vertex chunk, and vertexcount has to be set along
    // with them.
    std::unique_ptr<mqoobject> object = readobjectheader("Object \"obj\" {");
    for (int i = 0; i < 5; ++i) object->positions.push_back({float(i), float(i * i % 3), float(i % 2)});
    object->vertexcount = 5;
    return object;
}

// Stored corners carry coordinates instead of vertex indices, so the index is found again by
// comparing positions. Exact equality works because a corner takes its position unchanged. A
// corner that matches no vertex gives -1, which no expected list contains.
int vertexof(const mqoobject& object, const mqocorner& c) {
    for (size_t i = 0; i < object.positions.size(); ++i) {
        const tmvector3f& p = object.positions[i];
        if (p.x == c.px && p.y == c.py && p.z == c.pz) return static_cast<int>(i);
    }
    return -1;
}

TEST(reader, facelines) {
    struct uvpair {
        float u, v;
    };
    struct facecase {
        const char* line;
        // Corners are stored in reverse of the file's order: 0 1 2 becomes 2 1 0, and the quad 0 1
        // 2 3 becomes the triangles 3 2 1 and 0 3 1.
        std::vector<int> corners;    // vertex index of every stored corner
        // A face without an M group gets -1 for each of its triangles, but an empty M() counts as
        // material 0.
        std::vector<int> materials;  // per triangle
        std::vector<uvpair> uvs;     // per corner; empty: all (0, 0)
        // Goes up by one per face without an M group, however many triangles the face gives.
        int nomaterial;
        const char* message;         // "" for none
    };
    // With five corners, ear 3 goes first (4 3 2), then ear 1 (2 1 0), and 0 4 2 remains. In the
    // short ring 0 1 2 0 0 the slot behind the anchor's successor is clipped each time, so slot 0,
    // which has the pair (0.1, 0.2), appears just in the last triangle. Numbers are narrowed to 32
    // bits: 4294967299 is 2 to the 32nd plus 3 and reads as 3. One index out of range drops the
    // whole face, and the first such index is reported.
    const facecase cases[] = {
        {"\t\t4 V(0 1 2 3) M(2) UV(0 0.1 0.2 0.3 0.4 0.5 0.6 0.7)", {3, 2, 1, 0, 3, 1}, {2, 2},
         {{0.6f, 0.7f}, {0.4f, 0.5f}, {0.2f, 0.3f}, {0, 0.1f}, {0.6f, 0.7f}, {0.2f, 0.3f}}, 0, ""},
        {"\t\t3 V(0 1 2) M(1) UV(0 0.1 0.2 0.3 0.4 0.5)", {2, 1, 0}, {1},
         {{0.4f, 0.5f}, {0.2f, 0.3f}, {0, 0.1f}}, 0, ""},
        {"\t\t3 V( 4 1 2) M(0) UV( 0.5 0.25 0.75 0.125 0 1)", {2, 1, 4}, {0},
         {{0, 1}, {0.75f, 0.125f}, {0.5f, 0.25f}}, 0, ""},
        // Groups the literal format does not expect, and any order.
        {"3 V(0 1 2) M(1) UID(42) UV(0.5 0.5 0.25 0.25 0 0)", {2, 1, 0}, {1},
         {{0, 0}, {0.25f, 0.25f}, {0.5f, 0.5f}}, 0, ""},
        {"3 UV(0.1 0.2 0.3 0.4 0.5 0.6) M(3) V(2 3 4)", {4, 3, 2}, {3},
         {{0.5f, 0.6f}, {0.3f, 0.4f}, {0.1f, 0.2f}}, 0, ""},
        {"4 V(0 1 2 3) M(0) UV(0 0 0 0 0 0 0 0) COL(4294967295 4278193136 4294967295 4278194175)",
         {3, 2, 1, 0, 3, 1}, {0, 0}, {}, 0, ""},
        {"4 V(0 1 2 3) M(14) COL(1 2 3 4)", {3, 2, 1, 0, 3, 1}, {14, 14}, {}, 0, ""},
        // Missing groups and short groups.
        {"3 V(0 1 2) UV(0.5 0.5 0.5 0.5 0.5 0.5)", {2, 1, 0}, {-1},
         {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, 1, ""},
        {"4 V(0 1 2 3)", {3, 2, 1, 0, 3, 1}, {-1, -1}, {}, 1, ""},
        {"3 V(4 1) M()", {0, 1, 4}, {0}, {}, 0, ""},
        {"3 V(0 1 2) M(1) UV(0.5 0.25)", {2, 1, 0}, {1}, {{0, 0}, {0, 0}, {0.5f, 0.25f}}, 0, ""},
        {"3 V(0 1 2) M(7) V(3 2 1)", {1, 2, 3}, {7}, {}, 0, ""},
        // Five corners or more: ear clipping, stored in the order (n, v, p).
        {"5 V(0 1 2 3 4) M(0)", {4, 3, 2, 2, 1, 0, 0, 4, 2}, {0, 0, 0}, {}, 0, ""},
        // Missing indices are 0 and slots are never merged: the ring 0 1 2 0 0
        // has no ear and is clipped at the anchor's successor each time.
        {"5 V(0 1 2) UV(0.1 0.2)", {0, 2, 1, 0, 0, 1, 0, 0, 1}, {-1, -1, -1},
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0.1f, 0.2f}, {0, 0}, {0, 0}}, 1, ""},
        // Lines that store nothing.
        {"2 V(0 1)", {}, {}, {}, 0, ""},
        {"2 V(0 1) M(0)", {}, {}, {}, 0, ""},
        {"-5 V(0 1 2 3 4) M(0)", {}, {}, {}, 0, ""},
        {"3 M(0) UV(0 0 0 0 0 0)", {}, {}, {}, 0, ""},
        {"", {}, {}, {}, 0, ""},
        {"\x01\x02\xff garbage", {}, {}, {}, 0, ""},
        {"\t}", {}, {}, {}, 0, ""},
        // Indices outside the vertex list.
        {"3 V(0 1 5) M(0)", {}, {}, {}, 0, "ERROR:  face of object 'obj' refers to vertex 5 of 5: skipped\n"},
        {"4 V(-1 0 7 1)", {}, {}, {}, 0, "ERROR:  face of object 'obj' refers to vertex -1 of 5: skipped\n"},
        {"3 V(0 1 2147483648) M(0)", {}, {}, {}, 0,
         "ERROR:  face of object 'obj' refers to vertex -2147483648 of 5: skipped\n"},
        {"6 V(0 1 2 3 4 5) M(0)", {}, {}, {}, 0, "ERROR:  face of object 'obj' refers to vertex 5 of 5: skipped\n"},
        // More than 1024 corners: decided from the count alone.
        {"1025 V(0 1 2) M(0)", {}, {}, {}, 0,
         "ERROR:  face of object 'obj' has 1025 vertices (more than 1024): skipped\n"},
        {"4294967299 V(0 1 2) M(0)", {2, 1, 0}, {0}, {}, 0, ""},
        {"2147483647", {}, {}, {}, 0,
         "ERROR:  face of object 'obj' has 2147483647 vertices (more than 1024): skipped\n"},
    };
    for (const facecase& c : cases) {
        SCOPED_TRACE(c.line);
        logcapture capture;
        // A new object for each line, so that corners, materials and counters come from this line
        // alone.
        std::unique_ptr<mqoobject> object = fivevertices();
        readfaceline(c.line, *object);
        std::vector<int> corners;
        for (const mqocorner& k : object->corners) corners.push_back(vertexof(*object, k));
        EXPECT_EQ(corners, c.corners);
        EXPECT_EQ(object->trianglematerials, c.materials);
        EXPECT_EQ(object->trianglecount, static_cast<int32_t>(c.materials.size()));
        EXPECT_EQ(object->nomaterialfaces, c.nomaterial);
        for (size_t i = 0; i < object->corners.size(); ++i) {
            // Texture pairs belong to the slot in the V group, not to the vertex number, and they
            // follow their corner through the reversal. For the first quad the pair of slot 3,
            // (0.6, 0.7), therefore comes first and appears again as the fifth corner.
            uvpair expected = c.uvs.empty() ? uvpair{0, 0} : c.uvs[i];
            EXPECT_EQ(object->corners[i].u, expected.u) << "corner " << i;
            EXPECT_EQ(object->corners[i].v, expected.v) << "corner " << i;
        }
        // Checked for silent cases too: a count below 3 or a missing V group stores nothing and
        // says nothing.
        EXPECT_EQ(capture.text(), c.message);
    }
}

TEST(reader, uvwrapsubtractsoneonce) {
    struct wrapcase {
        float in, out;
    };
    // 1 is subtracted one time when the value is above 1. Exactly 1 stays, 2.5 becomes 1.5 and is
    // not reduced further, and negative values stay as they are. The last result is written as a
    // subtraction because in float arithmetic it differs slightly from 0.015.
    const wrapcase cases[] = {{1.25f, 0.25f}, {-0.25f, -0.25f}, {1.0f, 1.0f}, {2.5f, 1.5f},
                              {1.5f, 0.5f},   {0.0f, 0.0f},     {1.015f, 1.015f - 1.0f}};
    std::unique_ptr<mqoobject> object = fivevertices();
    for (const wrapcase& c : cases) {
        char line[128];
        // Nine significant digits are enough to get the same float back from its text, so the
        // reader starts from exactly c.in. The same value fills all six places, which tests u and
        // v alike.
        std::snprintf(line, sizeof line, "3 V(0 1 2) M(0) UV(%.9g %.9g %.9g %.9g %.9g %.9g)", double(c.in),
                      double(c.in), double(c.in), double(c.in), double(c.in), double(c.in));
        // The object is used again for each case, and clearing the corners keeps the count of 3
        // below valid. The triangle lists go on growing, but this test does not look at them.
        object->corners.clear();
        readfaceline(line, *object);
        ASSERT_EQ(object->corners.size(), 3u) << line;
        for (const mqocorner& k : object->corners) {
            EXPECT_EQ(k.u, c.out) << line;
            EXPECT_EQ(k.v, c.out) << line;
        }
    }
}

TEST(reader, facenormals) {
    struct normalcase {
        tmvector3f p0, p1, p2, n;
    };
    const float nan = std::nanf("");
    // The direction is that of cross(p1 - p0, p2 - p0): edges (3,0,0) and (0,0,4) give (0,-12,0),
    // which becomes (0,-1,0). Swapping two points turns the sign, as the first two rows show.
    // Where no direction exists, or a coordinate is not a number, the result is the zero vector
    // and not a NaN.
    const normalcase cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, 0, 0}, {3, 0, 0}, {0, 0, 4}, {0, -1, 0}},
        {{5, 5, 5}, {5, 7, 5}, {5, 5, 9}, {1, 0, 0}},
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},  // collinear
        {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {0, 0, 0}},  // one point
        {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}, {0, 0, 0}},
    };
    for (const normalcase& c : cases) {
        tmvector3f n = facenormal(c.p0, c.p1, c.p2);
        // A component may come out as negative zero; it compares equal to 0, so these checks
        // accept it.
        EXPECT_EQ(n.x, c.n.x);
        EXPECT_EQ(n.y, c.n.y);
        EXPECT_EQ(n.z, c.n.z);
    }
    // A slanted triangle: unit length, at right angles to its edges.
    tmvector3f p0{0.1f, 0.7f, -0.3f}, p1{1.3f, -0.2f, 0.4f}, p2{-0.6f, 0.9f, 1.1f};
    tmvector3f n = facenormal(p0, p1, p2);
    // With these uneven coordinates the length and the right angles are subject to rounding, hence
    // the tolerances.
    EXPECT_NEAR(length(n), 1.0f, 1e-6f);
    EXPECT_NEAR(dot(n, p1 - p0), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(n, p2 - p0), 0.0f, 1e-6f);
    // The checks above would also pass for the opposite vector; this one fixes the side it points
    // to.
    EXPECT_GT(dot(n, cross(p1 - p0, p2 - p0)), 0.0f);

    // Stored corners carry the normal of their triangle in its corner order.
    std::unique_ptr<mqoobject> object = fivevertices();
    // These four points do not lie in one plane. The first triangle, 3 2 1, has the direction
    // (1,2,1) and the second, 0 3 1, has (-1,-2,3), so a normal averaged or shared across the face
    // would fail below.
    readfaceline("4 V(0 1 2 3) M(0)", *object);
    ASSERT_EQ(object->corners.size(), 6u);
    for (size_t t = 0; t < 2; ++t) {
        const mqocorner* k = &object->corners[3 * t];
        tmvector3f expected = facenormal({k[0].px, k[0].py, k[0].pz}, {k[1].px, k[1].py, k[1].pz},
                                         {k[2].px, k[2].py, k[2].pz});
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(k[i].nx, expected.x);
            EXPECT_EQ(k[i].ny, expected.y);
            EXPECT_EQ(k[i].nz, expected.z);
        }
    }
    // Guards against a comparison of zero with zero, which would pass if neither side had computed
    // a normal.
    EXPECT_NE(object->corners[0].nz, 0.0f);
}

TEST(reader, facechunk) {
    struct chunkcase {
        const char* header;
        // Without vertices, index 0 is already out of range, so each face of the chunk is skipped
        // with a message of its own.
        bool vertices;  // the object has its five vertices
        int triangles;
        int messages;
    };
    // One triangle and one quad, three triangles together, followed by two brace lines that a
    // count beyond 2 reads as faces.
    const std::string lines = "\t\t3 V(0 1 2) M(0)\n\t\t4 V(0 1 2 3) M(1)\n\t}\n}";
    const chunkcase cases[] = {
        {"\tface 2 {", true, 3, 0},
        {"\tface 2000000000 {", true, 3, 0},  // the braces store nothing
        {"\tface 1 {", true, 1, 0},
        {"\tface 0 {", true, 0, 0},
        {"\tface -7 {", true, 0, 0},
        {"\tface 2 {", false, 0, 2},  // before any vertex chunk
    };
    for (const chunkcase& c : cases) {
        SCOPED_TRACE(c.header);
        logcapture capture;
        openfile f(writetemp(lines));
        std::unique_ptr<mqoobject> object = c.vertices ? fivevertices() : readobjectheader("Object \"e\" {");
        // Leaves one triangle behind. The chunks with count 0 or -7 must end with no triangles,
        // which shows that the old ones are removed before any line is read.
        if (c.vertices) readfaceline("3 V(0 0 0)", *object);  // an earlier chunk is replaced
        readfacechunk(c.header, f.lines, *object);
        EXPECT_EQ(object->trianglecount, c.triangles);
        EXPECT_EQ(object->corners.size(), 3u * c.triangles);
        EXPECT_EQ(object->trianglematerials.size(), static_cast<size_t>(c.triangles));
        // As with vertices, storage must follow the lines found and not the announced 2000000000.
        EXPECT_LT(object->corners.capacity(), size_t(1) << 20);
        std::string log = capture.text();
        int messages = 0;
        // Counts the messages by their common ending. Moving on by one character after a match is
        // enough to keep the next search from finding the same place again.
        for (size_t at = 0; (at = log.find("of 0: skipped\n", at)) != std::string::npos; ++at) ++messages;
        EXPECT_EQ(messages, c.messages) << log;
    }
}

// A whole file in the shapes real files take: CR LF, tabs, a second material
// chunk, an object abandoned by a second header, no final line feed.
TEST(reader, wholefilesofeveryshape) {
    // The object "lost" has complete chunks but no closing brace before the next header, so it
    // must not be handed over. "parts 1" mixes a quad with material 2, a triangle with material 0
    // and one with no material. The second material chunk stands between two objects, so they see
    // different numbers of materials. The final brace ends the text without a line feed.
    const std::string body =
        "Metasequoia Document\n"
        "Format Text Ver 1.0\n"
        "Material 2 {\n"
        "\t\"mat1\" col(1.000 0.000 0.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00)\n"
        "\t\"my mat\" shader(3) col(0.000 0.500 1.000 1.000) tex(\"C:\\a b\\wood 1.bmp\")\n"
        "}\n"
        "Object \"lost\" {\n"
        "\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n"
        "\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\t}\n"
        "Object \"parts 1\" {\n"
        "\tfacet 30\n"
        "\tvertex 4 {\n\t\t0 0 0\n\t\t100 0 0\n\t\t100 100 0\n\t\t0 100 0\n\t}\n"
        "\tface 3 {\n\t\t4 V(0 1 2 3) M(2) UV(0 0 1 0 1 1 0 1)\n"
        "\t\t3 UID(9) V(0 1 2) M(0)\n\t\t3 V(0 2 3)\n\t}\n"
        "}\n"
        "Material 1 {\n\t\"late\" col(0.25 0.25 0.25 1)\n}\n"
        "Object \"parts 2\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n"
        "\tface 1 {\n\t\t3 V(0 1 2) M(2)\n\t}\n}";
    struct shapecase {
        const char* name;
        std::string content;
    };
    // The variants are derived from one text, so that a single set of expected results holds for
    // each of them.
    std::string crlf;
    for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string tabs = body;
    // Widens the gap between the V and M groups to two tabs. The replacement no longer contains
    // the searched text, so the loop moves on and ends after the last face line.
    for (size_t at = 0; (at = tabs.find(") M(", at)) != std::string::npos; ++at) tabs.replace(at, 4, ")\t\tM(");
    const shapecase cases[] = {{"lf", body}, {"crlf", crlf}, {"finallf", body + "\n"}, {"tabs", tabs}};
    for (const shapecase& c : cases) {
        SCOPED_TRACE(c.name);
        modelsummary m = summarize(writetemp(c.content));
        EXPECT_EQ(m.listing, (std::vector<std::string>{"0: \"mat1\" (1.00,0.00,0.00) (t=none)",
                                                       "1: \"my mat\" (0.00,0.50,1.00) (t=wood 1.bmp)",
                                                       "0: \"late\" (0.25,0.25,0.25) (t=none)"}));
        ASSERT_EQ(m.objects.size(), 2u);
        EXPECT_EQ(m.objects[0].name, "parts 1");
        EXPECT_EQ(m.objects[0].vertexcount, 4);
        EXPECT_EQ(m.objects[0].nomaterialfaces, 1);
        // Two triangles from the quad and one from each of the other faces make four, so 12
        // corners, though just one triangle is in a listed part.
        EXPECT_EQ(m.objects[0].corners, 12);
        // Material 2 is not yet listed when the object ends.
        EXPECT_EQ(m.objects[0].partcorners, (std::vector<int>{3}));
        EXPECT_EQ(m.objects[1].name, "parts 2");
        // By now three materials have been listed in total, so material 2 counts as present,
        // although the late one was announced with index 0.
        EXPECT_EQ(m.objects[1].partcorners, (std::vector<int>{3}));
        // Neither the abandoned object nor the face without a material makes the reader log
        // anything.
        EXPECT_EQ(m.log, "");
    }
}

TEST(reader, nulbytesandbinarygarbage) {
    using namespace std::string_literals;
    // The s suffix is needed: it keeps the full length of the literal, while a plain literal would
    // be cut at its first NUL when turned into a string. The vertex line made of a single NUL
    // reads as an empty line and still counts as a vertex, and the UV group behind a NUL is not
    // seen.
    const std::string content =
        "Metasequoia Document\nMaterial 1 {\n\t\"m\0x\" col(1 1 1 1)\n}\nObject \"o\" {\n\tvertex 3 {\n\t\t0 0 0\0 9 9\n"
        "\0\n\t\t0 100 0\n\t}\n\tface 2 {\n\t\t3 V(0 1 2) M(0)\0 UV(9 9 9 9 9 9)\n\t\t\xff\xfe\x01\x80\n\t}\n}\n"s;
    modelsummary m = summarize(writetemp(content));
    ASSERT_EQ(m.listing.size(), 1u);
    EXPECT_EQ(m.listing[0], "0: \"m (0.00,0.00,0.00) (t=none)");  // the line ends at its NUL byte
    ASSERT_EQ(m.objects.size(), 1u);
    EXPECT_EQ(m.objects[0].vertexcount, 3);
    EXPECT_EQ(m.objects[0].partcorners, (std::vector<int>{3}));

    // A fixed pattern that runs through the byte values 0 to 250, line feeds and NULs among them,
    // so a failure can be repeated. Closing braces are replaced because one at the start of a line
    // would end the object too early.
    std::string garbage;
    for (int i = 0; i < 20000; ++i) {
        char c = static_cast<char>((i * 7919 + 13) % 251);
        garbage += c == '}' ? 'x' : c;
    }
    m = summarize(writetemp("Metasequoia Document\nObject \"g\" {\n\tvertex 9 {\n" + garbage + "\n\tface 9 {\n" + garbage + "\n}\n"));
    ASSERT_EQ(m.objects.size(), 1u);
    // Nine lines were announced and the garbage has more than nine, so the count is reached
    // whatever the lines contain. The remaining garbage lines are passed over until the face
    // header.
    EXPECT_EQ(m.objects[0].vertexcount, 9);
}

// Every file of the corpus: its material listing, the corner count of every
// part and the reader's own messages are those of the expected logs.
TEST(reader, corpusfiles) {
    const std::vector<corpus::file> files = corpus::files();
    // Without a lower limit the loop would pass with nothing to do if the corpus were not found.
    ASSERT_GE(files.size(), 9u);
    // Matches the form that listingline writes. Other log lines can fit it as well, which is why
    // lines containing "(name=" are left out below.
    const std::regex listingpattern("^[0-9]+: .*\\(t=.*\\)$");
    // Picks the number of corners out of a part's log line, such as 36 from "(v=36 ".
    const std::regex cornerspattern("\\(v=([0-9]+) ");
    for (const corpus::file& file : files) {
        const std::string& name = file.name;
        SCOPED_TRACE(name);
        std::string expected = testutil::readfile(file.log);
        ASSERT_FALSE(expected.empty());
        std::vector<std::string> listing, readermessages, nomaterial;
        std::vector<int> corners;
        std::istringstream lines(expected);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("(name=") == std::string::npos && std::regex_match(line, listingpattern))
                listing.push_back(line);
            // getline removes the line feed, while the captured log keeps it, so it is put back
            // for the comparison.
            if (line.find("refers to vertex") != std::string::npos) readermessages.push_back(line + "\n");
            if (line.find("have no material") != std::string::npos) nomaterial.push_back(line);
            std::smatch v;
            if (std::regex_search(line, v, cornerspattern)) corners.push_back(std::stoi(v[1]));
        }

        modelsummary m = summarize(file.model);
        // Parts of all objects in one list, in file order, matching the order in which the log
        // names them. Mirrors are not applied here, so these are the counts as written in the
        // file.
        std::vector<int> got;
        std::vector<std::string> gotnomaterial;
        for (const objectsummary& o : m.objects) {
            got.insert(got.end(), o.partcorners.begin(), o.partcorners.end());
            // The reader itself supplies just the count, so the message is put together here. An
            // object without any stored corner gets none, even if its counter is above zero.
            if (o.corners > 0 && o.nomaterialfaces > 0)
                gotnomaterial.push_back("ERROR:  " + std::to_string(o.nomaterialfaces) + " faces of object '" +
                                        o.name + "' have no material and are dropped");
        }
        std::string messages;
        for (const std::string& s : readermessages) messages += s;
        EXPECT_EQ(m.listing, listing);
        EXPECT_EQ(got, corners);
        EXPECT_EQ(gotnomaterial, nomaterial);
        // Compared as a whole: a missing, additional or differently ordered reader message fails.
        EXPECT_EQ(m.log, messages);
    }
}

}  // namespace

namespace {

// Takes the 32 bits as they are, without converting the number. Copying the bytes avoids reading
// an integer through a float pointer, which the language does not allow.
float floatof(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// A face chunk followed by the object's closing brace. Placed after a binary chunk, it is read
// correctly just when the reader has stopped at the right byte.
const char* const kbvertexface = "\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\t}\n}\n";

}  // namespace

// The bytes after the Vector line are data: NUL, LF and CR inside them do
// not end anything, and the line after them reads on as usual.
TEST(reader, binaryvertexchunkreadsrawbytes) {
    // Three vertices of three words each, with the byte values 0x0A, 0x0D and 0x00 spread over
    // them. None of the words is a NaN, which would not compare equal to itself in the checks
    // below.
    const uint32_t words[9] = {0x3F000D0Au, 0x0A0D0042u, 0x00000000u, 0xC2C80000u, 0x0D0A0D0Au,
                               0x42C8000Au, 0x3F800000u, 0x000A000Du, 0xBF000000u};
    const std::string bytes = testutil::floatbytes({words[0], words[1], words[2], words[3], words[4], words[5], words[6],
                                          words[7], words[8]});
    // The line end also follows the raw bytes, so the reader has to step over one or two bytes
    // there before it reads text again.
    for (const char* eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "crlf" : "lf");
        // The byte count in brackets is 3 vertices times 12 bytes, 36.
        const std::string content = std::string("Metasequoia Document") + eol + "Object \"b\" {" + eol + "\tBVertex 3 {" + eol +
                                    "\t\tVector 3 [36]" + eol + bytes + eol + "\t}" + eol + kbvertexface;
        modelsummary m = summarize(writetemp(content), 2.0f);
        ASSERT_EQ(m.objects.size(), 1u);
        const objectsummary& o = m.objects[0];
        EXPECT_EQ(m.log, "");
        ASSERT_EQ(o.vertexcount, 3);
        ASSERT_EQ(o.positions.size(), 3u);
        EXPECT_EQ(o.corners, 3);  // the face after the chunk is read
        // Binary coordinates go through the same scaling and exchange of axes as text ones. The
        // factors are again formed before the multiplication, so that exact comparison is
        // possible.
        const float a = 2.0f * 0.01f, b = 2.0f * -0.01f;
        for (int i = 0; i < 3; ++i) {
            const float x = floatof(words[3 * i]), y = floatof(words[3 * i + 1]), z = floatof(words[3 * i + 2]);
            EXPECT_EQ(o.positions[i].x, a * x) << i;
            EXPECT_EQ(o.positions[i].y, b * z) << i;
            EXPECT_EQ(o.positions[i].z, a * y) << i;
        }
    }
}

TEST(reader, binaryvertexchunksmalformedortruncated) {
    // The floats 1, 2 and 3: the twelve bytes of exactly one vertex.
    const std::string twelve = testutil::floatbytes({0x3F800000u, 0x40000000u, 0x40400000u});
    const std::string malformed = "ERROR:  binary vertex chunk of object 'b' is malformed: no vertices read\n";
    struct bcase {
        const char* name;
        std::string chunk;  // the lines after the object line, before the face chunk
        // Vertices of the finished object; compared in the cases where the object is closed.
        int vertices;
        std::string log;
    };
    // Both counts must be equal, the bytes must be 12 times the count, and each token must be a
    // complete number with nothing after the bracket. A missing count reads as 0 and agrees with
    // "Vector 0 [0]". The huge case is consistent, since 12 times 2147483647 is 25769803764, a
    // number beyond 32 bits; it is accepted without a message and reads what the file has. A
    // malformed chunk also drops vertices read before it.
    const bcase cases[] = {
        {"wellformed", "\tBVertex 1 {\n\t\tVector 1 [12]\n" + twelve + "\n\t}\n", 1, ""},
        {"nocountreadszero", "\tBVertex {\n\t\tVector 0 [0]\n\n\t}\n", 0, ""},
        {"countsdiffer", "\tBVertex 2 {\n\t\tVector 1 [12]\n" + twelve + "\n\t}\n", 0, malformed},
        {"bytesnottwelvetimes", "\tBVertex 1 {\n\t\tVector 1 [13]\n" + twelve + "\n\t}\n", 0, malformed},
        {"negative", "\tBVertex -1 {\n\t\tVector -1 [-12]\n\t}\n", 0, malformed},
        {"blanksinbrackets", "\tBVertex 1 {\n\t\tVector 1 [ 12 ]\n" + twelve + "\n\t}\n", 0, malformed},
        {"fourthtoken", "\tBVertex 1 {\n\t\tVector 1 [12] x\n" + twelve + "\n\t}\n", 0, malformed},
        {"countnotanumber", "\tBVertex 1x {\n\t\tVector 1 [12]\n" + twelve + "\n\t}\n", 0, malformed},
        // No Vector line: the next line is read as any line (here, the face
        // chunk, whose face then refers to no vertex).
        {"novectorline", "\tBVertex 1 {\n\tface 1 {\n\t\t3 V(0 0 0) M(0)\n\t}\n", 0,
         malformed + "ERROR:  face of object 'b' refers to vertex 0 of 0: skipped\n"},
        // The file holds fewer bytes than announced: the complete triples.
        {"truncated", "\tBVertex 3 {\n\t\tVector 3 [36]\n" + twelve + twelve + "\x01\x02\x03", 2, ""},
        {"hugecount", "\tBVertex 2147483647 {\n\t\tVector 2147483647 [25769803764]\n" + twelve, 1, ""},
        // A later chunk replaces the list, as a text chunk does.
        {"replacestextvertices", "\tvertex 2 {\n\t\t0 0 0\n\t\t1 1 1\n\t}\n\tBVertex 1 {\n\t\tVector 2 [24]\n\t}\n",
         0, malformed},
    };
    for (const bcase& c : cases) {
        SCOPED_TRACE(c.name);
        // These two files stop in the middle of the binary data. No closing brace is added, since
        // its bytes would be taken as part of that data.
        const bool ends = std::string(c.name) == "truncated" || std::string(c.name) == "hugecount";
        std::string content = "Metasequoia Document\nObject \"b\" {\n" + c.chunk + (ends ? "" : "}\n");
        modelsummary m = summarize(writetemp(content));
        EXPECT_EQ(m.log, c.log);
        if (ends) {
            // An object is handed over at its closing brace, so here the test checks that nothing
            // was delivered and that the short data caused no message.
            EXPECT_TRUE(m.objects.empty());  // the file ends inside the object
            continue;
        }
        ASSERT_EQ(m.objects.size(), 1u);
        EXPECT_EQ(m.objects[0].vertexcount, c.vertices);
        EXPECT_EQ(m.objects[0].positions.size(), size_t(c.vertices));
    }
}
