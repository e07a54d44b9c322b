// Helpers shared by the tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testutil {
// Reads a whole file; empty when it cannot be read.
std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& content);
// A fresh, empty folder in the system's temporary folder
// (std::filesystem::temp_directory_path(), so TMPDIR is honoured), removed
// with everything in it when the object goes, also when a test fails.
class tempdir {
public:
    explicit tempdir(const std::string& hint = "test");
    ~tempdir();
    tempdir(const tempdir&) = delete;
    tempdir& operator=(const tempdir&) = delete;
    const std::string& path() const { return m_path; }
    // path()/name
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
// Runs the converter in folder dir with the given arguments and standard
// input from /dev/null; returns the exit status and the console text.
int runconverter(const std::string& dir, const std::vector<std::string>& args, std::string& console);
std::string datapath(const std::string& name);    // tests/data/<name>
std::string sharedpath(const std::string& name);  // the shared folder/<name>, when it is there
bool exists(const std::string& path);
}  // namespace testutil

class tmfile_file;

namespace testutil {
// While it lives, the log goes to a tm.log of its own (no console echo, no
// module column), in dir or in a temporary folder of its own.
class logcapture {
public:
    logcapture();
    explicit logcapture(const std::string& dir);
    ~logcapture();
    logcapture(const logcapture&) = delete;
    logcapture& operator=(const logcapture&) = delete;
    // What was logged so far.
    std::string text() const;
    const std::string& path() const { return m_path; }

private:
    void start();
    std::unique_ptr<tempdir> m_dir;
    std::string m_path;
};

// The text form of a tree.
std::string textform(tmfile_file& file);
}  // namespace testutil
