// Where a model's images are: the finding rule as a run applies it (the
// archive's entries, an absolute path, the path below the model's folder,
// the name beside the model; names exactly, else without ASCII letter case;
// source paths decoded by the code page of their line), and the names it
// gives the document's textures.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mqo/convert.h"
#include "mqo/textures.h"
#include "platform/files.h"
#include "tests/archives.h"
#include "tests/testutil.h"
#include "tmfile/file.h"
#include "tmfile/types.h"

namespace {

// CP932: 車体 (8E D4 91 CC); ソフト and 表紙, whose second bytes are backslashes.
const std::string kcar932 = "\x8e\xd4\x91\xcc";
const std::string ksoft932 = "\x83\x5c\x83\x74\x83\x67";
const std::string kcover932 = "\x95\x5c\x8e\x86";
// The same in UTF-8.
const std::string kcar = "\xe8\xbb\x8a\xe4\xbd\x93";
const std::string ksoft = "\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88";
const std::string kcover = "\xe8\xa1\xa8\xe7\xb4\x99";
// CP949: 텍스처 and 차 (C2 F7: read as CP932, F7 would take the backslash after it).
const std::string ktexture949 = "\xc5\xd8\xbd\xba\xc3\xb3";
const std::string kcha949 = "\xc2\xf7";
const std::string ktexture = "\xed\x85\x8d\xec\x8a\xa4\xec\xb2\x98";
const std::string kcha = "\xec\xb0\xa8";

struct file {
    std::string path;  // below the case's folder (a leading '/': below the test's); the model is
                       // model/m.mqo or model/m.mqoz
    std::string content;
};

struct expected {
    std::string name;      // the document's name (bytes)
    std::string found;     // as file::path; empty: not found
    std::string entry;     // the archive's entry, when found there
    std::string filename;  // the decoded name; empty: the name itself
    bool colliding;
    bool casefolded;
    expected(std::string name, std::string found, std::string entry = "", std::string filename = "",
             bool colliding = false, bool casefolded = false)
        : name(std::move(name)), found(std::move(found)), entry(std::move(entry)), filename(std::move(filename)),
          colliding(colliding), casefolded(casefolded) {}
};

struct findcase {
    std::string what;
    std::string before;                // lines before the material chunk
    std::vector<std::string> textures; // the tex tokens, one material line each
    std::vector<file> disk;
    std::vector<file> archive;         // entries after the model's: the model is a .mqoz
    std::vector<expected> entries;
};

std::string slashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::vector<findcase> findcases(const std::string& root) {
    // An absolute path to the case's folder, as a model made on this system
    // would name it (Windows: with backslashes).
    std::string absolute = root;
#ifdef _WIN32
    for (char& c : absolute)
        if (c == '/') c = '\\';
#endif
    return {
        {"relative, the folder in other letter case", "",
         {"tex\\" + kcar932 + ".png"},
         {{"model/Tex/" + kcar + ".png", "car"}},
         {},
         {{kcar932 + ".png", "model/Tex/" + kcar + ".png", "", kcar + ".png", false, true}}},
        {"an absolute Windows path that does not exist: the name beside the model", "",
         {"C:\\nowhere\\Wood.bmp"},
         {{"model/Wood.bmp", "wood"}, {"model/nowhere/Wood.bmp", "not this"}},
         {},
         {{"Wood.bmp", "model/Wood.bmp"}}},
        {"an absolute path that exists", "",
         {absolute + "\\elsewhere\\a.png"},
         {{"/elsewhere/a.png", "a"}, {"model/a.png", "not this"}},
         {},
         {{"a.png", "/elsewhere/a.png"}}},
        {"relative before the name alone", "",
         {"sub\\a.png"},
         {{"model/sub/a.png", "sub"}, {"model/a.png", "beside"}},
         {},
         {{"a.png", "model/sub/a.png"}}},
        {"Shift-JIS with backslash second bytes", "",
         {ksoft932 + "\\" + kcover932 + ".bmp"},
         {{"model/" + ksoft + "/" + kcover + ".bmp", "cover"}},
         {},
         {{kcover932 + ".bmp", "model/" + ksoft + "/" + kcover + ".bmp", "", kcover + ".bmp"}}},
        {"CodePage 949", "CodePage 949\n",
         {ktexture949 + "\\" + kcha949 + "\\c.png"},
         {{"model/" + ktexture + "/" + kcha + "/c.png", "korean"}},
         {},
         {{"c.png", "model/" + ktexture + "/" + kcha + "/c.png"}}},
        {"a UTF-8 file", "CodePage utf8\n",
         {"tex/" + kcar + ".png"},
         {{"model/tex/" + kcar + ".png", "utf8"}},
         {},
         {{kcar + ".png", "model/tex/" + kcar + ".png", "", kcar + ".png"}}},
        {"the code page of each line", "",
         {"a\\" + kcar932 + ".png", "CODEPAGE"},
         {{"model/a/" + kcar + ".png", "932"}, {"model/b/" + kcar + ".png", "utf8"}},
         {},
         {{kcar932 + ".png", "model/a/" + kcar + ".png", "", kcar + ".png"},
          {kcar + ".png", "model/b/" + kcar + ".png", "", kcar + ".png"}}},
        {"an archive holding the image: its path before an earlier entry of that name", "",
         {"Textures\\Wood.PNG"},
         {{"model/Textures/Wood.PNG", "the file"}},
         {{"other/wood.png", "other"}, {"textures/wood.png", "in the archive"}},
         {{"Wood.PNG", "model/m.mqoz", "textures/wood.png"}}},
        {"an archive holding the image by its name", "",
         {"C:\\work\\stone.png"},
         {{"model/stone.png", "the file"}},
         {{"img/stone.png", "in the archive"}},
         {{"stone.png", "model/m.mqoz", "img/stone.png"}}},
        {"an archive without the image: the file beside it", "",
         {"tex\\wood.png"},
         {{"model/tex/wood.png", "the file"}},
         {{"tex/bark.png", "other"}},
         {{"wood.png", "model/tex/wood.png"}}},
        {"normal maps beside their textures, and one missing", "",
         {"tex\\wing_color.png", "tex\\fin_color.png", "C:\\x\\gone_color.png"},
         {{"model/tex/wing_color.png", "wing"},
          {"model/tex/Wing_Normal.png", "wing normal"},
          {"model/wing_normal.png", "not this"},
          {"model/tex/fin_color.png", "fin"},
          {"model/fin_normal.png", "not beside its texture"}},
         {},
         {{"wing_color.png", "model/tex/wing_color.png"},
          {"wing_normal.png", "model/tex/Wing_Normal.png", "", "", false, true},
          {"fin_color.png", "model/tex/fin_color.png"},
          {"fin_normal.png", ""},
          {"gone_color.png", ""},
          {"gone_normal.png", ""}}},
        {"a normal map beside its texture in the archive", "",
         {"tex\\a_color.png"},
         {{"model/tex/a_normal.png", "not this"}},
         {{"TEX/a_color.png", "a"}, {"a_normal.png", "not this"}, {"tex/A_normal.png", "a normal"}},
         {{"a_color.png", "model/m.mqoz", "TEX/a_color.png"}, {"a_normal.png", "model/m.mqoz", "tex/A_normal.png"}}},
        {"two textures that collide, two paths to one file, two files of the same bytes", "",
         {"body\\tex.png", "arm\\tex.png", "tex\\same.png", "sub\\..\\tex\\same.png", "a\\dup.png", "b\\dup.png"},
         {{"model/body/tex.png", "body"},
          {"model/arm/tex.png", "arm"},
          {"model/tex/same.png", "same"},
          {"model/sub/other.png", "other"},
          {"model/a/dup.png", "dup"},
          {"model/b/dup.png", "dup"}},
         {},
         {{"tex.png", "model/body/tex.png", "", "", true},
          {"same.png", "model/tex/same.png"},
          {"dup.png", "model/a/dup.png"}}},
        {"an empty texture has nothing to find", "",
         {"", "tex\\"},
         {{"model/tex", "a file named like the folder"}},
         {},
         {}},
    };
}

// The model's material lines, one per texture (powers apart, so that each
// line is a material of its own unless its names repeat another's). A
// texture "CODEPAGE" stands for a CodePage utf8 line between two chunks.
std::string modeltext(const findcase& c) {
    std::string text = "Metasequoia Document\nFormat Text Ver 1.0\n\n" + c.before;
    std::vector<std::string> chunk;
    const auto flush = [&] {
        if (chunk.empty()) return;
        text += "Material " + std::to_string(chunk.size()) + " {\n";
        for (const std::string& line : chunk) text += line;
        text += "}\n";
        chunk.clear();
    };
    int power = 1;
    for (const std::string& t : c.textures) {
        if (t == "CODEPAGE") {
            flush();
            text += "CodePage utf8\n";
            chunk.push_back("\t\"m\" col(1 1 1 1) spc(0.5) power(" + std::to_string(power++) + ") tex(\"b/" + kcar +
                            ".png\")\n");
            continue;
        }
        // Repeated names share a material, so that they collide in one.
        const bool repeated = t.find("tex.png") != std::string::npos || t.find("same.png") != std::string::npos ||
                              t.find("dup.png") != std::string::npos;
        const int p = repeated ? 100 : power++;
        chunk.push_back("\t\"m\" col(1 1 1 1) spc(0.5) power(" + std::to_string(p) + ") tex(\"" + t + "\")\n");
    }
    flush();
    return text + "Eof\n";
}

void make(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(testutil::fspath(path).parent_path());
    testutil::writefile(path, content);
}

}  // namespace

TEST(textures, thefindingrule) {
    const testutil::tempdir tmp("textures");
    int number = 0;
    for (const findcase& c : findcases(tmp.path())) {
        SCOPED_TRACE(c.what);
        const std::string dir = tmp.path() + "/" + std::to_string(number++);
        const auto where = [&](const std::string& path) {
            return path[0] == '/' ? tmp.path() + path : dir + "/" + path;
        };
        for (const file& f : c.disk) make(where(f.path), f.content);
        std::string model = dir + "/model/m";
        if (c.archive.empty()) {
            make(model + ".mqo", modeltext(c));
        } else {
            std::vector<archives::entry> entries = {{"m.mqo", modeltext(c)}};
            for (const file& f : c.archive) entries.push_back({f.path, f.content});
            make(model + ".mqoz", archives::make(entries));
            model += ".mqoz";
        }
        convertoptions options{1.0f};
        options.wait = false;
        options.findtextures = true;
        mqorun run(options);
        const auto [status, log] = testutil::convertinprocess(dir, model, run);
        ASSERT_EQ(status, 0) << log;
        // Finding prints nothing: the writing line is the last.
        const size_t writing = log.rfind("\nwriting '");
        ASSERT_NE(writing, std::string::npos) << log;
        EXPECT_EQ(log.find('\n', writing + 1), log.size() - 1) << log;

        const std::vector<mqotextureentry>& found = run.summary().textures;
        ASSERT_EQ(found.size(), c.entries.size());
        for (size_t i = 0; i < found.size(); ++i) {
            const mqotextureentry& t = found[i];
            const expected& e = c.entries[i];
            SCOPED_TRACE(e.name);
            EXPECT_EQ(t.name, e.name);
            EXPECT_EQ(t.normalmap, e.name.find("_normal") != std::string::npos);
            EXPECT_EQ(t.filename, e.filename.empty() ? e.name : e.filename);
            EXPECT_EQ(slashes(t.found), e.found.empty() ? "" : slashes(where(e.found)));
            EXPECT_EQ(t.archiveentry, e.entry);
            EXPECT_EQ(!t.collidingsource.empty(), e.colliding) << t.collidingsource;
            EXPECT_EQ(t.casefolded, e.casefolded);
            EXPECT_TRUE(t.state.empty());
            // The page reads the image found: the file's bytes or the entry's.
            std::vector<uint8_t> bytes;
            std::string error;
            EXPECT_EQ(mqoreadtexture(t, bytes, error), !e.found.empty()) << error;
            if (e.found.empty()) continue;
            const std::vector<file>& files = e.entry.empty() ? c.disk : c.archive;
            const std::string key = e.entry.empty() ? e.found : e.entry;
            for (const file& f : files)
                if (f.path == key) {
                    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), f.content);
                }
        }
    }
}

// The source path's bytes by the code page of the file: a character the
// code page does not map becomes U+FFFD, the others stay.
TEST(textures, namesdecodedbythecodepage) {
    struct decodecase {
        const char* what;
        std::string bytes;
        mqocodepage page;
        uint32_t number;
        std::string utf8;
    };
    const decodecase cases[] = {
        {"CP932", kcar932 + ".png", mqocodepage::cp932, 932, kcar + ".png"},
        {"CP932, backslash second bytes", ksoft932 + kcover932, mqocodepage::cp932, 932, ksoft + kcover},
        {"CP949", ktexture949 + kcha949, mqocodepage::cp949, 949, ktexture + kcha},
        {"CP936", "\xc4\xe3\xba\xc3", mqocodepage::cp936, 936, "\xe4\xbd\xa0\xe5\xa5\xbd"},
        {"CP950", "\xa7\x41\xa6\x6e", mqocodepage::cp950, 950, "\xe4\xbd\xa0\xe5\xa5\xbd"},
        {"1252", "caf\xe9", mqocodepage::singlebyte, 1252, "caf\xc3\xa9"},
        {"UTF-8", kcar, mqocodepage::utf8, 65001, kcar},
        {"UTF-8, a stray byte", "a\xff" + kcar, mqocodepage::utf8, 65001, "a\xef\xbf\xbd" + kcar},
        {"CP932, a lead byte last", "a\x8e", mqocodepage::cp932, 932, "a\xef\xbf\xbd"},
        {"CP932, an unmapped pair", "\x85\x40" + kcar932, mqocodepage::cp932, 932, "\xef\xbf\xbd" + kcar},
        {"an unknown code page: ASCII only", "a\xe9", mqocodepage::singlebyte, 0, "a\xef\xbf\xbd"},
    };
    for (const decodecase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mqodecodename(c.bytes, c.page, c.number), c.utf8);
    }
}

namespace {

// A model whose images are in its archive, on the disk, missing, and two
// that collide; its lines as --textures prints them, given the folder.
struct collectmodel {
    testutil::tempdir dir{"collect"};
    collectmodel() {
        const findcase c{"collect",
                         "",
                         {"tex\\Body.png", "C:\\img\\wing_color.png", "gone.png", "a\\tex.png", "b\\tex.png",
                          "tex\\" + kcar932 + ".png"},
                         {},
                         {},
                         {}};
        make(dir.file("tex/body.png"), "body bytes");
        make(dir.file("a/tex.png"), "a");
        make(dir.file("b/tex.png"), "b");
        make(dir.file("tex/" + kcar + ".png"), std::string("car\0bytes", 9));
        testutil::writefile(dir.file("m.mqoz"), archives::make({{"m.mqo", modeltext(c)},
                                                                {"img/wing_color.png", "wing bytes", false}}));
    }
    // The lines after the writing line.
    static std::string lines(const std::string& console) {
        const size_t writing = console.find("\nwriting '");
        if (writing == std::string::npos) return console;
        return console.substr(console.find('\n', writing + 1) + 1);
    }
};

std::string path(const std::string& text) { return consolepath(tmstring(text.c_str())); }

}  // namespace

TEST(textures, collectedunderthedocumentsnames) {
    const collectmodel model;
    const std::string& dir = model.dir.path();
    const auto expectlines = [&](const std::string& body, const std::string& car, const std::string& summary) {
        return "texture 'Body.png' from 'tex/body.png': " + body + "\n" +
               "texture 'wing_color.png' from 'm.mqoz' entry 'img/wing_color.png': " + car + "\n" +
               "WARNING:  normal map 'wing_normal.png' not found beside 'm.mqoz' entry 'img/wing_color.png': the "
               "engine will have none\n"
               "WARNING:  texture 'gone.png' not found (gone.png)\n"
               "ERROR:  textures 'a\\tex.png' and 'b\\tex.png' both become 'tex.png' in the document\n"
               "texture '" + kcar932 + ".png' from '" + path("tex/" + kcar + ".png") + "': " + car + "\n" +
               "textures: " + summary + "\n";
    };
    std::string console;
    ASSERT_EQ(testutil::runconverter(dir, {"--no-wait", "--textures", "out/engine", "m.mqoz"}, console), 0)
        << console;
    EXPECT_EQ(collectmodel::lines(console),
              expectlines("copied", "copied",
                          "3 of 6 in 'out/engine' (3 copied, 0 unchanged, 0 replaced), 2 missing, 1 colliding, 0 failed"));
    // The log says what the console said.
    EXPECT_EQ(testutil::readfile(dir + "/tm.log"), console);
    // The source bytes, under the names the document holds, decoded.
    EXPECT_EQ(testutil::folderentries(dir + "/out/engine"),
              (std::vector<std::string>{"Body.png", "wing_color.png", kcar + ".png"}));
    EXPECT_EQ(testutil::readfile(dir + "/out/engine/Body.png"), "body bytes");
    EXPECT_EQ(testutil::readfile(dir + "/out/engine/wing_color.png"), "wing bytes");
    EXPECT_EQ(testutil::readfile(dir + "/out/engine/" + kcar + ".png"), std::string("car\0bytes", 9));
    EXPECT_TRUE(testutil::exists(dir + "/m.tgc"));

    // Again: the same bytes are there; other bytes are replaced. --strict
    // makes the missing and colliding ones status 2.
    testutil::writefile(dir + "/out/engine/Body.png", "older bytes");
    ASSERT_EQ(testutil::runconverter(dir, {"--no-wait", "--strict", "--textures", "out/engine", "m.mqoz"}, console),
              2)
        << console;
    EXPECT_EQ(collectmodel::lines(console),
              expectlines("replaced", "unchanged",
                          "3 of 6 in 'out/engine' (0 copied, 2 unchanged, 1 replaced), 2 missing, 1 colliding, 0 failed"));
    EXPECT_EQ(testutil::readfile(dir + "/out/engine/Body.png"), "body bytes");
    // The verdict of the model itself stays.
    EXPECT_NE(console.find("no errors found. good job.\n"), std::string::npos);
}

// Everything found and copied: --strict has nothing to say.
TEST(textures, strictwheneverytextureisthere) {
    testutil::tempdir dir("collect");
    const findcase c{"all there", "", {"tex\\wood_color.png"}, {}, {}, {}};
    testutil::writefile(dir.file("m.mqo"), modeltext(c));
    make(dir.file("tex/wood_color.png"), "wood");
    make(dir.file("tex/wood_normal.png"), "normal");
    std::string console;
    ASSERT_EQ(testutil::runconverter(dir.path(), {"--no-wait", "--strict", "--textures", "out", "m"}, console), 0)
        << console;
    EXPECT_EQ(collectmodel::lines(console),
              "texture 'wood_color.png' from 'tex/wood_color.png': copied\n"
              "texture 'wood_normal.png' from 'tex/wood_normal.png': copied\n"
              "textures: 2 of 2 in 'out' (2 copied, 0 unchanged, 0 replaced), 0 missing, 0 colliding, 0 failed\n");
    EXPECT_EQ(testutil::readfile(dir.file("out/wood_normal.png")), "normal");
}

// A folder that cannot be made, a file that cannot be replaced, an image
// that cannot be read: each says which and why; the document is written
// and the status is the model's (2 with --strict).
TEST(textures, whatcannotbereadorwritten) {
    testutil::tempdir dir("collect");
    const findcase c{"failing", "", {"a.png", "b.png", "c.png"}, {}, {}, {}};
    // The archive's entry c.png is stored, its bytes then damaged: its CRC
    // no longer matches.
    std::string archive = archives::make({{"m.mqo", modeltext(c)}, {"c.png", "c bytes!", false}});
    const size_t at = archive.find("c bytes!");
    ASSERT_NE(at, std::string::npos);
    archive[at] = 'C';
    testutil::writefile(dir.file("m.mqoz"), archive);
    make(dir.file("a.png"), "a");
    make(dir.file("b.png"), "b");
    make(dir.file("out/b.png"), "older b");
    std::filesystem::permissions(testutil::fspath(dir.file("out/b.png")), std::filesystem::perms::owner_read);
    std::string console;
    const std::vector<std::string> args = {"--no-wait", "--textures", "out", "m.mqoz"};
    ASSERT_EQ(testutil::runconverter(dir.path(), args, console), 0) << console;
    EXPECT_EQ(collectmodel::lines(console),
              "texture 'a.png' from 'a.png': copied\n"
              "ERROR:  texture 'b.png' from 'b.png': cannot write 'out/b.png': the file is read-only\n"
              "ERROR:  texture 'c.png': cannot read 'm.mqoz' entry 'c.png': the entry 'c.png' does not match its "
              "CRC (the archive is damaged)\n"
              "textures: 1 of 3 in 'out' (1 copied, 0 unchanged, 0 replaced), 0 missing, 0 colliding, 2 failed\n");
    EXPECT_EQ(testutil::readfile(dir.file("out/b.png")), "older b");
    EXPECT_TRUE(testutil::exists(dir.file("m.tgc")));
    std::filesystem::permissions(testutil::fspath(dir.file("out/b.png")), std::filesystem::perms::owner_all);

    // The folder in the place of a file.
    testutil::writefile(dir.file("file"), "a file");
    ASSERT_EQ(testutil::runconverter(dir.path(), {"--no-wait", "--strict", "--textures", "file/out", "m.mqoz"}, console),
              2)
        << console;
    EXPECT_EQ(collectmodel::lines(console),
              "ERROR:  cannot make the texture folder 'file/out': Not a directory\n"
              "ERROR:  texture 'a.png' from 'a.png': not written, the texture folder cannot be made\n"
              "ERROR:  texture 'b.png' from 'b.png': not written, the texture folder cannot be made\n"
              "ERROR:  texture 'c.png' from 'm.mqoz' entry 'c.png': not written, the texture folder cannot be made\n"
              "textures: 0 of 3 in 'file/out' (0 copied, 0 unchanged, 0 replaced), 0 missing, 0 colliding, 3 failed\n");
    EXPECT_EQ(testutil::readfile(dir.file("file")), "a file");
    EXPECT_FALSE(testutil::exists(dir.file("out/c.png")));
}

#ifndef _WIN32
// An interrupt while an image is copied leaves no temporary file in the
// folder (and no part of the image); the document, written before, stays.
TEST(textures, aninterruptwhilecopyingleavesnotemporaryfile) {
    testutil::tempdir dir("collect");
    const findcase c{"big", "", {"big.png"}, {}, {}, {}};
    testutil::writefile(dir.file("m.mqo"), modeltext(c));
    testutil::writefile(dir.file("big.png"), "");
    std::filesystem::resize_file(dir.file("big.png"), 512u << 20);
    const auto temporary = [&] {
        for (const std::string& name : testutil::folderentries(dir.file("out")))
            if (name.find(".tmp-") != std::string::npos) return true;
        return false;
    };
    // (A copy that ends before its temporary file is seen is tried again.)
    bool caught = false;
    int status = 0;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        std::filesystem::remove_all(dir.file("out"));
        const std::string program = testutil::binarypath("tr5-mqo-to-tgc");
        const pid_t pid = fork();
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            const int in = open("/dev/null", O_RDONLY);
            const int fd = open(dir.file("console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || fd < 0 || chdir(dir.path().c_str()) != 0) _exit(120);
            dup2(in, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(program.c_str(), program.c_str(), "--no-wait", "--textures", "out", "m", static_cast<char*>(nullptr));
            _exit(121);
        }
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        bool ended = false;
        while (!ended && !temporary() && std::chrono::steady_clock::now() < deadline) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (ended) continue;
        caught = temporary();
        kill(pid, caught ? SIGINT : SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(caught) << "every copy ended before its temporary file was seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_FALSE(temporary());
    EXPECT_FALSE(testutil::exists(dir.file("out/big.png")));
    EXPECT_TRUE(testutil::exists(dir.file("m.tgc")));
    const std::string console = testutil::readfile(dir.file("console.txt"));
    EXPECT_NE(console.find("writing 'm.tgc'"), std::string::npos) << console;
}
#endif
