// A path looked up as a Windows-made model names it: exactly, else the one
// name of its folder that is equal without ASCII letter case; the same
// files on every system.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/findfile.h"
#include "tests/testutil.h"

namespace {

const std::string kcar = "\xe8\xbb\x8a\xe4\xbd\x93";  // 車体

// dir/relative, its folders made first.
void make(const std::string& dir, const std::string& relative, const std::string& content = "x") {
    std::filesystem::create_directories(testutil::fspath(dir + "/" + relative).parent_path());
    testutil::writefile(dir + "/" + relative, content);
}

// The folder as the system names it, with '/' separators.
std::string forward(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

}  // namespace

TEST(findfile, componentsexactlyelsetheonenameequalwithoutasciiletter) {
    testutil::tempdir dir("findfile");
    make(dir.path(), "Tex/" + kcar + ".PNG");
    make(dir.path(), "tex2/a.png");
    make(dir.path(), "tex2/sub/b.png");
    make(dir.path(), "Folder.png/c.png");
    make(dir.path(), "\xc3\x84.png");  // Ä.png
    const tmstring folder(dir.path().c_str());
    struct lookup {
        const char* name;
        std::string path;
        std::string found;  // below dir; empty: not found
        bool casefolded;
    };
    const lookup cases[] = {
        {"exact", "Tex/" + kcar + ".PNG", "Tex/" + kcar + ".PNG", false},
        {"folder and file in other letter case", "tex/" + kcar + ".png", "Tex/" + kcar + ".PNG", true},
        {"the file's letter case only", "Tex/" + kcar + ".png", "Tex/" + kcar + ".PNG", true},
        {"empty components and dots", "tex2//./a.png", "tex2/a.png", false},
        {"dot dot goes up", "tex2/sub/../a.png", "tex2/sub/../a.png", false},
        {"a folder is no file", "tex2/sub", "", false},
        {"a file is no folder", "tex2/a.png/b.png", "", false},
        {"a folder named like a file", "folder.png", "", false},
        {"missing", "tex2/b.png", "", false},
        {"missing folder", "tex3/a.png", "", false},
        // Letters beyond ASCII match exactly only, on Windows too.
        {"not ascii: no letter case", "\xc3\xa4.png", "", false},
        {"not ascii, exact", "\xc3\x84.png", "\xc3\x84.png", false},
        {"empty", "", "", false},
    };
    for (const lookup& c : cases) {
        SCOPED_TRACE(c.name);
        tmstring found("unchanged");
        bool folded = !c.casefolded;
        const bool ok = findfile(folder, c.path, found, &folded);
        EXPECT_EQ(ok, !c.found.empty());
        if (c.found.empty()) {
            EXPECT_EQ(found.narrow(), "unchanged");
            continue;
        }
        EXPECT_EQ(found.narrow(), dir.path() + "/" + c.found);
        EXPECT_EQ(folded, c.casefolded);
    }
}

// Two names of one folder equal without letter case: neither is taken for
// a third spelling, and each is found as it is. (Windows folders cannot
// hold both.)
TEST(findfile, twonamesequalwithoutlettercasearenotguessed) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows folder holds one of the two names";
#else
    testutil::tempdir dir("findfile");
    make(dir.path(), "a.png", "lower");
    make(dir.path(), "A.png", "upper");
    const tmstring folder(dir.path().c_str());
    tmstring found;
    EXPECT_FALSE(findfile(folder, "a.PNG", found));
    ASSERT_TRUE(findfile(folder, "A.png", found));
    EXPECT_EQ(testutil::readfile(found.narrow()), "upper");
    ASSERT_TRUE(findfile(folder, "a.png", found));
    EXPECT_EQ(testutil::readfile(found.narrow()), "lower");
#endif
}

TEST(findfile, absolutepathsfromtheirroot) {
    testutil::tempdir dir("findfile");
    make(dir.path(), "TEX/" + kcar + ".png");
    const std::string root = forward(dir.path());
    ASSERT_TRUE(findfileisabsolute(root));
    EXPECT_TRUE(findfileisabsolute("C:/tex/a.png"));
    EXPECT_TRUE(findfileisabsolute("c:a.png"));
    EXPECT_TRUE(findfileisabsolute("//server/share/a.png"));
    EXPECT_FALSE(findfileisabsolute("tex/a.png"));
    EXPECT_FALSE(findfileisabsolute("1:/a.png"));

    // The folder is not used for an absolute path.
    tmstring found;
    bool folded = false;
    ASSERT_TRUE(findfile(tmstring("no such folder"), root + "/tex/" + kcar + ".png", found, &folded));
    EXPECT_EQ(found.narrow(), root + "/TEX/" + kcar + ".png");
    EXPECT_TRUE(folded);
    EXPECT_FALSE(findfile(tmstring(), root + "/tex/missing.png", found));
#ifndef _WIN32
    // A drive letter or a network share names nothing here.
    make(dir.path(), "C:/tex/a.png");
    EXPECT_FALSE(findfile(tmstring(dir.path().c_str()), "C:/tex/a.png", found));
    EXPECT_FALSE(findfile(tmstring(), "//server/share/a.png", found));
#endif
}
