#include "tests/testutil.h"

#include "platform/log.h"
#include "tmfile/file.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

std::string makedir(const std::string& hint) {
    std::string pattern = "/tmp/tmtest-" + hint + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    char* d = mkdtemp(buf.data());
    return d ? std::string(d) : std::string();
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
