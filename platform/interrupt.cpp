#include "platform/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/progress.h"

#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>

#include "platform/log.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {
#ifdef _WIN32
using pathchar = wchar_t;
constexpr size_t kpathmax = 32768 + 16;  // the longest path of the wide file API
#else
using pathchar = char;
constexpr size_t kpathmax = 4096 + 64;
#endif
constexpr int kslots = 8;
constexpr size_t klinemax = 8192;

// A slot is free, being filled, holding a temporary file, or holding one
// whose rename over its target has started.
enum : int { kfilling = -1, kfree = 0, kheld = 1, kcommitting = 2 };
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler reads the slots without locks");

struct tempslot {
    std::atomic<int> state{kfree};
    bool isdocument = false;  // its target is the guard's document
    pathchar path[kpathmax] = {};
};

// Everything the handler touches, prepared before it can run.
struct interruptstate {
    tempslot slots[kslots];
    std::atomic<bool> active{false};
    std::atomic<bool> fired{false};
    std::atomic<bool> written{false};  // the guard's document is in place
    std::mutex lock;                   // the guards and the document; never taken by the handler
    int guards = 0;                    // runs side by side: the first one's line and document
    std::string document;
    pathchar logpath[kpathmax] = {};   // empty: no log file
    bool console = false;
    char line[klinemax] = {};
    size_t linelength = 0;
};

interruptstate& state() {
    static interruptstate s;
    return s;
}

bool copypath(pathchar* to, const pathchar* from, size_t length) {
    if (length + 1 > kpathmax) return false;
    std::memcpy(to, from, length * sizeof(pathchar));
    to[length] = 0;
    return true;
}

#ifdef _WIN32
std::wstring nativepath(const std::string& path) { return platformlongpath(platformwidepath(path)); }
#else
const std::string& nativepath(const std::string& path) { return path; }
#endif

// From here on only what a signal handler may call.
void removetemps(interruptstate& s) {
    for (tempslot& slot : s.slots) {
        const int held = slot.state.load();
        if (held != kheld && held != kcommitting) continue;
#ifdef _WIN32
        // The file may be open on another thread: the saves share it for
        // deletion, and it goes when the process's handles close.
        const bool gone = DeleteFileW(slot.path) == 0 && GetLastError() == ERROR_FILE_NOT_FOUND;
#else
        const bool gone = unlink(slot.path) != 0 && errno == ENOENT;
#endif
        // Gone during the rename: the rename put it in place.
        if (gone && held == kcommitting && slot.isdocument) s.written.store(true);
    }
}

#ifdef _WIN32
void writeall(int fd, const char* data, size_t size) {
    while (size > 0) {
        const int n = _write(fd, data, static_cast<unsigned>(size));
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}
#else
void writeall(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}
#endif

void sayinterrupted(interruptstate& s) {
    if (s.written.load() || s.linelength == 0) return;
    if (s.console) writeall(1, s.line, s.linelength);
    if (!s.logpath[0]) return;
#ifdef _WIN32
    HANDLE h = CreateFileW(s.logpath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(h, s.line, static_cast<DWORD>(s.linelength), &done, nullptr);
    CloseHandle(h);
#else
    const int fd = open(s.logpath, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    writeall(fd, s.line, s.linelength);
    close(fd);
#endif
}

// Blanks the progress line, when one is on the screen, so that the line
// said next starts a row of its own.
void eraseprogress() {
    static const char blanks[] = "\r                                                                                \r";
    const size_t width = std::min(progressinterrupted(), sizeof blanks - 3);
    if (width == 0) return;
    writeall(2, blanks, width + 1);
    writeall(2, blanks + sizeof blanks - 2, 1);
}

// True for the first interrupt of the process; it does the work.
bool firstinterrupt(interruptstate& s) {
    if (s.fired.exchange(true)) return false;
    removetemps(s);
    eraseprogress();
    sayinterrupted(s);
    return true;
}

#ifdef _WIN32
BOOL WINAPI onconsoleevent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // The other threads go on until the process ends: nothing they print
    // may come after the line.
    logsilence();
    firstinterrupt(state());
    TerminateProcess(GetCurrentProcess(), 130);
    return TRUE;
}
#else
constexpr int ksignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
bool g_installed[3] = {false, false, false};

extern "C" void onsignal(int signal) {
    const int saved = errno;
    // A second signal while the first is handled on another thread: that
    // one ends the process.
    if (firstinterrupt(state())) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        raise(signal);  // delivered with the default action as the handler returns
    }
    errno = saved;
}
#endif
}  // namespace

interruptguard::interruptguard(const std::string& document, const std::string& line, const std::string& logpath,
                               bool console) {
    interruptstate& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.guards++ > 0) return;
    s.document = document;
    s.written.store(false);
    s.fired.store(false);
    s.console = console;
    s.linelength = std::min(line.size(), klinemax);
    std::memcpy(s.line, line.data(), s.linelength);
    const auto native = nativepath(logpath);
    if (!copypath(s.logpath, native.c_str(), native.size())) s.logpath[0] = 0;
    s.active.store(true);
#ifdef _WIN32
    SetConsoleCtrlHandler(onconsoleevent, TRUE);
#else
    for (int i = 0; i < 3; ++i) {
        struct sigaction action {};
        action.sa_handler = onsignal;
        sigemptyset(&action.sa_mask);
        for (int other : ksignals) sigaddset(&action.sa_mask, other);
        // A signal the process was started to ignore (nohup, a background
        // job) stays ignored.
        struct sigaction before {};
        if (sigaction(ksignals[i], nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        g_installed[i] = sigaction(ksignals[i], &action, &g_previous[i]) == 0;
    }
#endif
}

interruptguard::~interruptguard() {
    interruptstate& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (--s.guards > 0) return;
#ifdef _WIN32
    SetConsoleCtrlHandler(onconsoleevent, FALSE);
#else
    for (int i = 0; i < 3; ++i)
        if (g_installed[i]) sigaction(ksignals[i], &g_previous[i], nullptr);
    for (bool& installed : g_installed) installed = false;
#endif
    s.active.store(false);
    s.linelength = 0;
    s.document.clear();
}

int interruptholdtemp(const std::string& temppath, const std::string& target) {
    interruptstate& s = state();
    const auto native = nativepath(temppath);
    for (int i = 0; i < kslots; ++i) {
        tempslot& slot = s.slots[i];
        int expected = kfree;
        if (!slot.state.compare_exchange_strong(expected, kfilling)) continue;
        if (!copypath(slot.path, native.c_str(), native.size())) {
            slot.state.store(kfree);
            return -1;
        }
        {
            std::lock_guard<std::mutex> guard(s.lock);
            slot.isdocument = s.active.load() && target == s.document;
        }
        slot.state.store(kheld);
        return i;
    }
    return -1;
}

void interruptcommitting(int slot) {
    if (slot >= 0 && slot < kslots) state().slots[slot].state.store(kcommitting);
}

void interruptcommitted(int slot, bool committed) {
    if (slot < 0 || slot >= kslots) return;
    interruptstate& s = state();
    if (committed && s.slots[slot].isdocument) s.written.store(true);
    s.slots[slot].state.store(kfree);
}

void interruptreleasetemp(int slot) {
    if (slot >= 0 && slot < kslots) state().slots[slot].state.store(kfree);
}

// The safe saves tell the handler of their temporary files.
namespace {
const bool g_hooked = [] {
    filetemphooks hooks;
    hooks.hold = &interruptholdtemp;
    hooks.committing = &interruptcommitting;
    hooks.committed = &interruptcommitted;
    hooks.release = &interruptreleasetemp;
    filesettemphooks(hooks);
    return true;
}();
}  // namespace
