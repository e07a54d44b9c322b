// Objects the modeller hid (visible 0). Under --hidden keep a model gives
// the console text and the document it gives with its visible lines taken
// out (they had no effect before); under skip, those of the same model
// without its hidden objects, with one warning before the verdict. Every
// case runs with both mirror modes, on one thread and on several; one of
// them from a .mqoz as well, and through the command line with the page.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mqo/convert.h"
#include "tests/archives.h"
#include "tests/testutil.h"
#include "tmfile/file.h"
#include "tmfile/types.h"

namespace {

const std::string khead =
    "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 2 {\n"
    "\t\"m\" col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(5)\n"
    "\t\"n\" col(1 0 0 1) dif(1) amb(0) emi(0) spc(0.5) power(5)\n}\n";

// A closed cube of 8 vertices, its faces of material m (the top of
// material top) and its attribute lines before the vertices (after the
// faces: tail).
std::string cube(const std::string& name, const std::string& attributes, int top = 0,
                 const std::string& tail = "") {
    const std::string m = "M(0)";
    return "Object \"" + name + "\" {\n\tdepth 0\n" + attributes +
           "\tvertex 8 {\n\t\t-100 100 100\n\t\t-100 -100 100\n\t\t100 100 100\n\t\t100 -100 100\n"
           "\t\t100 100 -100\n\t\t100 -100 -100\n\t\t-100 100 -100\n\t\t-100 -100 -100\n\t}\n"
           "\tface 6 {\n\t\t4 V(0 2 3 1) " + m + "\n\t\t4 V(2 4 5 3) " + m + "\n\t\t4 V(4 6 7 5) " + m +
           "\n\t\t4 V(6 0 1 7) " + m + "\n\t\t4 V(6 4 2 0) M(" + std::to_string(top) + ")\n\t\t4 V(1 3 5 7) " + m +
           "\n\t}\n" + tail + "}\n";
}

// One object of a case: its text, and what of it is read when it is left
// out (the skip model holds that instead: empty, or an object without faces
// whose lines print what the hidden one's lines print while they are read).
struct piece {
    std::string text;
    bool hidden = false;
    std::string leftover;
};

struct hiddencase {
    const char* name;
    std::vector<piece> objects;
    std::string warning;              // the line before the verdict with skip
    std::vector<std::string> skipped;  // the summary's names with skip
};

const std::string kone = "WARNING:  1 hidden objects skipped (--hidden keep converts them)\n";
const std::string kevery =
    "WARNING:  every object is hidden: the document holds no geometry (--hidden keep converts them)\n";

std::vector<hiddencase> cases() {
    // A vertex that is not a finite number, and a face without material:
    // messages of the object's end.
    const std::string badends = "Object \"e\" {\n\tvisible 0\n\tvertex 3 {\n\t\t0 0 0\n\t\t100 0 0\n\t\tnan 0 100\n"
                                "\t}\n\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\n";
    // A face that refers to no vertex: a message while the line is read.
    const std::string badline = "\t\t3 V(0 1 9) M(0)\n";
    const std::string readerror = "Object \"r\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t100 0 0\n\t\t0 0 100\n\t}\n"
                                  "\tface 2 {\n\t\t3 V(0 1 2) M(0)\n" + badline + "\t}\n\tvisible 0\n}\n";
    const std::string readerrorleft = "Object \"r\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t100 0 0\n\t\t0 0 100\n\t}\n"
                                      "\tface 1 {\n" + badline + "\t}\n}\n";
    const std::string faceless = "Object \"f\" {\n\tvisible 0\n\tvertex 2 {\n\t\t0 0 0\n\t\t1 1 1\n\t}\n}\n";
    return {
        {"visible0", {{cube("a", "\tvisible 15\n"), false, ""}, {cube("b", "\tvisible 0\n", 1), true, ""},
                      {cube("c", "\tvisible 15\n"), false, ""}},
         kone, {"b"}},
        {"visible15", {{cube("a", "\tvisible 15\n", 1), false, ""}}, "", {}},
        {"novisibleline", {{cube("a", ""), false, ""}, {cube("b", "\tshading 1\n"), false, ""}}, "", {}},
        {"mirrored", {{cube("a", ""), false, ""}, {cube("b", "\tvisible 0\n\tmirror 1\n\tmirror_axis 1\n"), true, ""}},
         kone, {"b"}},
        {"afterthefaces", {{cube("a", "\tvisible 15\n"), false, ""}, {cube("b", "\tvisible 15\n", 0, "\tvisible 0\n"), true, ""}},
         kone, {"b"}},
        {"half", {{cube("a", ""), false, ""}, {cube("b", "\tvisible 0.5\n"), true, ""}}, kone, {"b"}},
        {"lastlinedecides",
         {{cube("a", "\tvisible 0\n\tvisible 15\n"), false, ""}, {cube("b", "\tvisible 15\n\tvisible 0\n"), true, ""},
          {cube("c", "\tvisible 0\n\tvisible\n"), true, ""}, {cube("d", "\tvisible 7\n\tvisible x\n"), false, ""}},
         "WARNING:  2 hidden objects skipped (--hidden keep converts them)\n", {"b", "c"}},
        {"everyobjecthidden", {{cube("a", "\tvisible 0\n"), true, ""}, {cube("b", "\tvisible 0\n", 1), true, ""}},
         kevery, {"a", "b"}},
        // Without faces there is nothing to leave out: no warning.
        {"hiddenwithoutfaces", {{cube("a", ""), false, ""}, {faceless, true, ""}}, "", {}},
        {"onlyfacelesshidden", {{faceless, true, ""}}, "", {}},
        // No shown object holds faces: the document has no geometry.
        {"shownwithoutfaces", {{cube("a", "\tvisible 0\n"), true, ""}, {"Object \"s\" {\n}\n", false, ""}}, kevery,
         {"a"}},
        {"messages", {{cube("a", ""), false, ""}, {badends, true, ""}, {readerror, true, readerrorleft}},
         "WARNING:  2 hidden objects skipped (--hidden keep converts them)\n", {"e", "r"}},
    };
}

std::string keepmodel(const hiddencase& c) {
    std::string model = khead;
    for (const piece& p : c.objects) model += p.text;
    return model;
}

// The model as the converter read it when visible lines had no effect.
std::string withoutvisiblelines(const std::string& model) {
    std::istringstream in(model);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        char word[16] = "";
        if (std::sscanf(line.c_str(), "%15s", word) == 1 && std::string(word) == "visible") continue;
        out += line + "\n";
    }
    return out;
}

std::string skipmodel(const hiddencase& c) {
    std::string model = khead;
    for (const piece& p : c.objects) model += p.hidden ? p.leftover : p.text;
    return model;
}

struct outcome {
    int status = -1;
    std::string console;
    std::string document;  // the .tgc's bytes
    std::vector<std::string> skipped;
};

// Converts dir/m.mqo (or m.mqoz, as modelfile names it) in this process.
outcome convert(const testutil::tempdir& dir, const std::string& modelfile, const std::string& content,
                const convertoptions& options) {
    static const bool ready = [] {
        if (!testutil::emptystdin()) return false;
        tmfile::buildtypeidlist();
        return true;
    }();
    EXPECT_TRUE(ready);
    std::remove(dir.file("m.tgc").c_str());
    testutil::writefile(dir.file(modelfile), content);
    outcome o;
    {
        testutil::logcapture log(dir.path());
        mqorun run(options);
        o.status = run.convert(dir.file(modelfile).c_str());
        o.console = log.text();
        o.skipped = run.summary().hiddenskipped;
    }
    std::remove(dir.file(modelfile).c_str());
    o.document = testutil::readfile(dir.file("m.tgc"));
    return o;
}

// A run without the closing prompt that leaves hidden objects out.
convertoptions skipping() {
    convertoptions options;
    options.wait = false;
    options.hidden = hiddenmode::skip;
    return options;
}

// The warning goes right before the verdict, the line before "writing".
std::string withwarning(const std::string& console, const std::string& warning) {
    const size_t writing = console.find("\nwriting '");
    if (writing == std::string::npos) return console + "<no verdict>";
    const size_t verdict = console.rfind('\n', writing - 1);
    std::string out = console;
    out.insert(verdict == std::string::npos ? 0 : verdict + 1, warning);
    return out;
}

}  // namespace

TEST(hidden, tableofcases) {
    testutil::tempdir dir("hidden");
    for (const hiddencase& c : cases()) {
        for (mirrormode mirrors : {mirrormode::keep, mirrormode::apply}) {
            convertoptions options;
            options.wait = false;
            options.jobs = 1;
            options.mirrors = mirrors;
            const outcome today = convert(dir, "m.mqo", withoutvisiblelines(keepmodel(c)), options);
            const outcome shown = convert(dir, "m.mqo", skipmodel(c), options);
            ASSERT_EQ(today.status, 0) << c.name;
            ASSERT_FALSE(today.document.empty()) << c.name;
            ASSERT_FALSE(shown.document.empty()) << c.name;
            for (unsigned jobs : {1u, 4u}) {
                SCOPED_TRACE(std::string(c.name) + (mirrors == mirrormode::apply ? " mirrors apply" : "") + " -j " +
                             std::to_string(jobs));
                options.jobs = jobs;
                options.hidden = hiddenmode::keep;
                const outcome keep = convert(dir, "m.mqo", keepmodel(c), options);
                EXPECT_EQ(keep.status, 0);
                EXPECT_EQ(keep.console, today.console);
                EXPECT_TRUE(keep.document == today.document);
                EXPECT_TRUE(keep.skipped.empty());

                options.hidden = hiddenmode::skip;
                const outcome skip = convert(dir, "m.mqo", keepmodel(c), options);
                EXPECT_EQ(skip.status, 0);
                EXPECT_EQ(skip.console, withwarning(shown.console, c.warning));
                EXPECT_TRUE(skip.document == shown.document);
                EXPECT_EQ(skip.skipped, c.skipped);
            }
        }
    }
}

// What the run prints of the cases above, spelled out once: the hidden
// object's parts and its end messages are gone, its line's message stays
// and counts; no geometry at all when every object is hidden.
TEST(hidden, skippedobjectsconsole) {
    testutil::tempdir dir("hidden");
    const convertoptions options = skipping();
    for (const hiddencase& c : cases()) {
        const std::string name = c.name;
        if (name != "messages" && name != "everyobjecthidden" && name != "mirrored") continue;
        SCOPED_TRACE(name);
        const outcome o = convert(dir, "m.mqo", keepmodel(c), options);
        EXPECT_EQ(o.console.find("(name=e)"), std::string::npos) << o.console;
        EXPECT_EQ(o.console.find("not finite"), std::string::npos) << o.console;
        EXPECT_EQ(o.console.find("have no material"), std::string::npos) << o.console;
        EXPECT_EQ(o.console.find("is mirrored"), std::string::npos) << o.console;
        if (name == "messages") {
            EXPECT_NE(o.console.find("00: (name=a)"), std::string::npos) << o.console;
            EXPECT_NE(o.console.find("\nERROR:  face of object 'r' refers to vertex 9 of 3: skipped\n"), std::string::npos)
                << o.console;
            EXPECT_NE(o.console.find("\n" + c.warning + "ERROR:  1 ERRORs found. please fix them.\n"),
                      std::string::npos)
                << o.console;
            EXPECT_NE(o.console.find("saving 1 objects and 2 materials"), std::string::npos) << o.console;
        } else if (name == "everyobjecthidden") {
            EXPECT_EQ(o.console.find("(name="), std::string::npos) << o.console;
            EXPECT_NE(o.console.find("\n" + kevery + "no errors found. good job.\n"), std::string::npos) << o.console;
            EXPECT_NE(o.console.find("saving 0 objects and 2 materials"), std::string::npos) << o.console;
        } else {
            EXPECT_NE(o.console.find("\n" + kone + "no errors found. good job.\n"), std::string::npos) << o.console;
        }
    }
}

// A compressed model skips as the model itself does.
TEST(hidden, compressedmodel) {
    testutil::tempdir dir("hidden");
    const hiddencase c = cases().front();
    const convertoptions options = skipping();
    const outcome plain = convert(dir, "m.mqo", keepmodel(c), options);
    const outcome zipped =
        convert(dir, "m.mqoz", archives::make({{"m.mqx", "<x/>"}, {"m.mqo", keepmodel(c)}}), options);
    EXPECT_EQ(zipped.status, 0);
    EXPECT_EQ(zipped.console, plain.console);
    EXPECT_TRUE(zipped.document == plain.document);
    EXPECT_EQ(zipped.skipped, c.skipped);
}

// The command line: --hidden skip, with the page of the document written
// after it; the document is the one the run in this process writes.
TEST(hidden, commandlinewiththepage) {
    testutil::tempdir dir("hidden");
    const hiddencase c = cases().front();
    const convertoptions options = skipping();
    const outcome inprocess = convert(dir, "m.mqo", keepmodel(c), options);
    testutil::writefile(dir.file("m.mqo"), keepmodel(c));
    std::string console;
    EXPECT_EQ(testutil::runconverter(dir.path(), {"--no-wait", "--hidden", "skip", "--html", "m"}, console), 0);
    EXPECT_NE(console.find(kone), std::string::npos) << console;
    EXPECT_TRUE(testutil::readfile(dir.file("m.tgc")) == inprocess.document);
    EXPECT_FALSE(testutil::readfile(dir.file("m.html")).empty());
    EXPECT_EQ(testutil::runconverter(dir.path(), {"--no-wait", "--hidden=keep", "m"}, console), 0);
    EXPECT_EQ(console.find("WARNING"), std::string::npos) << console;
    EXPECT_NE(console.find("(name=b)"), std::string::npos) << console;
}
