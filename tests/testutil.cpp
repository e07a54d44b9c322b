#include "tests/testutil.h"

#include "app/log.h"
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

}  // namespace testutil
