// Interrupted runs: a converter interrupted while it saves or while it reads
// leaves no temporary file, keeps the earlier document byte for byte, says so
// in one line on the console and in the log, and ends as the signal asks
// (POSIX: killed by it; Windows: exit status 130).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/testutil.h"

namespace {

const char* const kinterrupted = "ERROR:  interrupted: 'big.tgc' was not written\n";

bool endswith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool hastemporaryfile(const std::string& dir) {
    for (const std::string& name : testutil::folderentries(dir))
        if (name.find(".tmp-") != std::string::npos) return true;
    return false;
}

// A model whose save lasts a while at one job, and its document.
struct bigmodel {
    testutil::tempdir dir{"interrupt"};
    std::string earlier;
    bigmodel() {
        const std::vector<std::string> args = {"big.mqo", "--quads", "200000", "--objects", "200", "--seed", "7"};
        EXPECT_EQ(testutil::runprogram(dir.path(), testutil::binarypath("mqogen"), args, dir.file("mqogen.txt")), 0);
        std::string console;
        EXPECT_EQ(testutil::runconverter(dir.path(), {"--no-wait", "big"}, console), 0);
        earlier = testutil::readfile(dir.file("big.tgc"));
        EXPECT_FALSE(earlier.empty());
    }
};

// Polls until ready says yes; false after a minute.
bool waitfor(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

#ifndef _WIN32
// The converter in dir, another scale than the earlier document's, every
// signal at its default action as a shell would start it.
pid_t startconverter(const std::string& dir) {
    const std::string program = testutil::binarypath("tr5-mqo-to-tgc");
    const std::string out = dir + "/console.txt";
    pid_t pid = fork();
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        int in = open("/dev/null", O_RDONLY);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || fd < 0 || chdir(dir.c_str()) != 0) _exit(120);
        dup2(in, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(program.c_str(), program.c_str(), "--no-wait", "-j", "1", "big", "2", static_cast<char*>(nullptr));
        _exit(121);
    }
    return pid;
}

// Interrupts the converter once ready says so; false when it ended first.
bool interrupt(pid_t pid, int signal, const std::function<bool()>& ready, int& status) {
    bool ended = false;
    const bool seen = waitfor([&] {
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return ended || ready();
    });
    if (!ended) {
        kill(pid, seen ? signal : SIGKILL);
        waitpid(pid, &status, 0);
    }
    return seen && !ended;
}

void expectcleanend(const bigmodel& model, int signal, int status) {
    const std::string& dir = model.dir.path();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_FALSE(hastemporaryfile(dir));
    EXPECT_TRUE(testutil::readfile(dir + "/big.tgc") == model.earlier);  // (no dump of the bytes)
    const std::string log = testutil::readfile(dir + "/tm.log");
    EXPECT_TRUE(endswith(log, kinterrupted)) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
    EXPECT_TRUE(endswith(testutil::readfile(dir + "/console.txt"), kinterrupted));
}
#else
// The converter in dir, its output into console.txt.
testutil::childprocess startconverter(const std::string& dir) {
    return testutil::childprocess(dir, testutil::binarypath("tr5-mqo-to-tgc"), {"--no-wait", "-j", "1", "big", "2"},
                                  dir + "/console.txt");
}
#endif

}  // namespace

#ifndef _WIN32
TEST(interrupt, eachsignalduringthesaveremovesthetemporaryfile) {
    const bigmodel model;
    const std::string& dir = model.dir.path();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        int status = 0;
        std::remove((dir + "/tm.log").c_str());  // (what is waited for is this run's)
        const pid_t pid = startconverter(dir);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(interrupt(pid, signal, [&] { return hastemporaryfile(dir); }, status))
            << "the save ended before the temporary file was seen";
        expectcleanend(model, signal, status);
    }
}
#endif

// Before the save nothing is written, and the line says so all the same.
#ifndef _WIN32
TEST(interrupt, whilereadingnothingiswritten) {
    const bigmodel model;
    const std::string& dir = model.dir.path();
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        int status = 0;
        std::remove((dir + "/tm.log").c_str());  // (what is waited for is this run's)
        const pid_t pid = startconverter(dir);
        ASSERT_GT(pid, 0);
        const auto reading = [&] { return testutil::readfile(dir + "/tm.log").find("(name=") != std::string::npos; };
        ASSERT_TRUE(interrupt(pid, signal, reading, status));
        expectcleanend(model, signal, status);
        EXPECT_EQ(testutil::readfile(dir + "/tm.log").find("writing '"), std::string::npos);
    }
}
#endif

// The inspector's exports are atomic saves too: interrupted, they leave
// neither their temporary file nor a part of the export.
#ifndef _WIN32
TEST(interrupt, theinspectorsexportsleavenotemporaryfile) {
    const bigmodel model;
    const std::string& dir = model.dir.path();
    const std::string program = testutil::binarypath("tgc-inspect");
    for (const char* option : {"--gltf", "--html"}) {
        SCOPED_TRACE(option);
        const std::string out = std::string("big.") + (option[2] == 'g' ? "glb" : "html");
        // (The export's temporary file lives for a few tens of milliseconds:
        // a run that ends before it is seen is tried again.)
        int status = 0;
        bool caught = false;
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            std::remove((dir + "/" + out).c_str());
            const pid_t pid = fork();
            if (pid == 0) {
                signal(SIGINT, SIG_DFL);
                int fd = open((dir + "/inspect.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || chdir(dir.c_str()) != 0) _exit(120);
                dup2(fd, 1);
                dup2(fd, 2);
                execl(program.c_str(), program.c_str(), option, out.c_str(), "big.tgc", static_cast<char*>(nullptr));
                _exit(121);
            }
            ASSERT_GT(pid, 0);
            caught = interrupt(pid, SIGINT, [&] { return hastemporaryfile(dir); }, status);
        }
        ASSERT_TRUE(caught) << "every export ended before its temporary file was seen";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_FALSE(hastemporaryfile(dir));
        EXPECT_FALSE(testutil::exists(dir + "/" + out));
        EXPECT_EQ(testutil::readfile(dir + "/inspect.txt"),
                  "tgc-inspect: " + out + ": interrupted, the file was not written\n");
    }
}
#endif

// Ctrl-C and Ctrl-Break while the converter saves, Ctrl-C while it reads.
// The events go to every process of the test's console (a process group of
// its own would be the converter alone, but wine 8 refuses to send an event
// to a group); the test lets them pass itself.
#ifdef _WIN32
TEST(interrupt, consoleeventsduringthesaveandwhilereading) {
    // Console events go to the processes of a console: the test makes one
    // when it runs without (its output in a file or a pipe), and the
    // converter shares it.
    if (!GetConsoleWindow()) {
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
    }
    SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
    const bigmodel model;
    const std::string& dir = model.dir.path();
    const std::function<bool()> saving = [&] { return hastemporaryfile(dir); };
    const std::function<bool()> reading = [&] {
        return testutil::readfile(dir + "/tm.log").find("(name=") != std::string::npos;
    };
    struct eventcase {
        const char* name;
        DWORD event;
        const std::function<bool()>& moment;
    };
    const eventcase cases[] = {
        {"ctrl-c while saving", CTRL_C_EVENT, saving},
        {"ctrl-break while saving", CTRL_BREAK_EVENT, saving},
        {"ctrl-c while reading", CTRL_C_EVENT, reading},
    };
    // wine 8 sends Ctrl-C to the console's processes and nothing else
    // (Ctrl-Break and process groups: "invalid handle").
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    for (const eventcase& c : cases) {
        SCOPED_TRACE(c.name);
        if (wine && c.event != CTRL_C_EVENT) continue;
        std::remove((dir + "/tm.log").c_str());
        const testutil::childprocess child = startconverter(dir);
        ASSERT_TRUE(child.started());
        bool ended = false;
        ASSERT_TRUE(waitfor([&] {
            ended = WaitForSingleObject(child.handle(), 0) == WAIT_OBJECT_0;
            return ended || c.moment();
        }));
        ASSERT_FALSE(ended) << "the run ended before it could be interrupted";
        ASSERT_TRUE(GenerateConsoleCtrlEvent(c.event, 0)) << GetLastError();
        ASSERT_EQ(WaitForSingleObject(child.handle(), 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(child.handle(), &code);
        EXPECT_EQ(code, 130u);
        EXPECT_FALSE(hastemporaryfile(dir));
        EXPECT_TRUE(testutil::readfile(dir + "/big.tgc") == model.earlier);
        const std::string log = testutil::readfile(dir + "/tm.log");
        EXPECT_TRUE(endswith(log, kinterrupted)) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
        EXPECT_TRUE(endswith(testutil::consoletext(dir + "/console.txt"), kinterrupted));
        if (&c.moment == &reading) {
            EXPECT_EQ(log.find("writing '"), std::string::npos);
        }
    }
}
#endif
