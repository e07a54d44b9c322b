// The log (in process, writing to a temporary folder) and the file functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "core/tmstring.h"
#include "tests/testutil.h"

namespace {

// Fixture for the log tests. The log is one state shared by the whole process, so it is reset
// before and after every test and pointed at a file in a temporary folder of its own. A test then
// starts the log, captures standard output around its messages, and compares both the captured
// text and the file with the expected text.
class logtest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp = std::make_unique<testutil::tempdir>("log");
        dir = tmp->path();
        ASSERT_FALSE(dir.empty());
        logpath = dir + "/tm.log";
        logreset();
        // The name is set after the reset and before loginit, which empties the file of that name.
        // The tests that start over in mid-run keep the same order.
        logsetfilename(logpath.c_str());
    }
    // Runs before the members are destroyed, so the log is reset while the temporary folder still
    // exists.
    void TearDown() override { logreset(); }

    // Starts the log as the driver does, with the prefix on or off.
    void start(bool prefix) {
        // The prefix is on after loginit and start can only switch it off. The true given to
        // logenable adds the console echo, which loginit alone leaves off.
        loginit();
        if (!prefix) lognoprefix();
        logenable(true);
    }
    // Reads the file while the log is still running, so the tests also require that a message is
    // in the file once logprint has returned.
    std::string logged() const { return testutil::readfile(logpath); }

    std::unique_ptr<testutil::tempdir> tmp;
    std::string dir;
    std::string logpath;
};

// The module column is the name, a colon and two spaces, padded or cut to 20 characters. "mod"
// gives 6 characters and 14 more spaces; a name of 20 characters or more loses its colon.
std::string prefixof(const std::string& module) {
    std::string p = module + ":  ";
    p.resize(20, ' ');
    return p;
}

// Before loginit even an error message goes nowhere and no file is created. After loginit alone,
// messages go to the file with the module column but not to the console.
TEST_F(logtest, nothingbeforeinitorenable) {
    ::testing::internal::CaptureStdout();
    logprint(false, "mod", "silent\n");
    logprint(true, "mod", "silent\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(testutil::exists(logpath));

    loginit();  // switches logging on, without console echo
    ::testing::internal::CaptureStdout();
    logprint(false, "mod", "file only\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(logged(), prefixof("mod") + "file only\n");
}

TEST_F(logtest, consoleandfileshowthesametext) {
    start(false);
    ::testing::internal::CaptureStdout();
    logprint(true, "mod", "file %d\n", 3);
    // The outside text is an argument, not the format, so its %s, %n and %d must come out
    // unchanged instead of being expanded.
    logprint(false, "mod", "%s", "100% sure: %s%n%d\n");  // outside text with percent signs
    // Two messages without a line feed between them share one line: the expected text has
    // "abcdef".
    logprint(false, "mod", "abc");
    logprint(false, "mod", "def\n");
    logprint(false, "mod", "%s|%5.2f|%c\n", "x", 2.5, 'y');
    const std::string expected = "ERROR:  file 3\n100% sure: %s%n%d\nabcdef\nx| 2.50|y\n";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(logged(), expected);
}

TEST_F(logtest, lineprefix) {
    struct prefixcase {
        bool prefix;
        const char* module;
        std::vector<const char*> messages;
        std::string expected;
    };
    const std::string mod = prefixof("mod");
    const std::string longname = "averyverylongmodulename";
    // The prefix belongs to lines, not to messages: "a\n\nb" needs three, one of them on the empty
    // line, while "abc" and "def\n" share one. The 23-character module name is cut to 20, which
    // leaves no room for the colon.
    const prefixcase cases[] = {
        {true, "mod", {"a\nb\n"}, mod + "a\n" + mod + "b\n"},
        {false, "mod", {"a\nb\n"}, "a\nb\n"},
        {true, "mod", {"abc", "def\n", "g\n"}, mod + "abcdef\n" + mod + "g\n"},
        {true, "mod", {"a\n\nb"}, mod + "a\n" + mod + "\n" + mod + "b"},
        {true, longname.c_str(), {"x\n"}, longname.substr(0, 20) + "x\n"},
        {true, "", {"x\n"}, ":                   x\n"},
    };
    for (const prefixcase& c : cases) {
        SCOPED_TRACE(c.expected);
        // Every case needs a log at its defaults. One case switches the prefix off and the next
        // wants it on, and "a\n\nb" ends on an open line that the following case would otherwise
        // continue without a prefix.
        logreset();
        logsetfilename(logpath.c_str());
        start(c.prefix);
        ::testing::internal::CaptureStdout();
        for (const char* m : c.messages) logprint(false, c.module, "%s", m);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
        EXPECT_EQ(logged(), c.expected);
    }
}

// The old text must be gone as soon as the log is started, before any message is written.
TEST_F(logtest, loginitemptiesanoldlog) {
    testutil::writefile(logpath, "left from an earlier run\n");
    start(false);
    EXPECT_EQ(logged(), "");
    ::testing::internal::CaptureStdout();
    logprint(false, "mod", "new\n");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(logged(), "new\n");
}

TEST_F(logtest, longmessagesarecut) {
    start(false);
    const std::string big(10000, 'x');
    ::testing::internal::CaptureStdout();
    logprint(false, "mod", "%s", big.c_str());
    logprint(true, "mod", "%s", big.c_str());
    std::string console = ::testing::internal::GetCapturedStdout();
    // A message is cut to 8191 characters, and the 8 of "ERROR:  " count towards that: the second
    // one keeps 8183 of its 10000. Neither keeps a line feed, so the two stand on one line.
    const std::string expected = std::string(8191, 'x') + "ERROR:  " + std::string(8191 - 8, 'x');
    EXPECT_EQ(console, expected);
    EXPECT_EQ(logged(), expected);
}

TEST_F(logtest, prefixstartseverylineandonlylines) {
    // Without the prefix the file gets every piece as it is.
    start(false);
    std::string expected;
    const std::string line = std::string(999, 'r') + "\n";
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 200; ++i) {
        logprint(false, "mod", "%s", line.c_str());
        expected += line;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(logged(), expected);

    // With the prefix, messages that continue an open line add none, however
    // long the line has grown; the message after its line feed starts with one.
    logreset();
    // Starting again also empties the file, so the last comparison covers only the text logged
    // with the prefix.
    logsetfilename(logpath.c_str());
    start(true);
    // At 8000 characters a message stays below the cut at 8191, so the ten of them make one open
    // line of 80000 characters after a single prefix.
    const std::string open(8000, 'o');  // no line feed
    const std::string mod = prefixof("mod");
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 10; ++i) logprint(false, "mod", "%s", open.c_str());
    logprint(false, "mod", "%s", "");  // nothing logged: still on the open line
    logprint(false, "mod", "end\n");
    logprint(false, "other", "next\n");
    std::string withprefix = mod;
    for (int i = 0; i < 10; ++i) withprefix += open;
    withprefix += "end\n" + prefixof("other") + "next\n";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), withprefix);
    EXPECT_EQ(logged(), withprefix);
}

// The prefixes make the output far longer than the message: 8191 line feeds with 20 characters
// before each come to 172011 bytes. The message that follows must still start a line with its own
// prefix.
TEST_F(logtest, manylinesinonemessageneveroverrun) {
    start(true);
    const std::string lines(10000, '\n');  // cut to 8191 line feeds
    ::testing::internal::CaptureStdout();
    logprint(false, "mod", "%s", lines.c_str());
    logprint(false, "mod", "after\n");
    std::string console = ::testing::internal::GetCapturedStdout();
    std::string expected;
    for (int i = 0; i < 8191; ++i) expected += prefixof("mod") + "\n";
    expected += prefixof("mod") + "after\n";
    EXPECT_EQ(console.size(), expected.size());
    EXPECT_EQ(console, expected);
    EXPECT_EQ(logged(), expected);
}

TEST_F(logtest, unwritablelogstillreachestheconsole) {
    // A folder in the log's place cannot be opened as a file, not even by root.
    ASSERT_TRUE(std::filesystem::create_directory(testutil::fspath(logpath)));
    // The log file cannot be opened here, and that must not switch off the console echo.
    start(false);
    ::testing::internal::CaptureStdout();
    logprint(false, "mod", "still %s\n", "shown");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "still shown\n");
}

// ---- file functions ----------------------------------------------------------

std::vector<std::string> readlines(const std::string& path) {
    std::vector<std::string> lines;
    // Mode 0 opens for reading.
    std::FILE* f = fileopen(tmstring(path.c_str()), 0);
    EXPECT_NE(f, nullptr);
    if (!f) return lines;
    // Stops after 100 lines, so a reader that never reports the end fails the comparison instead
    // of hanging the test.
    int guard = 0;
    filelines reader(f);
    while (!reader.ateof() && guard++ < 100) lines.push_back(reader.next());
    fileclose(f);
    return lines;
}

TEST(files, readlinestripscrandlf) {
    struct linecase {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    };
    // A final line feed leaves one more, empty line, and an empty file still gives one, because
    // the end is only reported after a read. A line stops at its first carriage return: "one\r\rx"
    // comes back as "one" and the rest up to the line feed is dropped.
    const linecase cases[] = {
        {"lf", "a\nb\n", {"a", "b", ""}},
        {"crlf", "a\r\nb\r\n", {"a", "b", ""}},
        {"cr before lf", "one\r\rx\ntwo", {"one", "two"}},
        {"empty lines", "\n\r\n\nz", {"", "", "", "z"}},
        {"no final lf", "last", {"last"}},
        {"empty file", "", {""}},
    };
    const testutil::tempdir tmp("lines");
    const std::string dir = tmp.path();
    for (const linecase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/in.txt";
        testutil::writefile(path, c.content);
        EXPECT_EQ(readlines(path), c.lines);
    }
}

// A piece holds at most 63998 characters. The first line is 3 longer, so "bcd" comes as a piece of
// its own. The second fills a piece exactly, and its line feed, still unread, then gives an empty
// piece.
TEST(files, longlinescomeinpieces) {
    const testutil::tempdir tmp("long");
    const std::string dir = tmp.path();
    std::string path = dir + "/long.txt";
    const std::string first(63998, 'a');
    testutil::writefile(path, first + "bcd\r\n" + first + "\nnext\n");
    std::vector<std::string> lines = readlines(path);
    const std::vector<std::string> expected = {first, "bcd", first, "", "next", ""};
    // The loop below indexes expected by the size of lines, so the sizes must agree before it
    // runs.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

TEST(files, openwriteandnullhandles) {
    EXPECT_EQ(fileopen(tmstring(), 0), nullptr);
    EXPECT_EQ(fileopen(tmstring(), 1), nullptr);
    EXPECT_EQ(filewrite(tmstring(), "x", 1), -1);
    EXPECT_EQ(filelines(nullptr).next(), nullptr);
    // A null handle is not reported as being at the end, so a loop that tests only fileateof would
    // not stop on one. Check the handle first, as readlines does.
    EXPECT_FALSE(fileateof(nullptr));
    fileclose(nullptr);

    const testutil::tempdir tmp("write");

    const std::string dir = tmp.path();
    // Missing folders are not created; the write fails with -1.
    EXPECT_EQ(filewrite(tmstring((dir + "/missing/folder/x.bin").c_str()), "x", 1), -1);

    // A name with a byte above 127 reaches the file system as that byte.
    std::string name = dir + "/caf\xE9.bin";
    // Seven bytes with the inner and the closing null. They must all arrive, so the length decides
    // and not the first null, and the line ending is kept as it is.
    const char data[] = "a\r\nb\0c";
    EXPECT_EQ(filewrite(tmstring(name.c_str()), data, sizeof data), static_cast<int>(sizeof data));
    EXPECT_EQ(testutil::readfile(name), std::string(data, sizeof data));
    EXPECT_EQ(filewrite(tmstring(name.c_str()), "z", 1), 1);  // truncates
    EXPECT_EQ(testutil::readfile(name), "z");
    // Null data with length 0 is a valid write: it returns 0 and leaves the file empty.
    EXPECT_EQ(filewrite(tmstring(name.c_str()), nullptr, 0), 0);
    EXPECT_EQ(testutil::readfile(name), "");

    std::FILE* w = fileopen(tmstring(name.c_str()), 1);
    ASSERT_NE(w, nullptr);
    std::fputs("line\r\n", w);
    fileclose(w);
    std::FILE* t = fileopen(tmstring(name.c_str()), 2);  // text write also truncates
    ASSERT_NE(t, nullptr);
    std::fputs("t\n", t);
    fileclose(t);
    EXPECT_EQ(testutil::readfile(name), "t\n");
    EXPECT_EQ(fileopen(tmstring((dir + "/absent").c_str()), 0), nullptr);

    // A folder is not a file, even where the system would open it.
    EXPECT_EQ(fileopen(tmstring(dir.c_str()), 0), nullptr);

    // A read that fails (here: from a handle open for writing only) ends a
    // read loop instead of leaving it spinning on empty lines.
    std::FILE* writeonly = fileopen(tmstring(name.c_str()), 1);
    ASSERT_NE(writeonly, nullptr);
    EXPECT_FALSE(fileateof(writeonly));
    // A failed read gives an empty line, unlike a null handle, which gives a null pointer. The end
    // shows only after that read, so a loop takes one empty line and stops.
    filelines lines(writeonly);
    EXPECT_FALSE(lines.ateof());
    EXPECT_STREQ(lines.next(), "");
    EXPECT_TRUE(lines.ateof());  // also where the runtime marks neither end nor error
    fileclose(writeonly);
}

}  // namespace

// Text logged on another thread under a deferral and replayed later is
// the text logged directly at that point: module column, open lines, errors.
namespace {

// The same messages, among them open lines and errors, with and without
// the module column.
void logsequence(int from, int to) {
    // The text depends only on the index, so consecutive ranges add up to the same messages as one
    // call over the whole range. The number logged after each piece has no line feed, so every
    // range ends on an open line that the next must continue.
    static const char* const pieces[] = {"one\n", "open ", "continued\n", "two\nlines\n", "", "three", "\n",
                                         "no end"};
    for (int i = from; i < to; ++i) {
        const char* module = i % 2 ? "processmesh" : "tr5-mqo-to-tgc";
        // Only index 3 is an error. It is the first message of the middle part, so in a deferred
        // run it is logged on the worker thread while the line before it is still open.
        logprint(i == 3, module, "%s", pieces[i % 8]);
        logprint(false, module, "%d:", i);
    }
}

// Logs messages 0 to 16 in a fresh log and returns the file's text. With defer, 3 to 10 go through
// the worker's buffer and 11 to 13 through this thread's own, and the result must be the same as
// without.
std::string logwith(const std::string& path, bool prefix, bool defer) {
    logreset();
    logsetfilename(path.c_str());
    loginit();
    if (!prefix) lognoprefix();
    logenable(false);
    logsequence(0, 3);
    if (defer) {
        // The middle part is logged on another thread while this one defers
        // its own text, then both are replayed in order.
        logbuffer worker, mine;
        {
            logdeferral own(mine);
            std::thread t([&worker] {
                logdeferral d(worker);
                logsequence(3, 11);
            });
            // The worker must be finished before its buffer is replayed, so that the buffer is
            // complete and no longer in use by the other thread.
            t.join();
            logsequence(11, 14);
            // Replayed while this thread still defers, and after 11 to 13 were put into mine. The
            // text must go straight to the log and not into mine, or 3 to 10 would come out after
            // 11 to 13. The replay also empties the buffer.
            logreplay(worker);
            EXPECT_TRUE(worker.empty());
        }
        logreplay(mine);
    } else {
        logsequence(3, 14);
    }
    logsequence(14, 17);
    logreset();
    return testutil::readfile(path);
}

}  // namespace

TEST(logdeferral, replayedtextisthetextloggeddirectly) {
    testutil::tempdir s("logdefer");
    for (bool prefix : {true, false}) {
        const std::string direct = logwith(s.path() + "/direct.log", prefix, false);
        const std::string replayed = logwith(s.path() + "/replayed.log", prefix, true);
        EXPECT_FALSE(direct.empty());
        // Makes sure that the compared text really contains the error message.
        EXPECT_NE(direct.find("ERROR:  two\n"), std::string::npos);
        EXPECT_EQ(replayed, direct) << "prefix " << prefix;
    }
}

TEST(logobserver, seeseverymessageinthelogsorder) {
    // Without the module column the log is the observed messages joined,
    // deferred ones included, at their replay; with it, the same messages.
    testutil::tempdir s("logobserve");
    for (bool defer : {false, true}) {
        for (bool prefix : {false, true}) {
            SCOPED_TRACE(std::string(defer ? "deferred" : "direct") + (prefix ? ", module column" : ""));
            std::string seen;
            int64_t errors = 0;
            {
                // Installed before logwith resets and starts the log, so an observer has to
                // outlive both.
                logobserver observer([&](std::string_view message) {
                    seen += message;
                    if (message.substr(0, 8) == "ERROR:  ") ++errors;
                });
                // The count is compared as a difference because it may not start at zero. logwith
                // ends with a reset, so the count must also survive that.
                const int64_t before = logerrorcount();
                const std::string logged = logwith(s.path() + "/observed.log", prefix, defer);
                EXPECT_EQ(errors, logerrorcount() - before);
                if (!prefix) {
                    EXPECT_EQ(seen, logged);
                }
            }
            // The observer is gone by now, so this second run adds nothing to seen. Observed
            // messages carry no module column, which is why they match the plain log even when the
            // observed run had the prefix on.
            EXPECT_EQ(seen, logwith(s.path() + "/plain.log", false, false));
            EXPECT_GT(errors, 0);
        }
    }
}

TEST(logobserver, adeferredmessageisseenwhenitiswritten) {
    testutil::tempdir s("logobserve");
    const std::string path = s.path() + "/tm.log";
    logreset();
    logsetfilename(path.c_str());
    loginit();
    lognoprefix();
    logenable(false);
    std::string seen;
    {
        logobserver o([&](std::string_view m) { seen += m; });
        logbuffer later;
        {
            logdeferral d(later);
            logprint(true, "m", "kept back\n");
        }
        // The deferral has ended but its buffer has not been replayed, so the observer has seen
        // nothing yet. The next message therefore comes first, in seen as in the file.
        EXPECT_EQ(seen, "");
        logprint(false, "m", "written first\n");
        logreplay(later);
    }
    logreset();
    EXPECT_EQ(seen, "written first\nERROR:  kept back\n");
    EXPECT_EQ(testutil::readfile(path), seen);
}

// Observers nest: "two" goes to the inner one alone, and once that is destroyed the outer one
// receives messages again. With both gone, logging goes on unobserved. There is no loginit here;
// logenable is enough for messages to reach an observer.
TEST(logobserver, theinnermostoneseesthemessagesuntilitgoes) {
    logreset();
    logsetfilename("");
    logenable(false);
    std::string outer, inner;
    {
        logobserver o([&](std::string_view m) { outer += m; });
        logprint(false, "m", "one\n");
        {
            logobserver i([&](std::string_view m) { inner += m; });
            logprint(true, "m", "two\n");
        }
        logprint(false, "m", "three");
    }
    logprint(false, "m", "unseen\n");
    logreset();
    EXPECT_EQ(outer, "one\nthree");
    EXPECT_EQ(inner, "ERROR:  two\n");
}
