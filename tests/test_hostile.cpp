// Hostile and broken model files: every one must end with a clear console
// record and exit status 0, never a crash, a hang or an overrun.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "mqo/convert.h"
#include "tests/testutil.h"
#include "tmfile/file.h"
#include "tmfile/types.h"

namespace {

// Builds model files as strings, runs the converter on them and judges it only by what it leaves
// behind: the exit status, the console text, tm.log, the .tgc document and, in several tests, the
// exact list of files in the folder. Small text builders make the model parts, and a table of
// cases combines them with the console pieces each case expects. Where an earlier document has to
// survive, the test first converts a good model and keeps its bytes to compare after the failing
// run. Most runs start the converter as a separate process; the rename test calls it in this
// process, because its failure switch is process state.
const char* kheader = "Metasequoia Document\nFormat Text Ver 1.0\n\n";

// The counts are written as given and not checked against the lines, so a caller that adds lines
// must raise them too: kfaces with two more faces needs nfaces 8. The vertex block comes before
// the face block, so a case that needs the other order writes its object by hand.
std::string cube(const std::string& name, const std::string& vertexlines, const std::string& facelines,
                 int nverts, int nfaces) {
    return std::string("Object \"") + name + "\" {\n\tfacet 59.5\n\tvertex " + std::to_string(nverts) + " {\n" +
           vertexlines + "\t}\n\tface " + std::to_string(nfaces) + " {\n" + facelines + "\t}\n}\n";
}

// An empty tex leaves the tex(...) attribute out altogether instead of writing an empty file name.
// Names go in unescaped, so a quote inside one would end it early.
std::string material(const std::string& name, const std::string& tex) {
    std::string line = "\t\"" + name + "\" shader(3) col(1.000 1.000 1.000 1.000) dif(0.800) amb(0.600) "
                       "emi(0.000) spc(0.000) power(5.00)";
    if (!tex.empty()) line += " tex(\"" + tex + "\")";
    return line + "\n";
}

// Eight corners at plus and minus 100, numbered 0 to 7; kfaces refers to them by these numbers, so
// the order of the lines matters.
const std::string kverts =
    "\t\t-100 100 100\n\t\t-100 -100 100\n\t\t100 100 100\n\t\t100 -100 100\n"
    "\t\t100 100 -100\n\t\t100 -100 -100\n\t\t-100 100 -100\n\t\t-100 -100 -100\n";
// Six quads that use indices 0 to 7, so they need an object with at least eight vertices, and a
// material 0 in the file.
const std::string kfaces =
    "\t\t4 V(0 2 3 1) M(0)\n\t\t4 V(2 4 5 3) M(0)\n\t\t4 V(4 6 7 5) M(0)\n"
    "\t\t4 V(6 0 1 7) M(0)\n\t\t4 V(6 4 2 0) M(0)\n\t\t4 V(1 3 5 7) M(0)\n";

// 100 000 triangles around vertex 0 with their other corners on 450 points
// of a sphere, every pair of points once: the hub's face normals point every
// way, and each rim point is shared by some 450 triangles too.
std::string spreadfan(const std::string& facet) {
    // 450 points give 450 * 449 / 2 = 101025 pairs, just enough for 100000 triangles without using
    // a pair twice. With fewer than 448 points the loops would run out of pairs and the face count
    // written in the file would be too high.
    const int npoints = 450, ntriangles = 100000;
    std::string s = std::string(kheader) + "Material 1 {\n\t\"m\" col(1 1 1 1) dif(0.8) amb(0.6) emi(0) spc(0) power(5)\n}\n";
    s += "Object \"fan\" {\n\tfacet " + facet + "\n\tvertex " + std::to_string(npoints + 1) + " {\n\t\t0 0 0\n";
    char line[96];
    for (int i = 0; i < npoints; ++i) {
        // The half step keeps z off the poles: it runs from about 0.9989 down to -0.9989, so 1 - z
        // * z stays positive and no rim point falls on the axis, where r would be 0.
        const double z = 1 - 2 * (i + 0.5) / npoints, r = std::sqrt(1 - z * z), a = i * 2.399963;
        std::snprintf(line, sizeof line, "\t\t%.3f %.3f %.3f\n", 100 * r * std::cos(a), 100 * r * std::sin(a), 100 * z);
        s += line;
    }
    s += "\t}\n\tface " + std::to_string(ntriangles) + " {\n";
    int made = 0;
    // Vertex 0 is the hub, so rim points count from 1. Taking b from a + 1 on yields each pair
    // once and no triangle with a repeated corner; made is tested in both loops because the limit
    // is reached in the middle of an inner one.
    for (int a = 1; a <= npoints && made < ntriangles; ++a)
        for (int b = a + 1; b <= npoints && made < ntriangles; ++b, ++made) {
            std::snprintf(line, sizeof line, "\t\t3 V(0 %d %d) M(0)\n", a, b);
            s += line;
        }
    return s + "\t}\n}\n";
}

std::vector<std::string> folderentries(const std::string& dir) { return testutil::folderentries(dir); }

// The content is a function so that a text is built only when its case runs. Some are many
// megabytes long, and a table of finished strings would hold them in memory together.
struct hostilecase {
    const char* name;
    std::function<std::string()> content;
    std::vector<std::string> expected;  // pieces the console must show
};

// Reserves the full length first, so the 100000-fold repeats don't reallocate as they grow. n must
// not be negative, since it is converted to an unsigned size in the product.
std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The expected pieces are searched for separately, so their order in the table doesn't matter and
// other console lines may stand between them.
std::vector<hostilecase> cases() {
    // The lambdas below run after this function has returned, so they capture this string by
    // value; a reference to it would dangle.
    const std::string onematerial = std::string("Material 1 {\n") + material("m", "") + "}\n";
    return {
        {"headeronly", [] { return std::string("Metasequoia Document"); }, {"saving 0 objects and 0 materials"}},
        {"nulbytes",
         [=] { return std::string(kheader) + std::string("\0\0Material 1 {\n\0", 17) + material("m", "") + "}\n"; },
         {"press enter to close window\n"}},
        {"tenmegabyteline", [] { return std::string(kheader) + std::string(10 << 20, 'x') + "\n"; },
         {"saving 0 objects and 0 materials"}},
        {"manybraces", [] { return std::string(kheader) + repeat("{\n", 100000) + repeat("}\n", 100000); },
         {"saving 0 objects and 0 materials"}},
        {"hugevertexcount",
         [=] {
             // Three vertices stand behind a count of two billion, and the file ends inside the
             // block. The object is never closed, which is why no object is expected in the
             // document.
             return std::string(kheader) + onematerial +
                    "Object \"big\" {\n\tvertex 2000000000 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n";
         },
         {"saving 0 objects and 1 materials"}},
        {"negativecounts",
         [=] {
             return std::string(kheader) + "Material -3 {\n}\nObject \"n\" {\n\tvertex -5 {\n\t}\n\tface -2 {\n\t}\n}\n";
         },
         {"saving 0 objects and 0 materials"}},
        {"indexrange",
         [=] {
             // Two bad faces and the six of kfaces make the count of 8. The bad indices lie on
             // both sides of the valid 0 to 7, and 2147483647 is the largest 32-bit int, so adding
             // 1 to it before a range check would overflow.
             return std::string(kheader) + onematerial +
                    cube("r", kverts, "\t\t3 V(-1 0 1) M(0)\n\t\t3 V(0 1 2147483647) M(0)\n" + kfaces, 8, 8);
         },
         {"refers to vertex -1 of 8: skipped", "refers to vertex 2147483647 of 8: skipped", "(name=r)"}},
        {"nanandinf",
         [=] {
             // The first four of the eight vertices hold a value that is not finite; 1e999 is
             // beyond the range of a double. The faces of kfaces use these vertices, yet the
             // object must still be saved.
             return std::string(kheader) + onematerial +
                    cube("nan",
                         "\t\tnan 0 0\n\t\tinf 0 0\n\t\t1e999 -inf 0\n\t\t0 nan 1\n"
                         "\t\t1 2 3\n\t\t4 5 6\n\t\t7 8 9\n\t\t100 100 100\n",
                         kfaces, 8, 6);
         },
         {"(name=nan)", "saving 1 objects"}},
        {"identicalquad",
         [=] { return std::string(kheader) + onematerial + cube("q", kverts, "\t\t4 V(1 1 1 1) M(0)\n", 8, 1); },
         {"(name=q)", "(dgn=2)"}},
        {"fivethousandmaterials",
         [] {
             std::string m = "Material 5000 {\n";
             // Gives the names m0 to m4999. The expected lines put the limit at 4096: indices 0 to
             // 4095 are kept and 4096 to 4999 are reported as ignored, while m4999 is still
             // listed.
             for (int i = 0; i < 5000; ++i) m += material(std::string(1, 'm') += std::to_string(i), "");
             return std::string(kheader) + m + "}\n";
         },
         {"4999: \"m4999\"", "too many materials, material 4096 ignored", "too many materials, material 4999 ignored"}},
        {"longnames",
         [=] {
             std::string longname(300, 'n');
             std::string longtex(300, 't');
             return std::string(kheader) + "Material 1 {\n" + material(longname, longtex) + "}\n" +
                    cube(longname, kverts, kfaces, 8, 6);
         },
         {"saving 1 objects and 1 materials"}},
        {"percentsigns",
         [=] {
             // The names hold printf conversions, and the expected pieces show them unchanged. A
             // name used as a format string would print something else or, with %n, write to
             // memory.
             return std::string(kheader) + "Material 1 {\n" + material("%s%n%x", "%s%n%x.png") + "}\n" +
                    cube("%s%n%x", kverts, kfaces, 8, 6);
         },
         {"(t=%s%n%x.png)", "(name=%s%n%x)"}},
        {"endsinsideobject",
         [=] { return std::string(kheader) + onematerial + "Object \"open\" {\n\tvertex 8 {\n" + kverts; },
         {"saving 0 objects and 1 materials"}},
        {"objectwithoutfaces",
         [=] { return std::string(kheader) + onematerial + "Object \"nf\" {\n\tvertex 8 {\n" + kverts + "\t}\n}\n"; },
         {"saving 0 objects and 1 materials"}},
        {"facebeforevertex",
         [=] {
             // Written by hand because cube puts the vertices first. When the face line is read
             // the object has no vertices yet, hence "vertex 0 of 0" although three follow.
             return std::string(kheader) + onematerial + "Object \"fb\" {\n\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\t}\n" +
                    "\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n}\n";
         },
         {"face of object 'fb' refers to vertex 0 of 0: skipped"}},
        {"crlineends",
         [=] {
             // Turns the whole text into one without a single newline, header line included. Only
             // the closing prompt is expected, so the case leaves open how much of the model is
             // read.
             std::string s = std::string(kheader) + onematerial + cube("cr", kverts, kfaces, 8, 6);
             for (char& c : s)
                 if (c == '\n') c = '\r';
             return s;
         },
         {"press enter to close window\n"}},
        {"sharedvertexfan",
         [=] {
             // 100 000 triangles that all share vertex 0.
             int n = 100000;
             std::string v = "\t\t0 0 0\n";
             // Runs to n inclusive, which with the hub makes n + 2 = 100002 vertices. The last
             // face uses i + 1 = 100001, exactly the highest index.
             for (int i = 0; i <= n; ++i) v += "\t\t" + std::to_string(i % 997) + " " + std::to_string(i) + " 10\n";
             std::string f;
             for (int i = 1; i <= n; ++i) f += "\t\t3 V(0 " + std::to_string(i) + " " + std::to_string(i + 1) + ") M(0)\n";
             return std::string(kheader) + onematerial + cube("fan", v, f, n + 2, n);
         },
         {"(name=fan)", "saving 1 objects"}},
        // Smoothing the hub (and each rim point) with every normal its own
        // cluster, and with all of them in one.
        {"spreadfanfacet0", [] { return spreadfan("0"); }, {"(name=fan)", "(v=300000 ", "(t=100000)"}},
        {"spreadfanfacet180", [] { return spreadfan("180"); }, {"(name=fan)", "(v=300000 451)", "(t=100000)"}},
        // Binary vertices: a count of 2^31 - 1 with 12 bytes behind it reads
        // the one triple there is, storage growing only with what is read.
        {"bvertexhugecount",
         [=] {
             // The bracketed size agrees with the count, 2147483647 * 12 = 25769803764, so the
             // header is consistent and only the data is short. The explicit length of 12 is
             // needed because the data contains zero bytes, which would otherwise end the string.
             return std::string(kheader) + onematerial +
                    "Object \"hb\" {\n\tBVertex 2147483647 {\n\t\tVector 2147483647 [25769803764]\n" +
                    std::string("\0\0\x80\x3f\x0a\x0d\0\0\0\0\0\x40", 12);
         },
         {"no errors found. good job.\n", "saving 0 objects and 1 materials"}},
        {"facewith100000indices",
         [=] {
             // One index list serves two faces: the first declares all 100000 entries and is
             // refused by the limit of 1024, the second declares 5 and so disagrees with its own
             // list. The indices are i % 8, so none of them is out of range.
             std::string v;
             for (int i = 0; i < 100000; ++i) (v += ' ') += std::to_string(i % 8);
             return std::string(kheader) + onematerial +
                    cube("fi", kverts, kfaces + "\t\t100000 V(" + v + ") M(0)\n\t\t5 V(" + v + ") M(0)\n", 8, 8);
         },
         {"ERROR:  face of object 'fi' has 100000 vertices (more than 1024): skipped\n", "(name=fi)"}},
        {"ngonsamepoint",
         [=] {
             // All eight vertices lie on one point. The first face reaches it through eight
             // different indices, the second through one index six times, so neither has an area
             // or a normal to work with.
             return std::string(kheader) + onematerial +
                    cube("sp", repeat("\t\t1 2 3\n", 8), "\t\t8 V(0 1 2 3 4 5 6 7) M(0)\n\t\t6 V(0 0 0 0 0 0) M(0)\n", 8,
                         2);
         },
         {"(name=sp)", "saving 1 objects"}},
        {"ngonemptyv",
         [=] { return std::string(kheader) + onematerial + cube("ev", kverts, kfaces + "\t\t7 V() M(0)\n", 8, 7); },
         {"(name=ev)", "saving 1 objects"}},
        {"spiral1024",
         [=] {
             std::string v, f = "\t\t1024 V(";
             char line[96];
             for (int i = 0; i < 1024; ++i) {
                 // The outline runs out along one wall for i = 0 to 511 and back along the other,
                 // j falling from 511 to 0, so that the polygon closes at the inner end where it
                 // began.
                 const int j = i < 512 ? i : 1023 - i;
                 // The walls are 50 apart (radius 100 and 150 at j = 0), while one turn adds 100 *
                 // 0.3 * 6.283, about 188, to the radius. The band therefore does not touch its
                 // next turn and the polygon stays simple; its 1024 corners, the most a face may
                 // have, give 1022 triangles.
                 const double t = 0.05 * j, r = 100 * (1.0 + 0.3 * t + (i < 512 ? 0.0 : 0.5));
                 std::snprintf(line, sizeof line, "\t\t%.4f 0 %.4f\n", r * std::cos(t), r * std::sin(t));
                 v += line;
                 (f += i ? " " : "") += std::to_string(i);
             }
             return std::string(kheader) + onematerial + cube("spiral", v, f + ") M(0)\n", 1024, 1);
         },
         {"(name=spiral)", "(t=1022)", "saving 1 objects"}},
        {"hundredthousandmateriallines",
         [=] {
             // All the lines are identical and the document is expected to hold a single material.
             // The faces refer to materials 0, 20000 and so on up to 100000, the last being one
             // past the highest index, 99999.
             std::string m = "Material 100000 {\n";
             for (int i = 0; i < 100000; ++i) m += material("m", "");
             std::string faces;
             for (int i = 0; i < 6; ++i) faces += "\t\t4 V(0 2 3 1) M(" + std::to_string(i * 20000) + ")\n";
             return std::string(kheader) + m + "}\n" + cube("many", kverts, faces, 8, 6);
         },
         {"(name=many)", "saving 1 objects and 1 materials"}},
    };
}

}  // namespace

// Each case gets a folder of its own, so no log or document of another case can satisfy its
// checks. The document has to exist even when the model yields no object.
TEST(hostile, everyfileendswithaclearrecord) {
    for (const hostilecase& c : cases()) {
        SCOPED_TRACE(c.name);
        const testutil::tempdir tmp(std::string("hostile-") + c.name);
        const std::string dir = tmp.path();
        testutil::writefile(dir + "/model.mqo", c.content());
        std::string console;
        int rc = testutil::runconverter(dir, {"model"}, console);
        EXPECT_EQ(rc, 0);
        // The prompt comes at the end of a run, so finding it shows that the converter got that
        // far. The console can be very long in some cases, so a failure prints only its first 4000
        // characters.
        EXPECT_NE(console.find("press enter to close window\n"), std::string::npos) << console.substr(0, 4000);
        for (const std::string& piece : c.expected)
            EXPECT_NE(console.find(piece), std::string::npos) << "missing: " << piece << "\n"
                                                              << console.substr(0, 4000);
        EXPECT_EQ(testutil::readfile(dir + "/tm.log"), console);
        EXPECT_TRUE(testutil::exists(dir + "/model.tgc"));
    }
}

// A file that does not begin with the header line is no model: one line
// after the scale line, status -1, and the earlier document stays as it was.
// A byte-order mark before the header is allowed, and so is more on the
// header's line: only a first line that does not begin with the header is
// refused.
TEST(hostile, afilethatisnomodelisrefused) {
    const std::string model = std::string(kheader) + "Material 1 {\n" + material("m", "") + "}\n" +
                              cube("c", kverts, kfaces, 8, 6);
    // The example model from its second line on, under a first line of the
    // case's.
    const std::string box = testutil::readfile(std::string(TM_SOURCE_DIR) + "/examples/box.mqo");
    // rfind with position 0 can match only at the start, so this tests a prefix. The next line
    // relies on it: it drops the text up to the first newline as the header line.
    ASSERT_EQ(box.rfind("Metasequoia Document\n", 0), 0u);
    const std::string boxrest = box.substr(box.find('\n') + 1);
    std::string random;
    // A fixed seed makes the same bytes on every run. The unsigned product wraps modulo 2^32 and
    // the top byte is taken, as the low bits of such a generator repeat quickly. The first byte
    // comes out as 5, so the text cannot begin with the header.
    uint32_t state = 12345;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1664525u + 1013904223u;
        random += static_cast<char>(state >> 24);
    }
    struct nomodelcase {
        const char* name;
        std::string content;
        bool converts;
    };
    // The header line is 21 characters with its newline, so substr(21) is the model from its
    // second line on. The refused cases with a model body differ from a good file only in how the
    // first line begins.
    const nomodelcase cases[] = {
        {"empty", "", false},
        {"objtext", "# a mesh\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", false},
        {"randombytes", random, false},
        {"lowercase", "metasequoia document\n" + model.substr(21), false},
        {"leadingblank", " " + model, false},
        {"bomalone", "\xEF\xBB\xBF", false},
        {"bomthenheader", "\xEF\xBB\xBF" + model, true},
        {"headerwithcrlf", "Metasequoia Document\r\n" + model.substr(21), true},
        {"headerandablank", "Metasequoia Document \n" + boxrest, true},
        {"headerandmoretext", "Metasequoia Document Ver 1.0 (from a newer modeller)\n" + boxrest, true},
        {"headercutshort", "Metasequoia Documen\n" + boxrest, false},
    };
    // Compared with the end of the console, so nothing may follow it, not even the closing prompt.
    // The scale is 1 because the second run is given none.
    const std::string refusal =
        "scale = 1.000000\nERROR:  cannot read 'model.mqo': not a Metasequoia document (it does not begin with "
        "\"Metasequoia Document\")\n";
    for (const nomodelcase& c : cases) {
        SCOPED_TRACE(c.name);
        const testutil::tempdir tmp(std::string("hostile-nomodel-") + c.name);
        const std::string dir = tmp.path();
        // The earlier document, of another scale than the run below.
        testutil::writefile(dir + "/model.mqo", model);
        std::string console;
        // Converting at scale 2 makes the earlier document differ from what a run at scale 1
        // writes. Without that, an accepted case holding the same model could not show that the
        // file was replaced.
        ASSERT_EQ(testutil::runconverter(dir, {"model", "2"}, console), 0);
        const std::string earlier = testutil::readfile(dir + "/model.tgc");
        ASSERT_FALSE(earlier.empty());

        testutil::writefile(dir + "/model.mqo", c.content);
        const int rc = testutil::runconverter(dir, {"model"}, console);
        EXPECT_EQ(testutil::readfile(dir + "/tm.log"), console);
        // The full list also shows that no temporary file stays behind, whether the file was
        // refused or converted.
        EXPECT_EQ(folderentries(dir), (std::vector<std::string>{"console.txt", "model.mqo", "model.tgc", "tm.log"}));
        if (c.converts) {
            EXPECT_EQ(rc, 0);
            EXPECT_NE(console.find("no errors found. good job.\n"), std::string::npos) << console;
            EXPECT_TRUE(testutil::readfile(dir + "/model.tgc") != earlier);  // (no dump of the bytes)
            continue;
        }
        EXPECT_EQ(rc, -1);
        // Without this guard a console shorter than the refusal would make the unsigned
        // subtraction below wrap, and substr would throw instead of reporting the text.
        ASSERT_GE(console.size(), refusal.size()) << console;
        EXPECT_EQ(console.substr(console.size() - refusal.size()), refusal) << console;
        EXPECT_TRUE(testutil::readfile(dir + "/model.tgc") == earlier);
    }
}

// Unlike a failed save, a missing input ends without the prompt, and no document is created.
TEST(hostile, missinginputendswithminusone) {
    const testutil::tempdir tmp("hostile-missing");
    const std::string dir = tmp.path();
    std::string console;
    EXPECT_EQ(testutil::runconverter(dir, {"absent"}, console), -1);
    EXPECT_NE(console.find("ERROR:  file >absent.mqo< not found.\n"), std::string::npos);
    EXPECT_EQ(console.find("press enter"), std::string::npos);
    EXPECT_FALSE(testutil::exists(dir + "/absent.tgc"));
}

TEST(hostile, unwritabledocumentkeepstheearlierone) {
    const testutil::tempdir tmp("hostile-nowrite");
    const std::string dir = tmp.path();
    std::string model = std::string(kheader) + "Material 1 {\n" + material("m", "") + "}\n" + cube("c", kverts, kfaces, 8, 6);
    testutil::writefile(dir + "/model.mqo", model);
    std::string console;
    ASSERT_EQ(testutil::runconverter(dir, {"model"}, console), 0);
    std::string good = testutil::readfile(dir + "/model.tgc");
    ASSERT_FALSE(good.empty());

    // The output path is a folder: the save fails, says so, and ends with -1.
    const testutil::tempdir tmp2("hostile-isdir");
    const std::string dir2 = tmp2.path();
    testutil::writefile(dir2 + "/model.mqo", model);
    // A folder under the document's name can't be replaced by a file, and this holds for root too,
    // so this part needs no check of the user.
    ASSERT_TRUE(std::filesystem::create_directory(testutil::fspath(dir2 + "/model.tgc")));
    EXPECT_EQ(testutil::runconverter(dir2, {"model"}, console), -1);
    EXPECT_NE(console.find("ERROR:  cannot write 'model.tgc'"), std::string::npos) << console;
    EXPECT_NE(console.find("press enter to close window\n"), std::string::npos);
    EXPECT_EQ(folderentries(dir2), (std::vector<std::string>{"console.txt", "model.mqo", "model.tgc", "tm.log"}));

#ifndef _WIN32
    // Root is not held back by permission bits, so the save would succeed there. Mode 0555 forbids
    // creating or renaming entries in the folder, and it is undone right after the run, before the
    // document is compared.
    if (geteuid() != 0) {
        // A read-only folder: the earlier document stays byte for byte.
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        EXPECT_EQ(testutil::runconverter(dir, {"model"}, console), -1);
        ::chmod(dir.c_str(), 0755);
        EXPECT_EQ(testutil::readfile(dir + "/model.tgc"), good);
    }
#endif
}

// A save that dies before its last step (the rename over the old document
// fails) reports the failure, exits -1, keeps the earlier document byte for
// byte and leaves no temporary file behind.
TEST(hostile, failedrenamekeepstheearlierdocument) {
    // The initialiser runs once per process, before the first conversion here. If stdin can't be
    // set up it returns early, and the assertion below stops the test.
    static const bool ready = [] {
        if (!testutil::emptystdin()) return false;
        tmfile::buildtypeidlist();
        return true;
    }();
    ASSERT_TRUE(ready);
    const testutil::tempdir tmp("hostile-rename");
    const std::string dir = tmp.path();
    const std::string model = dir + "/model";
    testutil::writefile(model + ".mqo", std::string(kheader) + "Material 1 {\n" + material("m", "") + "}\n" +
                                            cube("c", kverts, kfaces, 8, 6));
    std::string good;
    {
        testutil::logcapture log(dir);
        ASSERT_EQ(convertmqo(model.c_str(), convertoptions{1.0f}), 0);
        // The run ends at the prompt, where reading an empty stdin can leave the end-of-file flag
        // set; clearing it gives the next run a fresh stream.
        std::clearerr(stdin);
        good = testutil::readfile(model + ".tgc");
        ASSERT_FALSE(good.empty());
    }

    // The new document would differ: another scale.
    std::string console;
    {
        testutil::logcapture log(dir);
        // The switch stays on until it is turned off, so the status is only stored in between. An
        // assertion there could leave the test with renames still failing for whatever runs next
        // in this process.
        filesetfailrename(true);
        const int status = convertmqo(model.c_str(), convertoptions{2.0f});
        filesetfailrename(false);
        std::clearerr(stdin);
        console = log.text();
        EXPECT_EQ(status, -1);
    }
    EXPECT_NE(console.find("ERROR:  cannot write '" + model + ".tgc'"), std::string::npos) << console;
    EXPECT_NE(console.find("press enter to close window\n"), std::string::npos) << console;
    EXPECT_EQ(testutil::readfile(model + ".tgc"), good);
    // There is no console.txt here, since the converter ran in this process. A temporary file left
    // by the failed save would show up as a further entry.
    EXPECT_EQ(folderentries(dir), (std::vector<std::string>{"model.mqo", "model.tgc", "tm.log"}));

    // Without the failure the same run replaces the document.
    {
        // Shows that the switch alone caused the failure, and that scale 2 really gives other
        // bytes; otherwise the comparison with the earlier document above would prove nothing.
        testutil::logcapture log(dir);
        EXPECT_EQ(convertmqo(model.c_str(), convertoptions{2.0f}), 0);
        std::clearerr(stdin);
    }
    const std::string replaced = testutil::readfile(model + ".tgc");
    EXPECT_FALSE(replaced.empty());
    EXPECT_NE(replaced, good);
    EXPECT_EQ(folderentries(dir), (std::vector<std::string>{"model.mqo", "model.tgc", "tm.log"}));
}

// A read-only folder, also when the tests run as root: the converter then
// runs as an unprivileged user (through setpriv, where there is one).
#ifndef _WIN32
TEST(hostile, readonlyfolderkeepstheearlierdocument) {
    std::string prefix;
    if (geteuid() == 0) {
        // As root the test fails rather than passes without setpriv, because the folder's mode
        // would not stop the save.
        ASSERT_EQ(std::system("setpriv --version >/dev/null 2>&1"), 0) << "setpriv (util-linux) drops root here";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const testutil::tempdir tmp("hostile-readonly");
    const std::string dir = tmp.path();
    testutil::writefile(dir + "/model.mqo", std::string(kheader) + "Material 1 {\n" + material("m", "") + "}\n" +
                                                cube("c", kverts, kfaces, 8, 6));
    std::string console;
    // This run still has full rights. It leaves the document to protect as well as the console.txt
    // and tm.log that the final list expects.
    ASSERT_EQ(testutil::runconverter(dir, {"model"}, console), 0);
    const std::string good = testutil::readfile(dir + "/model.tgc");
    ASSERT_FALSE(good.empty());

    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    // The console goes beside the folder, not into it: no file can be created there, and it would
    // upset the list below. The shell opens it before setpriv drops the rights, so the
    // unprivileged user needs no access to it.
    const std::string out = dir + ".console";
    const std::string command = "cd '" + dir + "' && " + prefix + "'" + TM_BINARY_DIR +
                                "/tr5-mqo-to-tgc' model 2 </dev/null >'" + out + "' 2>&1";
    // The result is only stored here, so the folder's mode is restored before an assertion can end
    // the test.
    const int rc = std::system(command.c_str());
    ::chmod(dir.c_str(), 0755);
    console = testutil::readfile(out);
    std::remove(out.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << console;
    EXPECT_EQ(WEXITSTATUS(rc), 255) << console;  // exit status -1
    EXPECT_NE(console.find("ERROR:  cannot write 'model.tgc'"), std::string::npos) << console;
    EXPECT_EQ(testutil::readfile(dir + "/model.tgc"), good);
    EXPECT_EQ(folderentries(dir), (std::vector<std::string>{"console.txt", "model.mqo", "model.tgc", "tm.log"}));
}
#endif
