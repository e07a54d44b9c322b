/*
 * Turns printf-style arguments into message texts and appends them to a report in call order.
 * Adding a message and building a failed result share one local formatter, which formats a second
 * time only when a text outgrows its stack buffer.
 */
#include "core/result.h"

#include <cstdarg>
#include <cstdio>

namespace {
std::string format(const char* format, va_list args) {
    va_list again;
    // The first pass uses up args, so a second one needs its own copy.
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n < 0) {
        va_end(again);
        return text;
    }
    // n leaves out the terminator: 255 characters still fit, 256 take the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}
}  // namespace

void tmreport::add(tmlevel level, const char* module, std::string where, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    messages.push_back({level, module, std::move(where), format(fmt, args)});
    va_end(args);
}

std::string tmreport::text() const {
    std::string all;
    for (const tmmessage& m : messages) all += m.text;
    return all;
}

tmresult tmresult::failure(tmstatus status, const char* module, std::string where, const char* fmt, ...) {
    tmresult r;
    r.status = status;
    va_list args;
    va_start(args, fmt);
    r.report.messages.push_back({tmlevel::error, module, std::move(where), format(fmt, args)});
    va_end(args);
    return r;
}
