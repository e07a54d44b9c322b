// The one channel for messages: every message is formatted once, echoed to
// the console and appended to tm.log in the working directory, so that the
// file holds exactly what the console showed.
//
// Never pass outside text (names, paths) as the format: print it with "%s".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The checks of printf formats. On Windows the runtime's printf family is the
// C99 one of mingw-w64 (as with glibc: %zu, %lld, %a), not the system's.
#ifdef __MINGW32__
#define TM_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define TM_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

// Starts the log: the log file is created empty. False when it cannot be
// (filelastfailure() says why); messages then try it again one by one.
bool loginit();
void logenable(bool consoleecho);
void lognoprefix();
void logprint(bool iserror, const char* module, const char* format, ...) TM_PRINTF_FORMAT(3, 4);
void logvprint(bool iserror, const char* module, const char* format, va_list args) TM_PRINTF_FORMAT(3, 0);

// The number of messages printed so far whose text begins with "ERROR:  "
// (the prefix of errors included); it only grows, so a caller counts the
// errors of a stretch of work as the difference.
int64_t logerrorcount();

// While a logobserver lives, observe is called with every message the log
// writes, in the order written (a deferred message at its replay, see
// logreplay), as formatted before the module column: "ERROR:  " first for
// an error. It is called under the log's lock, so it must not log; it sees
// what the console and the log file get, whichever of them is on.
// Observers nest; the innermost one sees the messages.
class logobserver {
public:
    explicit logobserver(std::function<void(std::string_view message)> observe);
    ~logobserver();
    logobserver(const logobserver&) = delete;
    logobserver& operator=(const logobserver&) = delete;

private:
    std::function<void(std::string_view)> m_observe;
    const std::function<void(std::string_view)>* m_previous;
};

// True once a message could not be written to its end in a log file that
// was started (a full disk): from then on messages reach the console only.
// The first call after that says so, once, on the console and on standard
// error: "WARNING:  the log 'NAME' is incomplete: REASON" (the system's
// reason); the calls after it only return true. The driver calls it last,
// so that the line is the run's last.
bool logreportincomplete();

// Switches logging off and resets the state to that of a fresh process
// (used by tests and by in-process harnesses that run the program twice).
void logreset();
// Where messages go now: the log file (empty when there is none or logging
// is off) and whether they are echoed to the console.
void logdestinations(std::string& file, bool& console);
// Takes the sink and never gives it back: no message is written afterwards
// (a console event about to end the process on Windows, whose handler runs
// beside the threads that print).
void logsilence();
// Name of the log file; "tm.log" unless the driver or a test changes it;
// an empty name: no log file (the console only).
void logsetfilename(const char* name);

// The progress line, which the lower layers feed without printing.
#include "platform/progress.h"

// Messages kept back for later, in the order they were logged.
struct logbuffer {
    struct message {
        std::string module;
        std::string text;  // formatted and cut as the sink would write it, before the module column
    };
    std::vector<message> messages;
    bool empty() const { return messages.empty(); }
    void clear() { messages.clear(); }
};

// While a logdeferral lives, what this thread logs is formatted and kept in
// its buffer instead of being written (work on another thread whose text
// must come out in a fixed order). logreplay writes a buffer through the
// sink later, message by message, as if logged then: the module column and
// the open-line state are those at the replay, so the bytes are the same as
// had the messages been logged at that point. Whatever the sink does per
// message (writing, counting "ERROR:  " messages) happens at the replay,
// never at the capture, so a deferred message counts exactly once.
// Deferrals nest; the innermost one takes the messages.
class logdeferral {
public:
    explicit logdeferral(logbuffer& buffer);
    ~logdeferral();
    logdeferral(const logdeferral&) = delete;
    logdeferral& operator=(const logdeferral&) = delete;

private:
    logbuffer* m_previous;
};

// Writes the buffer's messages through the sink (even on a thread that is
// deferring its own messages) and empties it.
void logreplay(logbuffer& buffer);
