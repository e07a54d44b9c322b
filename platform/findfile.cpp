/*
 * Resolves a '/'-separated path against the disk one component at a time. findfile has splitroot
 * take off the root, cuts the rest into components, then extends the folder reached so far by one
 * name per step. Each step tries holdsexactly first and lists the folder through foldernames only
 * when that fails. The helpers that ask the system have a Windows and a POSIX form with the same
 * signatures, so the walk itself needs no conditional code. Nothing is remembered between calls.
 */
#include "platform/findfile.h"

#include <string_view>
#include <vector>

#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace {

enum class wanted { folder, file };

bool isletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Works on bytes and ignores the locale: those of a multi-byte UTF-8 character lie outside A-Z and
// pass unchanged, so only ASCII letters fold.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalnocase(std::string_view a, std::string_view b) {
    // Equal sizes also keep b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

std::string findfilejoin(const std::string& folder, std::string_view name) {
    std::string path = folder;
    // Without this an empty folder would give "/name", a path at the root instead of in the
    // current folder.
    if (path.empty()) return std::string(name);
#ifdef _WIN32
    // ("C:" alone is the drive's current folder.)
    const bool ended = path.back() == '/' || path.back() == '\\' || path.back() == ':';
#else
    const bool ended = path.back() == '/';
#endif
    if (!ended) path += '/';
    path.append(name);
    return path;
}

std::string findfilefolder(const std::string& path) {
#ifdef _WIN32
    const size_t at = path.find_last_of("/\\:");
    if (at == std::string::npos) return std::string();
    if (path[at] == ':') return path.substr(0, at + 1);
    // A root keeps its separator: "C:/a.png" gives "C:/", since "C:" alone would mean the drive's
    // current folder.
    if (at == 0 || (at == 2 && path[1] == ':')) return path.substr(0, at + 1);
#else
    const size_t at = path.rfind('/');
    if (at == std::string::npos) return std::string();
    if (at == 0) return "/";
#endif
    return path.substr(0, at);
}

namespace {

#ifdef _WIN32
std::wstring systempath(const std::string& utf8) { return platformwidefilepath(tmstring(utf8.c_str())); }

// The path at the system names something of the kind wanted (links
// followed).
bool iskind(const std::string& path, wanted kind) {
    const DWORD attributes = GetFileAttributesW(systempath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (kind == wanted::folder) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// The names of a folder (UTF-8), "." and ".." left out.
std::vector<std::string> foldernames(const std::string& folder) {
    std::vector<std::string> names;
    std::wstring pattern = systempath(folder.empty() ? std::string(".") : folder);
    // The separator makes the search list the folder's contents; "tex*" would match the names
    // beside it that begin with tex.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    // A folder that cannot be listed counts as empty, which findfile reports as not found.
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name(data.cFileName);
        if (name != L"." && name != L"..") names.push_back(platformutf8(name));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return names;
}

// The folder holds name exactly: the system ignores letter case, so the
// name it has on the disk is compared as well.
bool holdsexactly(const std::string& folder, const std::string& name, wanted kind) {
    // The search call below takes these two as wildcards and could return some other file; no
    // Windows file name contains them.
    if (name.find_first_of("*?") != std::string::npos) return false;
    const std::string path = findfilejoin(folder, name);
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(systempath(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return platformutf8(data.cFileName) == name && iskind(path, kind);
}

// The folder itself as UTF-8, the way the other paths are carried.
std::string startfolder(const tmstring& folder) {
    // A character above 0xFF cannot be a byte, so the folder is then taken as wide text; otherwise
    // its characters are narrowed to bytes and decoded by platformwidepath.
    for (int i = 0; i < folder.length(); ++i)
        if (folder[i] > 0xFF) return platformutf8(std::wstring(folder.data(), folder.data() + folder.length()));
    const std::string bytes = folder.narrow();
    return bytes.empty() ? bytes : platformutf8(platformwidepath(bytes));
}
#else
bool iskind(const std::string& path, wanted kind) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    return kind == wanted::folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

std::vector<std::string> foldernames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        // The entry's name may be overwritten by the next readdir, so the list stores a copy.
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
    return names;
}

bool holdsexactly(const std::string& folder, const std::string& name, wanted kind) {
    return iskind(findfilejoin(folder, name), kind);
}

std::string startfolder(const tmstring& folder) { return folder.narrow(); }
#endif

// The root of an absolute path and where its components begin; false for a
// path that is relative, or whose root names nothing on this system.
bool splitroot(const std::string& path, std::string& root, size_t& rest, bool& absolute) {
    absolute = findfileisabsolute(path);
    rest = 0;
    if (!absolute) return true;
    if (path.size() >= 2 && isletter(path[0]) && path[1] == ':') {
#ifdef _WIN32
        // "C:/tex/a.png" gives root "C:/" and rest 3; "C:tex/a.png" gives "C:" and rest 2, and
        // stays relative to the drive's current folder.
        rest = path.size() > 2 && path[2] == '/' ? 3 : 2;
        root = path.substr(0, rest);
        return true;
#else
        return false;
#endif
    }
    if (path.size() >= 2 && path[1] == '/') {
#ifdef _WIN32
        // "//server/share/": both names belong to the root.
        size_t end = path.find('/', 2);
        // Refuses "//server" with no share, and "///x", whose server name is empty.
        if (end == std::string::npos || end == 2) return false;
        end = path.find('/', end + 1);
        // For "//srv/share/a.png" the second find stops at 11, so rest is 12 and the root
        // "//srv/share/".
        rest = end == std::string::npos ? path.size() : end + 1;
        root = path.substr(0, rest);
        if (root.back() != '/') root += '/';
        return true;
#else
        return false;
#endif
    }
    root = "/";
    rest = 1;
    return true;
}

}  // namespace

bool findfileisabsolute(const std::string& path) {
    // Tested on every system, so that elsewhere splitroot refuses "C:/a.png" instead of findfile
    // looking for it under folder.
    if (path.size() >= 2 && isletter(path[0]) && path[1] == ':') return true;
    return !path.empty() && path[0] == '/';
}

bool findfile(const tmstring& folder, const std::string& path, tmstring& found, bool* casefolded) {
    std::string at;
    size_t begin = 0;
    bool absolute = false;
    if (!splitroot(path, at, begin, absolute)) return false;
    if (!absolute) at = startfolder(folder);

    std::vector<std::string_view> components;
    // Running up to size itself yields an empty last component for "tex/"; it is dropped, so that
    // path asks for a file named tex.
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        const std::string_view component(path.data() + begin, end - begin);
        if (!component.empty() && component != ".") components.push_back(component);
        begin = end + 1;
    }
    if (components.empty()) return false;

    bool folded = false;
    for (size_t i = 0; i < components.size(); ++i) {
        const wanted kind = i + 1 < components.size() ? wanted::folder : wanted::file;
        const std::string name(components[i]);
        // ".." is joined as it stands, not cancelled against the name before it, because behind a
        // linked folder the system may go up elsewhere. As the last component it fails, being no
        // regular file.
        if (name == ".." || holdsexactly(at, name, kind)) {
            if (name == ".." && !iskind(findfilejoin(at, name), kind)) return false;
            at = findfilejoin(at, name);
            continue;
        }
        // The one name of its kind equal without ASCII letter case.
        std::string match;
        int matches = 0;
        for (const std::string& candidate : foldernames(at)) {
            // Testing the kind here keeps a folder "Body.PNG" from competing with a file
            // "body.PNG".
            if (!equalnocase(candidate, name) || !iskind(findfilejoin(at, candidate), kind)) continue;
            match = candidate;
            ++matches;
        }
        // With both "Body.png" and "BODY.png" present, "body.png" has two matches and fails, so
        // the result never depends on listing order.
        if (matches != 1) return false;
        at = findfilejoin(at, match);
        folded = true;
    }
    // Written only after the last component matched, so a failed lookup leaves the caller's value
    // alone.
    found = tmstring(at.c_str());
    if (casefolded) *casefolded = folded;
    return true;
}
