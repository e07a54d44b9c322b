// The platform layer where systems differ: saving over an existing
// document, names outside ASCII (folders, models, arguments), and the bytes
// of the console and of tm.log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/testutil.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const char* const kmodel =
    "Metasequoia Document\n"
    "Format Text Ver 1.0\n"
    "\n"
    "Material 1 {\n"
    "\t\"m\" col(1.000 1.000 1.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00)\n"
    "}\n"
    "Object \"box\" {\n"
    "\tfacet 59.5\n"
    "\tvertex 8 {\n"
    "\t\t-1 -1 -1\n\t\t1 -1 -1\n\t\t1 1 -1\n\t\t-1 1 -1\n"
    "\t\t-1 -1 1\n\t\t1 -1 1\n\t\t1 1 1\n\t\t-1 1 1\n"
    "\t}\n"
    "\tface 6 {\n"
    "\t\t4 V(0 3 2 1) M(0)\n\t\t4 V(4 5 6 7) M(0)\n\t\t4 V(0 1 5 4) M(0)\n"
    "\t\t4 V(2 3 7 6) M(0)\n\t\t4 V(1 2 6 5) M(0)\n\t\t4 V(3 0 4 7) M(0)\n"
    "\t}\n"
    "}\n"
    "Eof\n";

// The box written to dir/box.mqo and converted there by "box": the
// document's bytes (empty when the run fails), the console in console.
std::string convertbox(const std::string& dir, std::string& console) {
    testutil::writefile(dir + "/box.mqo", kmodel);
    EXPECT_EQ(testutil::runconverter(dir, {"box"}, console), 0) << console;
    return testutil::readfile(dir + "/box.tgc");
}

// The names in dir other than those the converter always leaves.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> rest;
    for (const std::string& n : testutil::folderentries(dir))
        if (n != "console.txt" && n != "tm.log" && n.find(".mqo") == std::string::npos &&
            n.find(".tgc") == std::string::npos)
            rest.push_back(n);
    return rest;
}

// A name as the console shows it: its bytes; on Windows what the name means
// there (bytes that are not UTF-8 are read in the ANSI code page when the
// arguments are made) in the ANSI code page, '?' for a character it lacks.
std::string shown(const std::string& name) {
#ifdef _WIN32
    const std::wstring w = testutil::fspath(name).wstring();
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* replacement = utf8 ? nullptr : "?";
    const int n = WideCharToMultiByte(CP_ACP, flags, w.data(), static_cast<int>(w.size()), nullptr, 0, replacement,
                                      nullptr);
    std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_ACP, flags, w.data(), static_cast<int>(w.size()), bytes.data(), n, replacement, nullptr);
    return bytes;
#else
    return name;
#endif
}

// The safe writer replaces an existing file, every time, and leaves no
// temporary file (a rename that refuses to replace made every second save of
// a model fail).
TEST(platform, safewritereplacesanexistingfile) {
    const testutil::tempdir tmp("replace");
    const std::string& dir = tmp.path();
    const tmstring path((dir + "/doc.tgc").c_str());
    testutil::writefile(dir + "/doc.tgc", "an older document");
    for (const std::string content : {"first", "second, longer", ""}) {
        ASSERT_TRUE(filewritesafe(path, content.data(), content.size())) << content;
        EXPECT_EQ(testutil::readfile(dir + "/doc.tgc"), content);
    }
    filesafestream stream;
    ASSERT_TRUE(filesafeopen(path, stream));
    std::fputs("streamed", stream.file);
    ASSERT_TRUE(filesafecommit(stream));
    EXPECT_EQ(testutil::readfile(dir + "/doc.tgc"), "streamed");
    EXPECT_EQ(testutil::folderentries(dir), std::vector<std::string>{"doc.tgc"});
}

// Converting the same model twice in a row: the second run replaces the
// first document (another scale gives other bytes) and exits 0.
TEST(platform, convertingtwicereplacesthedocument) {
    const testutil::tempdir tmp("twice");
    const std::string& dir = tmp.path();
    testutil::writefile(dir + "/box.mqo", kmodel);
    std::string console;
    ASSERT_EQ(testutil::runconverter(dir, {"box", "1"}, console), 0) << console;
    const std::string first = testutil::readfile(dir + "/box.tgc");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(testutil::runconverter(dir, {"box", "2"}, console), 0) << console;
    const std::string second = testutil::readfile(dir + "/box.tgc");
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
    ASSERT_EQ(testutil::runconverter(dir, {"box", "1"}, console), 0) << console;
    EXPECT_EQ(testutil::readfile(dir + "/box.tgc"), first);
    EXPECT_TRUE(leftovers(dir).empty());
}

// A model in a folder and under a name outside ASCII converts, called with
// a relative name and with its full path, into the same document as the
// same model in an ASCII folder; the console shows the path's bytes.
TEST(platform, namesoutsideascii) {
    const testutil::tempdir plaintmp("ascii"), namestmp("names");
    const std::string& plain = plaintmp.path();
    std::string console;
    const std::string expected = convertbox(plain, console);
    ASSERT_FALSE(expected.empty());

    struct namecase {
        const char* what;
        std::string folder, model;
    };
    const namecase cases[] = {
        {"Unicode (UTF-8)", "\xE3\x83\xA2\xE3\x83\x87\xE3\x83\xAB \xC3\xBC\xE2\x82\xAC",  // モデル ü€
         "\xE8\xBB\x8A"},                                                                   // 車
        {"Shift-JIS bytes", "\x83\x82\x83\x66\x83\x8B", "\x8E\xD4"},  // モデル, 車 in Shift-JIS
    };
    for (const namecase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = namestmp.file(c.folder);
        ASSERT_TRUE(std::filesystem::create_directory(testutil::fspath(dir)));
        testutil::writefile(dir + "/" + c.model + ".mqo", kmodel);

        ASSERT_EQ(testutil::runconverter(dir, {c.model}, console), 0) << console;
        EXPECT_NE(console.find("writing '" + shown(c.model) + ".tgc'"), std::string::npos) << console;
        EXPECT_EQ(testutil::readfile(dir + "/" + c.model + ".tgc"), expected);
        std::filesystem::remove(testutil::fspath(dir + "/" + c.model + ".tgc"));

        // As a file dropped on the program: the full path, from elsewhere.
        const std::string full = dir + "/" + c.model;
        ASSERT_EQ(testutil::runconverter(plain, {full}, console), 0) << console;
        EXPECT_NE(console.find("writing '" + shown(full) + ".tgc'"), std::string::npos) << console;
        EXPECT_EQ(testutil::readfile(full + ".tgc"), expected);
        std::filesystem::remove(testutil::fspath(full + ".tgc"));

        // What Explorer passes for a file dropped on the program: the full
        // path with the extension.
        ASSERT_EQ(testutil::runconverter(plain, {full + ".mqo"}, console), 0) << console;
        EXPECT_NE(console.find("writing '" + shown(full) + ".tgc'"), std::string::npos) << console;
        EXPECT_EQ(testutil::readfile(full + ".tgc"), expected);
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

// A model in Japanese folders, called as a Japanese Windows user calls it:
// the console and tm.log show its paths as that system's narrow programs
// do, in the ANSI code page. The folder ソフト ends in the byte 0x5C of its
// first character in CP932, which must not be taken for a separator. Under
// a Japanese locale (code page 932) the bytes are CP932, under a Western
// one (1252) each character it lacks is '?'; Linux shows the bytes given.
TEST(platform, consoleshowspathsintheansicodepage) {
    const testutil::tempdir tmp("ansi");
    const std::string& root = tmp.path();
    const std::string soft = "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88";  // ソフト
    const std::string cars = "\xE8\xBB\x8A\xE4\xB8\xA1";              // 車両
    const std::string sword = "\xE5\x89\xA3";                          // 剣
    const std::string nothing = "\xE7\x84\xA1";                        // 無
    ASSERT_TRUE(std::filesystem::create_directories(testutil::fspath(root + "/" + soft + "/" + cars)));
    testutil::writefile(root + "/" + soft + "/" + cars + "/" + sword + ".mqo", kmodel);
    std::string console;
    const std::string expected = convertbox(root, console);
    ASSERT_FALSE(expected.empty());

#ifdef _WIN32
    const std::string sep = "\\";
    std::string folder, model, missing;
    if (GetACP() == 932) {
        folder = "\x83\x5C\x83\x74\x83\x67\\\x8E\xD4\x97\xBC\\";
        model = folder + "\x8C\x95";
        missing = folder + "\x96\xB3";
    } else if (GetACP() == 1252) {
        folder = "???\\??\\";
        model = folder + "?";
        missing = folder + "?";
    } else {
        folder = shown(soft + sep + cars + sep);
        model = shown(soft + sep + cars + sep + sword);
        missing = shown(soft + sep + cars + sep + nothing);
    }
#else
    const std::string sep = "/";
    const std::string folder = soft + sep + cars + sep;
    const std::string model = folder + sword, missing = folder + nothing;
#endif
    ASSERT_EQ(testutil::runconverter(root, {soft + sep + cars + sep + sword}, console), 0) << console;
    EXPECT_NE(console.find("\nwriting '" + model + ".tgc' -> "), std::string::npos) << console;
    EXPECT_EQ(testutil::readfile(root + "/tm.log"), console);
    EXPECT_EQ(testutil::readfile(root + "/" + soft + "/" + cars + "/" + sword + ".tgc"), expected);

    ASSERT_EQ(testutil::runconverter(root, {soft + sep + cars + sep + nothing}, console), -1) << console;
    EXPECT_NE(console.find("\nERROR:  file >" + missing + ".mqo< not found.\n"), std::string::npos) << console;
    EXPECT_EQ(testutil::readfile(root + "/tm.log"), console);

    // The inspector names the file the same way.
    const std::string inspector = testutil::binarypath("tgc-inspect"), errors = root + "/errors.txt";
    EXPECT_EQ(testutil::runprogram(root, inspector, {soft + sep + cars + sep + sword + ".tgc"}, root + "/out.txt", errors),
              0);
    EXPECT_EQ(testutil::runprogram(root, inspector, {soft + sep + cars + sep + nothing + ".tgc"}, root + "/out.txt",
                                   errors),
              1);
    EXPECT_EQ(testutil::consoletext(errors).rfind("tgc-inspect: " + missing + ".tgc: ", 0), 0u)
        << testutil::consoletext(errors);
}

// tm.log holds the console's bytes with LF line ends on every system (only
// the console of Windows may show them as CR LF).
TEST(platform, logkeepslinefeeds) {
    const testutil::tempdir tmp("lf");
    std::string console;
    ASSERT_FALSE(convertbox(tmp.path(), console).empty());
    const std::string log = testutil::readfile(tmp.file("tm.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log, console);
}

}  // namespace

// A folder whose full path is longer than 260 characters: the model is read,
// the document written beside it and renamed into place, the log written
// there, a second run replaces the document, and nothing is left behind.
// (wine has no such limit, so under wine this shows that the long forms the
// Windows build makes work; the forms themselves are checked below.)
TEST(platform, folderslongerthanthepathlimit) {
    const testutil::tempdir tmp("long");
    std::string dir = tmp.path();
    for (char c : {'a', 'b', 'c'}) dir += "/" + std::string(100, c);
    ASSERT_TRUE(std::filesystem::create_directories(testutil::fspath(dir)));
    ASSERT_GT(dir.size(), 300u);
    testutil::writefile(dir + "/box.mqo", kmodel);
    std::string console;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(testutil::runconverter(tmp.path(), {dir + "/box", "--log", dir + "/run.log"}, console), 0)
            << console;
        EXPECT_NE(console.find("no errors found. good job.\n"), std::string::npos) << console;
        EXPECT_FALSE(testutil::readfile(dir + "/box.tgc").empty());
        EXPECT_EQ(testutil::readfile(dir + "/run.log"), console);
        EXPECT_EQ(testutil::folderentries(dir), (std::vector<std::string>{"box.mqo", "box.tgc", "run.log"}));
    }
    // The document would replace the model, however long the path.
    EXPECT_EQ(testutil::runconverter(tmp.path(), {dir + "/box", "-o", dir + "/box.mqo"}, console), -1);
    EXPECT_NE(console.find("would replace the model"), std::string::npos) << console;
    EXPECT_EQ(testutil::readfile(dir + "/box.mqo"), kmodel);
}

TEST(platform, longpathforms) {
    struct formcase {
        std::wstring path, form;
    };
    const formcase cases[] = {
        {L"C:\\models\\car.mqo", L"\\\\?\\C:\\models\\car.mqo"},
        {L"c:/models/car.mqo", L"\\\\?\\c:\\models\\car.mqo"},
        {L"\\\\server\\share\\car.mqo", L"\\\\?\\UNC\\server\\share\\car.mqo"},
        {L"//server/share/car.mqo", L"\\\\?\\UNC\\server\\share\\car.mqo"},
        {L"\\\\?\\C:\\car.mqo", L"\\\\?\\C:\\car.mqo"},            // already long
        {L"\\\\?\\UNC\\s\\x\\car.mqo", L"\\\\?\\UNC\\s\\x\\car.mqo"},
        {L"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},                      // a device
        {L"models\\car.mqo", L"models\\car.mqo"},                    // not full
        {L"C:car.mqo", L"C:car.mqo"},                                // relative to a drive
        {L"\\car.mqo", L"\\car.mqo"},                                // relative to the drive
        {L"\\\\\\x", L"\\\\\\x"},
        {L"", L""},
    };
    for (const formcase& c : cases) EXPECT_TRUE(platformlongpathform(c.path) == c.form) << c.path.size();
#ifdef _WIN32
    // What the file functions pass on: short paths as they are, long ones
    // full and long.
    EXPECT_TRUE(platformlongpath(L"car.mqo") == L"car.mqo");
    const std::wstring deep = L"C:\\" + std::wstring(300, L'a') + L"\\..\\car.mqo";
    EXPECT_TRUE(platformlongpath(deep) == L"\\\\?\\C:\\car.mqo");
    const std::wstring longer = L"C:\\" + std::wstring(300, L'a') + L"/car.mqo";
    EXPECT_TRUE(platformlongpath(longer) == L"\\\\?\\C:\\" + std::wstring(300, L'a') + L"\\car.mqo");
#endif
}
