/*
 * Gives the tests temporary folders, child processes, a captured log, conversions inside the test
 * process and a reader for a document's text form. Paths are passed as strings and turned into
 * library paths by fspath just before a file call. runconverter goes through runprogram and reads
 * the console back from a file, while convertinprocess calls the converter directly and takes the
 * log from a logcapture. textform writes a tree out as text, and readtextform makes textnode trees
 * of such text for findnodes to search. Standard input and the log belong to the whole process, so
 * log captures must not overlap.
 */
#include "core/result.h"
#include "tests/testutil.h"

#include "mqo/convert.h"
#include "platform/files.h"
#include "platform/log.h"
#include "tmfile/file.h"
#include "tmfile/types.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace testutil {

namespace {
std::string text(const fs::path& p) {
#ifdef _WIN32
    // As UTF-8, which the converter's file functions take back unchanged.
    const std::u8string u = p.u8string();
    // u8string holds char8_t, which does not convert to std::string, so the bytes are copied one
    // by one.
    return std::string(u.begin(), u.end());
#else
    return p.string();
#endif
}

#ifdef _WIN32
std::wstring wide(const std::string& utf8) { return fspath(utf8).wstring(); }

// One argument quoted so that the C runtime's parser gives it back unchanged.
std::wstring quoted(const std::wstring& a) {
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    // Backslashes are held back until the next character is known, because the parser treats them
    // specially only in front of a quote.
    size_t backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more escapes the quote: one backslash and a
        // quote become three backslashes and a quote. Before any other character the run is
        // written as it was.
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    // A run at the end stands before the closing quote, so it is doubled too; otherwise its last
    // backslash would turn that quote into a literal one.
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}
#else
// Between single quotes the shell takes everything literally except the single quote. That one
// closes the string, adds an escaped quote and opens the string again, so it's becomes 'it'\''s'.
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
    // (Long paths in the form the converter uses, which every call takes.)
    return fs::path(platformlongpath(platformwidepath(path)));
#else
    return fs::path(path);
#endif
}

std::string readfile(const std::string& path) {
    std::ifstream in(fspath(path), std::ios::binary);
    std::ostringstream s;
    // When the file did not open, nothing is inserted and the string stays empty, so a missing
    // file and an empty one look the same to the caller.
    s << in.rdbuf();
    return s.str();
}

void writefile(const std::string& path, const std::string& content) {
    std::ofstream out(fspath(path), std::ios::binary);
    out << content;
}

tempdir::tempdir(const std::string& hint) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) throw std::runtime_error("no temporary folder: " + ec.message());
    // One generator for the whole process. The clock is mixed into the seed so that test programs
    // running side by side draw different names.
    static std::mt19937_64 random{std::random_device{}() ^
                                  static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(random() & 0xffffffffffffull));
        const fs::path p = base / fspath("tmtest-" + hint + "-" + suffix);
        // True only when this call made the folder. A name already taken leads to another draw,
        // while any other error ends the loop, as a new name would not help.
        if (fs::create_directory(p, ec)) {
            m_path = text(p);
            return;
        }
        if (ec && ec != std::errc::file_exists) break;
    }
    throw std::runtime_error("cannot make a temporary folder in " + text(base) + ": " + ec.message());
}

tempdir::~tempdir() {
    const fs::path root = fspath(m_path);
    std::error_code ec;
    // The overloads taking an error_code are used throughout, because an exception must not leave
    // a destructor.
    fs::remove_all(root, ec);
    if (!ec) return;
    // A test may have left a folder without write permission: give every
    // folder back its owner's permissions and try again.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    // A folder is visited before the walk opens it, which happens at the increment, so adding the
    // permissions here is what lets the walk go down into a locked folder.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

#ifdef _WIN32
childprocess::~childprocess() {
    if (!m_process) return;
    TerminateProcess(m_process, 1);
    // TerminateProcess returns before the process is gone. After the wait its files are closed and
    // the folder holding them can be removed. For a process that has already ended the wait
    // returns at once.
    WaitForSingleObject(m_process, INFINITE);
    CloseHandle(m_process);
    CloseHandle(m_thread);
}

childprocess::childprocess(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                           const std::string& outpath, const std::string& errpath) {
    // CreateProcessW gets no separate application name below, so it takes the program from the
    // start of this line; the quotes keep a path with blanks in one piece.
    std::wstring command = quoted(wide(program));
    for (const std::string& a : args) command += L" " + quoted(wide(a));
    // The child can use the three handles only if they are inheritable and CreateProcessW is told
    // to inherit, hence TRUE in both places.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE out =
        CreateFileW(wide(outpath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    // Without errpath both streams share one handle and thus one file position, so neither
    // overwrites the other's text.
    HANDLE err = errpath.empty() ? out
                                 : CreateFileW(wide(errpath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                               CREATE_ALWAYS, 0, nullptr);
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi{};
        // The command goes in as a writable buffer because CreateProcessW may change it. When the
        // call fails m_process stays null, which is what started() reports.
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, wide(dir).c_str(), &si,
                           &pi)) {
            m_process = pi.hProcess;
            m_thread = pi.hThread;
        }
    }
    // The child has its own copies, so these are closed whether or not it started. A shared err is
    // skipped here because out is closed below.
    if (err != out && err != INVALID_HANDLE_VALUE) CloseHandle(err);
    for (HANDLE h : {in, out})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}
#endif

int runprogram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
               const std::string& outpath, const std::string& errpath) {
#ifdef _WIN32
    // Under an emulator on a loaded machine a process now and then fails to
    // start: try again before giving up.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The pauses are 200, 400, 600 and 800 ms, two seconds in all.
        if (attempt > 0) Sleep(200 * attempt);
        const childprocess child(dir, program, args, outpath, errpath);
        // Only a failed start is tried again; a program that ran is never run twice.
        if (!child.started()) continue;
        DWORD code = 0;
        // 600000 ms are the ten minutes. On a timeout the return destroys child, and that ends the
        // process.
        if (WaitForSingleObject(child.handle(), 600000) == WAIT_OBJECT_0 && GetExitCodeProcess(child.handle(), &code))
            return static_cast<int>(code);
        return -1000;
    }
    return -1000;
#else
    // A run that hangs is a failure too: give up after ten minutes.
    std::string cmd = "cd " + quoted(dir) + " && timeout 600 " + quoted(program);
    for (const std::string& a : args) (cmd += ' ') += quoted(a);
    // The redirections belong to the command after the cd, so relative output paths are resolved
    // in dir.
    cmd += " < /dev/null > " + quoted(outpath) + (errpath.empty() ? " 2>&1" : " 2> " + quoted(errpath));
    int rc = std::system(cmd.c_str());
    if (rc == -1 || !WIFEXITED(rc)) return -1000;
    int status = WEXITSTATUS(rc);
    // These statuses come from timeout and the shell, so a program that returns one of them itself
    // is also reported as -1000.
    if (status == 124 || status == 126 || status == 127) return -1000;  // timed out, not started
    // The shell passes on only eight bits: -1 arrives as 255 and becomes 255 - 256 = -1 again.
    return status > 127 ? status - 256 : status;
#endif
}

int runconverter(const std::string& dir, const std::vector<std::string>& args, std::string& console) {
    // The file stays in dir after the run, where a listing of the folder will show it, and the
    // next run replaces it.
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
    const auto add = [&](const std::string& name) {
        // The size is compared first because the subtraction would wrap for a name shorter than
        // the suffix. With ".png", "a.png" gives "a"; an empty suffix matches every name and cuts
        // nothing.
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            return;
        names.push_back(name.substr(0, name.size() - suffix.size()));
    };
#ifdef _WIN32
    // (The runtime's folder listing cuts long paths; the system's takes them.)
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((fspath(dir).wstring() + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // The system lists the folder itself and its parent, which directory_iterator leaves
            // out on the other platforms.
            if (name != L"." && name != L"..") add(text(fs::path(name)));
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
#else
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(fspath(dir), ec)) add(text(e.path().filename()));
#endif
    // Neither listing promises an order, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string consoletext(const std::string& path) {
    std::string text = readfile(path);
#ifdef _WIN32
    std::string lf;
    lf.reserve(text.size());
    // Only a CR directly before an LF goes; a lone CR is kept, so CR CR LF becomes CR LF.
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

// 0x3f800000, the float 1.0, gives the bytes 00 00 80 3f on any machine, as shifts do not depend
// on its byte order.
std::string floatbytes(std::initializer_list<uint32_t> words) {
    std::string bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((w >> (8 * i)) & 0xff);
    return bytes;
}

// m_dir is declared before m_path and so is made first, which lets m_path ask it for the file's
// path.
logcapture::logcapture() : m_dir(std::make_unique<tempdir>("log")), m_path(m_dir->file("tm.log")) { start(); }

// m_dir stays null here, so the log file outlives the capture in the caller's folder.
logcapture::logcapture(const std::string& dir) : m_path(dir + "/tm.log") { start(); }

void logcapture::start() {
    logreset();
    logsetfilename(m_path.c_str());
    loginit();
    lognoprefix();
    logenable(false);
}

// The body runs before the members are destroyed, so the log is reset while a folder of its own
// still exists.
logcapture::~logcapture() { logreset(); }

std::string logcapture::text() const { return readfile(m_path); }

std::pair<int, std::string> convertinprocess(const std::string& dir, const std::string& model, mqorun& run) {
    // Runs once per process and its result is kept: after one failure every later call returns
    // -1000 as well.
    static const bool ready = [] {
        if (!emptystdin()) return false;
        tmfile::buildtypeidlist();
        return true;
    }();
    if (!ready) return {-1000, std::string()};
    logcapture log(dir);
    const int status = run.convert(model.c_str());
    // A read that met the end leaves the end flag set on stdin; clearing it lets the next
    // conversion start from the same state.
    std::clearerr(stdin);
    return {status, log.text()};
}

std::string printed(const tmreport& report) {
    std::string text;
    for (const tmmessage& m : report.messages) {
        if (m.level == tmlevel::error) text += "ERROR:  ";
        // Nothing is put between messages; line breaks are those the texts bring along.
        text += m.text;
    }
    return text;
}

std::string textform(tmfile_file& file) {
    const tempdir dir("text");
    const std::string path = dir.file("text.tgt");
    std::FILE* f = platformfopen(path.c_str(), "wb");
    if (!f) return std::string();
    file.writetext(f);
    // Closing flushes the buffered text, so this must come before the file is read back. The
    // folder goes only after the result has been made.
    std::fclose(f);
    return readfile(path);
}

std::vector<long long> textnode::numbers() const {
    std::vector<long long> out;
    std::istringstream in(value);
    long long n = 0;
    if (!(in >> n)) return out;
    // Stops at the count, at the end or at the first thing that is no number: "3 1 2 3 4" gives 1
    // 2 3, and "5 1 2" gives 1 2. A negative count gives nothing.
    for (long long v; static_cast<long long>(out.size()) < n && in >> v;) out.push_back(v);
    return out;
}

const textnode* textnode::child(const std::string& wanted) const {
    for (const textnode& c : children)
        if (c.name == wanted) return &c;
    return nullptr;
}

long long textnode::integer(const std::string& wanted, long long fallback) const {
    const textnode* c = child(wanted);
    // The fallback is for a missing child only; a value that does not start with a number gives 0.
    return c ? std::atoll(c->value.c_str()) : fallback;
}

bool readtextform(const std::string& text, std::vector<textnode>& roots, std::string& error) {
    roots.clear();
    // The pointers stay valid because only the children of the innermost open node, or roots when
    // none is open, ever grow. The vectors holding the open nodes themselves are not touched until
    // those nodes are closed.
    std::vector<textnode*> open;  // the nodes whose children follow
    size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        size_t eol = text.find('\n', at);
        // The last line may lack its line feed; at then moves past the end and the loop stops.
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        auto fail = [&](const char* what) {
            error = "line " + std::to_string(number) + ": " + what + ": " + line.substr(0, 120);
            return false;
        };
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) return fail("blank line");
        if (line.compare(indent, std::string::npos, ">") == 0) {
            // A closing line stands at the depth of the node it closes: with two nodes open it
            // needs 4 blanks, not 8.
            if (open.empty() || indent != 4 * (open.size() - 1)) return fail("closing at the wrong depth");
            open.pop_back();
            continue;
        }
        if (indent != 4 * open.size()) return fail("node at the wrong depth");
        const size_t t1 = line.find("][", indent);
        // Type and name end at the first two "][", and the rest is the value, which may therefore
        // contain "][" itself.
        const size_t t2 = t1 == std::string::npos ? t1 : line.find("][", t1 + 2);
        if (line.compare(indent, 2, "<[") != 0 || t2 == std::string::npos) return fail("not a node");
        const bool leaf = line.size() >= 2 && line.compare(line.size() - 2, 2, "]>") == 0;
        if (!leaf && line.back() != ']') return fail("no closing bracket");
        textnode node;
        node.type = line.substr(indent + 2, t1 - indent - 2);
        node.name = line.substr(t1 + 2, t2 - t1 - 2);
        // For "<[a][id][7]>" t2 is 7 and the size 12, so the value starts at 9 and has 12 - 2 - 9
        // = 1 character. A node with children lacks the final ">", so one character less is cut.
        node.value = line.substr(t2 + 2, line.size() - (leaf ? 2 : 1) - (t2 + 2));
        std::vector<textnode>& siblings = open.empty() ? roots : open.back()->children;
        siblings.push_back(std::move(node));
        // The address is taken after push_back, which may have moved the elements.
        if (!leaf) open.push_back(&siblings.back());
    }
    if (!open.empty()) {
        error = "a node left open at the end";
        return false;
    }
    return true;
}

namespace {
void collect(const std::vector<textnode>& nodes, const std::string& name, const std::string& type,
             std::vector<const textnode*>& out) {
    for (const textnode& n : nodes) {
        if (n.name == name && (type.empty() || n.type == type)) out.push_back(&n);
        // Goes on below a node that matched too, so matches nested in one another are all found.
        collect(n.children, name, type, out);
    }
}
}  // namespace

std::vector<const textnode*> findnodes(const std::vector<textnode>& roots, const std::string& name,
                                       const std::string& type) {
    // The results point into roots and hold only as long as roots is neither changed nor
    // destroyed.
    std::vector<const textnode*> out;
    collect(roots, name, type, out);
    return out;
}

}  // namespace testutil
