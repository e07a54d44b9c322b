// The dependency file of a run (--depfile): the escaping table, read back by
// Ninja itself (ninja -t deps, and a second build that has nothing to do)
// and by GNU Make (its database, make -pq, and a rebuild once a dependency
// is touched); the file of a real conversion, read by Ninja as a build
// uses it; no file when the document was not written; the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/depfile.h"
#include "tests/archives.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// A path, and how each spelling writes it (null: refused, with refusal in
// the reason).
struct row {
    const char* path;
    const char* posix;
    const char* windows;
    const char* refusal = nullptr;
};

const row ktable[] = {
    {"car.mqo", "car.mqo", "car.mqo"},
    {"models/car.mqoz", "models/car.mqoz", "models/car.mqoz"},
    {"my models/car 2.mqo", "my\\ models/car\\ 2.mqo", "my\\ models/car\\ 2.mqo"},
    {"#1/tex#2.png", "\\#1/tex\\#2.png", "\\#1/tex\\#2.png"},
    {"$HOME/a$$.png", "$$HOME/a$$$$.png", "$$HOME/a$$$$.png"},
    {"parts:left.png", "parts\\:left.png", "parts\\:left.png"},
    // A drive letter: Windows keeps its colon as GCC writes it there.
    {"C:\\tex\\a.png", "C\\:\\tex\\a.png", "C:\\tex\\a.png"},
    {"C:/tex/a.png", "C\\:/tex/a.png", "C:/tex/a.png"},
    // Backslashes before a blank: 2N+1.
    {"tex\\ b.png", "tex\\\\\\ b.png", "tex\\\\\\ b.png"},
    {"tex\\\\ b.png", "tex\\\\\\\\\\ b.png", "tex\\\\\\\\\\ b.png"},
    {"\\\\server\\share\\a.png", "\\\\server\\share\\a.png", "\\\\server\\share\\a.png"},
    // A backslash before '#' or '$' has no form both tools read; on Windows
    // it is a separator, written as '/'.
    {"C:\\#1\\a.png", nullptr, "C:/\\#1\\a.png", "holds a backslash before '#'"},
    {"tex\\$b.png", nullptr, "tex/$$b.png", "holds a backslash before '$'"},
    {"tex\\:b.png", nullptr, "tex/\\:b.png", "holds a backslash before ':'"},
    {"tex\\", nullptr, "tex/", "ends in a backslash"},
    // Japanese names are bytes: UTF-8, and Shift-JIS whose second byte of
    // ソ is a backslash (before a blank here).
    {"車両/ソード 1.png", "車両/ソード\\ 1.png", "車両/ソード\\ 1.png"},
    {"\x83\x5c.png", "\x83\x5c.png", "\x83\x5c.png"},
    {"\x83\x5c 1.png", "\x83\\\\\\ 1.png", "\x83\\\\\\ 1.png"},
    {"car (2).mqo", "car\\ (2).mqo", "car\\ (2).mqo"},
    {"a+b,c@d!e{f}g~h-i_j[1].png", "a+b,c@d!e{f}g~h-i_j[1].png", "a+b,c@d!e{f}g~h-i_j[1].png"},
    // What neither form says.
    {"john's.png", nullptr, nullptr, "holds ''', which ends a name for Ninja"},
    {"a;b.png", nullptr, nullptr, "holds ';', which ends a name for Ninja"},
    {"a*b.png", nullptr, nullptr, "holds '*'"},
    {"a\tb.png", nullptr, nullptr, "holds a control character (0x09)"},
    {"a\nb.png", nullptr, nullptr, "holds a control character (0x0A)"},
    {"a=b.png", nullptr, nullptr, "holds '=', which makes the rule a variable assignment for Make"},
    {"50%.png", nullptr, nullptr, "holds '%', which makes the rule a pattern rule for Make"},
    {"~/a.png", nullptr, nullptr, "begins with '~', which Make reads as a home folder"},
    {"lib(a.o)", nullptr, nullptr, "ends in ')' after a '(', which Make reads as an archive member"},
    {"C:", nullptr, nullptr, "ends in ':'"},
    {"", nullptr, nullptr, "is empty"},
};

}  // namespace

TEST(depfile, escapingtable) {
    for (const row& r : ktable) {
        for (const depfilespelling spelling : {depfilespelling::posix, depfilespelling::windows}) {
            const char* expected = spelling == depfilespelling::posix ? r.posix : r.windows;
            const char* name = spelling == depfilespelling::posix ? "posix" : "windows";
            std::string out, reason;
            const bool written = depfileescape(r.path, spelling, out, reason);
            if (expected) {
                EXPECT_TRUE(written) << name << " '" << r.path << "': " << reason;
                EXPECT_EQ(out, expected) << name << " '" << r.path << "'";
            } else {
                EXPECT_FALSE(written) << name << " '" << r.path << "' as '" << out << "'";
                EXPECT_NE(reason.find(r.refusal), std::string::npos) << name << " '" << r.path << "': " << reason;
            }
        }
    }
}

TEST(depfile, textlayout) {
    // Targets on the first line, the model first, one dependency a line,
    // each once (a dependency that is also a target left out), then an empty
    // rule for each dependency but the model.
    std::string text, badpath, reason;
    ASSERT_TRUE(depfiletext({"car.tgc", "car.html", "car.tgc", "out/a.png"},
                            {"car.mqo", "tex/a b.png", "car.mqo", "out/a.png", "tex/n.png"}, depfilespelling::posix,
                            text, badpath, reason))
        << reason;
    EXPECT_EQ(text,
              "car.tgc car.html out/a.png: car.mqo \\\n tex/a\\ b.png \\\n tex/n.png\n"
              "\ntex/a\\ b.png:\n\ntex/n.png:\n");
    ASSERT_TRUE(depfiletext({"car.tgc"}, {"car.mqo"}, depfilespelling::posix, text, badpath, reason));
    EXPECT_EQ(text, "car.tgc: car.mqo\n");
    // The first path that cannot be written is named.
    EXPECT_FALSE(depfiletext({"car.tgc"}, {"car.mqo", "a=b.png", "c;d.png"}, depfilespelling::posix, text, badpath,
                             reason));
    EXPECT_EQ(badpath, "a=b.png");
    EXPECT_NE(reason.find("'='"), std::string::npos) << reason;
    EXPECT_FALSE(depfiletext({}, {"car.mqo"}, depfilespelling::posix, text, badpath, reason));
}

namespace {

const std::string kbox = testutil::readfile(testutil::datapath("doc_closed_box.mqo"));
const std::string kopen = testutil::readfile(testutil::datapath("doc_open_roof.mqo"));  // 3 errors

struct conversion {
    int status = -1000;
    std::string console;
};

conversion convert(const testutil::tempdir& dir, const std::vector<std::string>& args) {
    conversion c;
    std::vector<std::string> all{"--no-wait"};
    all.insert(all.end(), args.begin(), args.end());
    c.status = testutil::runconverter(dir.path(), all, c.console);
    return c;
}

bool endswith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// The file of real conversions: the document (and the page) on the model,
// paths as the run names them, the run's console and status unchanged.
TEST(depfile, aconversionnamesitsfiles) {
    struct conversionrow {
        std::vector<std::string> args;
        int status;
        const char* depfile;
    };
    const std::string model = "my models/車 #1$/box.mqo", escaped = "my\\ models/車\\ \\#1$$/box";
    const conversionrow rows[] = {
        {{model, "--depfile", "b.d"}, 0, nullptr},
        {{"--depfile=b.d", "--html", model, "2"}, 0, nullptr},
        {{model, "-o", "out/x.tgc", "--html=out/page 1.html", "--depfile", "out/b.d"}, 0,
         "out/x.tgc out/page\\ 1.html: my\\ models/車\\ \\#1$$/box.mqo\n"},
        // The compressed model: the archive is what the run read.
        {{"car", "--depfile", "b.d"}, 0, "car.tgc: car.mqoz\n"},
        // Errors in the model, with --strict: the document is written, and so
        // is the file.
        {{"open.mqo", "--strict", "--depfile", "b.d"}, 2, "open.tgc: open.mqo\n"},
    };
    const std::string plain = escaped + ".tgc: " + escaped + ".mqo\n";
    const std::string withpage = escaped + ".tgc " + escaped + ".html: " + escaped + ".mqo\n";
    for (size_t i = 0; i < std::size(rows); ++i) {
        const conversionrow& r = rows[i];
        testutil::tempdir dir("depfile-run");
        fs::create_directories(testutil::fspath(dir.file("my models/車 #1$")));
        fs::create_directories(testutil::fspath(dir.file("out")));
        testutil::writefile(dir.file(model), kbox);
        testutil::writefile(dir.file("open.mqo"), kopen);
        testutil::writefile(dir.file("car.mqoz"), archives::make({{"car.mqo", kbox}}));
        const conversion c = convert(dir, r.args);
        const std::string depfile = i == 2 ? "out/b.d" : "b.d";
        EXPECT_EQ(c.status, r.status) << i << "\n" << c.console;
        const std::string expected = r.depfile ? r.depfile : i == 0 ? plain : withpage;
        EXPECT_EQ(testutil::readfile(dir.file(depfile)), expected) << i;
        // Nothing said on the console, no temporary file left.
        EXPECT_EQ(c.console.find("b.d"), std::string::npos) << i << "\n" << c.console;
        EXPECT_EQ(testutil::folderentries(i == 2 ? dir.file("out") : dir.path(), ".d"), std::vector<std::string>{"b"})
            << i;
    }
}

// The images a run found and read: with --html or --textures every texture
// and normal map found is a dependency (one not found is none), the images
// --textures wrote are targets (not those already where it found them), and
// an image inside the model's archive is the archive.
TEST(depfile, theimagesofarun) {
    const std::string materials =
        "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 2 {\n"
        "\t\"wood\" col(1 1 1 1) spc(0.5) power(1) tex(\"tex\\wood_color.png\")\n"
        "\t\"gone\" col(1 1 1 1) spc(0.5) power(2) tex(\"gone.png\")\n}\nEof\n";
    const std::string model = "my\\ models/car";
    const std::string images =
        " \\\n my\\ models/tex/wood_color.png \\\n my\\ models/tex/wood_normal.png\n"
        "\nmy\\ models/tex/wood_color.png:\n"
        "\nmy\\ models/tex/wood_normal.png:\n";
    struct imagerow {
        std::vector<std::string> args;
        std::string depfile;
    };
    const imagerow rows[] = {
        // The document holds the names only: it does not depend on the images.
        {{"my models/car.mqo"}, model + ".tgc: " + model + ".mqo\n"},
        {{"--html", "my models/car.mqo"}, model + ".tgc " + model + ".html: " + model + ".mqo" + images},
        {{"--textures", "out", "my models/car.mqo"},
         model + ".tgc out/wood_color.png out/wood_normal.png: " + model + ".mqo" + images},
        {{"--textures", "my models/tex", "my models/car.mqo"}, model + ".tgc: " + model + ".mqo" + images},
        {{"--textures", "out", "--html", "car.mqoz"},
         "car.tgc car.html out/wood_color.png out/wood_normal.png: car.mqoz\n"},
    };
    for (const imagerow& r : rows) {
        testutil::tempdir dir("depfile-images");
        fs::create_directories(testutil::fspath(dir.file("my models/tex")));
        testutil::writefile(dir.file("my models/car.mqo"), materials);
        testutil::writefile(dir.file("my models/tex/wood_color.png"), "wood");
        testutil::writefile(dir.file("my models/tex/wood_normal.png"), "normal");
        testutil::writefile(dir.file("car.mqoz"), archives::make({{"car.mqo", materials},
                                                                  {"tex/wood_color.png", "wood"},
                                                                  {"tex/wood_normal.png", "normal"}}));
        std::vector<std::string> args{"--depfile", "b.d"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const conversion c = convert(dir, args);
        const std::string what = r.args.front() + " " + r.args.back();
        EXPECT_EQ(c.status, 0) << what << "\n" << c.console;
        EXPECT_EQ(testutil::readfile(dir.file("b.d")), r.depfile) << what;
    }
}

// Absolute paths as the system spells them: "C:\..." on Windows with its
// drive letter as it is, "/..." elsewhere.
TEST(depfile, absolutepathsinthesystemsspelling) {
    testutil::tempdir dir("depfile-absolute");
    testutil::writefile(dir.file("box.mqo"), kbox);
    const std::string base = dir.file("box");
    std::string escaped;  // what the test expects of the folder's path: plain characters but the drive's colon
    for (size_t i = 0; i < base.size(); ++i) {
        const char c = base[i];
        const bool drive = i == 1 && c == ':' && depfilesystemspelling() == depfilespelling::windows;
        if (c == ' ' || c == '#' || (c == ':' && !drive)) escaped += '\\';
        if (c == '$') escaped += '$';
        escaped += c;
    }
    const conversion c = convert(dir, {"--depfile", dir.file("box.d"), base + ".mqo"});
    ASSERT_EQ(c.status, 0) << c.console;
    EXPECT_EQ(testutil::readfile(dir.file("box.d")), escaped + ".tgc: " + escaped + ".mqo\n");
}

// No document, no dependency file: an earlier one stays as it was, as the
// earlier document does (it still says what that one depends on).
TEST(depfile, nodocumentnodepfile) {
    const char* const kearlier = "box.tgc: box.mqo\n# the file of an earlier run\n";
    struct failure {
        const char* what;
        std::vector<std::string> args;
        const char* said;  // on the console
    };
    const failure rows[] = {
        {"missing model", {"none"}, "ERROR:  file >none.mqo< not found.\n"},
        {"not a model", {"text.mqo"}, "ERROR:  cannot read 'text.mqo': not a Metasequoia document"},
        {"read-only document", {"box"}, "ERROR:  cannot write 'box.tgc': the file is read-only\n"},
    };
    for (const bool earlier : {true, false}) {
        for (const failure& r : rows) {
            testutil::tempdir dir("depfile-none");
            testutil::writefile(dir.file("box.mqo"), kbox);
            testutil::writefile(dir.file("text.mqo"), "not a model\n");
            testutil::writefile(dir.file("box.tgc"), "an earlier document");
            fs::permissions(testutil::fspath(dir.file("box.tgc")),
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            if (earlier) testutil::writefile(dir.file("b.d"), kearlier);
            std::vector<std::string> args = r.args;
            args.insert(args.end(), {"--depfile", "b.d"});
            const conversion c = convert(dir, args);
            EXPECT_EQ(c.status, -1) << r.what << "\n" << c.console;
            EXPECT_NE(c.console.find(r.said), std::string::npos) << r.what << "\n" << c.console;
            if (earlier)
                EXPECT_EQ(testutil::readfile(dir.file("b.d")), kearlier) << r.what;
            else
                EXPECT_FALSE(testutil::exists(dir.file("b.d"))) << r.what;
            fs::permissions(testutil::fspath(dir.file("box.tgc")), fs::perms::owner_all);
        }
    }
}

// A file that cannot be written: an ERROR line with its path and the reason,
// exit status 255, the document written all the same and an earlier file
// kept. One that would replace the model, the document, the page or the log
// refuses the run before anything is written.
TEST(depfile, failuresaresaid) {
    const char* const kearlier = "earlier\n";
    struct failure {
        std::vector<std::string> args;
        bool document;
        const char* last;
    };
    const failure rows[] = {
        {{"box", "--depfile", "none/b.d"}, true,
         "ERROR:  cannot write the dependency file 'none/b.d': No such file or directory\n"},
        {{"a=b", "--depfile", "b.d"}, true,
         "ERROR:  cannot write the dependency file 'b.d': the path 'a=b.tgc' holds '=', which makes the rule a "
         "variable assignment for Make\n"},
        {{"box", "--depfile", "box.mqo"}, false,
         "ERROR:  the dependency file 'box.mqo' would replace the model 'box.mqo'\n"},
        {{"box", "--depfile", "./box.tgc"}, false,
         "ERROR:  the dependency file './box.tgc' would replace the document 'box.tgc'\n"},
        {{"box", "--html", "--depfile", "box.html"}, false,
         "ERROR:  the dependency file 'box.html' would replace the page 'box.html'\n"},
        {{"box", "--depfile", "tm.log"}, false,
         "ERROR:  the dependency file 'tm.log' would replace the log 'tm.log'\n"},
        {{"box", "--log", "run.log", "--depfile", "run.log"}, false,
         "ERROR:  the dependency file 'run.log' would replace the log 'run.log'\n"},
    };
    for (const failure& r : rows) {
        testutil::tempdir dir("depfile-fail");
        testutil::writefile(dir.file("box.mqo"), kbox);
        testutil::writefile(dir.file("a=b.mqo"), kbox);
        testutil::writefile(dir.file("b.d"), kearlier);
        const conversion c = convert(dir, r.args);
        const std::string what = r.args.back();
        EXPECT_EQ(c.status, -1) << what << "\n" << c.console;
        EXPECT_TRUE(endswith(c.console, r.last)) << what << "\n" << c.console;
        EXPECT_EQ(testutil::readfile(dir.file("box.mqo")), kbox) << what;
        EXPECT_EQ(testutil::exists(dir.file(r.args[0] + ".tgc")), r.document) << what;
        EXPECT_EQ(testutil::readfile(dir.file("b.d")), kearlier) << what;
        EXPECT_EQ(testutil::folderentries(dir.path(), ".d"), std::vector<std::string>{"b"}) << what;
    }
}

#ifndef _WIN32

namespace {

// The rows Linux tools can read back as files: every path POSIX writes.
std::vector<std::string> posixpaths() {
    std::vector<std::string> paths;
    for (const row& r : ktable)
        if (r.posix) paths.push_back(r.path);
    return paths;
}

// What a build names the dependency file's targets as (the document, its
// page).
const std::vector<std::string> ktargets = {"out dir/車 #1$x.tgc", "out dir/page:1.html"};

std::string join(const std::vector<std::string>& items, const std::string& between) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i ? between : "") + items[i];
    return text;
}

// A path in a build.ninja: '$', blanks and colons escaped with '$'.
std::string ninjapath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '$' || c == ' ' || c == ':') out += '$';
        out += c;
    }
    return out;
}

// A path in a shell's single quotes (the table's paths hold none).
std::string shellquoted(const std::string& path) { return "'" + path + "'"; }

void emptyfile(const std::string& path) {
    const fs::path p = testutil::fspath(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    testutil::writefile(path, "");
}

// Sets a file's time some seconds after now, so that it is newer than what
// was made before it whatever the file system's time resolution.
void touchlater(const std::string& path, int seconds = 2) {
    fs::last_write_time(testutil::fspath(path), fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

struct ran {
    int status = -1000;
    std::string out;
};

ran runtool(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
    ran r;
    const std::string out = dir + "/.tool-output";
    r.status = testutil::runprogram(dir, program, args, out);
    r.out = testutil::readfile(out);
    fs::remove(testutil::fspath(out));
    return r;
}

// The files make's database (make -pq) knows, each as the line that opens
// its entry ("name:" or "name: dependencies"), without make's own.
std::set<std::string> makefiles(const std::string& database) {
    std::set<std::string> names;
    const size_t start = database.find("\n# Files\n"), end = database.find("\n# files hash-table stats");
    if (start == std::string::npos || end == std::string::npos) return names;
    bool first = true;  // the next line that is no comment opens an entry
    for (size_t at = start + 9, next; at < end; at = next + 1) {
        next = database.find('\n', at);
        const std::string line = database.substr(at, next - at);
        if (line.empty()) {
            first = true;
        } else if (line.rfind("# ", 0) != 0 && first) {
            first = false;
            if (line[0] != '.' && line.rfind("Makefile:", 0) != 0 && line.rfind("dep.d:", 0) != 0) names.insert(line);
        }
    }
    return names;
}

}  // namespace

// A build as Ninja runs it: deps = gcc records the model, a second build
// converts nothing, a touched model converts again.
TEST(depfile, ninjarecordsaconversion) {
    ASSERT_STRNE(TM_NINJA, "") << "ninja is needed (scripts/setup installs it)";
    testutil::tempdir dir("depfile-build");
    fs::create_directories(testutil::fspath(dir.file("my models")));
    testutil::writefile(dir.file("my models/車 1.mqo"), kbox);
    testutil::writefile(dir.file("build.ninja"),
                        "rule convert\n"
                        "  command = '" + ninjapath(testutil::binarypath("tr5-mqo-to-tgc")) +
                            "' --no-wait -j 1 --log $out.log --depfile $out.d '" + ninjapath("my models/車 1.mqo") +
                            "'\n"
                            "  deps = gcc\n"
                            "  depfile = $out.d\n"
                            "build " + ninjapath("my models/車 1.tgc") + ": convert\n");
    const ran first = runtool(dir.path(), TM_NINJA, {});
    ASSERT_EQ(first.status, 0) << first.out;
    const ran deps = runtool(dir.path(), TM_NINJA, {"-t", "deps"});
    EXPECT_NE(deps.out.find("my models/車 1.tgc: #deps 1, "), std::string::npos) << deps.out;
    EXPECT_TRUE(endswith(deps.out, " (VALID)\n    my models/車 1.mqo\n\n")) << deps.out;
    EXPECT_EQ(runtool(dir.path(), TM_NINJA, {}).out, "ninja: no work to do.\n");
    touchlater(dir.file("my models/車 1.mqo"));
    const ran again = runtool(dir.path(), TM_NINJA, {});
    EXPECT_NE(again.out.find("[1/1]"), std::string::npos) << again.out;
}

// Ninja reads every path of the table back: ninja -t deps lists them as
// they are, a second build has nothing to do (every dependency is there and
// the file's targets are the edge's outputs), and a touched dependency
// builds again. The Windows spelling's drive letters too.
TEST(depfile, ninjareadsthetableback) {
    ASSERT_STRNE(TM_NINJA, "") << "ninja is needed (scripts/setup installs it)";
    for (const depfilespelling spelling : {depfilespelling::posix, depfilespelling::windows}) {
        testutil::tempdir dir("depfile-ninja");
        std::vector<std::string> dependencies;
        for (const row& r : ktable) {
            // The paths Linux has as files (in the Windows spelling no
            // backslash of theirs becomes '/').
            const char* expected = spelling == depfilespelling::posix ? r.posix : r.windows;
            if (!r.posix || !expected) continue;
            dependencies.push_back(r.path);
            emptyfile(dir.file(r.path));
        }
        std::string text, badpath, reason;
        ASSERT_TRUE(depfiletext(ktargets, dependencies, spelling, text, badpath, reason)) << badpath << ": " << reason;
        testutil::writefile(dir.file("prepared.d"), text);
        fs::create_directories(testutil::fspath(dir.file("out dir")));
        std::vector<std::string> outputs;
        for (const std::string& t : ktargets) outputs.push_back(ninjapath(t));
        std::string touch;
        for (const std::string& t : ktargets) touch += " " + shellquoted(t);
        testutil::writefile(dir.file("outputs.sh"), "cp prepared.d checked.d && touch --" + touch + "\n");
        testutil::writefile(dir.file("build.ninja"),
                            "rule record\n"
                            "  command = cp prepared.d recorded.d && touch recorded\n"
                            "  deps = gcc\n"
                            "  depfile = recorded.d\n"
                            "rule check\n"
                            "  command = sh outputs.sh\n"
                            "  depfile = checked.d\n"
                            "build recorded: record\n"
                            "build " +
                                join(outputs, " ") + ": check\n");
        const ran first = runtool(dir.path(), TM_NINJA, {});
        ASSERT_EQ(first.status, 0) << first.out;
        const ran deps = runtool(dir.path(), TM_NINJA, {"-t", "deps", "recorded"});
        ASSERT_EQ(deps.status, 0) << deps.out;
        std::string listed;
        for (const std::string& d : dependencies) listed += "    " + d + "\n";
        const size_t head = deps.out.find('\n');
        ASSERT_NE(head, std::string::npos) << deps.out;
        const std::string line = deps.out.substr(0, head);
        const std::string opening = "recorded: #deps " + std::to_string(dependencies.size()) + ", deps mtime ";
        EXPECT_EQ(line.rfind(opening, 0), 0u) << line;
        EXPECT_TRUE(line.size() > 8 && line.compare(line.size() - 8, 8, " (VALID)") == 0) << line;
        EXPECT_EQ(deps.out.substr(head + 1), listed + "\n") << text;
        const ran second = runtool(dir.path(), TM_NINJA, {});
        EXPECT_EQ(second.status, 0) << second.out;
        EXPECT_EQ(second.out, "ninja: no work to do.\n") << text;
        touchlater(dir.file("車両/ソード 1.png"));
        const ran third = runtool(dir.path(), TM_NINJA, {});
        EXPECT_EQ(third.status, 0) << third.out;
        EXPECT_NE(third.out.find("[2/2]"), std::string::npos) << third.out;
    }
}

// GNU Make reads every path of the table back: its database (make -pq)
// holds each file under its own name, the rule's targets with all the
// dependencies, and a touched dependency makes the document out of date.
TEST(depfile, makereadsthetableback) {
    ASSERT_STRNE(TM_MAKE, "") << "GNU Make is needed (scripts/setup installs it)";
    testutil::tempdir dir("depfile-make");
    const std::vector<std::string> dependencies = posixpaths();
    for (const std::string& d : dependencies) emptyfile(dir.file(d));
    std::string text, badpath, reason;
    ASSERT_TRUE(depfiletext(ktargets, dependencies, depfilespelling::posix, text, badpath, reason))
        << badpath << ": " << reason;
    testutil::writefile(dir.file("dep.d"), text);
    // A recipe for the targets (make remakes no target without one), none
    // for the dependencies.
    testutil::writefile(dir.file("Makefile"), "include dep.d\n%.tgc::\n\t@:\n%.html::\n\t@:\n");
    for (const std::string& t : ktargets) {
        emptyfile(dir.file(t));
        touchlater(dir.file(t));
    }
    const ran database = runtool(dir.path(), TM_MAKE, {"-pq", "-r", "-R"});
    std::set<std::string> expected;
    for (const std::string& t : ktargets) expected.insert(t + ": " + join(dependencies, " "));
    for (const std::string& d : dependencies) expected.insert(d + ":");
    const std::set<std::string> read = makefiles(database.out);
    EXPECT_EQ(read, expected) << text;
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), read.begin(), read.end(), std::back_inserter(missing));
    std::set_difference(read.begin(), read.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty() && extra.empty()) << "not read: " << join(missing, " | ") << "\nread instead: "
                                                  << join(extra, " | ");
    // The document (the first target, make's goal) is up to date; a
    // dependency touched after it makes it out of date.
    EXPECT_EQ(runtool(dir.path(), TM_MAKE, {"-q", "-r", "-R"}).status, 0);
    touchlater(dir.file("車両/ソード 1.png"), 4);
    EXPECT_EQ(runtool(dir.path(), TM_MAKE, {"-q", "-r", "-R"}).status, 1);
    // An image gone since (the model no longer uses it) makes the document
    // out of date; make does not stop for want of a rule to make it.
    touchlater(dir.file(ktargets[0]), 6);
    ASSERT_EQ(runtool(dir.path(), TM_MAKE, {"-q", "-r", "-R"}).status, 0);
    fs::remove(testutil::fspath(dir.file("車両/ソード 1.png")));
    const ran gone = runtool(dir.path(), TM_MAKE, {"-q", "-r", "-R"});
    EXPECT_EQ(gone.status, 1) << gone.out;
}

#endif
