/*
 * Tests the model checker in two ways: in memory, by calling checkmodel on documents put together
 * here, and through the tgc-inspect program run on files. In memory a model gathers geometry and
 * materials, builddocument writes header, materials and geometry into a tmfile_file, and the
 * returned errors and summary lines are compared. For the program a fixture saves models in three
 * forms in a temporary folder, and the tests examine exit status and output.
 * tmfile::buildtypeidlist is called before a document is built or saved. Most bad input is a good
 * model, header or file with one thing changed, which ties the expected message to that change.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "tests/doctree.h"
#include "tests/testutil.h"
#include "tests/texturedmodel.h"
#include "tmfile/node.h"
#include "tmsettings.h"
#include "xgl/savemodel.h"
#include "xgl/writegeometry.h"
#include "xgl/writematerials.h"
#include "tmfile/types.h"

namespace {

using tmxgl::modelcheck;

// The header nodes as the document writer makes them, with hooks to spoil them.
struct header {
    int32_t version = 1002;
    // From 0 to 63 it picks the value to spoil; a negative index leaves them alone.
    int32_t geomackfix = -1;   // index of a watermark value to change
    int32_t crcdelta = 0;
    bool swapfirsttwo = false;
};

void builddocument(tmfile_file& file, tmxgllist<tmxglgeometry>& geometry, tmxgllist<tmxglmaterial>& materials,
                   const header& h = header()) {
    tmfilehandle root = file.root();
    tmstring owner(TM_COPYRIGHT_OWNER);
    uint32_t values[64];
    tmxgl::watermark(owner, values);
    // Computed from the owner, the 64 values and the two list counts, before geomackfix changes a
    // value. So the lists must be filled before this runs, and the crc still belongs to the
    // unspoiled values.
    uint32_t crc = tmxgl::documentcrc(owner, values, geometry.count, materials.count) + uint32_t(h.crcdelta);
    if (h.geomackfix >= 0) values[h.geomackfix] ^= 1;
    tmfilenode* version = tmfile::fnfactory::int32(tmfile::nameid("version"), &h.version);
    tmfilenode* copyright = tmfile::fnfactory::tmstring(tmfile::nameid("copyright"), &owner);
    file.appendchild(root.link, h.swapfirsttwo ? copyright : version);
    file.appendchild(root.link, h.swapfirsttwo ? version : copyright);
    tmfile::addvecnuint32(file, root.link, tmfile::nameid("geomack"), 64, values);
    file.appendchild(root.link, tmfile::fnfactory::uint32(tmfile::nameid("crc"), &crc));
    tmxgl::writematerials(&materials, root);
    tmxgl::writegeometry(geometry, nullptr, root);
}

// A document in the making: it starts with one material, 'mat' with id 0 and a texture in its
// first slot, so that meshes added later have a material to refer to.
struct model {
    tmxgllist<tmxglgeometry> geometry;
    tmxgllist<tmxglmaterial> materials;
    model() {
        auto* m = new tmxglmaterial({0, 0, 0, 5}, 0);
        m->name = tmstring("mat");
        m->texturenames[0] = tmstring("skin.png");
        m->channels[0] = tmstring("diffuse");
        materials.append(m);
    }
    // Meshes get the same four tetrahedron points whatever faces are given, so valid indices are 0
    // to 3. The returned pointer is the object in the list, which lets a test change its fields
    // afterwards.
    tmxglmesh* add(const std::vector<uint32_t>& faces, const std::vector<uint32_t>& strip, const char* name = "mesh") {
        tmxglmesh* m = doctree::makemesh(name, doctree::tetrapoints(), faces, strip);
        geometry.append(m);
        return m;
    }
    modelcheck check(const header& h = header()) {
        tmfile::buildtypeidlist();
        tmfile_file file;
        builddocument(file, geometry, materials, h);
        return tmxgl::checkmodel(file);
    }
};

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += l + "\n";
    return s;
}

TEST(checkmodel, AcceptsAWellFormedDocumentAndSummarises) {
    model m;
    m.add(doctree::tetrafaces(), doctree::tetrastrip(), "tetra");
    // The strip draws (0, 1, 2) and (2, 1, 3), both wound like the faces. Two triangles sharing a
    // side have five distinct edges, yet 6 are expected: an open mesh has one record per face
    // side, 2 x 3, while the closed tetrahedron has one per shared edge, 4 x 3 / 2.
    m.add({0, 1, 2, 2, 1, 3}, {0, 1, 2, 3}, "pair");
    modelcheck r = m.check();
    EXPECT_TRUE(r.errors.empty()) << joined(r.errors);
    // Compares the whole text, so wording, order and rounding are fixed: 6 strip indices for 4
    // faces are 1.50, and 10 for 6 faces are 1.67.
    EXPECT_EQ(joined(r.lines),
              "material 0 'mat': id 0, 1 texture slots 0:diffuse\n"
              "geometry 0 'tetra': 4 points, 4 faces, 6 edges, closed, 1 patches, 4 patch faces, "
              "6 strip indices (1.50 per face), 0 flipped\n"
              "geometry 1 'pair': 4 points, 2 faces, 6 edges, open, 1 patches, 2 patch faces, "
              "4 strip indices (2.00 per face), 0 flipped\n"
              "total: 2 geometries (1 open), 0 references, 0 virtual, 1 materials, 6 faces, "
              "10 strip indices (1.67 per face), 0 flipped\n");
}

// A triangle drawn against its winding is counted, not rejected.
TEST(checkmodel, CountsTrianglesDrawnWithTheOppositeWinding) {
    model m;
    m.add({0, 1, 2, 1, 2, 3}, {0, 1, 2, 3});   // the strip draws (2, 1, 3) for the face (1, 2, 3)
    modelcheck r = m.check();
    EXPECT_TRUE(r.errors.empty()) << joined(r.errors);
    EXPECT_EQ(r.nflipped, 1);
    EXPECT_NE(r.lines.at(1).find("1 flipped"), std::string::npos) << r.lines.at(1);
}

TEST(checkmodel, RejectsBrokenInvariants) {
    struct row {
        const char* what;
        std::function<void(model&)> spoil;
        header h;
        const char* message;
    };
    // In the first three rows strip and faces disagree: (0, 1, 3) is not among the faces, 0 2 1 0
    // 2 1 repeats one triangle, and five indices draw three triangles for four faces. The four
    // values in a header row are version, geomackfix, crcdelta and swapfirsttwo.
    const std::vector<row> rows = {
        {"strip draws a foreign triangle", [](model& m) { m.add({0, 1, 2, 0, 2, 3}, {0, 1, 3, 2}); }, {},
         "is not a triangle of the patch"},
        {"strip draws a triangle twice", [](model& m) { m.add(doctree::tetrafaces(), {0, 2, 1, 0, 2, 1}); }, {},
         "is drawn more than once"},
        {"strip leaves a triangle out", [](model& m) { m.add(doctree::tetrafaces(), {3, 1, 2, 0, 3}); }, {},
         "undrawn"},
        {"patch index out of range",
         [](model& m) {
             tmxglmesh* g = m.add(doctree::tetrafaces(), {});
             // Index 5 is the last corner of the second face; with four points, 9 is past the
             // largest valid index, 3. The cast relies on this small mesh storing 16-bit indices.
             static_cast<uint16_t*>(g->patches[0].indices)[5] = 9;
         },
         {}, "out of range"},
        {"strip index out of range",
         [](model& m) {
             tmxglmesh* g = m.add(doctree::tetrafaces(), doctree::tetrastrip());
             // 4 is the first value past the four points, so the bound itself is tested.
             static_cast<uint16_t*>(g->patches[0].stripindices)[2] = 4;
         },
         {}, "strip index 2 is 4, out of range"},
        {"patch face count", [](model& m) { m.add(doctree::tetrafaces(), {})->patches[0].nfaces = 5; }, {},
         "nindices 12 is not 3 x nfaces 5"},
        {"vertex format",
         [](model& m) {
             tmxglmesh* g = m.add(doctree::tetrafaces(), {});
             // Four vertices of 3 floats and six of 2 both make 12 floats, so the buffer length
             // still fits and the check must notice that a coord of 3 floats does not fit a vertex
             // of 2.
             g->patches[0].vf_size = 2;
             g->patches[0].nverts = 6;   // 12 floats as before
         },
         {}, "coord at offset 0, size 3 does not fit vf_size 2"},
        {"edge owner",
         [](model& m) {
             tmxglmesh* g = m.add(doctree::tetrafaces(), {});
             g->polyhedron.edgelist[0].owner = g->polyhedron.edgelist[0].neighbor;
         },
         {}, "does not run"},
        {"closed mesh missing a neighbour",
         [](model& m) { m.add(doctree::tetrafaces(), {})->polyhedron.edgelist[3].neighbor = -1; }, {},
         "has no neighbour"},
        {"open edge list", [](model& m) { m.add({0, 1, 2}, {})->polyhedron.edgelist[1].v1 = 0; }, {},
         "is not the open record of face 0"},
        {"unknown material", [](model& m) { m.add(doctree::tetrafaces(), {})->patches[0].materialid = 3; }, {},
         "material id 3 has no material"},
        {"crc", [](model& m) { m.add(doctree::tetrafaces(), {}); }, {1002, -1, 1, false}, "crc is"},
        {"watermark", [](model& m) { m.add(doctree::tetrafaces(), {}); }, {1002, 17, 0, false}, "geomack value 17"},
        {"version", [](model&) {}, {1001, -1, 0, false}, "version is 1001"},
        {"header order", [](model&) {}, {1002, -1, 0, true}, "'version' expected"},
    };
    for (const row& r : rows) {
        model m;
        r.spoil(m);
        modelcheck result = m.check(r.h);
        ASSERT_FALSE(result.errors.empty()) << r.what;
        EXPECT_NE(joined(result.errors).find(r.message), std::string::npos) << r.what << ": " << joined(result.errors);
    }
}

TEST(checkmodel, RejectsNodesOutOfOrder) {
    // builddocument is called directly here, without model::check, so the type list has to be
    // built first.
    tmfile::buildtypeidlist();
    model m;
    m.add(doctree::tetrafaces(), {});
    tmfile_file file;
    builddocument(file, m.geometry, m.materials);
    // A second material subtree after the geometry.
    tmxgl::writematerials(&m.materials, file.root());
    modelcheck r = tmxgl::checkmodel(file);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(joined(r.errors).find("'material' node after"), std::string::npos) << joined(r.errors);
}

// ---------------------------------------------------------------------------
// The tool itself.

using doctree::tool;

tool inspect(const std::string& dir, const std::vector<std::string>& args) { return doctree::runinspect(dir, args); }

struct tooltest : ::testing::Test {
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so a missing tool is reported
        // here with a hint.
        ASSERT_TRUE(testutil::exists(testutil::binarypath("tgc-inspect"))) << "build the tgc-inspect tool";
        tmfile::buildtypeidlist();
        tmp = std::make_unique<testutil::tempdir>("inspect");
        dir = tmp->path();
    }
    // Saves the model in all three forms as m.tgc, m.tgb, m.tgt.
    void save(model& m) {
        auto p = [&](const char* ext) { return tmstring((dir + "/m" + ext).c_str()); };
        // The three forms are switched on together, and the paths follow in the order .tgb, .tgt,
        // .tgc. A failed ASSERT returns from save alone: the failure is recorded and the calling
        // test goes on.
        ASSERT_TRUE(tmxgl::savemodel(m.geometry, nullptr, m.materials, tmxgl::documentforms{true, true, true}, p(".tgb"), p(".tgt"),
                                     p(".tgc"), tmstring(TM_FILE_KEY), tmstring(TM_COPYRIGHT_OWNER)));
    }
    std::string file(const char* name) const { return dir + "/" + name; }
    std::unique_ptr<testutil::tempdir> tmp;
    std::string dir;
};

TEST_F(tooltest, PrintsTheTextFormOfSealedAndBinaryDocuments) {
    model m;
    m.add(doctree::tetrafaces(), doctree::tetrastrip(), "tetra");
    save(m);
    // The text file saved beside them is the reference: the saver's text and the tool's must agree
    // byte for byte.
    const std::string expected = testutil::readfile(file("m.tgt"));
    ASSERT_FALSE(expected.empty());
    for (const char* name : {"m.tgc", "m.tgb"}) {
        tool t = inspect(dir, {file(name)});
        EXPECT_EQ(t.status, 0) << name << ": " << t.err;
        EXPECT_EQ(t.out, expected) << name;
    }
}

TEST_F(tooltest, CheckSummarisesAndAccepts) {
    model m;
    m.add(doctree::tetrafaces(), doctree::tetrastrip(), "tetra");
    save(m);
    tool t = inspect(dir, {"--check", file("m.tgc")});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");
    EXPECT_NE(t.out.find("geometry 0 'tetra': 4 points, 4 faces, 6 edges, closed"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("total: 1 geometries (0 open)"), std::string::npos) << t.out;
}

TEST_F(tooltest, CheckTexturesFindsEachNameInTheFolder) {
    testutil::writetexturedmodel(dir, "boxes", "tex");
    std::string console;
    testutil::runconverter(dir, {"--no-wait", "boxes"}, console);
    const std::string tex = file("tex"), boxes = file("boxes.tgc");
    // After the check's lines, one per name the document holds, in its
    // order (the names as stored): found, also only by letter case, or
    // missing (the normal map of a "_color" texture too); a file that is no
    // image is there all the same.
    auto lines = [](const std::string& out) {
        std::vector<std::string> v;
        // Collects from the first texture line to the end of the output, so unexpected lines after
        // it show up too, and the closing 'textures in' line is included.
        for (size_t at = out.find("texture '"); at != std::string::npos && at < out.size();) {
            const size_t end = out.find('\n', at);
            v.push_back(out.substr(at, end - at));
            at = end + 1;
        }
        return v;
    };
    tool t = inspect(dir, {"--check", "--textures", tex, boxes});
    // Missing textures alone make the check fail; the model itself is summarised as usual.
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.out.find("total: 6 geometries"), std::string::npos) << t.out;
    std::vector<std::string> got = lines(t.out);
    ASSERT_EQ(got.size(), 8u) << t.out;
    // (The folder holds 青.bmp, which a Windows console shows in its own code page.)
    EXPECT_EQ(got[1].rfind("texture '\x90\xC2.bmp': found '" + tex + "/", 0), 0u) << got[1];
    // The start of this entry is checked above; it is blanked so that the other lines can be
    // compared in one go.
    got[1] = "";
    EXPECT_EQ(got, (std::vector<std::string>{
                       "texture 'green.png': found '" + tex + "/green.png'",
                       "",
                       "texture 'Yellow.TGA': found '" + tex + "/yellow.tga' (letter case differs)",
                       "texture 'cyan.dds': found '" + tex + "/cyan.dds'",
                       "texture 'absent_color.png': missing ('" + tex + "/absent_color.png' not found)",
                       "texture 'absent_normal.png': missing ('" + tex + "/absent_normal.png' not found)",
                       "texture 'broken.png': found '" + tex + "/broken.png'",
                       "textures in '" + tex + "': 5 found (1 by letter case), 2 missing",
                   }));
    EXPECT_EQ(t.err, "tgc-inspect: " + boxes + ": 2 textures are missing in '" + tex + "'\n");

    // With every image there the check passes.
    testutil::writefile(file("tex/absent_color.png"), "x");
    testutil::writefile(file("tex/ABSENT_NORMAL.png"), "x");
    t = inspect(dir, {"--check", "--textures", tex, boxes});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");
    got = lines(t.out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "textures in '" + tex + "': 7 found (2 by letter case), 0 missing");
    // -v with an export: the same lines, an unusable file unreadable and why.
    std::remove(file("tex/absent_color.png").c_str());
    // Now absent_color.png is missing again and ABSENT_NORMAL.png still holds one letter. The
    // export reads the images, so the latter and broken.png count as unreadable, and the status is
    // 0 all the same. The closing 4 + 1 + 2 are the seven names.
    t = inspect(dir, {"-v", "--gltf", file("boxes.glb"), "--textures", tex, boxes});
    EXPECT_EQ(t.status, 0) << t.err;
    got = lines(t.out);
    ASSERT_EQ(got.size(), 8u) << t.out;
    EXPECT_EQ(got[2], "texture 'Yellow.TGA': found '" + tex + "/yellow.tga' (letter case differs)");
    EXPECT_EQ(got[4], "texture 'absent_color.png': missing ('" + tex + "/absent_color.png' not found)");
    EXPECT_EQ(got[5].rfind("texture 'absent_normal.png': unreadable '" + tex + "/ABSENT_NORMAL.png': not an image", 0),
              0u)
        << got[5];
    EXPECT_EQ(got[6].rfind("texture 'broken.png': unreadable '" + tex + "/broken.png': not an image", 0), 0u) << got[6];
    EXPECT_NE(got[7].find(", 4 textures found, 1 missing, 2 unreadable"), std::string::npos) << got[7];
    EXPECT_EQ(std::count(t.err.begin(), t.err.end(), '\n'), 2) << t.err;
    // Without the option nothing is said of textures; it goes with a command.
    EXPECT_EQ(lines(inspect(dir, {"--check", boxes}).out), std::vector<std::string>());
    EXPECT_EQ(inspect(dir, {"--textures", tex, boxes}).status, 2);
}

TEST_F(tooltest, CheckRejectsAWrongStripTriangle) {
    model m;
    m.add({0, 1, 2, 0, 2, 3}, {0, 1, 3, 2}, "quad");
    save(m);
    tool t = inspect(dir, {"--check", file("m.tgc")});
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("geometry 0 'quad' patch 0: strip triangle 0 (0, 1, 3) is not a triangle of the patch"),
              std::string::npos)
        << t.err;
}

TEST_F(tooltest, RejectsCorruptedFiles) {
    model m;
    m.add(doctree::tetrafaces(), doctree::tetrastrip(), "tetra");
    save(m);
    const std::string sealed = testutil::readfile(file("m.tgc"));
    const std::string binary = testutil::readfile(file("m.tgb"));
    ASSERT_GT(sealed.size(), 80u);
    ASSERT_GT(binary.size(), 200u);
    auto flip = [](std::string s, size_t at) {
        // Flipping one bit is sure to change the byte, and s is a copy, so sealed and binary stay
        // good for the next row.
        s[at] = char(s[at] ^ 0x40);
        return s;
    };
    struct row {
        const char* what;
        std::string content;
        const char* message;   // part of the message, when it is known
    };
    // The first dictionary entry's text starts at 104: root and dictionary
    // records (32 bytes each), the entry's header and its count.
    const row rows[] = {
        {"header byte", flip(sealed, 5), ""},
        {"body byte", flip(sealed, 70), ""},
        {"truncated", sealed.substr(0, sealed.size() - 8), ""},
        {"header only", sealed.substr(0, 64), ""},
        {"empty", "", ""},
        {"stream subtree size", flip(binary, 16 + 2), "subtree size"},
        {"stream record size", flip(binary, 32 + 24), ""},
        {"stream truncated", binary.substr(0, binary.size() - 8), ""},
        {"dictionary text", flip(binary, 104), "dictionary text"},
    };
    for (const row& r : rows) {
        // The binary rows are written under the .tgc name as well, so their expected messages need
        // the tool to go by content rather than extension.
        testutil::writefile(file("bad.tgc"), r.content);
        for (const char* mode : {"", "--check"}) {
            std::vector<std::string> args;
            if (*mode) args.push_back(mode);
            args.push_back(file("bad.tgc"));
            tool t = inspect(dir, args);
            EXPECT_EQ(t.status, 1) << r.what << " " << mode;
            EXPECT_EQ(t.err.rfind("tgc-inspect: " + file("bad.tgc") + ": ", 0), 0u) << r.what << ": " << t.err;
            // An empty message is found in whatever text there is, so those rows test the status
            // and the start of the line.
            EXPECT_NE(t.err.find(r.message), std::string::npos) << r.what << ": " << t.err;
        }
    }
}

// Whatever FILE is, the tool ends with one line "tgc-inspect: FILE: REASON"
// (the system's reason where there is one) and status 1, and prints nothing
// else.
#ifndef _WIN32
TEST_F(tooltest, EveryUnusableFileGivesOneLine) {
    ASSERT_EQ(::mkdir(file("folder.tgc").c_str(), 0755), 0);
    testutil::writefile(file("empty.tgc"), "");
    testutil::writefile(file("garbage.tgc"), std::string(300, 'x'));
    model m;
    m.add(doctree::tetrafaces(), doctree::tetrastrip(), "tetra");
    save(m);
    testutil::writefile(file("short.tgc"), testutil::readfile(file("m.tgc")).substr(0, 40));
    testutil::writefile(file("short.tgb"), testutil::readfile(file("m.tgb")).substr(0, 100));
    testutil::writefile(file("locked.tgc"), testutil::readfile(file("m.tgc")));
    ASSERT_EQ(::chmod(file("locked.tgc").c_str(), 0), 0);
    // A directory can be opened for reading and fails at the read, whence 'cannot be read' rather
    // than 'cannot be opened'. The system's texts come from strerror, so they fit the platform.
    const std::string cannotread = std::string("cannot be read: ") + std::strerror(EISDIR);
    const std::string missing = std::string("cannot be opened: ") + std::strerror(ENOENT);
    const std::string denied = std::string("cannot be opened: ") + std::strerror(EACCES);
    struct row {
        const char* name;
        std::string reason;  // the whole reason, when it is known
    };
    const row rows[] = {
        {"folder.tgc", cannotread}, {"none.tgc", missing}, {"empty.tgc", "the file is empty"},
        {"garbage.tgc", ""},       {"short.tgc", ""},     {"short.tgb", ""},
        {"locked.tgc", denied},
    };
    for (const row& r : rows) {
        for (const char* mode : {"", "--check"}) {
            SCOPED_TRACE(std::string(r.name) + " " + mode);
            // Root reads every file: the locked one is read as an
            // unprivileged user.
            std::string command;
            // User id 65534 without extra groups has no right to the file either, so the same
            // reason is expected as for an ordinary user.
            if (std::string(r.name) == "locked.tgc" && ::geteuid() == 0)
                command = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
            // mode stands outside the quotes, so when empty it vanishes instead of becoming an
            // argument. The shell opens out and err before the command runs, so they stay writable
            // after setpriv has given up root.
            command += "'" + std::string(TM_BINARY_DIR) + "/tgc-inspect' " + mode + " '" + file(r.name) + "' >'" +
                       file("out") + "' 2>'" + file("err") + "'";
            const int rc = std::system(command.c_str());
            // std::system returns a wait status here, so a normal exit is tested before the code
            // is taken out of it.
            ASSERT_TRUE(WIFEXITED(rc));
            EXPECT_EQ(WEXITSTATUS(rc), 1);
            EXPECT_EQ(testutil::readfile(file("out")), "");
            const std::string err = testutil::readfile(file("err"));
            const std::string prefix = "tgc-inspect: " + file(r.name) + ": ";
            ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
            const std::string reason = err.substr(prefix.size());
            // At least one character besides the newline; the next check then puts the first
            // newline at the very end, which makes the reason a single line.
            ASSERT_GE(reason.size(), 2u) << err;
            EXPECT_EQ(reason.find('\n'), reason.size() - 1) << err;
            if (!r.reason.empty()) {
                EXPECT_EQ(reason, r.reason + "\n");
            }
        }
    }
}
#endif

TEST_F(tooltest, UsageAndMissingFile) {
    // Status 2 stands for a wrong command line (no file, an unknown option, two files) and 1 for a
    // file that cannot be used.
    EXPECT_EQ(inspect(dir, {}).status, 2);
    EXPECT_EQ(inspect(dir, {"--bogus", "x"}).status, 2);
    EXPECT_EQ(inspect(dir, {"a", "b"}).status, 2);
    tool t = inspect(dir, {file("none.tgc")});
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("cannot be opened"), std::string::npos) << t.err;
}

}  // namespace
