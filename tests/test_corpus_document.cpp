// End-to-end: convert real models and compare the written document, in the
// text form, with the expected one; tgc-inspect --check must accept it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "inspect/document.h"
#include "mqo/convert.h"
#include "tests/corpus.h"
#include "tests/doctree.h"
#include "tests/testutil.h"
#include "tmsettings.h"
#include "tmfile/types.h"

namespace {

namespace fs = std::filesystem;

// std::getline yields no extra empty line after a final newline, so "a\n" and "a" both split into
// one line and an empty text into none. A missing last newline therefore does not show as a
// difference.
std::vector<std::string> splitlines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

bool startswith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The numbers of an array line "...<[vecnuint32][NAME][n v0 v1 ...]>".
std::vector<long long> arrayvalues(const std::string& line) {
    std::vector<long long> v;
    // The last "][" stands right before the count. For "<[vecnuint32][edgeindices][4 5 6 6 5]>"
    // the stream gets "4 5 6 6 5]>", reads n = 4 and the result is 5 6 6 5.
    size_t open = line.rfind("][");
    if (open == std::string::npos) return v;
    std::istringstream in(line.substr(open + 2));
    long long n = 0;
    in >> n;
    // The size test comes before the read, so the loop ends after n numbers without trying to
    // parse the closing "]>". A line with fewer numbers than its count gives a shorter vector.
    for (long long x; int64_t(v.size()) < n && in >> x;) v.push_back(x);
    return v;
}

using record = std::array<long long, 4>;
// Joins the two arrays pairwise: neighbours "4 1 0 0 1" and indices "4 5 6 6 5" give {1, 0, 5, 6}
// and {0, 1, 6, 5}. Sorting takes the file order out of the comparison but keeps duplicates, so a
// record written twice on one side still counts as a difference.
std::vector<record> edgerecords(const std::string& neighbours, const std::string& indices) {
    std::vector<long long> a = arrayvalues(neighbours), b = arrayvalues(indices);
    std::vector<record> r;
    for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) r.push_back({a[i], a[i + 1], b[i], b[i + 1]});
    std::sort(r.begin(), r.end());
    return r;
}

std::string cut(const std::string& s) { return s.size() > 240 ? s.substr(0, 240) + "..." : s; }

// Line by line, except the edge arrays of closed meshes, which are compared
// as sets of (neighbour, owner, first, second) records. Empty when equal.
std::string comparedocuments(const std::string& expectedtext, const std::string& actualtext) {
    std::vector<std::string> e = splitlines(expectedtext), a = splitlines(actualtext);
    bool closed = false;
    size_t i = 0;
    for (; i < e.size() && i < a.size(); ++i) {
        // The flag belongs to one mesh: a new geometry node clears it and the isopen line below
        // sets it again. This relies on isopen standing before the edge arrays; until it is seen,
        // the mesh is compared line by line.
        if (e[i].find("<[string8][geometry][") != std::string::npos) closed = false;
        // The whole line must match, with its eight spaces of indentation. If the text form were
        // indented differently, closed meshes would fall back to the strict comparison.
        if (e[i] == "        <[int32][isopen][0]>") closed = true;
        if (closed && e[i].find("[edgefaceneighbors][") != std::string::npos && i + 1 < e.size() && i + 1 < a.size() &&
            a[i].find("[edgefaceneighbors][") != std::string::npos) {
            if (edgerecords(e[i], e[i + 1]) != edgerecords(a[i], a[i + 1]))
                return "line " + std::to_string(i + 1) + ": the edge records of a closed mesh differ";
            // Together with the loop's own increment this steps over the edgeindices line, which
            // edgerecords has already used. Compared by itself, that line would fail on a mere
            // change of order.
            ++i;
            continue;
        }
        if (e[i] != a[i])
            return "line " + std::to_string(i + 1) + ":\n  expected " + cut(e[i]) + "\n  actual   " + cut(a[i]);
    }
    // Here i equals the length of the shorter document, so when the lengths differ just one of
    // e[i] and a[i] exists, and the conditional picks that one.
    if (e.size() != a.size())
        return "the documents have " + std::to_string(e.size()) + " and " + std::to_string(a.size()) +
               " lines; first extra: " + cut(i < e.size() ? e[i] : a[i]);
    return "";
}

// The text form of a sealed document, verified as it loads.
bool documenttext(const std::string& path, std::string& text, std::string& error) {
    tmfile::buildtypeidlist();
    tmfile_file file;
    if (!tminspect::readdocument(path, file, error)) return false;
    text = doctree::text(file);
    return true;
}

struct converted {
    int status = 0;
    std::string dir, console, text, error;
    bool loaded = false;
    std::string bytes;                        // the document's
    std::shared_ptr<testutil::tempdir> keep;  // the folder, while it is looked at (convertwith)
};

// The converter's command line, with args before the model name, on
// dir/name.mqo holding content.
converted convertcontent(const std::string& dir, const std::string& content, const std::string& name,
                         std::vector<std::string> args = {}) {
    converted c;
    c.dir = dir;
    testutil::writefile(c.dir + "/" + name + ".mqo", content);
    args.push_back(name);
    c.status = testutil::runconverter(c.dir, args, c.console);
    c.loaded = documenttext(c.dir + "/" + name + ".tgc", c.text, c.error);
    c.bytes = testutil::readfile(c.dir + "/" + name + ".tgc");
    return c;
}

converted convert(const testutil::tempdir& dir, const std::string& source, const std::string& name) {
    return convertcontent(dir.path(), testutil::readfile(source), name);
}

// ---------------------------------------------------------------------------
class corpusdocument : public ::testing::TestWithParam<std::string> {};

TEST_P(corpusdocument, MatchesTheExpectedDocumentAndPassesTheCheck) {
    const corpus::file file = corpus::find(GetParam());
    const std::string& name = file.name;
    const std::string expected = testutil::readfile(file.tgt);
    ASSERT_FALSE(expected.empty()) << "no expected document for " << name;

    testutil::tempdir dir("doc-" + name);
    converted c = convert(dir, file.model, name);
    EXPECT_EQ(c.status, 0) << c.console;
    // The status above is merely expected, so a bad exit still gets its document examined. Without
    // a loaded document there is no text to compare, hence the assertion here.
    ASSERT_TRUE(c.loaded) << c.error;
    std::string difference = comparedocuments(expected, c.text);
    EXPECT_EQ(difference, "") << name;

    doctree::tool t = doctree::runinspect(c.dir, {"--check", c.dir + "/" + name + ".tgc"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");
    std::vector<std::string> lines = splitlines(t.out);
    ASSERT_FALSE(lines.empty());
    // The summary must be the last line of the tool's output; it is also printed to make the
    // totals visible in the test log.
    EXPECT_TRUE(startswith(lines.back(), "total: ")) << lines.back();
    std::printf("%s: %s\n", name.c_str(), lines.back().c_str());
}

// Corpus names become test names, so they have to be unique and made of letters, digits and
// underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(corpus, corpusdocument, ::testing::ValuesIn(corpus::names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ---------------------------------------------------------------------------
// A model converted in this process with the given options: the console
// text from the line after "scale = ..." on (the driver prints what comes
// before), and the document's text form.
converted convertinprocess(const testutil::tempdir& dir, const std::string& source, const std::string& name,
                           const convertoptions& options) {
    converted c;
    c.dir = dir.path();
    testutil::writefile(c.dir + "/" + name + ".mqo", testutil::readfile(source));
    {
        // The block ends the capture before the document is loaded, and the text has to be fetched
        // while log still exists.
        testutil::logcapture log(c.dir);
        c.status = convertmqo((c.dir + "/" + name).c_str(), options);
        c.console = log.text();
    }
    c.loaded = documenttext(c.dir + "/" + name + ".tgc", c.text, c.error);
    return c;
}

// "scale = 1.000000\nreading\n" gives "reading\n". A text without a scale line comes back whole,
// so the function can be applied to both the captured and the expected text.
std::string afterscale(const std::string& log) {
    const size_t at = log.find("scale = ");
    if (at == std::string::npos) return log;
    return log.substr(log.find('\n', at) + 1);
}

// With mirrors applied, the rail car of the corpus is converted whole; the
// default keeps its modelled halves and warns.
TEST(corpusmirrors, RailcarWholeWithMirrorsApplied) {
    const std::string name = "railcar_123_objects";
    const corpus::file file = corpus::find(name);
    ASSERT_FALSE(file.model.empty());
    // Cuts the four characters of ".log" so that a suffix can go before the extension: ".mirrors"
    // leads to NAME.mirrors.log and NAME.mirrors.tgt, the empty suffix back to the plain corpus
    // files.
    const std::string expectedbase = file.log.substr(0, file.log.size() - 4);
    struct run {
        mirrormode mode;
        const char* suffix;
    };
    for (const run& r : {run{mirrormode::apply, ".mirrors"}, run{mirrormode::keep, ""}}) {
        SCOPED_TRACE(r.suffix);
        convertoptions options;
        options.mirrors = r.mode;
        options.wait = false;
        testutil::tempdir dir("mirrors");
        converted c = convertinprocess(dir, file.model, name, options);
        EXPECT_EQ(c.status, 0);
        // The expected text names the document without a folder.
        std::string console = afterscale(c.console);
        const std::string folder = c.dir + "/";
        // Erases one occurrence per round until none is left, which turns a full path in a message
        // into the bare file name.
        for (size_t at; (at = console.find(folder)) != std::string::npos;) console.erase(at, folder.size());
        // Without the wait the run ends before the closing prompt.
        std::string expected = afterscale(testutil::readfile(expectedbase + r.suffix + ".log"));
        const std::string prompt = "\npress enter to close window\n";
        // The size is tested first because the subtraction is unsigned and would wrap on a text
        // shorter than the prompt.
        if (expected.size() >= prompt.size() && expected.compare(expected.size() - prompt.size(), prompt.size(), prompt) == 0)
            expected.resize(expected.size() - prompt.size());
        EXPECT_EQ(console, expected);
        ASSERT_TRUE(c.loaded) << c.error;
        EXPECT_EQ(comparedocuments(testutil::readfile(expectedbase + r.suffix + ".tgt"),
                                   c.text),
                  "");
    }
}

// ---------------------------------------------------------------------------
// The corpus under --hidden. keep: the expected console text and document.
// skip: a document that passes the check and holds exactly the shown
// objects' parts, the document of the model without its hidden objects,
// and the console text of that model with the warning before the verdict.

// The model without its hidden objects: an object runs from its Object
// line to the line that begins with "}", and is hidden when the last of
// its lines whose first word is visible holds a number that sscanf's %d
// reads as 0. Counts the hidden and the shown objects that have faces (a
// face chunk of at least one line).
struct hiddensplit {
    std::string shown;
    int hiddenwithfaces = 0;
    int shownwithfaces = 0;
};
hiddensplit withouthidden(const std::string& model) {
    hiddensplit out;
    std::string object;
    bool inobject = false, hidden = false, faces = false;
    for (size_t at = 0; at < model.size();) {
        size_t end = model.find('\n', at);
        end = end == std::string::npos ? model.size() : end + 1;
        const std::string line = model.substr(at, end - at);
        at = end;
        if (line.compare(0, 7, "Object ") == 0) {
            if (inobject) out.shown += object;  // abandoned: dropped by the converter either way
            object.clear();
            inobject = true;
            hidden = faces = false;
        }
        if (!inobject) {
            out.shown += line;
            continue;
        }
        object += line;
        char word[16] = "";
        int number = 0;
        if (std::sscanf(line.c_str(), "%15s%d", word, &number) == 2) {
            if (std::string(word) == "visible") hidden = number == 0;
            if (std::string(word) == "face" && number > 0) faces = true;
        }
        if (line[0] == '}') {
            if (hidden) out.hiddenwithfaces += faces ? 1 : 0;
            else out.shown += object;
            if (!hidden) out.shownwithfaces += faces ? 1 : 0;
            object.clear();
            inobject = false;
        }
    }
    out.shown += object;
    return out;
}

// A run of the converter's command line on the model, in a folder of its own.
converted convertwith(const std::string& hint, const std::string& content, const std::string& name,
                      const std::vector<std::string>& args) {
    auto dir = std::make_shared<testutil::tempdir>(hint + "-" + name);
    converted c = convertcontent(dir->path(), content, name, args);
    c.keep = dir;
    return c;
}

class corpushidden : public ::testing::TestWithParam<std::string> {};

TEST_P(corpushidden, KeepAsBeforeSkipHoldsTheShownObjects) {
    const corpus::file file = corpus::find(GetParam());
    const std::string& name = file.name;
    const std::string model = testutil::readfile(file.model);
    ASSERT_FALSE(model.empty());

    const converted keep = convertwith("keep", model, name, {"--hidden", "keep"});
    EXPECT_EQ(keep.status, 0);
    EXPECT_EQ(keep.console, testutil::readfile(file.log));
    ASSERT_TRUE(keep.loaded) << keep.error;
    EXPECT_EQ(comparedocuments(testutil::readfile(file.tgt), keep.text), "");

    const converted skip = convertwith("skip", model, name, {"--hidden", "skip"});
    EXPECT_EQ(skip.status, 0);
    ASSERT_TRUE(skip.loaded) << skip.error;
    doctree::tool t = doctree::runinspect(skip.dir, {"--check", skip.dir + "/" + name + ".tgc"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");

    const hiddensplit split = withouthidden(model);
    std::string expected = keep.console;
    std::string expectedbytes = keep.bytes;
    if (split.hiddenwithfaces > 0) {
        const converted shown = convertwith("shown", split.shown, name, {});
        ASSERT_TRUE(shown.loaded) << shown.error;
        expected = shown.console;
        expectedbytes = shown.bytes;
        const std::string warning =
            split.shownwithfaces > 0
                ? "WARNING:  " + std::to_string(split.hiddenwithfaces) +
                      " hidden objects skipped (--hidden keep converts them)\n"
                : "WARNING:  every object is hidden: the document holds no geometry (--hidden keep converts them)\n";
        const size_t writing = expected.find("\nwriting '");
        ASSERT_NE(writing, std::string::npos);
        expected.insert(expected.rfind('\n', writing - 1) + 1, warning);
    }
    EXPECT_EQ(skip.console, expected);
    EXPECT_TRUE(skip.bytes == expectedbytes) << name << ": the document is not that of the shown objects";
    std::printf("%s: %d hidden objects with faces, %d shown\n", name.c_str(), split.hiddenwithfaces,
                split.shownwithfaces);
}

INSTANTIATE_TEST_SUITE_P(corpus, corpushidden, ::testing::ValuesIn(corpus::names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ---------------------------------------------------------------------------
// Small models of our own (tests/data/NAME.mqo) with their expected console
// text (NAME.log), document text form (NAME.text) and check summary (NAME.check).
class datadocument : public ::testing::TestWithParam<std::string> {};

TEST_P(datadocument, ConsoleDocumentAndCheckAsExpected) {
    const std::string name = GetParam();
    testutil::tempdir dir("doc-" + name);
    converted c = convert(dir, testutil::datapath(name + ".mqo"), name);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.console, testutil::readfile(testutil::datapath(name + ".log")));
    // The log file has to repeat the console text byte for byte, banner included.
    EXPECT_EQ(testutil::readfile(c.dir + "/tm.log"), c.console);
    ASSERT_TRUE(c.loaded) << c.error;
    EXPECT_EQ(comparedocuments(testutil::readfile(testutil::datapath(name + ".text")), c.text), "");

    // The tool prints the same text form as the loader gives.
    doctree::tool shown = doctree::runinspect(c.dir, {c.dir + "/" + name + ".tgc"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, c.text);
    doctree::tool checked = doctree::runinspect(c.dir, {"--check", c.dir + "/" + name + ".tgc"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, testutil::readfile(testutil::datapath(name + ".check")));
}

// No name generator is given, so these tests are numbered 0 to 2 in this order; the document's
// name shows in the temporary folder's name instead.
INSTANTIATE_TEST_SUITE_P(data, datadocument, ::testing::Values("doc_closed_box", "doc_open_roof", "smooth_lonecluster"));

// The comparison itself: edge records of closed meshes in any order, open
// ones and everything else line by line.
TEST(comparedocuments, EdgeRecordsOfClosedMeshesAsASet) {
    auto doc = [&](int isopen, const char* nb, const char* ix) {
        std::string h = "    <[string8][geometry][g]\n        <[int32][isopen][";
        h += std::to_string(isopen);
        return h + "]>\n        <[vecnuint32][edgefaceneighbors][" + nb + "]>\n        <[vecnuint32][edgeindices][" + ix +
               "]>\n    >\n";
    };
    const std::string closed = doc(0, "4 1 0 0 1", "4 5 6 6 5");
    EXPECT_EQ(comparedocuments(closed, doc(0, "4 0 1 1 0", "4 6 5 5 6")), "");
    EXPECT_NE(comparedocuments(closed, doc(0, "4 0 1 1 0", "4 5 6 6 5")), "");
    EXPECT_NE(comparedocuments(doc(1, "4 -1 0 -1 0", "4 5 6 6 7"), doc(1, "4 -1 0 -1 0", "4 6 7 5 6")), "");
    EXPECT_NE(comparedocuments(closed, closed + "extra\n"), "");
}

}  // namespace
