// The Make-format dependency file: what a build's outputs depend on, in the
// form GCC's -MD -MF writes, which GNU Make includes and Ninja (deps = gcc)
// and CMake (DEPFILE) read:
//
//     car.tgc car.html: car.mqo \     (the rule goes on)
//      tex/a.png
//
//     tex/a.png:
//
// One rule, its targets on the first line and one dependency on each line
// after it, the first dependency being the input the build itself names
// (the model); then an empty rule for every other dependency, as GCC's -MP
// adds them, so that Make does not stop on a file that has gone since.
//
// Paths are bytes (UTF-8 names and Shift-JIS ones alike), escaped in the one
// form that GNU Make and Ninja both read back as the same bytes:
//   blank  "\ ", each backslash right before it doubled ("a\ b" as "a\\\ b":
//          2N+1 backslashes before a blank are N and the blank for both)
//   '#'    "\#"
//   '$'    "$$"
//   ':'    "\:", but in the Windows spelling the colon of a drive letter at
//          the start ("C:\", "C:/") as it is: Make on Windows, GCC's own
//          depfiles and CMake's reader take it so, and Ninja reads both
// and every other byte as it is (a backslash before any other byte is an
// ordinary byte to both tools, so "C:\tex\a.png" keeps its backslashes).
// Where the two tools read a path apart and no spelling brings them
// together, the path is refused, with the reason:
//   - a control character (a tab, a line end): it ends a name for Ninja, a
//     line end the rule for both;
//   - ' " & ; * ? | < > ^ `: each ends a name for Ninja (and a backslash
//     before it stays in the name);
//   - '=' (Make takes the rule for a variable assignment) and '%' (Make
//     takes it for a pattern rule);
//   - a '~' at the start (Make reads a home folder), a ')' at the end after
//     a '(' (Make reads an archive member), a ':' at the end (Ninja reads
//     the end of the targets);
//   - a backslash right before '#', '$' or ':' or at the end: Ninja drops
//     one backslash where Make halves them. In the Windows spelling, where a
//     backslash is a separator, such a backslash is written as '/' instead.
// Make also expands "[...]" as a wildcard, when a file matches it: such a
// path is written as it is (Ninja reads it exactly; there is no form both
// take).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/tmstring.h"

// How paths are spelt: on POSIX a backslash is an ordinary byte of a name,
// on Windows a separator (and "C:" a drive).
enum class depfilespelling { posix, windows };
// This system's.
depfilespelling depfilesystemspelling();

// The path as the file writes it into out; false, with why (about the path,
// without naming it) in reason, for a path no spelling writes.
bool depfileescape(std::string_view path, depfilespelling spelling, std::string& out, std::string& reason);

// The file's text: targets and dependencies in the order given, each once; a
// dependency that is also a target is left out (Make would drop the circle
// with a warning). False for a path that cannot be written: badpath is that
// path, reason why.
bool depfiletext(const std::vector<std::string>& targets, const std::vector<std::string>& dependencies,
                 depfilespelling spelling, std::string& text, std::string& badpath, std::string& reason);

// Writes the file in this system's spelling, atomically (platform/files.h):
// a failure leaves an earlier file as it was. False with the reason: "the
// path 'X' holds ..." (X as the console shows paths), or the system's.
bool depfilewrite(const tmstring& file, const std::vector<std::string>& targets,
                  const std::vector<std::string>& dependencies, std::string& reason);
