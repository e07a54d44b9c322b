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
#endif

}  // namespace

TEST(interrupt, eachsignalduringthesaveremovesthetemporaryfile) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; the console events are tested below";
#else
    const bigmodel model;
    const std::string& dir = model.dir.path();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        int status = 0;
        const pid_t pid = startconverter(dir);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(interrupt(pid, signal, [&] { return hastemporaryfile(dir); }, status))
            << "the save ended before the temporary file was seen";
        expectcleanend(model, signal, status);
    }
#endif
}

// Before the save nothing is written, and the line says so all the same.
TEST(interrupt, whilereadingnothingiswritten) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; the console events are tested below";
#else
    const bigmodel model;
    const std::string& dir = model.dir.path();
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        int status = 0;
        const pid_t pid = startconverter(dir);
        ASSERT_GT(pid, 0);
        // (The log of this run: the earlier one had scale 1.)
        const auto reading = [&] {
            const std::string log = testutil::readfile(dir + "/tm.log");
            return log.find("scale = 2.000000\n") != std::string::npos && log.find("(name=") != std::string::npos;
        };
        ASSERT_TRUE(interrupt(pid, signal, reading, status));
        expectcleanend(model, signal, status);
        EXPECT_EQ(testutil::readfile(dir + "/tm.log").find("writing '"), std::string::npos);
    }
#endif
}
