#include "platform/files.h"

#include "platform/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <vector>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
// The line reader's block, and the longest line it hands out whole (the rest
// of a longer line comes in further pieces).
constexpr size_t kblocksize = 256 * 1024;
constexpr size_t kmaxline = 63998;
// Test hook of the whole process; atomic, as saves may run on several threads.
std::atomic<bool> g_failrename{false};
// The last failure of this thread. Kept in trivially destructible storage:
// at a thread's exit the Windows runtime may free the storage of its
// thread_local objects before it runs their destructors.
thread_local bool t_missing = false;
thread_local char t_reason[512] = "";

bool failwith(bool missing, const char* reason) {
    t_missing = missing;
    std::snprintf(t_reason, sizeof t_reason, "%s", reason);
    return false;
}

// Records the reason errno gives; false, for the callers' returns.
bool failwith(int error) { return failwith(error == ENOENT, std::strerror(error)); }

bool failwith(const char* reason) { return failwith(false, reason); }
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
std::wstring fullpathname(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n) return path;
    full.resize(m);
    return full;
}
}  // namespace

std::wstring platformlongpath(const std::wstring& path) {
    // Below this length every plain form works (folders are the shortest).
    constexpr size_t kplainlimit = MAX_PATH - 12;
    if (path.empty()) return path;
    const std::wstring full = fullpathname(path);
    return path.size() < kplainlimit && full.size() < kplainlimit ? path : platformlongpathform(full);
}

namespace {
std::wstring widen(const std::string& bytes) { return platformlongpath(platformwidepath(bytes)); }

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
        if (path[i] > 0xFF) return platformlongpath(std::wstring(path.data(), path.data() + path.length()));
    return widen(path.narrow());
}

std::wstring widemode(const char* mode) { return std::wstring(mode, mode + std::strlen(mode)); }

// (The runtime's stat and remove refuse the long forms, whose "?" they take
// for a wildcard: the system's calls take every form.)
void removefile(const std::string& path) { DeleteFileW(widen(path).c_str()); }

// True for an existing folder.
bool isfolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The system's reason for the last failing Windows call: the C library's
// words for the errors both systems know (so the console says the same on
// both), else the system's own text.
bool failwithsystem(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return failwith(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return failwith(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return failwith(ENOSPC);
    case ERROR_WRITE_PROTECT:
        return failwith(EROFS);
    case ERROR_FILENAME_EXCED_RANGE:
        return failwith(ENAMETOOLONG);
    default:
        break;
    }
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    char text[512] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                             MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text - 1, nullptr);
    if (n == 0)
        n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text - 1, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    text[n] = 0;
    if (n == 0) std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(error));
    return failwith(missing, text);
}
#else
void removefile(const std::string& path) { std::remove(path.c_str()); }
#endif

// A target that exists and carries no write permission bit stays as it is:
// the rename of the safe writers would replace it, and for the owner or
// root access() would call it writable. (On Windows the bit is the
// read-only attribute.)
bool isreadonly(const tmstring& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(widepath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_READONLY);
#else
    struct stat st;
    return stat(platformpath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
#endif
}
}  // namespace

filefailure filelastfailure() { return filefailure{t_missing, t_reason}; }

#ifdef _WIN32
std::wstring platformwidefilepath(const tmstring& path) { return widepath(path); }

std::string platformutf8(const std::wstring& text) { return utf8(text.c_str()); }
#endif

bool filemissing(const tmstring& path) {
#ifdef _WIN32
    if (GetFileAttributesW(widepath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
#else
    struct stat st;
    return stat(platformpath(path).c_str(), &st) != 0 && errno == ENOENT;
#endif
}

std::wstring platformlongpathform(const std::wstring& path) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    const auto backslashes = [&](std::wstring text) {
        for (wchar_t& c : text)
            if (c == L'/') c = L'\\';
        return text;
    };
    const size_t n = path.size();
    if (n >= 4 && separator(path[0]) && separator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
        separator(path[3]))
        return path;  // a long form or a device already
    if (n >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]))
        return L"\\\\?\\UNC\\" + backslashes(path.substr(2));  // \\server\share\...
    const bool letter = n >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    if (letter && path[1] == L':' && separator(path[2])) return L"\\\\?\\" + backslashes(path);
    return path;
}

#ifdef _WIN32
namespace {
// The file's volume and index; false when it cannot be opened.
bool fileidentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace

bool filesamefile(const tmstring& a, const tmstring& b) {
    const std::wstring wa = widepath(a), wb = widepath(b);
    if (wa.empty() || wb.empty()) return false;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    const bool ea = fileidentity(wa, ia), eb = fileidentity(wb, ib);
    if (ea && eb)
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    if (ea != eb) return false;
    const std::wstring fa = fullpathname(wa), fb = fullpathname(wb);
    return CompareStringOrdinal(fa.data(), static_cast<int>(fa.size()), fb.data(), static_cast<int>(fb.size()),
                                TRUE) == CSTR_EQUAL;
}
#else
namespace {
// Where a path that does not exist yet would be: its folder's real path and
// its name (the path as it is when the folder does not exist either).
std::string placeof(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) + "/" + name : path;
}
}  // namespace

bool filesamefile(const tmstring& a, const tmstring& b) {
    const std::string pa = platformpath(a), pb = platformpath(b);
    if (pa.empty() || pb.empty()) return false;
    struct stat sa, sb;
    const bool ea = stat(pa.c_str(), &sa) == 0, eb = stat(pb.c_str(), &sb) == 0;
    if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ea != eb) return false;
    return placeof(pa) == placeof(pb);
}
#endif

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

std::string consolepath(const tmstring& path) {
#ifdef _WIN32
    const std::wstring wide = widepath(path);
    if (wide.empty()) return path.narrow();
    const int n = static_cast<int>(wide.size());
    // No best-fit forms: a character the code page lacks is '?', never a
    // look-alike (the yen sign would become a backslash in CP932). UTF-8 as
    // the ANSI code page takes neither flags nor a replacement character.
    const bool utf8acp = GetACP() == CP_UTF8;
    const DWORD flags = utf8acp ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* replacement = utf8acp ? nullptr : "?";
    const int bytes = WideCharToMultiByte(CP_ACP, flags, wide.data(), n, nullptr, 0, replacement, nullptr);
    if (bytes <= 0) return path.narrow();
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.data(), n, text.data(), bytes, replacement, nullptr);
    return text;
#else
    return path.narrow();
#endif
}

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
    if (path.empty()) {
        failwith(ENOENT);
        return nullptr;
    }
    const std::wstring wide = widepath(path);
    // A folder is no file (the runtime says only "Permission denied").
    if (isfolder(wide)) {
        errno = EISDIR;
        failwith(EISDIR);
        return nullptr;
    }
    std::FILE* f = _wfopen(wide.c_str(), widemode(mode).c_str());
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
    // Text is written as it is, LF line ends on every system.
    const char* m = mode == 0 ? "rb" : "wb";
    return platformfopen(path, m);
}

void fileclose(std::FILE* file) {
    if (file) std::fclose(file);
}

// A read error (a handle not open for reading, a failing device) counts as
// the end as well: otherwise a reader looping until the end would never stop.
bool fileateof(std::FILE* file) { return file ? (std::feof(file) != 0 || std::ferror(file) != 0) : false; }

size_t filesource::read(void* data, size_t size) {
    if (!m_file || size == 0 || m_failed) return 0;
    // Straight from the descriptor: what is there (a pipe hands on what
    // has been written so far) without waiting for the whole size.
    for (;;) {
#ifdef _WIN32
        const int n = _read(_fileno(m_file), data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
#else
        const ssize_t n = ::read(fileno(m_file), data, std::min<size_t>(size, 1u << 30));
#endif
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        m_failed = true;
        failwith(errno ? errno : EIO);
        return 0;
    }
}

filelines::filelines(std::FILE* file) {
    if (!file) return;
    m_ownsource = std::make_unique<filesource>(file);
    m_source = m_ownsource.get();
    m_block = std::make_unique<char[]>(kblocksize + 1);
}

filelines::filelines(bytesource& source) : m_source(&source), m_block(std::make_unique<char[]>(kblocksize + 1)) {}

bool filelines::refill() {
    if (m_drained) return false;
    const size_t left = m_end - m_begin;
    if (left && m_begin) std::memmove(m_block.get(), m_block.get() + m_begin, left);
    m_begin = 0;
    m_end = left;
    const size_t got = m_source->read(m_block.get() + m_end, kblocksize - m_end);
    m_taken += got;
    m_end += got;
    if (got == 0) m_drained = true;  // the end of the data, or a failure
    return got > 0;
}

const char* filelines::next() {
    if (!m_source) return nullptr;
    char* block = m_block.get();
    size_t scanned = 0;  // bytes from m_begin known to hold no line feed
    for (;;) {
        const size_t limit = std::min(m_end - m_begin, kmaxline);
        if (const void* lf = std::memchr(block + m_begin + scanned, '\n', limit - scanned)) {
            char* line = block + m_begin;
            const size_t length = static_cast<size_t>(static_cast<const char*>(lf) - line);
            line[length] = 0;
            m_begin += length + 1;
            if (char* cr = static_cast<char*>(std::memchr(line, '\r', length))) *cr = 0;
            return line;
        }
        scanned = limit;
        if (limit == kmaxline) {
            // A piece of a long line: its next byte is data, so the piece
            // is copied out to be ended.
            if (!m_piece) m_piece = std::make_unique<char[]>(kmaxline + 1);
            std::memcpy(m_piece.get(), block + m_begin, kmaxline);
            m_piece[kmaxline] = 0;
            m_begin += kmaxline;
            if (char* cr = std::strpbrk(m_piece.get(), "\r")) *cr = 0;
            return m_piece.get();
        }
        if (!refill()) break;
        block = m_block.get();
    }
    // The end of the data: the last line without a line feed, or nothing.
    m_atend = true;
    char* line = block + m_begin;
    const size_t length = m_end - m_begin;
    line[length] = 0;  // the block has a byte beyond its data
    m_begin = m_end;
    if (char* cr = static_cast<char*>(std::memchr(line, '\r', length))) *cr = 0;
    return line;
}

size_t filelines::readbytes(void* data, size_t size) {
    if (!m_source || !data || size == 0) return 0;
    char* out = static_cast<char*>(data);
    const size_t buffered = std::min(size, m_end - m_begin);
    std::memcpy(out, m_block.get() + m_begin, buffered);
    m_begin += buffered;
    size_t done = buffered;
    // The rest straight from the source, without the block.
    while (done < size && !m_drained) {
        const size_t got = m_source->read(out + done, size - done);
        m_taken += got;
        done += got;
        if (got == 0) m_drained = true;
    }
    if (done < size) m_atend = true;
    return done;
}

int filewrite(const tmstring& path, const void* data, uint32_t size) {
    if (path.empty()) return -1;
    std::FILE* f = platformfopen(path, "wb");
    if (!f) return -1;
    size_t n = size ? std::fwrite(data, 1, size, f) : 0;
    std::fclose(f);
    return static_cast<int>(n);
}

bool filereadall(const tmstring& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::FILE* f = platformfopen(path, "rb");
    if (!f) return false;
    const int64_t size = filesize(f);
    if (size > 0) bytes.reserve(static_cast<size_t>(size));
    uint8_t block[65536];
    errno = 0;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    const bool bad = std::ferror(f) != 0;
    const int error = errno ? errno : EIO;
    std::fclose(f);
    return bad ? failwith(error) : true;
}

bool filemakefolders(const tmstring& path) {
    const std::string bytes = platformpath(path);
    if (bytes.empty()) return failwith(ENOENT);
#ifdef _WIN32
    if (isfolder(widen(bytes))) return true;
#else
    struct stat whole;
    if (stat(bytes.c_str(), &whole) == 0 && S_ISDIR(whole.st_mode)) return true;
#endif
    // Each folder from the top down; one that is there already is fine.
    for (size_t at = 1; at <= bytes.size(); ++at) {
        const bool end = at == bytes.size();
        const char c = end ? '/' : bytes[at];
#ifdef _WIN32
        const bool separator = c == '/' || c == '\\';
        if (!separator || bytes[at - 1] == ':' || bytes[at - 1] == '/' || bytes[at - 1] == '\\') continue;
        const std::wstring folder = widen(bytes.substr(0, at));
        if (isfolder(folder)) continue;
        if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return failwith(ENOTDIR);
        if (CreateDirectoryW(folder.c_str(), nullptr) == 0 && !isfolder(folder))
            return failwithsystem(GetLastError());
#else
        if (c != '/' || bytes[at - 1] == '/') continue;
        const std::string folder = bytes.substr(0, at);
        struct stat st;
        if (stat(folder.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            return failwith(ENOTDIR);
        }
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return failwith(errno);
#endif
    }
    return true;
}

void filesetfailrename(bool fail) { g_failrename = fail; }

bool filesafeopen(const tmstring& path, filesafestream& out) {
    out = filesafestream();
    if (path.empty()) return failwith(ENOENT);
    if (isreadonly(path)) return failwith("the file is read-only");
    out.targetpath = platformpath(path);
#ifdef _WIN32
    // A folder in the target's place: the rename would fail with "Access
    // is denied"; give the reason POSIX gives.
    if (isfolder(widen(out.targetpath))) return failwith(EISDIR);
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    // A fresh file beside the target, created exclusively under a name no
    // other process or writer of this one uses. The interrupt handler knows
    // the name before the file exists, so there is no moment when an
    // interrupt would leave it behind.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name =
            out.targetpath + ".tmp-" + std::to_string(process) + "-" + std::to_string(counter.fetch_add(1));
        const int slot = interruptholdtemp(name, out.targetpath);
#ifdef _WIN32
        // Shared for deletion only: an interrupt removes it while it is open.
        HANDLE h = CreateFileW(widen(name).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            interruptreleasetemp(slot);
            if (error == ERROR_FILE_EXISTS) continue;
            return failwithsystem(error);
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
        if (fd < 0) {
            failwith(errno ? errno : EMFILE);
            CloseHandle(h);
            removefile(name);
            interruptreleasetemp(slot);
            return false;
        }
        out.file = _fdopen(fd, "wb");
#else
        // The permissions of a plain fopen (the umask applies).
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            interruptreleasetemp(slot);
            if (error == EEXIST) continue;
            return failwith(error);
        }
        out.file = fdopen(fd, "wb");
#endif
        if (!out.file) {
            failwith(errno ? errno : EMFILE);
#ifdef _WIN32
            _close(fd);
#else
            close(fd);
#endif
            removefile(name);
            interruptreleasetemp(slot);
            return false;
        }
        out.temppath = name;
        out.interruptslot = slot;
        return true;
    }
    return failwith(EEXIST);
}

void filesafeabort(filesafestream& stream) {
    if (stream.file) std::fclose(stream.file);
    stream.file = nullptr;
    if (!stream.temppath.empty()) removefile(stream.temppath);
    stream.temppath.clear();
    interruptreleasetemp(stream.interruptslot);
    stream.interruptslot = -1;
}

bool filesafecommit(filesafestream& stream) {
    if (!stream.file) return failwith(EBADF);
    // The first failing step gives the reason (a full disk shows at the
    // flush, the sync or the close).
    errno = 0;
    bool ok = std::fflush(stream.file) == 0 && !std::ferror(stream.file);
    if (!ok) failwith(errno ? errno : EIO);
#ifdef _WIN32
    if (ok && _commit(_fileno(stream.file)) != 0) ok = failwith(errno ? errno : EIO);
#else
    if (ok && fsync(fileno(stream.file)) != 0 && errno != EINVAL) ok = failwith(errno);
#endif
    if (std::fclose(stream.file) != 0 && ok) ok = failwith(errno ? errno : EIO);
    stream.file = nullptr;
    if (ok && g_failrename) ok = failwith("the rename was made to fail");
    interruptcommitting(stream.interruptslot);
#ifdef _WIN32
    // rename() of the C runtime refuses to replace an existing file.
    if (ok && MoveFileExW(widen(stream.temppath).c_str(), widen(stream.targetpath).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        ok = failwithsystem(GetLastError());
#else
    if (ok && std::rename(stream.temppath.c_str(), stream.targetpath.c_str()) != 0) ok = failwith(errno);
#endif
    if (!ok) removefile(stream.temppath);
    interruptcommitted(stream.interruptslot, ok);
    stream.interruptslot = -1;
    stream.temppath.clear();
    return ok;
}

bool filesafewrite(filesafestream& stream, const void* data, size_t size) {
    if (!stream.file) return failwith(EBADF);
    errno = 0;
    if (size && std::fwrite(data, 1, size, stream.file) != size) return failwith(errno ? errno : EIO);
    return true;
}

bool filesafewriteat(filesafestream& stream, uint64_t offset, const void* data, size_t size) {
    if (!stream.file) return failwith(EBADF);
    errno = 0;
    std::fflush(stream.file);
#ifdef _WIN32
    const bool placed = _fseeki64(stream.file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    const bool placed = fseeko(stream.file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
    if (!placed) return failwith(errno ? errno : EIO);
    const bool written = filesafewrite(stream, data, size);
#ifdef _WIN32
    const bool back = _fseeki64(stream.file, 0, SEEK_END) == 0;
#else
    const bool back = fseeko(stream.file, 0, SEEK_END) == 0;
#endif
    if (!written) return false;
    if (!back) return failwith(errno ? errno : EIO);
    return true;
}

void filesafewriteahead(filesafestream& stream) {
    if (!stream.file) return;
#if defined(__linux__)
    // Only a hint: a failure shows again at the commit's flush and sync.
    if (std::fflush(stream.file) == 0) sync_file_range(fileno(stream.file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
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
