// The failure value of the layers below the model reader, and the report
// through which they hand up what they have to say.
//
// Nothing below mqo/ prints. A step that can fail returns a tmresult: its
// status says what kind of failure it was, its messages say what failed and
// where (path and system reason, mesh, position), in the order they arose.
// A step that succeeds but still has something to say (an open surface, a
// face the strip generator skipped) takes a tmreport from its caller and
// appends to it. The caller above (mqo/, app/, the tools) decides whether
// and where the messages are printed; the text of each is already the line
// a user reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How the printer shows a message: error messages get the error prefix.
enum class tmlevel : uint8_t { plain, error };

struct tmmessage {
    tmlevel level = tmlevel::plain;
    const char* module = "";  // the part that speaks (a string literal)
    std::string where;        // path, mesh or position it is about; may be empty
    std::string text;         // the message as printed, line feed included
};

// The messages of a stretch of work, in order.
struct tmreport {
    std::vector<tmmessage> messages;

    void add(tmlevel level, const char* module, std::string where, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void append(const tmreport& other) { messages.insert(messages.end(), other.messages.begin(), other.messages.end()); }
    bool empty() const { return messages.empty(); }
    // All texts joined, for tests and tools.
    std::string text() const;
};

// Result codes, libdeflate-style: ok, or the kind of failure.
enum class tmstatus : uint8_t {
    ok,
    nomemory,     // an allocation failed (or a size does not fit)
    nospace,      // the caller's buffer is too small
    badargument,  // a parameter is out of range (a key too short, a bad level)
    badinput,     // the data handed in cannot be used
    system,       // the operating system refused (reason in the message)
};

struct [[nodiscard]] tmresult {
    tmstatus status = tmstatus::ok;
    tmreport report;  // what failed and where; may hold messages on success too

    bool ok() const { return status == tmstatus::ok; }
    explicit operator bool() const { return ok(); }

    static tmresult success() { return {}; }
    // A failure with one message at error level.
    static tmresult failure(tmstatus status, const char* module, std::string where, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Keeps the first failure's status and appends the messages.
    void merge(const tmresult& other) {
        if (ok()) status = other.status;
        report.append(other.report);
    }
};
