// The run's report: its text from a summary, and what a run keeps for it.
// (tests/checkreports.py runs the converter's --report end to end and
// validates every report against docs/report.schema.json.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "inspect/report.h"
#include "mqo/convert.h"
#include "tests/testutil.h"
#include "tmfile/file.h"
#include "tmfile/types.h"

namespace {

// A summary with a bit of everything: Shift-JIS and UTF-8 names, a part
// without a hinge, a NaN, a refused material line, textures.
mqosummary fullsummary() {
    mqosummary s;
    s.model = "\xe8\xbb\x8a/car.mqo";  // 車/car.mqo in UTF-8
    s.document = "\x8e\xd4.tgc";        // 車.tgc in Shift-JIS
    s.scale = 2.5f;
    s.saved = true;
    // The verdict is set while errors is 1 and the messages hold two errors: the verdict's own
    // closing line is kept as a message but not counted.
    s.verdict = true;
    s.errors = 1;
    s.messages = {{false, "object '\x8e\xd4' is mirrored"}, {true, "mesh '\x8e\xd4' is open! (wrong number of edges 1!=3)"},
                  {true, "1 ERRORs found. please fix them."}};
    // Both parts below use id 0, the first entry; the second has id -1 and no textures, so an
    // empty list gets written too.
    s.materials = {{"\x8e\xd4", "a_color.png", 0, {"a_color.png", "a_normal.png"}}, {"m2", "", -1, {}}};
    mqopartentry closed;
    closed.number = 0;
    closed.object = "\x8e\xd4";
    closed.name = "\x8e\xd4";
    closed.material = 0;
    closed.triangles = 12;
    closed.vertices = 8;
    // For a closed mesh the first two figures agree: 12 triangles with three sides each, every
    // edge shared by two, give 12 * 3 / 2 = 18.
    closed.edges = {18, 18, 0, 0};
    closed.hinge = true;
    // A negative zero and a very small value put the number formatting to the test, not only plain
    // decimals.
    closed.axis = {0.1f, -0.0f, 1e-10f};
    // JSON has no literal for NaN, so the middle value cannot be written like its neighbours; the
    // data file fixes what stands there.
    closed.pivot = {1.0f, std::numeric_limits<float>::quiet_NaN(), -2.25f};
    mqopartentry open;
    open.number = 1;
    open.object = "\x8e\xd4";
    // The literal is split because a hex escape takes in as many hex digits as follow: joined, the
    // 01 would become part of \xd4.
    open.name = "\x8e\xd4" "01";
    open.material = 0;
    open.triangles = 1;
    open.vertices = 3;
    open.open = true;
    // The first two figures differ here, 1 and 3, the same pair as in the open mesh's message
    // above.
    open.edges = {1, 3, 3, 0};
    s.parts = {closed, open};
    mqotextureentry texture;
    texture.name = "a_color.png";
    texture.source = "C:\\tex\\a_color.png";
    texture.found = "tex/a_color.png";
    texture.collected = "out/a_color.png";
    texture.state = "copied";
    mqotextureentry normal;
    normal.name = "a_normal.png";
    normal.normalmap = true;
    normal.state = "missing";
    s.textures = {texture, normal};
    s.hiddenskipped = {"\x8e\xd4\x82\xa0"};  // 車あ
    return s;
}


}  // namespace

// tests/data/report_full.json, which the schema test validates as well.
TEST(report, thetextofasummary) {
    const std::string expected = testutil::readfile(testutil::datapath("report_full.json"));
    ASSERT_FALSE(expected.empty());
    // The whole text is compared, so a change to key order, indentation or line ends in reporttext
    // needs the data file changed with it.
    EXPECT_EQ(tminspect::reporttext(fullsummary(), "9.8.7.6", 2), expected);
}

// The failure is the text of the last message flagged as an error: the earlier mesh error and the
// warning after it are passed over. Without a verdict the error count is null rather than 0, since
// nothing was counted.
TEST(report, afailedrunnamesthelasterrorandhasnoverdict) {
    mqosummary s;
    s.model = "car.mqoz";
    s.document = "car.tgc";
    s.messages = {{true, "mesh 'o' is open! (wrong number of edges 1!=3)"},
                  {false, "a warning"},
                  {true, "cannot read 'car.mqoz': the model 'm.mqo' does not match its CRC (the archive is damaged)"},
                  {false, "a later warning"}};
    // Status -1 is reported as 255, its low byte, which is what a shell sees of such an exit
    // status.
    const std::string text = tminspect::reporttext(s, "1", -1);
    EXPECT_NE(text.find("\n  \"status\": 255,\n  \"saved\": false,\n  \"failure\": \"cannot read 'car.mqoz': the model "
                        "'m.mqo' does not match its CRC (the archive is damaged)\",\n  \"errors\": null,\n"),
              std::string::npos)
        << text;
    // A run that went on, or ended with the verdict's status: no failure.
    for (int status : {0, 2}) {
        // The messages still hold both errors, so a null failure here comes from the verdict and
        // the status, not from an empty list.
        s.verdict = true;
        const std::string done = tminspect::reporttext(s, "1", status);
        EXPECT_NE(done.find("\n  \"status\": " + std::to_string(status) + ",\n  \"saved\": false,\n  \"failure\": null,\n"
                            "  \"errors\": 0,\n"),
                  std::string::npos)
            << done;
    }
}

TEST(report, arunkeepsitsfiguresonlyforareport) {
    testutil::tempdir dir("report");
    for (const char* name : {"doc_open_roof", "gltf_two_materials", "nonfinite_shapes"}) {
        const std::string model = dir.file(name);
        testutil::writefile(model + ".mqo", testutil::readfile(testutil::datapath(std::string(name) + ".mqo")));
        // The cast gives both elements the type const char*; a bare nullptr beside a string would
        // leave the list's type undeducible. The null pointer stands for a run without a report.
        for (const char* report : {static_cast<const char*>(nullptr), "r.json"}) {
            // The checks are the same for one job and for four, so the order of the parts must not
            // depend on which job finishes first.
            for (unsigned jobs : {1u, 4u}) {
                SCOPED_TRACE(std::string(name) + (report ? " with a report" : "") + ", jobs " + std::to_string(jobs));
                convertoptions options{1.0f};
                options.wait = false;
                options.jobs = jobs;
                options.report = report;
                mqorun run(options);
                const auto [status, console] = testutil::convertinprocess(dir.path(), model, run);
                EXPECT_EQ(status, 0) << console;
                const mqosummary& s = run.summary();
                ASSERT_TRUE(s.verdict);
                if (!report) {
                    EXPECT_TRUE(s.messages.empty());
                    EXPECT_TRUE(s.materials.empty());
                    EXPECT_TRUE(s.parts.empty());
                    continue;
                }
                // The parts are the scene's meshes, in its order.
                ASSERT_EQ(static_cast<int32_t>(s.parts.size()), run.scene().geometry.count);
                // The list is walked in step with the parts; the asserted equal counts keep node
                // from running past the end.
                const auto* node = run.scene().geometry.head;
                for (const mqopartentry& p : s.parts) {
                    tmxglgeometry& mesh = *node->object;
                    EXPECT_EQ(p.name, mesh.name.narrow());
                    EXPECT_EQ(p.triangles, mesh.patch(0).nfaces);
                    EXPECT_EQ(p.vertices, mesh.patch(0).nverts);
                    EXPECT_EQ(p.material, mesh.patch(0).materialid);
                    EXPECT_EQ(p.open, mesh.polyhedra()->isopen != 0);
                    node = node->next;
                }
                // Every error the verdict counts, and the verdict's own line.
                int32_t errors = 0;
                for (const mqomessage& m : s.messages) {
                    if (m.error) ++errors;
                    EXPECT_NE(console.find(std::string(m.error ? "ERROR:  " : "WARNING:  ") + m.text + "\n"),
                              std::string::npos)
                        << m.text;
                }
                // With s.errors at 2, for example, three error messages are expected; with 0 there
                // is no closing line and none is expected.
                EXPECT_EQ(errors, s.errors + (s.errors > 0 ? 1 : 0));
                // Every part's material is that of a material line.
                for (const mqopartentry& p : s.parts) {
                    bool listed = false;
                    for (const mqomaterialentry& m : s.materials) listed = listed || m.id == p.material;
                    EXPECT_TRUE(listed) << p.name;
                }
            }
        }
    }
}
