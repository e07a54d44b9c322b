// Every model of the shared corpus converts with exactly the expected
// console text, and tm.log holds the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace {

// Googletest calls this while it registers the tests, before any test body runs. The names come
// back without ".mqo", as the test adds the extension itself.
std::vector<std::string> corpusnames() {
    std::vector<std::string> names = testutil::folderentries(testutil::sharedpath("corpus"), ".mqo");
    if (names.empty()) names.push_back("");  // no corpus here: one skipped case
    return names;
}

// A final line feed adds no empty line: "a\n\nb\n" gives "a", "", "b", and both "a" and "a\n" give
// just "a". Empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// "" when equal; otherwise where the two texts first part.
std::string firstdifference(const std::string& expected, const std::string& actual) {
    if (expected == actual) return "";
    std::vector<std::string> e = lines(expected), a = lines(actual);
    // Runs to the longer count, so a text that merely stops early is reported at its first missing
    // line, shown as "<no line>".
    for (size_t i = 0; i < std::max(e.size(), a.size()); ++i) {
        const std::string none = "<no line>";
        const std::string& el = i < e.size() ? e[i] : none;
        const std::string& al = i < a.size() ? a[i] : none;
        if (el != al)
            return "line " + std::to_string(i + 1) + "\n  expected: " + el + "\n  actual:   " + al;
    }
    // Reached when the texts differ but their lines do not, as with "a" and "a\n".
    return "the texts differ in their final line feed";
}

class corpusconsole : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(corpusconsole, matchesexpectedlog) {
    const std::string name = GetParam();
    if (name.empty()) GTEST_SKIP() << "no corpus folder";
    const std::string model = testutil::readfile(testutil::sharedpath("corpus/" + name + ".mqo"));
    const std::string expected = testutil::readfile(testutil::sharedpath("expected/" + name + ".log"));
    // Stops before the conversion, so empty output can never match an empty expected text.
    ASSERT_FALSE(expected.empty()) << "no expected log for " << name;

    std::string dir = testutil::makedir("corpus");
    testutil::writefile(dir + "/" + name + ".mqo", model);
    std::string console;
    // The model is named without its folder, which keeps the folder's path out of the compared
    // text.
    int status = testutil::runconverter(dir, {name}, console);
    EXPECT_EQ(status, 0);
    std::string difference = firstdifference(expected, console);
    EXPECT_TRUE(difference.empty()) << name << ": " << difference;
    EXPECT_EQ(testutil::readfile(dir + "/tm.log"), console) << name << ": tm.log differs from the console";
    EXPECT_TRUE(testutil::exists(dir + "/" + name + ".tgc"));
}

INSTANTIATE_TEST_SUITE_P(corpus, corpusconsole, testing::ValuesIn(corpusnames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // Googletest accepts only unique, non-empty names of letters, digits
                             // and underscores, so corpus file names must keep to these.
                             return info.param.empty() ? std::string("none") : info.param;
                         });
