// .mqoz archives: the model entry read as the file would be, every corpus
// model converted from an archive as from its .mqo, the model names, the
// damaged archives, and a long entry in bounded memory.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mqo/convert.h"
#include "platform/archive.h"
#include "platform/files.h"
#include "tests/archives.h"
#include "tests/corpus.h"
#include "tests/testutil.h"
#include "tmfile/file.h"
#include "tmfile/types.h"

namespace {

// What a reader sees of a source: its lines and, after a line "RAW n", n raw
// bytes (as BVertex chunks read them), with the end flag after each step.
std::vector<std::string> steps(filelines& lines) {
    std::vector<std::string> out;
    for (int guard = 0; !lines.ateof() && guard < 1000; ++guard) {
        const std::string line = lines.next();
        out.push_back(line + (lines.ateof() ? " <end>" : ""));
        if (line.rfind("RAW ", 0) == 0) {
            std::string bytes(std::stoul(line.substr(4)), '\0');
            bytes.resize(lines.readbytes(bytes.data(), bytes.size()));
            out.push_back("bytes " + bytes + (lines.ateof() ? " <end>" : ""));
        }
    }
    return out;
}

std::vector<std::string> filesteps(const std::string& path) {
    std::FILE* file = fileopen(tmstring(path.c_str()), 0);
    if (!file) return {"cannot open"};
    std::vector<std::string> out;
    {
        filelines lines(file);
        out = steps(lines);
    }
    fileclose(file);
    return out;
}

bool ready() {
    static const bool done = [] {
        if (!testutil::emptystdin()) return false;
        tmfile::buildtypeidlist();
        return true;
    }();
    return done;
}

struct result {
    int status = 0;
    std::string console;
    std::string document;
};

// One conversion in this process, its log and document read back; the
// document is removed.
result convert(const std::string& dir, const std::string& modelname, const std::string& document) {
    result r;
    {
        testutil::logcapture log(dir);
        convertoptions options;
        options.wait = false;
        options.jobs = 2;
        r.status = convertmqo(modelname.c_str(), options);
        r.console = log.text();
    }
    r.document = testutil::readfile(document);
    std::filesystem::remove(testutil::fspath(document));
    return r;
}

class archivecorpus : public testing::TestWithParam<std::string> {};

}  // namespace

// The entry's lines, long-line pieces, line ends and raw bytes are those of
// the same bytes in a file, deflated or stored, and so is where the end is
// met; the entry then matches its size and CRC.
TEST(archive, entryreadsasthefile) {
    using namespace std::string_literals;
    const std::string longline(63998, 'a');
    const std::vector<std::pair<const char*, std::string>> contents = {
        {"lf", "a\nb\n"},
        {"crlf", "a\r\nb\r\n"},
        {"cr before lf", "one\r\rx\ntwo"},
        {"empty lines", "\n\r\n\nz"},
        {"no final lf", "last"},
        {"empty", ""},
        {"long lines", longline + "bcd\r\n" + longline + "\nnext\n" + longline},
        {"raw bytes", "RAW 7\n\n\r\0a\nb\x80rest\nRAW 3\nxy"s},
        {"raw bytes at the end", "RAW 9\nabc"},
        {"many blocks", std::string(600000, 'x') + "\n" + std::string(3000, '\n') + "RAW 5\n12345\ntail"},
    };
    const testutil::tempdir dir("archive-lines");
    for (const auto& [name, content] : contents) {
        SCOPED_TRACE(name);
        testutil::writefile(dir.file("model.mqo"), content);
        const std::vector<std::string> expected = filesteps(dir.file("model.mqo"));
        for (const bool deflate : {true, false}) {
            SCOPED_TRACE(deflate ? "deflated" : "stored");
            testutil::writefile(dir.file("model.mqoz"), archives::make({{"model.mqo", content, deflate}}));
            archiveentry entry;
            ASSERT_TRUE(entry.open(tmstring(dir.file("model.mqoz").c_str()))) << entry.reason();
            EXPECT_EQ(entry.name(), "model.mqo");
            EXPECT_EQ(entry.size(), content.size());
            filelines lines(entry);
            EXPECT_EQ(steps(lines), expected);
            EXPECT_FALSE(lines.failed());
            EXPECT_EQ(lines.position(), content.size());
            EXPECT_TRUE(entry.finish()) << entry.reason();
        }
    }
}

// Every corpus model converted from each archive layout, named car.mqoz,
// car.MQOZ or car alone, gives the console text and the document bytes of
// its .mqo.
TEST_P(archivecorpus, convertsasitsmqo) {
    ASSERT_TRUE(ready());
    const corpus::file file = corpus::find(GetParam());
    const std::string model = testutil::readfile(file.model);
    ASSERT_FALSE(model.empty()) << file.model;
    const testutil::tempdir dir("archive-corpus");
    const std::string base = dir.file(file.name);
    testutil::writefile(base + ".mqo", model);
    const result expected = convert(dir.path(), base, base + ".tgc");
    ASSERT_EQ(expected.status, 0) << expected.console;
    ASSERT_FALSE(expected.document.empty());
    std::filesystem::remove(testutil::fspath(base + ".mqo"));

    int n = 0;
    for (const archives::layout& layout : archives::layouts(model)) {
        testutil::writefile(base + ".mqoz", layout.archive);
        const std::string uppercase = dir.file(file.name + ".MQOZ");
        for (const std::string& name : {base + ".mqoz", base, n++ == 2 ? uppercase : base + ".mqoz"}) {
            if (name == uppercase) std::filesystem::rename(testutil::fspath(base + ".mqoz"), testutil::fspath(name));
            SCOPED_TRACE(layout.name + " as " + name);
            const result r = convert(dir.path(), name, base + ".tgc");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.console, expected.console);
            EXPECT_TRUE(r.document == expected.document) << "the documents differ";
            if (name == uppercase) std::filesystem::rename(testutil::fspath(name), testutil::fspath(base + ".mqoz"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(corpus, archivecorpus, testing::ValuesIn(corpus::names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// "car" reads car.mqo when there is one, else car.mqoz; "car.mqoz" always
// the archive; a missing model is named as before.
TEST(archive, modelnames) {
    ASSERT_TRUE(ready());
    const testutil::tempdir dir("archive-names");
    const std::string base = dir.file("car");
    const std::string header = "Metasequoia Document\nFormat Text Ver 1.0\n";
    const auto model = [&](const char* material) {
        return header + "Material 1 {\n\t\"" + material + "\" col(1 1 1 1) dif(0.8) amb(0.6) emi(0) spc(0) power(5)\n}\n";
    };
    testutil::writefile(base + ".mqo", model("file"));
    testutil::writefile(base + ".mqoz", archives::make({{"car.mqo", model("archive")}}));
    const auto listed = [](const result& r, const char* material) {
        return r.console.find(std::string("0: \"") + material + "\"") != std::string::npos;
    };
    EXPECT_TRUE(listed(convert(dir.path(), base, base + ".tgc"), "file"));
    EXPECT_TRUE(listed(convert(dir.path(), base + ".mqo", base + ".tgc"), "file"));
    EXPECT_TRUE(listed(convert(dir.path(), base + ".mqoz", base + ".tgc"), "archive"));
    std::filesystem::remove(testutil::fspath(base + ".mqo"));
    const result fromarchive = convert(dir.path(), base, base + ".tgc");
    EXPECT_TRUE(listed(fromarchive, "archive")) << fromarchive.console;
    EXPECT_FALSE(fromarchive.document.empty());
    // car.mqo asked for by name does not fall back to the archive.
    EXPECT_NE(convert(dir.path(), base + ".mqo", base + ".tgc").console.find("ERROR:  file >" + base + ".mqo< not found.\n"),
              std::string::npos);
    std::filesystem::remove(testutil::fspath(base + ".mqoz"));
    EXPECT_EQ(convert(dir.path(), base, base + ".tgc").console, "ERROR:  file >" + base + ".mqo< not found.\n");
    EXPECT_EQ(convert(dir.path(), base + ".mqoz", base + ".tgc").console,
              "ERROR:  file >" + base + ".mqoz< not found.\n");
    // A folder in the archive's place is named with the system's reason.
    ASSERT_TRUE(std::filesystem::create_directory(testutil::fspath(base + ".mqoz")));
    const result folder = convert(dir.path(), base, base + ".tgc");
    EXPECT_EQ(folder.status, -1);
    EXPECT_EQ(folder.console.rfind("ERROR:  cannot read '" + base + ".mqoz': ", 0), 0u) << folder.console;
}

// A damaged archive, named either way, prints its one line after the scale
// line, exits with 255 and leaves the earlier document as it was.
TEST(archive, damagedarchivesgiveonelineandkeeptheearlierdocument) {
    const std::string model = testutil::readfile(std::string(TM_TEST_CORPUS) + "/edges_with_quads.mqo");
    ASSERT_FALSE(model.empty());
    const std::string earlier = "the earlier document\n";
    int n = 0;
    for (const archives::damaged& d : archives::damagedarchives(model)) {
        SCOPED_TRACE(d.name);
        const testutil::tempdir dir("archive-damaged");
        testutil::writefile(dir.file("car.mqoz"), d.archive);
        testutil::writefile(dir.file("car.tgc"), earlier);
        std::string console;
        const int status = testutil::runconverter(dir.path(), {n++ % 2 ? "car" : "car.mqoz"}, console);
        EXPECT_EQ(status, -1) << console;
        const std::string line = "ERROR:  cannot read 'car.mqoz': " + d.reason + "\n";
        ASSERT_GE(console.size(), line.size());
        EXPECT_EQ(console.substr(console.size() - line.size()), line) << console;
        // The model's own listing may come before a fault found later in the
        // entry, but nothing else is said about the archive and no verdict.
        EXPECT_EQ(console.find("cannot read"), console.size() - line.size() + 8);
        EXPECT_EQ(console.find("good job"), std::string::npos);
        EXPECT_EQ(console.find("writing '"), std::string::npos);
        EXPECT_NE(console.find("scale = 1.000000\n"), std::string::npos);
        EXPECT_EQ(testutil::readfile(dir.file("car.tgc")), earlier);
        EXPECT_EQ(testutil::folderentries(dir.path()),
                  (std::vector<std::string>{"car.mqoz", "car.tgc", "console.txt", "tm.log"}));
    }
}

namespace {
// The process's peak resident memory so far, in bytes.
uint64_t peakmemory() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
#endif
}
}  // namespace

// A small archive that inflates to a long model (64 MiB of blank lines
// after one object) converts without its entry ever being held in memory:
// the process's peak grows by far less than the entry.
TEST(archive, alongentryconvertsinboundedmemory) {
    ASSERT_TRUE(ready());
    const testutil::tempdir dir("archive-memory");
    const std::string head = "Metasequoia Document\nFormat Text Ver 1.0\n";
    const size_t blank = size_t(64) << 20;
    {
        archives::writer zip;
        zip.begin("car.mqo");
        zip.write(head);
        const std::string mib(size_t(1) << 20, '\n');
        for (size_t at = 0; at < blank; at += mib.size()) zip.write(mib);
        zip.end();
        testutil::writefile(dir.file("car.mqoz"), zip.finish());
    }
    const uint64_t before = peakmemory();
    ASSERT_GT(before, 0u) << "the system gives no peak memory";
    ASSERT_LT(testutil::readfile(dir.file("car.mqoz")).size(), blank / 500);
    const result r = convert(dir.path(), dir.file("car.mqoz"), dir.file("car.tgc"));
    EXPECT_EQ(r.status, 0) << r.console;
    const uint64_t after = peakmemory();
    EXPECT_LT(after > before ? after - before : 0, blank / 4) << "peak " << before << " -> " << after;
}
