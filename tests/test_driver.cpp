// The driver: banner, usage, scale argument and the log file of a run.
#include <gtest/gtest.h>
#include <filesystem>

#include <iterator>
#include <string>
#include <vector>

#include "app/banner.h"
#include "tests/testutil.h"

namespace {

// The banner as the users see it, one message per line.
std::string bannertext() { return testutil::readfile(testutil::datapath("banner.txt")); }

// The text expected right after the banner when the converter is started without arguments.
const char* const kusage =
    "ERROR:  no mqo input file specified.\n"
    "  usage:\n"
    "     tr5-mqo-to-tgc modelname scale\n"
    "     modelname = name of model without .mqo extension\n"
    "     scale = a scale factor (1 metaseqoia unit is equal to 1m)\n";

TEST(driver, banneristhesharedtextasnineteenmessages) {
    // Fatal, because the checks below index the last message as kbanner[18].
    ASSERT_EQ(std::size(kbanner), 19u);
    std::string joined;
    for (const char* line : kbanner) {
        std::string s(line);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back(), '\n');
        joined += s;
    }
    EXPECT_EQ(std::string(kbanner[0]), "\n");
    // The last message consists of 79 characters and two newlines, so the banner closes with a
    // blank line.
    EXPECT_EQ(std::string(kbanner[18]).substr(79), "\n\n");
    ASSERT_FALSE(bannertext().empty());
    EXPECT_EQ(joined, bannertext());
    // The development machines' shared copy of the text, when it is there.
    const std::string shared = testutil::readfile(testutil::sharedpath("banner.txt"));
    if (!shared.empty()) {
        EXPECT_EQ(joined, shared);
    }
}

TEST(driver, noargumentprintsbannerandusage) {
    testutil::tempdir tmp("usage");
    const std::string& dir = tmp.path();
    // The run has to replace this file: the final comparison would fail if the old line were kept
    // and the new text appended.
    testutil::writefile(dir + "/tm.log", "an old log that must go\n");
    std::string console;
    int rc = testutil::runconverter(dir, {}, console);
    // Missing arguments still end with status 0, so a caller cannot tell the usage text from a
    // conversion by the status.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(console, bannertext() + kusage);
    EXPECT_EQ(testutil::readfile(dir + "/tm.log"), console);
}

TEST(driver, scaleargument) {
    struct scalecase {
        std::vector<std::string> args;
        const char* line;
    };
    // Without a second argument the scale is 1. The last value is 2^24 + 1, which a float's 24-bit
    // significand cannot hold, so it is rounded to 16777216.
    const scalecase cases[] = {
        {{"model"}, "scale = 1.000000\n"},
        {{"model", "2.5"}, "scale = 2.500000\n"},
        {{"model", "  3.25e1 "}, "scale = 32.500000\n"},  // blanks around it
        {{"model", "16777217"}, "scale = 16777216.000000\n"},  // narrowed to 32 bits
    };
    for (const scalecase& c : cases) {
        SCOPED_TRACE(c.args.back());
        testutil::tempdir tmp("scale");
        const std::string& dir = tmp.path();
        testutil::writefile(dir + "/tm.log", "an old log that must go\n");
        std::string console;
        // The folder holds no model.mqo, so the status is ignored and the console is compared just
        // up to the scale line. The log must still match the whole console text.
        testutil::runconverter(dir, c.args, console);
        const std::string start = bannertext() + c.line;
        EXPECT_EQ(console.substr(0, start.size()), start);
        EXPECT_EQ(console.find("usage"), std::string::npos);
        EXPECT_EQ(testutil::readfile(dir + "/tm.log"), console);
    }
}

TEST(driver, unwritablelogdoesnotstoptherun) {
    testutil::tempdir tmp("nolog");
    const std::string& dir = tmp.path();
    // a folder cannot be opened as the log
    ASSERT_TRUE(std::filesystem::create_directory(testutil::fspath(dir + "/tm.log")));
    std::string console;
    int rc = testutil::runconverter(dir, {}, console);
    // Status and console text are the same as in a run with a working log.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(console, bannertext() + kusage);
}

}  // namespace
