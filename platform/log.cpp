#include "platform/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/files.h"

namespace {
constexpr size_t kmessagebuffersize = 8192;

// The characters of the progress line on the screen (written with the log
// lock held) and the end of its drawing: what an interrupt handler may read
// and set without the lock.
std::atomic<size_t> progressonscreen{0};
std::atomic<bool> progresshalted{false};
static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read from a signal handler");
constexpr size_t kprefixwidth = 20;

struct logstate {
    bool enabled = false;
    bool echo = false;
    bool prefix = true;
    char last = '\n';  // the last character logged; a line feed before the first
    char message[kmessagebuffersize] = {};
    std::string piece;
    std::string filename = "tm.log";
    int64_t errors = 0;
    std::mutex lock;
    bool lineopen = false;   // the console's last message left its line open
    const std::function<void(std::string_view)>* observe = nullptr;  // the innermost logobserver's
    bool started = false;    // the log file was created: a message it misses is said
    std::string cutreason;   // why a message did not reach the file; empty: none did
    bool cutsaid = false;    // the warning about it is out
};

logstate& state() {
    static logstate s;
    return s;
}

// Called with the log lock held.
void progresserase() {
    const size_t shown = progressonscreen.load();
    if (!shown) return;
    std::string blank(shown + 2, ' ');
    blank.front() = blank.back() = '\r';
    platformwritestderr(blank.data(), blank.size());
    progressonscreen.store(0);
}

struct progressstate {
    std::atomic<int> stage{0};
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::atomic<uint64_t> objects{0};
    std::atomic<uint64_t> compressed{0};
    std::atomic<int64_t> marks[static_cast<int>(progressevent::count)] = {};  // ns from start + 1; 0: none
    std::chrono::steady_clock::time_point start;
    std::thread painter;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::string last;

    // Does nothing without a painter, so it can be called twice. The flag is set under the lock,
    // or the painter could test it, miss the notification and sleep out its full period.
    void halt() {
        if (!painter.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        wake.notify_all();
        painter.join();
    }
    // A process that ends without progressend() must not leave the
    // painter running.
    ~progressstate() { halt(); }
};

progressstate& progress() {
    static progressstate p;
    return p;
}

constexpr auto kprogressdelay = std::chrono::seconds(1);
constexpr auto kprogressperiod = std::chrono::milliseconds(200);
// A line that wrapped could not be rewritten, since a carriage return only goes back to the start
// of the last row.
constexpr size_t kprogresswidth = 79;

// Counts in millions of bytes, not in units of 1048576: 2500000 gives "2.5".
void appendmegabytes(std::string& text, uint64_t bytes) {
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", static_cast<double>(bytes) / 1e6);
    text += number;
}

std::string progresstext(progressstate& p) {
    const auto stage = static_cast<progressstage>(p.stage.load(std::memory_order_relaxed));
    const uint64_t done = p.done.load(std::memory_order_relaxed);
    const uint64_t total = p.total.load(std::memory_order_relaxed);
    const auto percent = [&](std::string& text) {
        if (!total) return;
        char number[16];
        std::snprintf(number, sizeof number, " %3u%%", static_cast<unsigned>((done < total ? done : total) * 100 / total));
        text += number;
    };
    std::string text;
    switch (stage) {
    case progressstage::none:
        return text;
    case progressstage::reading: {
        // The document is compressed while the model is read: one stage.
        text = "reading";
        percent(text);
        text += " (";
        appendmegabytes(text, done);
        if (total) {
            text += " of ";
            appendmegabytes(text, total);
        }
        text += " MB), compressed ";
        appendmegabytes(text, p.compressed.load(std::memory_order_relaxed));
        text += " MB, ";
        text += std::to_string(p.objects.load(std::memory_order_relaxed));
        text += " objects finished";
        break;
    }
    case progressstage::converting:
        text = "converting";
        percent(text);
        text += " (" + std::to_string(done);
        if (total) text += " of " + std::to_string(total);
        text += " objects)";
        break;
    case progressstage::compressing:
        text = "compressing";
        percent(text);
        break;
    case progressstage::writing:
        text = "writing";
        break;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - p.start);
    text += ", " + std::to_string(seconds.count()) + " s";
    if (text.size() > kprogresswidth) text.resize(kprogresswidth);
    return text;
}

// Draws the line when it changed and the console is at the start of a line.
void progresspaint() {
    progressstate& p = progress();
    logstate& s = state();
    std::string text = progresstext(p);
    std::lock_guard<std::mutex> guard(s.lock);
    const size_t shown = progressonscreen.load();
    if (s.lineopen || text.empty() || (text == p.last && shown) || progresshalted.load()) return;
    std::string line = "\r" + text;
    if (shown > text.size()) line += std::string(shown - text.size(), ' ') + "\r" + text;
    // The width is stored before the text reaches the screen: an interrupt
    // that comes once the text is seen blanks all of it.
    if (text.size() > shown) progressonscreen.store(text.size());
    platformwritestderr(line.data(), line.size());
    progressonscreen.store(text.size());
    p.last = std::move(text);
}

void progressloop() {
    progressstate& p = progress();
    std::unique_lock<std::mutex> guard(p.lock);
    // True means stop was set within the first second: a short run never shows a line.
    if (p.wake.wait_until(guard, p.start + kprogressdelay, [&p] { return p.stop; })) return;
    for (;;) {
        // Painting takes the log lock and writes to the terminal. Letting go of this lock first
        // means halt() can set the flag meanwhile, and the two locks are never held together.
        guard.unlock();
        progresspaint();
        guard.lock();
        if (p.wake.wait_for(guard, kprogressperiod, [&p] { return p.stop; })) return;
    }
}
}  // namespace

void progressbegin() {
    progressstate& p = progress();
    if (p.painter.joinable()) return;
    p.start = std::chrono::steady_clock::now();
    p.stop = false;
    p.compressed.store(0, std::memory_order_relaxed);
    progresshalted.store(false);
    for (auto& mark : p.marks) mark.store(0, std::memory_order_relaxed);
    if (platformstderristerminal()) p.painter = std::thread(progressloop);
}

void progressset(progressstage stage, uint64_t total) {
    progressstate& p = progress();
    p.done.store(0, std::memory_order_relaxed);
    p.total.store(total, std::memory_order_relaxed);
    p.stage.store(static_cast<int>(stage), std::memory_order_relaxed);
}

void progressdone(uint64_t done) { progress().done.store(done, std::memory_order_relaxed); }

void progressadvance(uint64_t amount) { progress().done.fetch_add(amount, std::memory_order_relaxed); }

void progressobjects(uint64_t finished) { progress().objects.store(finished, std::memory_order_relaxed); }

void progresscompressed(uint64_t amount) { progress().compressed.fetch_add(amount, std::memory_order_relaxed); }

void progressmark(progressevent event) {
    progressstate& p = progress();
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - p.start);
    p.marks[static_cast<int>(event)].store(since.count() + 1, std::memory_order_relaxed);
}

double progressmarked(progressevent event) {
    const int64_t mark = progress().marks[static_cast<int>(event)].load(std::memory_order_relaxed);
    return mark ? static_cast<double>(mark - 1) / 1e9 : -1.0;
}

size_t progressinterrupted() noexcept {
    progresshalted.store(true);
    return progressonscreen.load();
}

void progressend() {
    progressstate& p = progress();
    p.halt();
    p.stage.store(static_cast<int>(progressstage::none), std::memory_order_relaxed);
    logstate& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    progresserase();
}

bool loginit() {
    logstate& s = state();
    s.enabled = true;
    s.last = '\n';
    s.started = false;
    s.cutreason.clear();
    s.cutsaid = false;
    if (s.filename.empty()) return true;
    std::FILE* f = platformfopen(tmstring(s.filename.c_str()), "wb");
    if (!f) return false;
    std::fclose(f);
    s.started = true;
    return true;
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
    s.lineopen = false;
    s.started = false;
    s.cutreason.clear();
    s.cutsaid = false;
}

void logdestinations(std::string& file, bool& console) {
    logstate& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    file = s.enabled ? s.filename : std::string();
    console = s.enabled && s.echo;
}

void logsilence() { state().lock.lock(); }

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
    // vsnprintf returns the length the full text would have had, so a result of 10000 is cut to
    // 8191 below. A negative result leaves only what stood before the format.
    size_t n = start + (written < 0 ? 0 : static_cast<size_t>(written));
    if (n > kmessagebuffersize - 1) n = kmessagebuffersize - 1;
    message[n] = 0;
}

// Writes one formatted message; the caller holds the lock.
void emitmessage(logstate& s, const char* module, const char* message) {
    const size_t n = std::strlen(message);
    if (std::strncmp(message, "ERROR:  ", 8) == 0) ++s.errors;
    if (s.observe) (*s.observe)(std::string_view(message, n));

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

    // Opened and closed for every message: the file is complete up to the
    // last message even when the process is killed. Once a message did not
    // reach a started log to its end, the file is left as it is: it holds
    // the console's text up to there.
    if (!s.filename.empty() && s.cutreason.empty()) {
        std::string reason;
        if (!fileappend(s.filename.c_str(), piece.data(), piece.size(), reason) && s.started)
            s.cutreason = reason.empty() ? "write error" : reason;
    }
    if (s.echo) {
        progresserase();
        platformwritestdout(piece.data(), piece.size());
        if (!piece.empty()) s.lineopen = piece.back() != '\n';
    }
}

}  // namespace

bool logreportincomplete() {
    logstate& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.cutreason.empty()) return false;
    if (s.cutsaid) return true;
    s.cutsaid = true;
    const std::string line =
        "WARNING:  the log '" + consolepath(tmstring(s.filename.c_str())) + "' is incomplete: " + s.cutreason + "\n";
    // On a line of its own on the console, whatever the last message left.
    if (s.enabled) emitmessage(s, "log", (s.last == '\n' ? line : "\n" + line).c_str());
    progresserase();
    platformwritestderr(line.data(), line.size());
    return true;
}

int64_t logerrorcount() {
    logstate& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.errors;
}

logobserver::logobserver(std::function<void(std::string_view)> observe) : m_observe(std::move(observe)) {
    logstate& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    m_previous = s.observe;
    s.observe = &m_observe;
}

logobserver::~logobserver() {
    logstate& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.observe = m_previous;
}

// The outer buffer is remembered and put back by the destructor, which is what makes nesting work.
// The buffer must outlive the deferral.
logdeferral::logdeferral(logbuffer& buffer) : m_previous(t_deferred) { t_deferred = &buffer; }

logdeferral::~logdeferral() { t_deferred = m_previous; }

void logreplay(logbuffer& buffer) {
    logstate& s = state();
    // With logging off the messages are discarded, yet the buffer is still emptied. The lock is
    // held over the whole buffer, so no other thread's message lands in between.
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
        // One per thread, so deferring threads format in parallel without the log lock; the text
        // is then copied into the buffer.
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
