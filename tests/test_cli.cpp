// The command line as people and build pipelines use it: every argument form
// with its console text, exit status, document and log; inputs that cannot
// be read; documents that must not be replaced; console text that reaches a
// pipe as it is printed; the progress line on a terminal.
#include <gtest/gtest.h>

// The pipe, terminal and full disk tests need POSIX by nature (FIFOs, fork,
// a pseudo terminal, /dev/full, a file system mounted for the run): they
// exist in the POSIX build only. The rows of the command line run on every
// system.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/banner.h"
#include "app/scale.h"
#include "tests/archives.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

const std::string kconverter = std::string(TM_BINARY_DIR) + "/tr5-mqo-to-tgc";
const char* const koldlog = "the log of an earlier run\n";

std::string bannertext() {
    std::string text;
    for (const char* line : kbanner) text += line;
    return text;
}

const std::string kusage =
    "  usage:\n"
    "     tr5-mqo-to-tgc modelname scale\n"
    "     modelname = name of model without .mqo extension\n"
    "     scale = a scale factor (1 metaseqoia unit is equal to 1m)\n";

std::string scaleerror(const std::string& text) {
    return "ERROR:  scale '" + text + "' is not a positive number (use a dot for decimals, e.g. 1.5).\n" + kusage;
}

// A closed cube of one material; without its last face it is open.
std::string cube(bool closed) {
    std::string text =
        "Metasequoia Document\nFormat Text Ver 1.0\n\n"
        "Material 1 {\n\t\"paint\" col(0.800 0.600 0.400 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) "
        "power(5.00)\n}\n"
        "Object \"body\" {\n\tfacet 59.5\n\tvertex 8 {\n"
        "\t\t-100 100 100\n\t\t-100 -100 100\n\t\t100 100 100\n\t\t100 -100 100\n"
        "\t\t100 100 -100\n\t\t100 -100 -100\n\t\t-100 100 -100\n\t\t-100 -100 -100\n\t}\n";
    text += closed ? "\tface 6 {\n" : "\tface 5 {\n";
    text += "\t\t4 V(0 2 3 1) M(0)\n\t\t4 V(2 4 5 3) M(0)\n\t\t4 V(4 6 7 5) M(0)\n\t\t4 V(6 0 1 7) M(0)\n"
            "\t\t4 V(6 4 2 0) M(0)\n";
    if (closed) text += "\t\t4 V(1 3 5 7) M(0)\n";
    return text + "\t}\n}\nEof\n";
}

// A fresh folder under the system's temporary folder, removed with
// everything in it when the test ends, also when it fails.
class tempfolder {
public:
    explicit tempfolder(const std::string& hint) : m_dir("cli-" + hint), m_path(testutil::fspath(m_dir.path())) {}
    std::string file(const std::string& name) const { return m_dir.file(name); }
    const fs::path& path() const { return m_path; }
    const std::string& text() const { return m_dir.path(); }

private:
    testutil::tempdir m_dir;
    fs::path m_path;
};

struct runresult {
    int status = -1000;  // the exit status as the program returned it (255 shows as -1)
    std::string out;
    std::string err;
};

// Runs the converter in dir with standard input from /dev/null and standard
// output and error into files; a run that hangs is killed after a minute.
runresult runconverter(const tempfolder& dir, const std::vector<std::string>& args) {
    const std::string outpath = dir.file(".stdout"), errpath = dir.file(".stderr");
#ifdef _WIN32
    runresult r;
    r.status = testutil::runprogram(dir.text(), testutil::binarypath("tr5-mqo-to-tgc"), args, outpath, errpath);
    r.out = testutil::consoletext(outpath);
    r.err = testutil::consoletext(errpath);
    fs::remove(testutil::fspath(outpath));
    fs::remove(testutil::fspath(errpath));
    return r;
#else
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.path().c_str()) != 0) _exit(120);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(kconverter.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kconverter.c_str(), argv.data());
        _exit(121);
    }
    runresult r;
    if (pid < 0) return r;
    int rc = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (waitpid(pid, &rc, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &rc, 0);
            ADD_FAILURE() << "the converter hung";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(rc)) r.status = WEXITSTATUS(rc) > 127 ? WEXITSTATUS(rc) - 256 : WEXITSTATUS(rc);
    r.out = testutil::readfile(outpath);
    r.err = testutil::readfile(errpath);
    fs::remove(outpath);
    fs::remove(errpath);
    return r;
#endif
}

// Every document (.tgc, .tgb, .tgt) below the folder, as relative paths.
std::vector<std::string> documents(const tempfolder& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_symlink() && (ext == ".tgc" || ext == ".tgb" || ext == ".tgt"))
            found.push_back(fs::relative(entry.path(), dir.path()).generic_string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The models and obstacles every row finds in its folder.
void fixtures(const tempfolder& dir) {
    testutil::writefile(dir.file("car.mqo"), cube(true));
    testutil::writefile(dir.file("open.mqo"), cube(false));
    testutil::writefile(dir.file("-x.mqo"), cube(true));
    testutil::writefile(dir.file("TRUCK.MQO"), cube(true));
    testutil::writefile(dir.file("boat.mqoz"), archives::make({{"boat.mqo", cube(true)}}));  // no boat.mqo
    testutil::writefile(dir.file("tm.log"), koldlog);
    fs::create_directory(dir.file("out"));
    fs::create_directory(dir.file("folder.mqo"));          // exists, is no file
    fs::create_hard_link(dir.file("car.mqo"), dir.file("hard.mqo"));  // the model under another name
#ifndef _WIN32
    fs::create_symlink("loop.mqo", dir.file("loop.mqo"));   // a link to itself
    fs::create_symlink("/proc/self/mem", dir.file("mem.mqo"));  // opens, fails to read
    fs::create_symlink("car.mqo", dir.file("link.mqo"));    // the model through a link
#endif
}

const std::string kclosedtail = "no errors found. good job.\n";
const std::string kprompt = "\npress enter to close window\n";

std::string summary(const std::string& path) {
    return "writing '" + path + "' -> saving 1 objects and 1 materials\n";
}

enum class logfile { untouched, console, elsewhere };

// "ERROR:  the document 'car.mqo' would replace the model 'car.mqo'"
std::string replaces(const std::string& what, const std::string& path, const std::string& whose,
                     const std::string& target) {
    return "ERROR:  the " + what + " '" + path + "' would replace the " + whose + " '" + target + "'\n";
}

struct clicase {
    std::vector<std::string> args;
    int status;
    std::string head;       // what follows the banner (all of it when tail is empty and exact)
    std::string tail;       // how the console text ends
    std::vector<std::string> written;  // documents in the folder afterwards
    logfile log = logfile::console;
    bool banner = true;     // the console starts with the banner
    bool exact = false;     // head is the whole text after the banner
};

std::vector<clicase> cases() {
    const std::string converted = kclosedtail + summary("car.tgc") + kprompt;
    const std::string usage = "ERROR:  no mqo input file specified.\n" + kusage;
    const std::string scale1 = "scale = 1.000000\n";
    std::vector<clicase> c = {
        // No argument: the usage text, exit status 0.
        {{}, 0, usage, "", {}, logfile::console, true, true},
        // The model name, with or without .mqo.
        {{"car"}, 0, "scale = 1.000000\n0: \"paint\"", converted, {"car.tgc"}},
        {{"car.mqo"}, 0, "scale = 1.000000\n0: \"paint\"", converted, {"car.tgc"}},
        {{"TRUCK.MQO"}, 0, "scale = 1.000000\n", kclosedtail + summary("TRUCK.tgc") + kprompt, {"TRUCK.tgc"}},
        {{"./out/../car.mqo"}, 0, "scale = 1.000000\n", kclosedtail + summary("./out/../car.tgc") + kprompt, {"car.tgc"}},
        // Scales that are numbers.
        {{"car", "2.5"}, 0, "scale = 2.500000\n", converted, {"car.tgc"}},
        {{"car", ".5"}, 0, "scale = 0.500000\n", converted, {"car.tgc"}},
        {{"car", "1e-2"}, 0, "scale = 0.010000\n", converted, {"car.tgc"}},
        {{"car", " +2 \t"}, 0, "scale = 2.000000\n", converted, {"car.tgc"}},
        {{"car", "16777217"}, 0, "scale = 16777216.000000\n", converted, {"car.tgc"}},
        // Options before, between and after the positionals.
        {{"--no-wait", "car"}, 0, "scale = 1.000000\n", kclosedtail + summary("car.tgc"), {"car.tgc"}},
        {{"car", "--strict", "2"}, 0, "scale = 2.000000\n", converted, {"car.tgc"}},
        {{"open"}, 0, "scale = 1.000000\n", "please fix them.\n" + summary("open.tgc") + kprompt, {"open.tgc"}},
        {{"open", "--strict"}, 2, "scale = 1.000000\n", "please fix them.\n" + summary("open.tgc") + kprompt,
         {"open.tgc"}},
        {{"car", "-o", "out/doc.tgc"}, 0, "scale = 1.000000\n", kclosedtail + summary("out/doc.tgc") + kprompt,
         {"out/doc.tgc"}},
        {{"--output=out/doc.tgc", "car"}, 0, "scale = 1.000000\n", kclosedtail + summary("out/doc.tgc") + kprompt,
         {"out/doc.tgc"}},
        {{"car", "-oout/x.tgc"}, 0, "scale = 1.000000\n", kclosedtail + summary("out/x.tgc") + kprompt,
         {"out/x.tgc"}},
        {{"car", "--log", "out/run.log"}, 0, "scale = 1.000000\n", converted, {"car.tgc"}, logfile::elsewhere},
        {{"car", "-j", "3", "--jobs=1", "-j4"}, 0, "scale = 1.000000\n", converted, {"car.tgc"}},
        {{"car", "--mirrors", "keep", "--mirrors=apply"}, 0, "scale = 1.000000\n", converted, {"car.tgc"}},
        {{"car", "--hidden", "skip", "--hidden=keep"}, 0, "scale = 1.000000\n", converted, {"car.tgc"}},
        {{"--", "-x"}, 0, "scale = 1.000000\n", kclosedtail + summary("-x.tgc") + kprompt, {"-x.tgc"}},
        {{"--strict", "--", "car", "-2"}, -1, scaleerror("-2"), "", {}, logfile::console, true, true},
        // Help and version: standard output only, the log file as it was.
        {{"--help"}, 0, "tr5-mqo-to-tgc: converts", "  the signal asks (on Windows with exit status 130)\n", {},
         logfile::untouched, false},
        {{"car", "-h"}, 0, "tr5-mqo-to-tgc: converts", "", {}, logfile::untouched, false},
        {{"--version"}, 0, "tr5-mqo-to-tgc 5.5.0.3\nzlib ", "", {}, logfile::untouched, false},
        {{"car", "--bogus", "--help"}, -1, "ERROR:  unknown option '--bogus'.\n" + kusage, "", {}, logfile::console,
         true, true},
        // Scales that are no numbers, or no positive 32-bit ones.
        {{"car", "abc"}, -1, scaleerror("abc"), "", {}, logfile::console, true, true},
        {{"car", "1,5"}, -1, scaleerror("1,5"), "", {}, logfile::console, true, true},
        {{"car", "1.5x"}, -1, scaleerror("1.5x"), "", {}, logfile::console, true, true},
        {{"car", ""}, -1, scaleerror(""), "", {}, logfile::console, true, true},
        {{"car", "0"}, -1, scaleerror("0"), "", {}, logfile::console, true, true},
        {{"car", "-1.5"}, -1, scaleerror("-1.5"), "", {}, logfile::console, true, true},
        {{"car", "nan"}, -1, scaleerror("nan"), "", {}, logfile::console, true, true},
        {{"car", "inf"}, -1, scaleerror("inf"), "", {}, logfile::console, true, true},
        {{"car", "1e39"}, -1, scaleerror("1e39"), "", {}, logfile::console, true, true},
        {{"car", "1e-50"}, -1, scaleerror("1e-50"), "", {}, logfile::console, true, true},
        {{"car", "0x10"}, -1, scaleerror("0x10"), "", {}, logfile::console, true, true},
        // Wrong command lines.
        {{"car", "1", "truck"}, -1, "ERROR:  unexpected argument 'truck' (only modelname and scale are taken).\n" + kusage,
         "", {}, logfile::console, true, true},
        {{"-x"}, -1, "ERROR:  unknown option '-x'.\n" + kusage, "", {}, logfile::console, true, true},
        {{"car", "--outputs=a"}, -1, "ERROR:  unknown option '--outputs=a'.\n" + kusage, "", {}, logfile::console,
         true, true},
        {{"car", "-o"}, -1, "ERROR:  option '-o' needs a value (FILE).\n" + kusage, "", {}, logfile::console, true,
         true},
        {{"car", "--output="}, -1, "ERROR:  option '--output' needs a value (FILE).\n" + kusage, "", {},
         logfile::console, true, true},
        {{"car", "--log"}, -1, "ERROR:  option '--log' needs a value (FILE).\n" + kusage, "", {}, logfile::console,
         true, true},
        {{"car", "-j", "0"}, -1, "ERROR:  jobs '0' is not a whole number from 1 to 256.\n" + kusage, "", {},
         logfile::console, true, true},
        {{"car", "--jobs=2.5"}, -1, "ERROR:  jobs '2.5' is not a whole number from 1 to 256.\n" + kusage, "", {},
         logfile::console, true, true},
        {{"car", "--mirrors", "both"}, -1, "ERROR:  mirrors 'both' is neither keep nor apply.\n" + kusage, "", {},
         logfile::console, true, true},
        {{"car", "--hidden", "apply"}, -1, "ERROR:  hidden 'apply' is neither keep nor skip.\n" + kusage, "", {},
         logfile::console, true, true},
        {{"car", "--strict=yes"}, -1, "ERROR:  option '--strict' takes no value.\n" + kusage, "", {},
         logfile::console, true, true},
        {{"--strict"}, -1, usage, "", {}, logfile::console, true, true},
        {{""}, -1, usage, "", {}, logfile::console, true, true},
        // Inputs that are missing or cannot be read: no summary, no document.
        {{"nothere"}, -1, "scale = 1.000000\nERROR:  file >nothere.mqo< not found.\n", "", {}, logfile::console,
         true, true},
        {{"folder"}, -1, "scale = 1.000000\nERROR:  cannot read 'folder.mqo': " + std::string(std::strerror(EISDIR)) +
                             "\n", "", {}, logfile::console, true, true},
#ifndef _WIN32
        // (Symbolic links and /proc are POSIX.)
        {{"loop"}, -1, "scale = 1.000000\nERROR:  cannot read 'loop.mqo': " + std::string(std::strerror(ELOOP)) +
                           "\n", "", {}, logfile::console, true, true},
        {{"mem.mqo"}, -1, "scale = 1.000000\nERROR:  cannot read 'mem.mqo': " + std::string(std::strerror(EIO)) +
                              "\n", "", {}, logfile::console, true, true},
#endif
        // A document or a log that is the model (or the log the document)
        // is refused before anything is read or written, whatever the
        // spelling; the log as it was when it is the one refused.
        {{"car", "-o", "car.mqo"}, -1, scale1 + replaces("document", "car.mqo", "model", "car.mqo"), "", {},
         logfile::console, true, true},
        {{"car.mqo", "-o", "./car.mqo"}, -1, scale1 + replaces("document", "./car.mqo", "model", "car.mqo"), "", {},
         logfile::console, true, true},
        {{"out/../car", "-o", "car.mqo"}, -1, scale1 + replaces("document", "car.mqo", "model", "out/../car.mqo"),
         "", {}, logfile::console, true, true},
        {{"car", "-o", "hard.mqo"}, -1, scale1 + replaces("document", "hard.mqo", "model", "car.mqo"), "", {},
         logfile::console, true, true},
        {{"car", "--log", "car.mqo"}, -1, replaces("log", "car.mqo", "model", "car.mqo"), "", {},
         logfile::untouched, true, true},
        {{"car", "--log", "hard.mqo"}, -1, replaces("log", "hard.mqo", "model", "car.mqo"), "", {},
         logfile::untouched, true, true},
        // "boat" reads boat.mqoz (there is no boat.mqo): the archive is the model.
        {{"boat", "-o", "boat.mqoz"}, -1, scale1 + replaces("document", "boat.mqoz", "model", "boat.mqoz"), "", {},
         logfile::console, true, true},
        {{"boat", "--log", "./boat.mqoz"}, -1, replaces("log", "./boat.mqoz", "model", "boat.mqoz"), "", {},
         logfile::untouched, true, true},
        // (The document does not exist yet: the same place is the same file.)
        {{"car", "--log", "./car.tgc"}, -1, replaces("log", "./car.tgc", "document", "car.tgc"), "", {},
         logfile::untouched, true, true},
        {{"car", "-o", "out/doc.tgc", "--log", "out/../out/doc.tgc"}, -1,
         replaces("log", "out/../out/doc.tgc", "document", "out/doc.tgc"), "", {}, logfile::untouched, true, true},
        {{"car", "-o", "./tm.log"}, -1, replaces("log", "tm.log", "document", "./tm.log"), "", {},
         logfile::untouched, true, true},
#ifdef _WIN32
        // (Names differ in letter case only on Windows.)
        {{"car", "-o", "CAR.MQO"}, -1, scale1 + replaces("document", "CAR.MQO", "model", "car.mqo"), "", {},
         logfile::console, true, true},
        {{"car", "--log", "Car.Tgc"}, -1, replaces("log", "Car.Tgc", "document", "car.tgc"), "", {},
         logfile::untouched, true, true},
#else
        {{"car", "-o", "link.mqo"}, -1, scale1 + replaces("document", "link.mqo", "model", "car.mqo"), "", {},
         logfile::console, true, true},
        {{"link", "--log", "car.mqo"}, -1, replaces("log", "car.mqo", "model", "link.mqo"), "", {},
         logfile::untouched, true, true},
#endif
        // A log the user names that cannot be written is said, before the
        // model is read.
        {{"car", "--log", "gone/run.log"}, -1,
         "ERROR:  cannot write the log 'gone/run.log': " + std::string(std::strerror(ENOENT)) + "\n", "", {},
         logfile::untouched, true, true},
        {{"car", "--log", "out"}, -1, "ERROR:  cannot write the log 'out': " + std::string(std::strerror(EISDIR)) + "\n",
         "", {}, logfile::untouched, true, true},
        // Saves that fail name the path and the system's reason.
        {{"car", "-o", "gone/car.tgc"}, -1, "scale = 1.000000\n",
         summary("gone/car.tgc") + "ERROR:  cannot write 'gone/car.tgc': " + std::strerror(ENOENT) + "\n" + kprompt,
         {}},
        {{"car", "-o", "out"}, -1, "scale = 1.000000\n",
         summary("out") + "ERROR:  cannot write 'out': " + std::strerror(EISDIR) + "\n" + kprompt, {}},
    };
    return c;
}

bool startswith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
bool endswith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(cli, everyargumentform) {
    const std::string banner = bannertext();
    for (const clicase& c : cases()) {
        std::string name;
        for (const std::string& a : c.args) name += "[" + a + "] ";
        SCOPED_TRACE(name);
        tempfolder dir("args");
        fixtures(dir);
        const runresult r = runconverter(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");  // not a terminal: no progress line
        std::string rest = r.out;
        if (c.banner) {
            ASSERT_TRUE(startswith(rest, banner)) << rest;
            rest = rest.substr(banner.size());
        }
        if (c.exact) EXPECT_EQ(rest, c.head);
        else EXPECT_TRUE(startswith(rest, c.head)) << rest;
        EXPECT_TRUE(endswith(rest, c.tail)) << rest;
        EXPECT_EQ(documents(dir), c.written);
        EXPECT_EQ(testutil::readfile(dir.file("car.mqo")), cube(true));  // whatever the row, the model stays
        const std::string log = testutil::readfile(dir.file("tm.log"));
        switch (c.log) {
        case logfile::untouched:
            EXPECT_EQ(log, koldlog);
            break;
        case logfile::console:
            EXPECT_EQ(log, r.out);
            break;
        case logfile::elsewhere:
            EXPECT_EQ(log, koldlog);
            EXPECT_EQ(testutil::readfile(dir.file("out/run.log")), r.out);
            break;
        }
    }
}

TEST(cli, helpnameseveryoptionandexitstatus) {
    tempfolder dir("help");
    const runresult r = runconverter(dir, {"--help"});
    ASSERT_EQ(r.status, 0);
    for (const char* piece : {"-h, --help", "--version", "-o, --output FILE", "--log FILE", "-j, --jobs N",
                              "--mirrors keep|apply", "--hidden keep|skip", "--strict", "--no-wait", "  --  ", "0.01 x scale metres",
                              "tm.log", ".tgc", "  0  ", "  2  ", "  255  "})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
    for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
        end = r.out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at, 79u) << r.out.substr(at, end - at);
    }
    EXPECT_FALSE(fs::exists(dir.file("tm.log")));
    // --version names the version of the banner's product line.
    EXPECT_NE(std::string(kbanner[2]).find(std::string("version ") + kversion + " "), std::string::npos);
}

TEST(cli, readonlydocumentisnotreplaced) {
    tempfolder dir("readonly");
    fixtures(dir);
    ASSERT_EQ(runconverter(dir, {"car", "--no-wait"}).status, 0);
    const std::string good = testutil::readfile(dir.file("car.tgc"));
    ASSERT_FALSE(good.empty());
    // Another scale would give another document; the mode has no write bit,
    // which root's access() would overlook.
    const fs::perms readonly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(testutil::fspath(dir.file("car.tgc")), readonly);  // the read-only attribute on Windows
    const runresult r = runconverter(dir, {"car", "2", "--no-wait"});
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(endswith(r.out, summary("car.tgc") + "ERROR:  cannot write 'car.tgc': the file is read-only\n")) << r.out;
    EXPECT_EQ(testutil::readfile(dir.file("car.tgc")), good);
    EXPECT_EQ(documents(dir), std::vector<std::string>{"car.tgc"});  // no temporary file left

    // Writable again, the same run replaces it.
    fs::permissions(testutil::fspath(dir.file("car.tgc")), readonly | fs::perms::owner_write);
    EXPECT_EQ(runconverter(dir, {"car", "2", "--no-wait"}).status, 0);
    EXPECT_NE(testutil::readfile(dir.file("car.tgc")), good);
}

TEST(cli, scaleparserisexactandlocaleindependent) {
    // A locale with a decimal comma, where the system has one, changes nothing.
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) continue;
        SCOPED_TRACE(locale);
        float scale = -1.0f;
        EXPECT_TRUE(parsescale("2.5", scale));
        EXPECT_EQ(scale, 2.5f);
        EXPECT_TRUE(parsescale("0.1", scale));
        EXPECT_EQ(scale, static_cast<float>(0.1));  // read as a double, then narrowed
        EXPECT_TRUE(parsescale("3.4028234e38", scale));
        EXPECT_EQ(scale, 3.4028234e38f);
        EXPECT_TRUE(parsescale("1.", scale));
        EXPECT_EQ(scale, 1.0f);
        scale = 7.0f;
        for (const char* bad : {"2,5", "+-2", "++2", "- 2", ".", "e5", "1e", "1.5.2", "0.0", "-0", "1e-46",
                                "3.5e38", "1e400", "INF", "infinity", "NaN", "0x1p3", "2 5"}) {
            EXPECT_FALSE(parsescale(bad, scale)) << bad;
            EXPECT_EQ(scale, 7.0f) << bad;
        }
    }
    std::setlocale(LC_ALL, "C");
}

#ifndef _WIN32
// A model read from a named pipe lets the test decide how long the run lasts.
namespace {

struct fifomodel {
    std::string head = "Metasequoia Document\nFormat Text Ver 1.0\n\n"
                       "Material 1 {\n\t\"slow\" col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(5)\n}\n";
    std::string rest = cube(true).substr(cube(true).find("Object"));
};

// Reads from fd until text shows what is wanted or the time is up.
bool readuntil(int fd, std::string& text, const std::string& wanted, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find(wanted) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void readtoend(int fd, std::string& text) {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
}

int waitstatus(pid_t pid) {
    int rc = 0;
    if (waitpid(pid, &rc, 0) != pid || !WIFEXITED(rc)) return -1000;
    return WEXITSTATUS(rc);
}

// Writes all of text to the pipe the converter reads.
void feed(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        ASSERT_GT(n, 0);
        at += static_cast<size_t>(n);
    }
}

}  // namespace

// Through a pipe every message arrives as it is printed: the listing of the
// first material is there (on the pipe and in tm.log) while the converter
// still waits for the rest of the model. Standard error, no terminal, stays
// empty however long the run lasts.
TEST(cli, pipeshowseachmessageatonce) {
    tempfolder dir("pipe");
    ASSERT_EQ(mkfifo(dir.file("slow.mqo").c_str(), 0600), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string errpath = dir.file("stderr.txt");
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0 || chdir(dir.path().c_str()) != 0) _exit(120);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err, 2);
        close(out[0]);
        execl(kconverter.c_str(), kconverter.c_str(), "slow", "--no-wait", static_cast<char*>(nullptr));
        _exit(121);
    }
    ASSERT_GT(pid, 0);
    close(out[1]);
    const int model = open(dir.file("slow.mqo").c_str(), O_WRONLY);  // waits for the converter to open it
    ASSERT_GE(model, 0);
    fifomodel m;
    feed(model, m.head);
    std::string console;
    const std::string listing = "0: \"slow\" (1.00,1.00,1.00) (t=none)\n";
    const bool arrived = readuntil(out[0], console, listing, std::chrono::seconds(20));
    EXPECT_TRUE(arrived) << console;
    EXPECT_EQ(testutil::readfile(dir.file("tm.log")), console);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // longer than a second
    feed(model, m.rest);
    close(model);
    readtoend(out[0], console);
    close(out[0]);
    EXPECT_EQ(waitstatus(pid), 0);
    EXPECT_TRUE(endswith(console, summary("slow.tgc"))) << console;
    EXPECT_EQ(testutil::readfile(dir.file("tm.log")), console);
    EXPECT_EQ(testutil::readfile(errpath), "");
}

// The converter reading slow.mqo (a named pipe in dir) with standard error
// on a pseudo terminal and standard output in stdout.txt; the test feeds the
// model and reads the terminal.
struct terminalrun {
    pid_t pid = -1;
    int master = -1;
    int model = -1;
    std::string terminal;
    explicit terminalrun(const tempfolder& dir) {
        if (mkfifo(dir.file("slow.mqo").c_str(), 0600) != 0) return;
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        const std::string slave = ptsname(master);
        const std::string outpath = dir.file("stdout.txt");
        pid = fork();
        if (pid == 0) {
            setsid();
            signal(SIGINT, SIG_DFL);
            int err = open(slave.c_str(), O_RDWR);
            int in = open("/dev/null", O_RDONLY);
            int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || in < 0 || out < 0 || chdir(dir.path().c_str()) != 0) _exit(120);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            close(master);
            execl(kconverter.c_str(), kconverter.c_str(), "slow", "--no-wait", static_cast<char*>(nullptr));
            _exit(121);
        }
        if (pid > 0) model = open(dir.file("slow.mqo").c_str(), O_WRONLY);
    }
    ~terminalrun() {
        if (model >= 0) close(model);
        if (master >= 0) close(master);
    }
    bool started() const { return pid > 0 && model >= 0; }
    // Feeds the model's head and waits for the progress line to show it.
    bool showprogress() {
        feed(model, fifomodel().head);
        return readuntil(master, terminal, "reading (0.", std::chrono::seconds(20));
    }
    // Once the child has ended, what it wrote is in the terminal's buffer.
    void readall() {
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        readtoend(master, terminal);
    }
};

// The terminal's text, which holds no line feed, ends with blanks over the
// whole of the last progress line drawn and the cursor back at its start;
// that line is returned.
std::string expectprogresserased(const std::string& terminal) {
    EXPECT_EQ(terminal.find('\n'), std::string::npos) << terminal;
    EXPECT_FALSE(terminal.empty());
    if (terminal.empty()) return "";
    EXPECT_EQ(terminal.front(), '\r');
    // Pieces between carriage returns.
    std::vector<std::string> pieces;
    for (size_t at = 1, end; at <= terminal.size(); at = end + 1) {
        end = terminal.find('\r', at);
        if (end == std::string::npos) end = terminal.size();
        pieces.push_back(terminal.substr(at, end - at));
    }
    EXPECT_GE(pieces.size(), 3u) << terminal;
    if (pieces.size() < 3) return "";
    EXPECT_EQ(pieces.back(), "") << terminal;
    const std::string& blank = pieces[pieces.size() - 2];
    EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << terminal;
    std::string drawn;
    for (const std::string& p : pieces)
        if (p.find_first_not_of(' ') != std::string::npos) drawn = p;
    EXPECT_GE(blank.size(), drawn.size()) << terminal;
    return drawn;
}

// On a terminal the progress line appears once the run has lasted a second,
// is rewritten in place (no line feed), and is blanked at the end; standard
// output and tm.log never see it.
TEST(cli, progresslineonaterminal) {
    tempfolder dir("progress");
    terminalrun run(dir);
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.showprogress()) << run.terminal;
    feed(run.model, fifomodel().rest);
    close(run.model);
    run.model = -1;
    EXPECT_EQ(waitstatus(run.pid), 0);
    run.readall();

    const std::string drawn = expectprogresserased(run.terminal);
    EXPECT_TRUE(drawn.size() > 2 && drawn.compare(drawn.size() - 2, 2, " s") == 0) << run.terminal;  // ", 1 s"

    const std::string console = testutil::readfile(dir.file("stdout.txt"));
    EXPECT_TRUE(endswith(console, summary("slow.tgc"))) << console;
    EXPECT_EQ(console.find("reading"), std::string::npos);
    EXPECT_EQ(console.find('\r'), std::string::npos);
    EXPECT_EQ(testutil::readfile(dir.file("tm.log")), console);
}

// An interrupt blanks the progress line before it says so: the line starts
// a row of its own where both streams share a terminal.
TEST(cli, interruptblankstheprogressline) {
    tempfolder dir("progressinterrupt");
    terminalrun run(dir);
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.showprogress()) << run.terminal;
    kill(run.pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    run.readall();

    expectprogresserased(run.terminal);
    EXPECT_TRUE(endswith(testutil::readfile(dir.file("stdout.txt")),
                         "ERROR:  interrupted: 'slow.tgc' was not written\n"));
    EXPECT_FALSE(fs::exists(dir.file("slow.tgc")));
}

namespace {
std::string incomplete(const std::string& log) {
    return "WARNING:  the log '" + log + "' is incomplete: " + std::strerror(ENOSPC) + "\n";
}

// The run of a row on a 16 KB file system mounted at dir/full, in a mount
// namespace of the run's own (it goes with the run), from the folder
// "folder" of dir; what the file system held is left in dir/fullcopy. -2
// when no file system can be mounted here.
int runmounted(const tempfolder& dir, const std::string& folder, const std::vector<std::string>& args,
               runresult& r) {
    std::vector<std::string> command = {"--mount", "sh", "-c",
                                        "mount -t tmpfs -o size=16k tmpfs full 2>/dev/null || exit 99\n"
                                        "(cd \"$1\" && shift && exec \"$@\")\n"
                                        "status=$?\ncp -R full fullcopy\nexit $status",
                                        "sh", folder, kconverter};
    // Without root, as root of a user namespace of its own.
    if (geteuid() != 0) command.insert(command.begin(), "--map-root-user");
    command.insert(command.end(), args.begin(), args.end());
    const std::string outpath = dir.file(".stdout"), errpath = dir.file(".stderr");
    r.status = testutil::runprogram(dir.text(), "unshare", command, outpath, errpath);
    r.out = testutil::readfile(outpath);
    r.err = testutil::readfile(errpath);
    fs::remove(outpath);
    fs::remove(errpath);
    return r.status == 99 || r.status == -1000 ? -2 : r.status;
}
}  // namespace

// A log that a full disk stops part way says so, once, with the system's
// reason, as the run's last line on the console (before the closing
// prompt's wait) and on standard error; --strict then ends with status 2.
// A page or a document that a full disk stops says so and is not written.
// The full disk: /dev/full (a link to it for the page and the document,
// whose saves write a device in place) and, where the test may mount one,
// a 16 KB file system of its own.
TEST(cli, afulldiskisneverpassedoverinsilence) {
    // A console of about 75 KB, more than the file system holds where its
    // pages are 64 KB.
    tempfolder dir("fulldisk");
    ASSERT_EQ(testutil::runprogram(dir.text(), testutil::binarypath("mqogen"),
                                   {"m.mqo", "--quads", "4000", "--objects", "160", "--materials", "2"},
                                   dir.file("mqogen.txt")),
              0);
    fs::create_directory(dir.file("full"));
    fs::create_symlink("/dev/full", dir.file("full.html"));
    fs::create_symlink("/dev/full", dir.file("full.tgc"));
    struct fullcase {
        const char* name;
        bool mounted;            // on the 16 KB file system, run from the folder
        const char* folder;
        std::vector<std::string> args;
        int status;
        std::string tail;        // the console's end
        std::string err;         // standard error
    };
    const std::string nospace = std::strerror(ENOSPC);
    const fullcase cases[] = {
        {"log", false, ".", {"--no-wait", "--log", "/dev/full", "m"}, 0, incomplete("/dev/full"),
         incomplete("/dev/full")},
        {"log, strict", false, ".", {"--no-wait", "--strict", "--log", "/dev/full", "m"}, 2, incomplete("/dev/full"),
         incomplete("/dev/full")},
        {"log, prompt", false, ".", {"--log", "/dev/full", "m"}, 0, kprompt + incomplete("/dev/full"),
         incomplete("/dev/full")},
        {"page", false, ".", {"--no-wait", "--log", "run.log", "--html=full.html", "m"}, -1,
         "ERROR:  cannot write the page 'full.html': cannot be written: " + nospace + "\n", ""},
        {"document", false, ".", {"--no-wait", "--log", "run.log", "-o", "full.tgc", "m"}, -1,
         "ERROR:  cannot write 'full.tgc': " + nospace + "\n", ""},
        {"tm.log on a full file system", true, "full", {"--no-wait", "../m"}, 0, incomplete("tm.log"),
         incomplete("tm.log")},
        {"page on a full file system", true, ".", {"--no-wait", "--log", "run.log", "--html=full/p.html", "m"}, -1,
         "ERROR:  cannot write the page 'full/p.html': cannot be written: " + nospace + "\n", ""},
    };
    for (const fullcase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.file("run.log"));
        fs::remove(dir.file("m.tgc"));
        fs::remove_all(dir.file("fullcopy"));
        runresult r;
        if (c.mounted) {
            if (runmounted(dir, c.folder, c.args, r) == -2) {
                std::printf("(no file system can be mounted here: the full disk is /dev/full alone)\n");
                continue;
            }
        } else {
            r = runconverter(dir, c.args);
        }
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(endswith(r.out, c.tail)) << r.out;
        EXPECT_EQ(r.err, c.err);
        size_t warnings = 0;
        for (size_t at = 0; (at = r.out.find("WARNING:  the log", at)) != std::string::npos; ++at) ++warnings;
        EXPECT_EQ(warnings, c.err.empty() ? 0u : 1u) << r.out;
        const bool document = c.status != -1 || c.tail.find("page") != std::string::npos;
        EXPECT_EQ(testutil::exists(dir.file("m.tgc")), document) << r.out;
        // The log, when the disk has room for it, holds the console.
        if (c.err.empty()) {
            EXPECT_EQ(testutil::readfile(dir.file("run.log")), r.out);
        }
        // A log cut short holds the console's text up to where the disk was full.
        if (c.mounted && !c.err.empty()) {
            const std::string log = testutil::readfile(dir.file("fullcopy/tm.log"));
            EXPECT_GT(log.size(), 4096u);
            EXPECT_LT(log.size(), r.out.size());
            EXPECT_TRUE(r.out.compare(0, log.size(), log) == 0);
        }
        // A page that did not fit leaves nothing, not even its temporary file.
        if (c.mounted && c.err.empty()) {
            EXPECT_EQ(testutil::folderentries(dir.file("fullcopy")), std::vector<std::string>{});
        }
    }
    // The devices stay what they were.
    for (const char* link : {"full.html", "full.tgc"}) EXPECT_TRUE(fs::is_character_file(dir.file(link))) << link;
}
#endif  // the pipe, terminal and full disk tests
