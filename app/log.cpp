/*
 * Formats each message once and sends the same bytes to a rolling memory copy, the log file and,
 * when echo is on, standard output. All settings and buffers sit in one process-wide state. A run
 * calls loginit to empty the file, then logenable to choose the echo; a file name must be set
 * before loginit to be the one emptied.
 */
#include "app/log.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "app/files.h"

namespace {
constexpr size_t klogbuffersize = 64000;
constexpr size_t kmessagebuffersize = 8192;
constexpr size_t kprefixwidth = 20;

struct logstate {
    bool enabled = false;
    bool echo = false;
    bool prefix = true;
    size_t length = 0;
    char buffer[klogbuffersize] = {};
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
    s.length = 0;
    std::memset(s.buffer, 0, sizeof s.buffer);
    if (std::FILE* f = platformfopen(s.filename.c_str(), "wb")) std::fclose(f);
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
    s.length = 0;
    s.buffer[0] = 0;
    s.filename = "tm.log";
}

void logsetfilename(const char* name) { state().filename = name ? name : "tm.log"; }

// The lock is held until the last write, since message and piece are shared buffers and file and
// console must get messages in the same order.
void logvprint(bool iserror, const char* module, const char* format, va_list args) {
    logstate& s = state();
    if (!s.enabled) return;
    std::lock_guard<std::mutex> guard(s.lock);

    // Format, "ERROR:  " first for errors; the whole message is cut to 8191 bytes.
    size_t start = 0;
    if (iserror) {
        std::memcpy(s.message, "ERROR:  ", 8);
        start = 8;
    }
    int written = std::vsnprintf(s.message + start, kmessagebuffersize - start, format ? format : "", args);
    // vsnprintf returns the length the full text needed, not what it stored, hence the clamp to
    // 8191.
    size_t n = start + (written < 0 ? 0 : static_cast<size_t>(written));
    if (n > kmessagebuffersize - 1) n = kmessagebuffersize - 1;
    s.message[n] = 0;
    n = std::strlen(s.message);

    std::string prefix;
    if (s.prefix) {
        prefix = module ? module : "";
        prefix += ":  ";
        prefix.resize(kprefixwidth, ' ');
    }

    if (s.length + n + 32 > klogbuffersize) s.length = 0;  // restart the rolling copy

    std::string& piece = s.piece;
    piece.clear();
    if (s.length == 0 || s.buffer[s.length - 1] == '\n') piece += prefix;
    for (size_t i = 0; i < n; ++i) {
        piece += s.message[i];
        // No prefix follows a final line feed; the next message adds its own when it finds the
        // buffer ending in one.
        if (s.message[i] == '\n' && i + 1 < n) piece += prefix;
    }

    // Keep the rolling copy; a piece that does not fit (many prefixed lines)
    // restarts it and only its tail is kept, so the buffer is never overrun.
    if (s.length + piece.size() + 1 > klogbuffersize) s.length = 0;
    size_t keep = piece.size();
    size_t from = 0;
    // With prefixes on, 8191 line feeds can grow to 8191 x 21 = 172011 bytes; memory keeps the
    // last 63999, the file gets them all.
    if (keep > klogbuffersize - 1) {
        from = keep - (klogbuffersize - 1);
        keep = klogbuffersize - 1;
    }
    std::memcpy(s.buffer + s.length, piece.data() + from, keep);
    s.length += keep;
    s.buffer[s.length] = 0;

    // Opened and closed per message, so the text has left the stream's buffer before the call
    // returns. An empty file name yields no handle and skips just the file.
    if (std::FILE* f = platformfopen(s.filename.c_str(), "ab")) {
        std::fwrite(piece.data(), 1, piece.size(), f);
        std::fclose(f);
    }
    if (s.echo) platformwritestdout(piece.data(), piece.size());
}

void logprint(bool iserror, const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logvprint(iserror, module, format, args);
    va_end(args);
}
