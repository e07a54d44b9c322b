#include "app/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <vector>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
constexpr int klinebuffersize = 64000;
char g_line[klinebuffersize];
bool g_failrename = false;
// The last handle whose read failed without the runtime noting it (some
// runtimes set neither the end nor the error mark when a handle open only
// for writing is read).
std::FILE* g_failedread = nullptr;
}  // namespace

#ifdef _WIN32
// Valid UTF-8 (every argument is, see platformarguments) as UTF-8, anything
// else in the ANSI code page.
std::wstring platformwidepath(const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    const int n = static_cast<int>(bytes.size());
    UINT codepage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int units = MultiByteToWideChar(codepage, flags, bytes.data(), n, nullptr, 0);
    if (units <= 0) {
        codepage = CP_ACP;
        flags = 0;
        units = MultiByteToWideChar(codepage, flags, bytes.data(), n, nullptr, 0);
        if (units <= 0) return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(codepage, flags, bytes.data(), n, wide.data(), units);
    return wide;
}
#endif

namespace {
#ifdef _WIN32
std::wstring widen(const std::string& bytes) { return platformwidepath(bytes); }

std::string utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, bytes.data(), n, nullptr, nullptr);
    bytes.resize(static_cast<size_t>(n - 1));
    return bytes;
}

// A path whose code units all lie below 256 holds bytes (narrow text is
// widened byte by byte); one with larger units is UTF-16 text already.
std::wstring widepath(const tmstring& path) {
    for (int i = 0; i < path.length(); ++i)
        if (path[i] > 0xFF) return std::wstring(path.data(), path.data() + path.length());
    return widen(path.narrow());
}

std::wstring widemode(const char* mode) { return std::wstring(mode, mode + std::strlen(mode)); }

void removefile(const std::string& path) { _wremove(widen(path).c_str()); }
#else
void removefile(const std::string& path) { std::remove(path.c_str()); }
#endif
}  // namespace

void platformarguments(int& argc, char**& argv) {
#ifdef _WIN32
    // The narrow arguments of the C runtime are in the ANSI code page and
    // lose every character it lacks: take the UTF-16 command line instead.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return;
    texts.clear();
    for (int i = 0; i < count; ++i) texts.push_back(utf8(wide[i]));
    LocalFree(wide);
    pointers.clear();
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
#else
    (void)argc;
    (void)argv;
#endif
}

std::string platformpath(const tmstring& path) { return path.narrow(); }

std::FILE* platformfopen(const char* path, const char* mode) {
    if (!path || !*path) return nullptr;
#ifdef _WIN32
    return _wfopen(widen(path).c_str(), widemode(mode).c_str());
#else
    return std::fopen(path, mode);
#endif
}

std::FILE* platformfopen(const tmstring& path, const char* mode) {
#ifdef _WIN32
    if (path.empty()) return nullptr;
    return _wfopen(widepath(path).c_str(), widemode(mode).c_str());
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
    // Text is written as it is, LF line ends on every system.
    const char* m = mode == 0 ? "rb" : "wb";
    return platformfopen(path, m);
}

void fileclose(std::FILE* file) {
    if (file == g_failedread) g_failedread = nullptr;
    if (file) std::fclose(file);
}

// A read error (a handle not open for reading, a failing device) counts as
// the end as well: otherwise a reader looping until the end would never stop.
bool fileateof(std::FILE* file) {
    return file ? (std::feof(file) != 0 || std::ferror(file) != 0 || file == g_failedread) : false;
}

const char* filereadline(std::FILE* file) {
    if (!file) return nullptr;
    g_line[klinebuffersize - 1] = 0;
    if (!std::fgets(g_line, klinebuffersize - 1, file)) {
        g_line[0] = 0;
        if (!std::feof(file) && !std::ferror(file)) g_failedread = file;
        return g_line;
    }
    char* cut = std::strpbrk(g_line, "\r\n");
    if (cut) *cut = 0;
    return g_line;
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
    // A fresh file beside the target, created exclusively under a name no
    // other process or writer of this one uses.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = out.targetpath + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(counter.fetch_add(1));
        HANDLE h = CreateFileW(widen(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
        if (fd < 0) {
            CloseHandle(h);
            removefile(name);
            return false;
        }
        out.file = _fdopen(fd, "wb");
        if (!out.file) {
            _close(fd);
            removefile(name);
            return false;
        }
        out.temppath = name;
        return true;
    }
    return false;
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
    if (!stream.temppath.empty()) removefile(stream.temppath);
    stream.temppath.clear();
}

bool filesafecommit(filesafestream& stream) {
    if (!stream.file) return false;
    bool ok = std::fflush(stream.file) == 0 && !std::ferror(stream.file);
#ifdef _WIN32
    if (ok) ok = _commit(_fileno(stream.file)) == 0;
#else
    if (ok) ok = fsync(fileno(stream.file)) == 0 || errno == EINVAL;
#endif
    ok = (std::fclose(stream.file) == 0) && ok;
    stream.file = nullptr;
    if (ok && g_failrename) ok = false;
#ifdef _WIN32
    // rename() of the C runtime refuses to replace an existing file.
    if (ok)
        ok = MoveFileExW(widen(stream.temppath).c_str(), widen(stream.targetpath).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    if (ok) ok = std::rename(stream.temppath.c_str(), stream.targetpath.c_str()) == 0;
#endif
    if (!ok) removefile(stream.temppath);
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
