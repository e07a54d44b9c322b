#include "platform/log.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace {
constexpr size_t kmessagebuffersize = 8192;
constexpr size_t kprefixwidth = 20;

struct logstate {
    bool enabled = false;
    bool echo = false;
    bool prefix = true;
    char last = '\n';  // the last character logged; a line feed before the first
    char message[kmessagebuffersize] = {};
    std::string piece;
    std::string filename = "tm.log";
    std::mutex lock;
};

logstate& state() {
    static logstate s;
    return s;
}
}  // namespace

void loginit() {
    logstate& s = state();
    s.enabled = true;
    s.last = '\n';
    if (std::FILE* f = std::fopen(s.filename.c_str(), "w+")) std::fclose(f);
}

void logenable(bool consoleecho) {
    logstate& s = state();
    s.enabled = true;
    s.echo = consoleecho;
}

void lognoprefix() { state().prefix = false; }

void logreset() {
    logstate& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.enabled = false;
    s.echo = false;
    s.prefix = true;
    s.last = '\n';
    s.filename = "tm.log";
}

void logsetfilename(const char* name) { state().filename = name ? name : "tm.log"; }

namespace {
// The deferral of the calling thread, or null: messages are written at once.
thread_local logbuffer* t_deferred = nullptr;

// The message as the sink writes it: "ERROR:  " first for errors, the whole
// cut to 8191 bytes (and at a zero byte).
void formatmessage(char* message, bool iserror, const char* format, va_list args) {
    size_t start = 0;
    if (iserror) {
        std::memcpy(message, "ERROR:  ", 8);
        start = 8;
    }
    int written = std::vsnprintf(message + start, kmessagebuffersize - start, format ? format : "", args);
    size_t n = start + (written < 0 ? 0 : static_cast<size_t>(written));
    if (n > kmessagebuffersize - 1) n = kmessagebuffersize - 1;
    message[n] = 0;
}

// Writes one formatted message; the caller holds the lock.
void emitmessage(logstate& s, const char* module, const char* message) {
    const size_t n = std::strlen(message);

    std::string prefix;
    if (s.prefix) {
        prefix = module ? module : "";
        prefix += ":  ";
        prefix.resize(kprefixwidth, ' ');
    }

    // The prefix starts every line: the message's first when the log is at a
    // line start, and every one after a line feed inside the message.
    std::string& piece = s.piece;
    piece.clear();
    if (s.last == '\n') piece += prefix;
    for (size_t i = 0; i < n; ++i) {
        piece += message[i];
        if (message[i] == '\n' && i + 1 < n) piece += prefix;
    }
    if (!piece.empty()) s.last = piece.back();

    if (std::FILE* f = std::fopen(s.filename.c_str(), "a+")) {
        std::fwrite(piece.data(), 1, piece.size(), f);
        std::fclose(f);
    }
    if (s.echo) platformwritestdout(piece.data(), piece.size());
}
}  // namespace

logdeferral::logdeferral(logbuffer& buffer) : m_previous(t_deferred) { t_deferred = &buffer; }

logdeferral::~logdeferral() { t_deferred = m_previous; }

void logreplay(logbuffer& buffer) {
    logstate& s = state();
    if (s.enabled) {
        std::lock_guard<std::mutex> guard(s.lock);
        for (const logbuffer::message& m : buffer.messages) emitmessage(s, m.module.c_str(), m.text.c_str());
    }
    buffer.clear();
}

void logvprint(bool iserror, const char* module, const char* format, va_list args) {
    logstate& s = state();
    if (!s.enabled) return;
    if (logbuffer* deferred = t_deferred) {
        thread_local char message[kmessagebuffersize];
        formatmessage(message, iserror, format, args);
        deferred->messages.push_back({module ? module : "", message});
        return;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    formatmessage(s.message, iserror, format, args);
    emitmessage(s, module, s.message);
}

void logprint(bool iserror, const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logvprint(iserror, module, format, args);
    va_end(args);
}
