// The conversion run: material listing, material numbers across chunks,
// abandoned objects, verdict and summary, the closing prompt, the missing
// input and a document that cannot be written.
#include <gtest/gtest.h>
#include <filesystem>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "mqo/convert.h"
#include "tests/testutil.h"
#include "tmfile/file.h"
#include "tmfile/types.h"

namespace {

std::string copyfixture(const std::string& name, const std::string& dir) {
    testutil::writefile(dir + "/" + name + ".mqo", testutil::readfile(testutil::datapath(name + ".mqo")));
    return dir + "/" + name;
}

using testutil::convertinprocess;

// The same with a run of its own at scale 1.
std::pair<int, std::string> convertinprocess(const std::string& dir, const std::string& model) {
    mqorun run(convertoptions{1.0f});
    return convertinprocess(dir, model, run);
}

std::string afterscaleline(const std::string& console) {
    const std::string scale = "scale = 1.000000\n";
    size_t at = console.find(scale);
    return at == std::string::npos ? std::string() : console.substr(at + scale.size());
}

const char* const kprompt = "\npress enter to close window\n";

bool endswith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(convert, materiallistingverdictsummaryandprompt) {
    const testutil::tempdir tmp("run");
    const std::string dir = tmp.path();
    copyfixture("run_twomaterials", dir);
    std::string console;
    int status = testutil::runconverter(dir, {"run_twomaterials"}, console);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(afterscaleline(console), testutil::readfile(testutil::datapath("run_twomaterials.expected")));
    EXPECT_EQ(testutil::readfile(dir + "/tm.log"), console);
    EXPECT_TRUE(testutil::exists(dir + "/run_twomaterials.tgc"));
    EXPECT_FALSE(testutil::exists(dir + "/run_twomaterials.tgb"));
    EXPECT_FALSE(testutil::exists(dir + "/run_twomaterials.tgt"));
}

TEST(convert, missinginputendsatonce) {
    const testutil::tempdir tmp("run");
    const std::string dir = tmp.path();
    std::string console;
    int status = testutil::runconverter(dir, {"nothere"}, console);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(afterscaleline(console), "ERROR:  file >nothere.mqo< not found.\n");
    EXPECT_EQ(testutil::readfile(dir + "/tm.log"), console);
    EXPECT_FALSE(testutil::exists(dir + "/nothere.tgc"));
}

TEST(convert, materialnumbersandabandonedobject) {
    const testutil::tempdir tmp("run");
    const std::string dir = tmp.path();
    std::string model = copyfixture("run_materialmap", dir);
    mqorun first(convertoptions{1.0f});
    auto [status, log] = convertinprocess(dir, model, first);
    EXPECT_EQ(status, 0);

    // Lines a and c are equal as model materials (same texture once the
    // folders are dropped, same spc and power): materialmap 0, 1, 0; the
    // second chunk's listing starts again at 0, its material number is 3.
    const char* const listing[] = {
        "0: \"a\" (1.00,0.00,0.00) (t=wood.bmp)\n",
        "1: \"b\" (0.00,1.00,0.00) (t=)\n",
        "2: \"c\" (0.00,0.00,1.00) (t=wood.bmp)\n",
        "0: \"d\" (0.50,0.50,0.50) (t=none)\n",
    };
    size_t at = 0;
    for (const char* line : listing) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
    // The object whose brace never reached the first column adds nothing.
    EXPECT_EQ(log.find("lost"), std::string::npos);
    EXPECT_NE(log.find("saving 4 objects and 3 materials\n"), std::string::npos) << log;
    EXPECT_TRUE(endswith(log, kprompt));

    // Parts in material-number order; faces of M(2) use model material 0.
    const std::pair<const char*, int32_t> parts[] = {{"plate", 0}, {"plate01", 1}, {"plate02", 0}, {"plate03", 2}};
    const mqoscene& scene = first.scene();
    ASSERT_EQ(scene.geometry.count, 4);
    auto* node = scene.geometry.head;
    for (const auto& [name, materialid] : parts) {
        SCOPED_TRACE(name);
        ASSERT_NE(node, nullptr);
        auto* mesh = dynamic_cast<tmxglmesh*>(node->object);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->name.narrow(), name);
        EXPECT_EQ(mesh->patches[0].materialid, materialid);
        node = node->next;
    }
    // A textured part carries texture coordinates, the others do not.
    size_t textured = log.find("(name=plate)");
    size_t untextured = log.find("(name=plate01)");
    ASSERT_NE(textured, std::string::npos);
    ASSERT_NE(untextured, std::string::npos);
    EXPECT_GT(log.find("(notex)", textured), untextured);
    EXPECT_NE(log.find("(notex)", untextured), std::string::npos);

    // The run starts afresh every time: a second run gives the same record.
    mqorun second(convertoptions{1.0f});
    auto [again, secondlog] = convertinprocess(dir, model, second);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(secondlog, log);
    EXPECT_EQ(second.scene().geometry.count, 4);
    EXPECT_EQ(second.scene().materials.count, 3);
}

TEST(convert, toomanymaterials) {
    const testutil::tempdir tmp("run");
    const std::string dir = tmp.path();
    std::string text = "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 4098 {\n";
    for (int i = 0; i < 4098; ++i)
        text += "\t\"m" + std::to_string(i) + "\" col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(" +
                std::to_string(i) + ")\n";
    text += "}\nObject \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t0 100 0\n\t\t0 0 100\n\t}\n"
            "\tface 2 {\n\t\t3 V(0 1 2) M(4097)\n\t\t3 V(0 1 2) M(4095)\n\t}\n}\nEof\n";
    testutil::writefile(dir + "/many.mqo", text);
    mqorun run(convertoptions{1.0f});
    auto [status, log] = convertinprocess(dir, dir + "/many", run);
    EXPECT_EQ(status, 0);
    EXPECT_NE(log.find("4095: \"m4095\" (1.00,1.00,1.00) (t=none)\n4096: \"m4096\""), std::string::npos);
    EXPECT_NE(log.find("4096: \"m4096\" (1.00,1.00,1.00) (t=none)\n"
                       "ERROR:  too many materials, material 4096 ignored\n"
                       "4097: \"m4097\" (1.00,1.00,1.00) (t=none)\n"
                       "ERROR:  too many materials, material 4097 ignored\n"),
              std::string::npos);
    EXPECT_EQ(log.find("material 4095 ignored"), std::string::npos);
    // The face of material 4097 belongs to no part; the one of 4095 does.
    EXPECT_NE(log.find("saving 1 objects and 4096 materials\n"), std::string::npos);
    ASSERT_EQ(run.scene().geometry.count, 1);
    EXPECT_EQ(run.scene().geometry.head->object->name.narrow(), "o");
}

// Colours that are not finite numbers are listed as glibc writes them, the
// sign of a NaN too, on every system.
TEST(convert, materialcoloursthatarenotfinite) {
    const testutil::tempdir tmp("run");
    const std::string dir = tmp.path();
    testutil::writefile(dir + "/odd.mqo", "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 2 {\n"
                                          "\t\"a\" col(-nan nan inf 1)\n\t\"b\" col(-inf 1e39 -0 1)\n}\nEof\n");
    mqorun run(convertoptions{1.0f});
    auto [status, log] = convertinprocess(dir, dir + "/odd", run);
    EXPECT_EQ(status, 0);
    EXPECT_NE(log.find("0: \"a\" (-nan,nan,inf) (t=none)\n1: \"b\" (-inf,inf,-0.00) (t=none)\n"), std::string::npos)
        << log;
}

TEST(convert, documentthatcannotbewritten) {
    const testutil::tempdir tmp("run");
    const std::string dir = tmp.path();
    std::string model = copyfixture("run_twomaterials", dir);
    ASSERT_TRUE(std::filesystem::create_directory(testutil::fspath(model + ".tgc")));  // a folder where the document goes
    auto [status, log] = convertinprocess(dir, model);
    EXPECT_EQ(status, -1);
    size_t summary = log.find("-> saving 0 objects and 2 materials\n");
    ASSERT_NE(summary, std::string::npos) << log;
    // The save reports its failure; the run still ends with the prompt.
    EXPECT_NE(log.find("ERROR:  ", summary), std::string::npos) << log;
    EXPECT_TRUE(endswith(log, kprompt)) << log;
}

// Conversions one after the other in one process give the console text and
// the document bytes of separate processes: no state outlives a run.
TEST(convert, runsinoneprocessmatchseparateprocesses) {
    const std::string models[] = {"run_twomaterials", "doc_closed_box", "run_materialmap", "doc_open_roof"};
    testutil::tempdir sharedfolder("inprocess");
    const std::string& shared = sharedfolder.path();
    for (int round = 0; round < 2; ++round) {
        for (const std::string& name : models) {
            SCOPED_TRACE(name + " round " + std::to_string(round));
            testutil::tempdir folder("process");
            const std::string& dir = folder.path();
            copyfixture(name, dir);
            std::string console;
            ASSERT_EQ(testutil::runconverter(dir, {name}, console), 0);

            const std::string model = copyfixture(name, shared);
            auto [status, log] = convertinprocess(shared, model);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(testutil::readfile(model + ".tgc"), testutil::readfile(dir + "/" + name + ".tgc"));
            // The process prints the banner and the scale line first, and
            // names the model as given: without the folder.
            std::string named = log;
            for (size_t at; (at = named.find(shared + "/")) != std::string::npos;) named.erase(at, shared.size() + 1);
            ASSERT_NE(console.find("scale = 1.000000\n"), std::string::npos);
            EXPECT_EQ(afterscaleline(console), named);
        }
    }
}

// The verdict counts every message that begins with "ERROR:  ", the open
// mesh's after its part header included; a WARNING is no error.
TEST(convert, verdictcountseveryerror) {
    const std::string head =
        "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 1 {\n\t\"m\" col(1 1 1 1) dif(1) amb(0) emi(0) "
        "spc(0) power(5)\n}\n";
    const std::string vertices =
        "\tvertex 8 {\n\t\t-100 100 100\n\t\t-100 -100 100\n\t\t100 100 100\n\t\t100 -100 100\n"
        "\t\t100 100 -100\n\t\t100 -100 -100\n\t\t-100 100 -100\n\t\t-100 -100 -100\n\t}\n";
    const std::string sides = "\t\t4 V(0 2 3 1) M(0)\n\t\t4 V(2 4 5 3) M(0)\n\t\t4 V(4 6 7 5) M(0)\n"
                              "\t\t4 V(6 0 1 7) M(0)\n\t\t4 V(6 4 2 0) M(0)\n";
    const std::string bottom = "\t\t4 V(1 3 5 7) M(0)\n";
    auto object = [&](const std::string& attributes, const std::string& faces, int nfaces) {
        return "Object \"c\" {\n" + attributes + vertices + "\tface " + std::to_string(nfaces) + " {\n" + faces +
               "\t}\n}\n";
    };
    struct verdictcase {
        const char* name;
        std::string model;
        std::string verdict;
        std::vector<std::string> pieces;
    };
    const std::string good = "no errors found. good job.\n";
    const verdictcase cases[] = {
        {"closed", head + object("", sides + bottom, 6), good, {}},
        {"mirroredwarns", head + object("\tmirror 1\n", sides + bottom, 6), good,
         {"WARNING:  object 'c' is mirrored: only the modelled half is converted (--mirrors apply converts the "
          "whole object)\n---"}},
        {"skippedface", head + object("", sides + bottom + "\t\t3 V(0 1 9) M(0)\n", 7),
         "ERROR:  1 ERRORs found. please fix them.\n", {"refers to vertex 9 of 8: skipped"}},
        {"toomanycorners", head + object("", sides + bottom + "\t\t1025 V(0 1 2) M(0)\n", 7),
         "ERROR:  1 ERRORs found. please fix them.\n", {"has 1025 vertices (more than 1024): skipped"}},
        // A face without material, and so an open part.
        {"openandnomaterial", head + object("", sides + "\t\t4 V(1 3 5 7)\n", 6),
         "ERROR:  2 ERRORs found. please fix them.\n",
         {"1 faces of object 'c' have no material", "(name=c)ERROR:  mesh 'c' is open!"}},
        {"malformedbinary", head + "Object \"b\" {\n\tBVertex 2 {\n\t\tVector 3 [36]\n\t}\n}\n",
         "ERROR:  1 ERRORs found. please fix them.\n", {"binary vertex chunk of object 'b' is malformed"}},
    };
    for (const verdictcase& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::tempdir tmp("verdict");
        const std::string& dir = tmp.path();
        testutil::writefile(dir + "/v.mqo", c.model);
        auto [status, log] = convertinprocess(dir, dir + "/v");
        EXPECT_EQ(status, 0);
        EXPECT_NE(log.find("\n" + c.verdict), std::string::npos) << log;
        for (const std::string& piece : c.pieces) EXPECT_NE(log.find(piece), std::string::npos) << piece << "\n" << log;
        if (std::string(c.name) != "mirroredwarns") {
            EXPECT_EQ(log.find("WARNING"), std::string::npos);
        }
    }
}

namespace {

int countnonfinitepoints(const mqoscene& scene) {
    int count = 0;
    for (auto* node = scene.geometry.head; node; node = node->next) {
        tmpolyhedra* polyhedron = node->object->polyhedra();
        for (int32_t i = 0; polyhedron && i < polyhedron->npoints; ++i) {
            const tmvector3f& p = polyhedron->points[i];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) ++count;
        }
    }
    return count;
}
}  // namespace

// Positions that are NaN or infinite once stored (read so, out of the float
// range, or scaled out of it), from text and binary vertices: one line per
// object right after its mirror warning, counted in the verdict, and the
// positions stored as they are.
TEST(convert, nonfinitecoordinatesarenamedandcounted) {
    const std::string head =
        "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 1 {\n\t\"m\" col(1 1 1 1) dif(1) amb(0) emi(0) "
        "spc(0) power(5)\n}\n";
    const std::string faces =
        "\tface 4 {\n\t\t3 V(0 2 1) M(0)\n\t\t3 V(0 1 3) M(0)\n\t\t3 V(0 3 2) M(0)\n\t\t3 V(1 2 3) M(0)\n\t}\n}\n";
    // A closed tetrahedron whose first vertex is given; a fifth vertex no
    // face uses.
    auto text = [&](const std::string& first, const std::string& unused = "0 0 0", const std::string& attributes = "") {
        return head + "Object \"o\" {\n" + attributes + "\tvertex 5 {\n\t\t" + first +
               "\n\t\t100 0 0\n\t\t0 100 0\n\t\t0 0 100\n\t\t" + unused + "\n\t}\n" + faces;
    };
    auto binary = [&](uint32_t x, uint32_t y, uint32_t z) {
        return head + "Object \"o\" {\n\tBVertex 4 {\n\t\tVector 4 [48]\n" +
               testutil::floatbytes({x, y, z, 0x42C80000u, 0, 0, 0, 0x42C80000u, 0, 0, 0, 0x42C80000u}) + "\n\t}\n" +
               faces;
    };
    const uint32_t knan = 0x7FC00000u, kinf = 0x7F800000u, kminusinf = 0xFF800000u, kmax = 0x7F7FFFFFu;
    struct nonfinitecase {
        const char* name;
        std::string model;
        int vertices;  // the count the message gives; 0: no message
        float scale = 1.0f;
        mirrormode mirrors = mirrormode::keep;
    };
    const nonfinitecase cases[] = {
        {"finite", text("0 0 0"), 0},
        {"nanx", text("nan 0 0"), 1},
        {"infy", text("0 inf 0"), 1},
        {"minusinfz", text("0 0 -inf"), 1},
        {"overflowx", text("1e39 0 0"), 1},
        {"overflowz", text("0 0 -1e39"), 1},
        {"unusedvertex", text("0 0 0", "nan nan nan"), 1},
        {"twovertices", text("nan 0 0", "0 1e39 0"), 2},
        {"scaleoverflow", text("3e38 0 0"), 1, 10000.0f},
        {"scalejustfits", text("3e36 0 0"), 0, 10000.0f},
        {"binarynanx", binary(knan, 0, 0), 1},
        {"binaryinfy", binary(0, kinf, 0), 1},
        {"binaryminusinfz", binary(0, 0, kminusinf), 1},
        {"binaryscaleoverflow", binary(kmax, 0, 0), 1, 200.0f},
        {"binaryfinite", binary(kmax, 0, 0), 0, 100.0f},
        // The mirror's copies are counted with the vertices they copy.
        {"mirrorkept", text("nan 0 0", "0 0 0", "\tmirror 1\n\tmirror_axis 1\n"), 1},
        {"mirrorapplied", text("nan 0 0", "0 0 0", "\tmirror 1\n\tmirror_axis 1\n"), 2, 1.0f, mirrormode::apply},
    };
    for (const nonfinitecase& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::tempdir tmp("nonfinite");
        const std::string& dir = tmp.path();
        testutil::writefile(dir + "/v.mqo", c.model);
        convertoptions options{c.scale};
        options.mirrors = c.mirrors;
        mqorun run(options);
        auto [status, log] = convertinprocess(dir, dir + "/v", run);
        EXPECT_EQ(status, 0);
        int errors = 0;
        for (size_t at = 0; (at = log.find("ERROR:  ", at)) != std::string::npos; ++at) ++errors;
        const std::string message =
            "ERROR:  object 'o' has " + std::to_string(c.vertices) + " vertices whose coordinates are not finite numbers\n";
        if (c.vertices == 0) {
            // (Coordinates near the float range's end may upset the axis
            // and pivot, which say so themselves.)
            EXPECT_EQ(log.find("not finite"), std::string::npos) << log;
            EXPECT_EQ(countnonfinitepoints(run.scene()), 0);
            if (std::string(c.name) == "finite") {
                EXPECT_NE(log.find("no errors found. good job.\n"), std::string::npos) << log;
            }
            continue;
        }
        // First of the object's text, after the mirror warning when there is one.
        const std::string warning = c.mirrors == mirrormode::keep && std::string(c.name).find("mirror") == 0
                                        ? "WARNING:  object 'o' is mirrored: only the modelled half is converted "
                                          "(--mirrors apply converts the whole object)\n"
                                        : "";
        EXPECT_NE(log.find("(t=none)\n" + warning + message + "------"), std::string::npos) << log;
        // The verdict's count is that of the lines (this one among them, and
        // the verdict line itself not yet).
        EXPECT_NE(log.find("ERROR:  " + std::to_string(errors - 1) + " ERRORs found. please fix them.\n"),
                  std::string::npos)
            << log;
        // The meshes hold what the faces use, as it was read.
        if (std::string(c.name) == "unusedvertex")
            EXPECT_EQ(countnonfinitepoints(run.scene()), 0);
        else
            EXPECT_GE(countnonfinitepoints(run.scene()), 1);
    }
}
