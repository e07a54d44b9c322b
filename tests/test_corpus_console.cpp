// Every model of the corpus converts with exactly the expected console
// text, and tm.log holds the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/corpus.h"
#include "tests/testutil.h"

namespace {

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
    for (size_t i = 0; i < std::max(e.size(), a.size()); ++i) {
        const std::string none = "<no line>";
        const std::string& el = i < e.size() ? e[i] : none;
        const std::string& al = i < a.size() ? a[i] : none;
        if (el != al)
            return "line " + std::to_string(i + 1) + "\n  expected: " + el + "\n  actual:   " + al;
    }
    return "the texts differ in their final line feed";
}

class corpusconsole : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(corpusconsole, matchesexpectedlog) {
    const corpus::file file = corpus::find(GetParam());
    const std::string model = testutil::readfile(file.model);
    const std::string expected = testutil::readfile(file.log);
    ASSERT_FALSE(model.empty()) << file.model;
    ASSERT_FALSE(expected.empty()) << "no expected log for " << file.name;

    testutil::tempdir dir("corpus");
    testutil::writefile(dir.file(file.name + ".mqo"), model);
    std::string console;
    int status = testutil::runconverter(dir.path(), {file.name}, console);
    EXPECT_EQ(status, 0);
    std::string difference = firstdifference(expected, console);
    EXPECT_TRUE(difference.empty()) << file.name << ": " << difference;
    EXPECT_EQ(testutil::readfile(dir.file("tm.log")), console) << file.name << ": tm.log differs from the console";
    EXPECT_TRUE(testutil::exists(dir.file(file.name + ".tgc")));
}

INSTANTIATE_TEST_SUITE_P(corpus, corpusconsole, testing::ValuesIn(corpus::names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
