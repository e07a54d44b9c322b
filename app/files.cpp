#include "app/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
constexpr int klinebuffersize = 64000;
char g_line[klinebuffersize];
bool g_failrename = false;
}  // namespace

std::string platformpath(const tmstring& path) { return path.narrow(); }

std::FILE* platformfopen(const tmstring& path, const char* mode) {
#ifdef _WIN32
    std::wstring wide(path.data(), path.data() + path.length());
    std::wstring wmode(mode, mode + std::strlen(mode));
    return _wfopen(wide.c_str(), wmode.c_str());
#else
    std::FILE* f = std::fopen(platformpath(path).c_str(), mode);
    // A folder opens for reading here (not on every system): it is no file.
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
#endif
}

void platformwritestdout(const char* text, size_t length) { std::fwrite(text, 1, length, stdout); }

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

const char* filereadline(std::FILE* file) {
    if (!file) return nullptr;
    g_line[klinebuffersize - 1] = 0;
    if (!std::fgets(g_line, klinebuffersize - 1, file)) {
        g_line[0] = 0;
        return g_line;
    }
    char* cut = std::strpbrk(g_line, "\r\n");
    if (cut) *cut = 0;
    return g_line;
}

size_t filereadbytes(std::FILE* file, void* data, size_t size) {
    if (!file || !data || size == 0) return 0;
    return std::fread(data, 1, size, file);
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
    if (path.empty()) return false;
    out.targetpath = platformpath(path);
#ifdef _WIN32
    out.temppath = out.targetpath + ".tmp";
    out.file = std::fopen(out.temppath.c_str(), "wb");
    return out.file != nullptr;
#else
    std::string pattern = out.targetpath + ".tmp-XXXXXX";
    std::string buffer(pattern);
    int fd = mkstemp(buffer.data());
    if (fd < 0) return false;
    out.temppath = buffer;
    // mkstemp makes the file private; give it the permissions of a plain fopen.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    out.file = fdopen(fd, "wb");
    if (!out.file) {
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
    if (!stream.file) return false;
    bool ok = std::fflush(stream.file) == 0 && !std::ferror(stream.file);
#ifndef _WIN32
    if (ok) ok = fsync(fileno(stream.file)) == 0 || errno == EINVAL;
#endif
    ok = (std::fclose(stream.file) == 0) && ok;
    stream.file = nullptr;
    if (ok && g_failrename) ok = false;
    if (ok) ok = std::rename(stream.temppath.c_str(), stream.targetpath.c_str()) == 0;
    if (!ok) std::remove(stream.temppath.c_str());
    stream.temppath.clear();
    return ok;
}

bool filewritesafe(const tmstring& path, const void* data, size_t size) {
    filesafestream stream;
    if (!filesafeopen(path, stream)) return false;
    if (size && std::fwrite(data, 1, size, stream.file) != size) {
        filesafeabort(stream);
        return false;
    }
    return filesafecommit(stream);
}
