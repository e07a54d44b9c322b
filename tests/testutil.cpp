#include "tests/testutil.h"

#include "app/files.h"
#include "app/log.h"
#include "tmfile/file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace testutil {

namespace {
// The folders made by makedir, removed when the program ends (also after
// failed tests).
struct madefolders {
    std::mutex lock;
    std::vector<fs::path> paths;
    ~madefolders() {
        std::error_code ec;
        for (const fs::path& p : paths) fs::remove_all(p, ec);
    }
};
madefolders& made() {
    static madefolders m;
    return m;
}

std::string text(const fs::path& p) {
#ifdef _WIN32
    // As UTF-8, which the converter's file functions take back unchanged.
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
#else
    return p.string();
#endif
}

#ifdef _WIN32
std::wstring wide(const std::string& utf8) { return fspath(utf8).wstring(); }

// One argument quoted so that the C runtime's parser gives it back unchanged.
std::wstring quoted(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}
#else
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}
#endif
}  // namespace

fs::path fspath(const std::string& path) {
#ifdef _WIN32
    return fs::path(platformwidepath(path));
#else
    return fs::path(path);
#endif
}

std::string readfile(const std::string& path) {
    std::ifstream in(fspath(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writefile(const std::string& path, const std::string& content) {
    std::ofstream out(fspath(path), std::ios::binary);
    out << content;
}

std::string makedir(const std::string& hint) {
    static std::mt19937_64 random{std::random_device{}()};
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return std::string();
    std::lock_guard<std::mutex> guard(made().lock);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        fs::path p = base / fspath("tmtest-" + hint + "-" + suffix);
        if (fs::create_directory(p, ec)) {
            made().paths.push_back(p);
            return text(p);
        }
    }
    return std::string();
}

int runprogram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
               const std::string& outpath, const std::string& errpath) {
#ifdef _WIN32
    std::wstring command = quoted(wide(program));
    for (const std::string& a : args) command += L" " + quoted(wide(a));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
    HANDLE out = CreateFileW(wide(outpath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                             nullptr);
    HANDLE err = errpath.empty() ? out
                                 : CreateFileW(wide(errpath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                               CREATE_ALWAYS, 0, nullptr);
    int status = -1000;
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi{};
        std::wstring folder = wide(dir);
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si, &pi)) {
            if (WaitForSingleObject(pi.hProcess, 600000) == WAIT_OBJECT_0) {
                DWORD code = 0;
                if (GetExitCodeProcess(pi.hProcess, &code)) status = static_cast<int>(code);
            } else {
                TerminateProcess(pi.hProcess, 1);
                WaitForSingleObject(pi.hProcess, INFINITE);
            }
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
    if (err != out && err != INVALID_HANDLE_VALUE) CloseHandle(err);
    for (HANDLE h : {in, out})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return status;
#else
    // A run that hangs is a failure too: give up after ten minutes.
    std::string cmd = "cd " + quoted(dir) + " && timeout 600 " + quoted(program);
    for (const std::string& a : args) cmd += " " + quoted(a);
    cmd += " < /dev/null > " + quoted(outpath) + (errpath.empty() ? " 2>&1" : " 2> " + quoted(errpath));
    int rc = std::system(cmd.c_str());
    if (rc == -1 || !WIFEXITED(rc)) return -1000;
    int status = WEXITSTATUS(rc);
    if (status == 124 || status == 126 || status == 127) return -1000;  // timed out, not started
    return status > 127 ? status - 256 : status;
#endif
}

int runconverter(const std::string& dir, const std::vector<std::string>& args, std::string& console) {
    const std::string out = dir + "/console.txt";
    int rc = runprogram(dir, binarypath("tr5-mqo-to-tgc"), args, out);
    console = consoletext(out);
    return rc;
}

std::string binarypath(const std::string& name) {
#ifdef _WIN32
    return std::string(TM_BINARY_DIR) + "/" + name + ".exe";
#else
    return std::string(TM_BINARY_DIR) + "/" + name;
#endif
}

std::string datapath(const std::string& name) { return std::string(TM_TEST_DATA) + "/" + name; }
std::string sharedpath(const std::string& name) { return std::string(TM_SHARED_DIR) + "/" + name; }

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fspath(path), ec);
}

std::vector<std::string> folderentries(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(fspath(dir), ec)) {
        std::string name = text(e.path().filename());
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        names.push_back(name.substr(0, name.size() - suffix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string consoletext(const std::string& path) {
    std::string text = readfile(path);
#ifdef _WIN32
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    text.swap(lf);
#endif
    return text;
}

bool emptystdin() {
#ifdef _WIN32
    return std::freopen("NUL", "r", stdin) != nullptr;
#else
    return std::freopen("/dev/null", "r", stdin) != nullptr;
#endif
}

logcapture::logcapture() : logcapture(makedir("log")) {}

logcapture::logcapture(const std::string& dir) : m_path(dir + "/tm.log") {
    logreset();
    logsetfilename(m_path.c_str());
    loginit();
    lognoprefix();
    logenable(false);
}

logcapture::~logcapture() { logreset(); }

std::string logcapture::text() const { return readfile(m_path); }

std::string textform(tmfile_file& file) {
    const std::string path = makedir("text") + "/text.tgt";
    std::FILE* f = platformfopen(path.c_str(), "wb");
    if (!f) return std::string();
    file.writetext(f);
    std::fclose(f);
    std::string s = readfile(path);
    std::error_code ec;
    fs::remove(fspath(path), ec);
    return s;
}

}  // namespace testutil
