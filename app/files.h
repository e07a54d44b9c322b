// Small file functions over tmstring paths, and the platform layer: paths,
// standard output and standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/tmstring.h"

// mode 0: read binary, 1: write binary, anything else: write text (as it is:
// LF line ends on every system).
// Null for an empty path or when the file cannot be opened.
std::FILE* fileopen(const tmstring& path, int mode);
void fileclose(std::FILE* file);
// True once a read met the end of the file (or failed); false for null.
bool fileateof(std::FILE* file);
// Reads one line (at most 63998 characters; a longer line comes back in
// pieces) into a process-wide buffer and cuts it at its first CR or LF.
// At the end of the file the text is empty. Null for a null handle.
const char* filereadline(std::FILE* file);
// Creates or truncates the file and writes size bytes: the number of bytes
// written, or -1 for an empty path or a file that cannot be created.
int filewrite(const tmstring& path, const void* data, uint32_t size);

// Writing a document safely: the data goes to a temporary file in the
// target's folder, which is then renamed over the target, so a failed or
// interrupted save never leaves a truncated file and never destroys the
// previous one. False when anything fails (the temporary file is removed).
bool filewritesafe(const tmstring& path, const void* data, size_t size);

// The same for a document written piece by piece through a stream.
struct filesafestream {
    std::FILE* file = nullptr;
    std::string temppath;
    std::string targetpath;
};
bool filesafeopen(const tmstring& path, filesafestream& out);
// Closes and renames; false (and the temporary file removed) on any error.
bool filesafecommit(filesafestream& stream);
void filesafeabort(filesafestream& stream);

// Test hook: make the next renames of the safe writers fail.
void filesetfailrename(bool fail);

// Platform layer.
//
// Paths are bytes. On Windows they are made wide for the file API: as UTF-8
// when they are valid UTF-8, else in the ANSI code page; a tmstring path
// with code units of 256 and above is taken as UTF-16 text.
std::string platformpath(const tmstring& path);  // the path's bytes
std::FILE* platformfopen(const tmstring& path, const char* mode);
std::FILE* platformfopen(const char* path, const char* mode);
#ifdef _WIN32
// A narrow path as the wide file API takes it (the rule above).
std::wstring platformwidepath(const std::string& path);
#endif
// Called first in main: on Windows, replaces the arguments with the UTF-8
// form of the UTF-16 command line (the C runtime's are in the ANSI code
// page, which lacks most characters); elsewhere leaves them as they are.
void platformarguments(int& argc, char**& argv);
void platformwritestdout(const char* text, size_t length);
void platformflushstdout();
// One character from standard input; returns at once at the end of input.
int platformreadchar();
