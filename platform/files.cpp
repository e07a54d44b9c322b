#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {
constexpr int klinebuffersize = 64000;
// Test hook of the whole process; atomic, as saves may run on several threads.
std::atomic<bool> g_failrename{false};
thread_local filefailure g_failure;

// Records the reason errno gives; false, for the callers' returns.
bool failwith(int error) {
    g_failure.missing = error == ENOENT;
    g_failure.reason = std::strerror(error);
    return false;
}

bool failwith(const char* reason) {
    g_failure.missing = false;
    g_failure.reason = reason;
    return false;
}

// A target that exists and carries no write permission bit stays as it is:
// the rename of the safe writers would replace it, and for the owner or
// root access() would call it writable. (On Windows the bit is the
// read-only attribute.)
bool isreadonly(const tmstring& path) {
#ifdef _WIN32
    std::wstring wide(path.data(), path.data() + path.length());
    struct _stat64 st;
    return _wstat64(wide.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG && !(st.st_mode & _S_IWRITE);
#else
    struct stat st;
    return stat(platformpath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
#endif
}
}  // namespace

const filefailure& filelastfailure() { return g_failure; }

int64_t filesize(std::FILE* file) {
    if (!file) return -1;
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
    return static_cast<int64_t>(st.st_size);
}

uint64_t fileposition(std::FILE* file) {
    if (!file) return 0;
#ifdef _WIN32
    const int64_t at = _ftelli64(file);
#else
    const off_t at = ftello(file);
#endif
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

std::string platformpath(const tmstring& path) { return path.narrow(); }

std::FILE* platformfopen(const tmstring& path, const char* mode) {
#ifdef _WIN32
    std::wstring wide(path.data(), path.data() + path.length());
    std::wstring wmode(mode, mode + std::strlen(mode));
    std::FILE* f = _wfopen(wide.c_str(), wmode.c_str());
    if (!f) failwith(errno);
    return f;
#else
    std::FILE* f = std::fopen(platformpath(path).c_str(), mode);
    if (!f) {
        failwith(errno);
        return nullptr;
    }
    // A folder opens for reading here (not on every system): it is no file.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        failwith(EISDIR);
        return nullptr;
    }
    return f;
#endif
}

void platformwritestdout(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

void platformwritestderr(const char* text, size_t length) {
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
}

bool platformstderristerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

void platformflushstdout() { std::fflush(stdout); }

int platformreadchar() { return std::getchar(); }

std::FILE* fileopen(const tmstring& path, int mode) {
    if (path.empty()) return nullptr;
    const char* m = mode == 0 ? "rb" : mode == 1 ? "wb" : "wt";
    return platformfopen(path, m);
}

void fileclose(std::FILE* file) {
    if (file) std::fclose(file);
}

// A read error (a handle not open for reading, a failing device) counts as
// the end as well: otherwise a reader looping until the end would never stop.
bool fileateof(std::FILE* file) { return file ? (std::feof(file) != 0 || std::ferror(file) != 0) : false; }

filelines::filelines(std::FILE* file) : m_file(file), m_line(std::make_unique<char[]>(klinebuffersize)) {}

const char* filelines::next() {
    if (!m_file) return nullptr;
    char* line = m_line.get();
    line[klinebuffersize - 1] = 0;
    errno = 0;
    if (!std::fgets(line, klinebuffersize - 1, m_file)) {
        if (std::ferror(m_file)) failwith(errno ? errno : EIO);
        line[0] = 0;
        return line;
    }
    char* cut = std::strpbrk(line, "\r\n");
    if (cut) *cut = 0;
    return line;
}

size_t filelines::readbytes(void* data, size_t size) {
    if (!m_file || !data || size == 0) return 0;
    return std::fread(data, 1, size, m_file);
}

int filewrite(const tmstring& path, const void* data, uint32_t size) {
    if (path.empty()) return -1;
    std::FILE* f = platformfopen(path, "wb");
    if (!f) return -1;
    size_t n = size ? std::fwrite(data, 1, size, f) : 0;
    std::fclose(f);
    return static_cast<int>(n);
}

void filesetfailrename(bool fail) { g_failrename = fail; }

bool filesafeopen(const tmstring& path, filesafestream& out) {
    out = filesafestream();
    if (path.empty()) return failwith(ENOENT);
    if (isreadonly(path)) return failwith("the file is read-only");
    out.targetpath = platformpath(path);
#ifdef _WIN32
    out.temppath = out.targetpath + ".tmp";
    out.file = std::fopen(out.temppath.c_str(), "wb");
    return out.file != nullptr || failwith(errno);
#else
    std::string pattern = out.targetpath + ".tmp-XXXXXX";
    std::string buffer(pattern);
    int fd = mkstemp(buffer.data());
    if (fd < 0) return failwith(errno);
    out.temppath = buffer;
    // mkstemp makes the file private; give it the permissions of a plain fopen.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    out.file = fdopen(fd, "wb");
    if (!out.file) {
        failwith(errno);
        close(fd);
        std::remove(out.temppath.c_str());
        return false;
    }
    return true;
#endif
}

void filesafeabort(filesafestream& stream) {
    if (stream.file) std::fclose(stream.file);
    stream.file = nullptr;
    if (!stream.temppath.empty()) std::remove(stream.temppath.c_str());
    stream.temppath.clear();
}

bool filesafecommit(filesafestream& stream) {
    if (!stream.file) return failwith(EBADF);
    // The first failing step gives the reason (a full disk shows at the
    // flush, the sync or the close).
    errno = 0;
    bool ok = std::fflush(stream.file) == 0 && !std::ferror(stream.file);
    if (!ok) failwith(errno ? errno : EIO);
#ifndef _WIN32
    if (ok && fsync(fileno(stream.file)) != 0 && errno != EINVAL) ok = failwith(errno);
#endif
    if (std::fclose(stream.file) != 0 && ok) ok = failwith(errno ? errno : EIO);
    stream.file = nullptr;
    if (ok && g_failrename) ok = failwith("the rename was made to fail");
    if (ok && std::rename(stream.temppath.c_str(), stream.targetpath.c_str()) != 0) ok = failwith(errno);
    if (!ok) std::remove(stream.temppath.c_str());
    stream.temppath.clear();
    return ok;
}

bool filewritesafe(const tmstring& path, const void* data, size_t size) {
    filesafestream stream;
    if (!filesafeopen(path, stream)) return false;
    errno = 0;
    if (size && std::fwrite(data, 1, size, stream.file) != size) {
        failwith(errno ? errno : EIO);
        filesafeabort(stream);
        return false;
    }
    return filesafecommit(stream);
}
