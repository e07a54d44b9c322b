/*
 * Builds the text of a dependency file and writes it. depfilewrite has depfiletext assemble the
 * whole text in memory, and depfiletext passes each distinct path through depfileescape, which
 * either spells it or gives a reason to refuse it. One refused path ends the work before the file
 * is touched; the reason travels back up, and depfilewrite puts the path in front of it.
 */
#include "platform/depfile.h"

#include <cstdio>
#include <unordered_set>

#include "platform/files.h"

namespace {

// Why a byte cannot be written, or null when it can.
const char* refusal(unsigned char c) {
    switch (c) {
    case '\'': case '"': case '&': case ';': case '*': case '?': case '|': case '<': case '>': case '^': case '`':
        return "which ends a name for Ninja";
    case '=':
        return "which makes the rule a variable assignment for Make";
    case '%':
        return "which makes the rule a pattern rule for Make";
    default:
        return nullptr;
    }
}

bool refuse(std::string& reason, std::string text) {
    reason = std::move(text);
    return false;
}

}  // namespace

depfilespelling depfilesystemspelling() {
#ifdef _WIN32
    return depfilespelling::windows;
#else
    return depfilespelling::posix;
#endif
}

// A refusal can come partway through the path, leaving the part escaped so far in out, so out is
// complete only when this returns true.
bool depfileescape(std::string_view path, depfilespelling spelling, std::string& out, std::string& reason) {
    out.clear();
    const bool windows = spelling == depfilespelling::windows;
    const size_t n = path.size();
    if (n == 0) return refuse(reason, "is empty");
    if (path[0] == '~') return refuse(reason, "begins with '~', which Make reads as a home folder");
    if (path[n - 1] == ':') return refuse(reason, "ends in ':', which Ninja reads as the end of the targets");
    const size_t paren = path.find('(');
    // Something must stand before the '(' and between the brackets: "a(b)" is refused, while "(b)"
    // and "a()" pass.
    if (path[n - 1] == ')' && paren != std::string_view::npos && paren > 0 && paren + 2 < n)
        return refuse(reason, "ends in ')' after a '(', which Make reads as an archive member");
    out.reserve(n + 8);
    size_t i = 0;
    const auto isletter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // The drive's colon is copied bare and the loop starts at the separator after it. "C:a" does
    // not match, so its colon is escaped like any other.
    if (windows && n >= 3 && isletter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
        out.append(path.substr(0, 2));
        i = 2;
    }
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\\') {
            // The run is taken as a whole, since the byte after it decides how its backslashes are
            // spelt.
            size_t end = i;
            while (end < n && path[end] == '\\') ++end;
            const size_t run = end - i;
            const char next = end < n ? path[end] : '\0';
            if (next == ' ') {
                out.append(2 * run, '\\');  // the blank adds the odd one
            } else if (next == '#' || next == '$' || next == ':' || end == n) {
                if (!windows) {
                    if (end == n) return refuse(reason, "ends in a backslash, which Make and Ninja read differently");
                    return refuse(reason, std::string("holds a backslash before '") + next +
                                              "', which Make and Ninja read differently");
                }
                // For example, "tex\#1.png" becomes "tex/\#1.png": the separator turns into '/',
                // and the '#' gets its own backslash in the next round.
                out.append(run, '/');
            } else {
                out.append(run, '\\');
            }
            // The loop's ++i then lands on the byte after the run.
            i = end - 1;
            continue;
        }
        // c is unsigned, so the bytes from 0x80 up in UTF-8 or Shift-JIS names are not caught
        // here.
        if (c < 0x20 || c == 0x7F) {
            char text[96];
            std::snprintf(text, sizeof text, "holds a control character (0x%02X), which ends a name", c);
            return refuse(reason, text);
        }
        if (const char* why = refusal(c)) return refuse(reason, std::string("holds '") + char(c) + "', " + why);
        switch (c) {
        case ' ': out += "\\ "; break;
        case '#': out += "\\#"; break;
        case '$': out += "$$"; break;
        case ':': out += "\\:"; break;
        default: out += char(c); break;
        }
    }
    return true;
}

bool depfiletext(const std::vector<std::string>& targets, const std::vector<std::string>& dependencies,
                 depfilespelling spelling, std::string& text, std::string& badpath, std::string& reason) {
    text.clear();
    // The views point into the caller's strings, which stay unchanged during the call.
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> outs, ins;
    const auto take = [&](const std::string& path, std::vector<std::string>& into) {
        // Compares the unescaped bytes. Targets are taken first, so a dependency equal to one is
        // skipped as a duplicate, without an error.
        if (!seen.insert(path).second) return true;
        std::string escaped;
        if (!depfileescape(path, spelling, escaped, reason)) {
            badpath = path;
            return false;
        }
        into.push_back(std::move(escaped));
        return true;
    };
    for (const std::string& t : targets)
        if (!take(t, outs)) return false;
    for (const std::string& d : dependencies)
        if (!take(d, ins)) return false;
    if (outs.empty()) {
        badpath.clear();
        return refuse(reason, "names no target");
    }
    for (size_t k = 0; k < outs.size(); ++k) text += (k ? " " : "") + outs[k];
    text += ':';
    for (size_t k = 0; k < ins.size(); ++k) text += (k ? " \\\n " : " ") + ins[k];
    text += '\n';
    // Starts at 1: the first dependency gets no empty rule, so Make still stops when that file is
    // missing and nothing else makes it. With no dependencies the loop does not run.
    for (size_t k = 1; k < ins.size(); ++k) text += "\n" + ins[k] + ":\n";
    return true;
}

bool depfilewrite(const tmstring& file, const std::vector<std::string>& targets,
                  const std::vector<std::string>& dependencies, std::string& reason) {
    std::string text, badpath, why;
    if (!depfiletext(targets, dependencies, depfilesystemspelling(), text, badpath, why)) {
        // An empty badpath lets the reason stand by itself, as when there is no target.
        reason = badpath.empty() ? why : "the path '" + consolepath(tmstring(badpath.c_str())) + "' " + why;
        return false;
    }
    if (filewritesafe(file, text.data(), text.size())) return true;
    reason = filelastfailure().reason;
    return false;
}
