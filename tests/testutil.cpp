#include "tests/testutil.h"

#include "platform/log.h"
#include "tmfile/file.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testutil {

std::string readfile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writefile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

tempdir::tempdir(const std::string& hint) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) throw std::runtime_error("no temporary folder: " + ec.message());
    static std::mt19937_64 random{std::random_device{}() ^
                                  static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(random() & 0xffffffffffffull));
        const fs::path p = base / ("tmtest-" + hint + "-" + suffix);
        if (fs::create_directory(p, ec)) {
            m_path = p.string();
            return;
        }
        if (ec && ec != std::errc::file_exists) break;
    }
    throw std::runtime_error("cannot make a temporary folder in " + base.string() + ": " + ec.message());
}

tempdir::~tempdir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(m_path, ec);
    if (!ec) return;
    // A test may have left a folder without write permission: give every
    // folder back its owner's permissions and try again.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

static std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

int runconverter(const std::string& dir, const std::vector<std::string>& args, std::string& console) {
    // A run that hangs is a failure too: give up after ten minutes.
    std::string cmd = "cd " + quote(dir) + " && timeout 600 " + quote(std::string(TM_BINARY_DIR) + "/tr5-mqo-to-tgc");
    for (const std::string& a : args) cmd += " " + quote(a);
    cmd += " < /dev/null > " + quote(dir + "/console.txt") + " 2>&1";
    int rc = std::system(cmd.c_str());
    console = readfile(dir + "/console.txt");
    if (rc == -1) return -1000;
    if (WIFEXITED(rc)) {
        int status = WEXITSTATUS(rc);
        return status > 127 ? status - 256 : status;
    }
    return -1000;
}

std::string datapath(const std::string& name) { return std::string(TM_TEST_DATA) + "/" + name; }
std::string sharedpath(const std::string& name) { return std::string(TM_SHARED_DIR) + "/" + name; }

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

logcapture::logcapture() : m_dir(std::make_unique<tempdir>("log")), m_path(m_dir->file("tm.log")) { start(); }

logcapture::logcapture(const std::string& dir) : m_path(dir + "/tm.log") { start(); }

void logcapture::start() {
    logreset();
    logsetfilename(m_path.c_str());
    loginit();
    lognoprefix();
    logenable(false);
}

logcapture::~logcapture() { logreset(); }

std::string logcapture::text() const { return readfile(m_path); }

std::string textform(tmfile_file& file) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    if (!f) return std::string();
    file.writetext(f);
    std::fclose(f);
    std::string s(buffer, size);
    std::free(buffer);
    return s;
}

std::vector<long long> textnode::numbers() const {
    std::vector<long long> out;
    std::istringstream in(value);
    long long n = 0;
    if (!(in >> n)) return out;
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
    return c ? std::atoll(c->value.c_str()) : fallback;
}

bool readtextform(const std::string& text, std::vector<textnode>& roots, std::string& error) {
    roots.clear();
    std::vector<textnode*> open;  // the nodes whose children follow
    size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        size_t eol = text.find('\n', at);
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
            if (open.empty() || indent != 4 * (open.size() - 1)) return fail("closing at the wrong depth");
            open.pop_back();
            continue;
        }
        if (indent != 4 * open.size()) return fail("node at the wrong depth");
        const size_t t1 = line.find("][", indent);
        const size_t t2 = t1 == std::string::npos ? t1 : line.find("][", t1 + 2);
        if (line.compare(indent, 2, "<[") != 0 || t2 == std::string::npos) return fail("not a node");
        const bool leaf = line.size() >= 2 && line.compare(line.size() - 2, 2, "]>") == 0;
        if (!leaf && line.back() != ']') return fail("no closing bracket");
        textnode node;
        node.type = line.substr(indent + 2, t1 - indent - 2);
        node.name = line.substr(t1 + 2, t2 - t1 - 2);
        node.value = line.substr(t2 + 2, line.size() - (leaf ? 2 : 1) - (t2 + 2));
        std::vector<textnode>& siblings = open.empty() ? roots : open.back()->children;
        siblings.push_back(std::move(node));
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
        collect(n.children, name, type, out);
    }
}
}  // namespace

std::vector<const textnode*> findnodes(const std::vector<textnode>& roots, const std::string& name,
                                       const std::string& type) {
    std::vector<const textnode*> out;
    collect(roots, name, type, out);
    return out;
}

}  // namespace testutil
