// Small file functions over tmstring paths, and the platform layer: paths,
// standard output and standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/tmstring.h"

// mode 0: read binary, 1: write binary, anything else: write text (as it is:
// LF line ends on every system).
// Null for an empty path or when the file cannot be opened.
[[nodiscard]] std::FILE* fileopen(const tmstring& path, int mode);
void fileclose(std::FILE* file);
// True once a read met the end of the file (or failed); false for null.
bool fileateof(std::FILE* file);

// Where a line reader's bytes come from: an open file, or the entry of an
// archive (platform/archive.h).
class bytesource {
public:
    virtual ~bytesource() = default;
    // Up to size bytes into data, as many as are there (at least one, where
    // the source has to wait for them); 0 only at the end of the data or
    // when a read fails.
    virtual size_t read(void* data, size_t size) = 0;
    // True once a read failed (the source says why; a file through
    // filelastfailure()).
    virtual bool failed() const = 0;
};

// The bytes of an open file (which it does not own), read through its
// descriptor: nothing may have been read from it through the stream.
class filesource : public bytesource {
public:
    explicit filesource(std::FILE* file) : m_file(file) {}
    size_t read(void* data, size_t size) override;
    bool failed() const override { return m_failed; }

private:
    std::FILE* m_file;
    bool m_failed = false;
};

// The lines of an open file or another source, read one by one: the bytes
// come in blocks into the reader's own buffer. The reader does not own the
// file or the source.
class filelines {
public:
    explicit filelines(std::FILE* file);
    explicit filelines(bytesource& source);
    filelines(const filelines&) = delete;
    filelines& operator=(const filelines&) = delete;
    // False for a null file: there is nothing to read.
    bool isopen() const { return m_source != nullptr; }
    // True once a read met the end of the data (or failed); false for null.
    bool ateof() const { return m_atend; }
    // True once a read of the source failed.
    bool failed() const { return m_source && m_source->failed(); }
    // The bytes taken from the source so far (read ahead included).
    uint64_t position() const { return m_taken; }
    // The next line (at most 63998 characters; a longer line comes back in
    // pieces), cut at its first CR or LF. At the end of the data the text
    // is empty. Null for a null handle. Valid until the next call.
    const char* next();
    // Up to size raw bytes from where the last line read ended (or where
    // the data stands): every byte is data, line ends included. Returns the
    // number of bytes read, fewer only at the end of the data.
    size_t readbytes(void* data, size_t size);

private:
    // Moves what is left to the front and reads more behind it; false when
    // nothing more came.
    bool refill();

    std::unique_ptr<filesource> m_ownsource;  // the file's, for the file constructor
    bytesource* m_source = nullptr;
    std::unique_ptr<char[]> m_block;  // bytes read ahead: [m_begin, m_end)
    std::unique_ptr<char[]> m_piece;  // a piece of a long line, ended
    size_t m_begin = 0;
    size_t m_end = 0;
    uint64_t m_taken = 0;
    bool m_drained = false;  // the source gave its last bytes
    bool m_atend = false;    // a read met the end of the data
};
// The whole of a regular file. False (filelastfailure() says why) when it
// cannot be opened or read; a folder is no file.
[[nodiscard]] bool filereadall(const tmstring& path, std::vector<uint8_t>& bytes);
// Makes the folder and the folders above it that are missing. True when the
// folder exists afterwards; false (filelastfailure() says why) otherwise, a
// file in its place or in the place of a folder above it too.
[[nodiscard]] bool filemakefolders(const tmstring& path);

// Creates or truncates the file and writes size bytes: the number of bytes
// written, or -1 for an empty path or a file that cannot be created.
[[nodiscard]] int filewrite(const tmstring& path, const void* data, uint32_t size);

// Writing a document safely: the data goes to a temporary file in the
// target's folder, which is then renamed over the target, so a failed or
// interrupted save never leaves a truncated file and never destroys the
// previous one. A target that exists without write permission (whoever runs
// the program) is never replaced. False when anything fails (the temporary
// file is removed; filelastfailure() says why).
[[nodiscard]] bool filewritesafe(const tmstring& path, const void* data, size_t size);

// The same for a document written piece by piece through a stream.
// An interrupt of the process (platform/interrupt.h) removes the temporary
// file from its creation until its commit or abort.
struct filesafestream {
    std::FILE* file = nullptr;
    std::string temppath;
    std::string targetpath;
    int interruptslot = -1;  // where the interrupt handler finds the temporary file
};
[[nodiscard]] bool filesafeopen(const tmstring& path, filesafestream& out);
// Appends size bytes; writes size bytes at offset (from the start, over
// what is there; later appends still go to the end).
[[nodiscard]] bool filesafewrite(filesafestream& stream, const void* data, size_t size);
[[nodiscard]] bool filesafewriteat(filesafestream& stream, uint64_t offset, const void* data, size_t size);
// Starts putting what has been written so far on the disk, without
// waiting, so that the commit's sync has less left to do (nothing where the
// system has no such call).
void filesafewriteahead(filesafestream& stream);
// Closes and renames; false (and the temporary file removed) on any error.
[[nodiscard]] bool filesafecommit(filesafestream& stream);
void filesafeabort(filesafestream& stream);

// Why the last failing file function of this thread failed: the system's
// reason ("Permission denied", "Is a directory") or the writer's own ("the
// file is read-only"), and whether the file does not exist. Each failure
// replaces the previous one; success leaves it alone.
struct filefailure {
    bool missing = false;
    std::string reason;
};
filefailure filelastfailure();

// The size of an open file, or -1 when it has none (a pipe); the position
// reached in it, in bytes.
int64_t filesize(std::FILE* file);
uint64_t fileposition(std::FILE* file);

// Nothing is at path: opening it would fail as "missing" (a name that does
// not exist, or a link to one). Opens nothing, so a named pipe stays unread.
bool filemissing(const tmstring& path);

// True when the two paths name one file: for files that exist, by the
// system's identity of the file (device and inode; on Windows the volume and
// file index), so another spelling, a symbolic link or a hard link is the
// same file; for two paths of which neither exists yet, when they lead to the
// same place (on Windows in any letter case). A path that exists and one that
// does not are different files.
bool filesamefile(const tmstring& a, const tmstring& b);

// Test hook: make the next renames of the safe writers fail.
void filesetfailrename(bool fail);

// Platform layer.
//
// Paths are bytes. On Windows they are made wide for the file API: as UTF-8
// when they are valid UTF-8, else in the ANSI code page; a tmstring path
// with code units of 256 and above is taken as UTF-16 text.
std::string platformpath(const tmstring& path);  // the path's bytes
// A path as the console and the log show it: on Windows in the ANSI code
// page of the system (CP932 on a Japanese Windows), as its narrow programs
// print paths, a character the code page lacks as '?'; elsewhere the path's
// bytes. Only for printing: files are opened through platformfopen.
std::string consolepath(const tmstring& path);
std::FILE* platformfopen(const tmstring& path, const char* mode);
// The same for a narrow path; leaves filelastfailure() alone (the log opens
// its file with it between a failure and the message that gives its reason).
std::FILE* platformfopen(const char* path, const char* mode);
#ifdef _WIN32
// A narrow path as the wide file API takes it (the rule above).
std::wstring platformwidepath(const std::string& path);
// A wide path as the file functions pass it to the system: as it is while
// it and its full path are short enough for every call (below 248 units,
// the limit of folders), else its full path in the long form below, so that
// folders deeper than 260 characters open, write and rename.
std::wstring platformlongpath(const std::wstring& path);
// A path as the file functions pass it to the system: its bytes by the rule
// above (a tmstring of UTF-16 text as it is), in the long form when long.
std::wstring platformwidefilepath(const tmstring& path);
// UTF-16 text (a file name the system gives) as UTF-8.
std::string platformutf8(const std::wstring& text);
#endif
// The long form of a full Windows path, which the system takes at any
// length: "C:\a\b" as "\\?\C:\a\b", "\\server\share\b" as
// "\\?\UNC\server\share\b" (slashes become backslashes); a long form or
// a device path ("\\.\") and anything that is not a full path as they are.
// Text only, so it is the same on every system.
std::wstring platformlongpathform(const std::wstring& path);
// Called first in main: on Windows, replaces the arguments with the UTF-8
// form of the UTF-16 command line (the C runtime's are in the ANSI code
// page, which lacks most characters); elsewhere leaves them as they are.
void platformarguments(int& argc, char**& argv);
// Writes and flushes at once, so a pipe shows the text as it is printed.
void platformwritestdout(const char* text, size_t length);
void platformflushstdout();
void platformwritestderr(const char* text, size_t length);
bool platformstderristerminal();
// One character from standard input; returns at once at the end of input.
int platformreadchar();
