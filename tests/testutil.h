// Helpers shared by the tests.
#pragma once

#include <string>
#include <vector>

namespace testutil {
// Reads a whole file; empty when it cannot be read.
std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& content);
// A fresh, empty temporary folder (removed by the caller or left in /tmp).
std::string makedir(const std::string& hint);
// Runs the converter in folder dir with the given arguments and standard
// input from /dev/null; returns the exit status and the console text.
int runconverter(const std::string& dir, const std::vector<std::string>& args, std::string& console);
std::string datapath(const std::string& name);    // tests/data/<name>
std::string sharedpath(const std::string& name);  // the shared folder/<name>
bool exists(const std::string& path);
}  // namespace testutil

class tmfile_file;

namespace testutil {
// While it lives, the log goes to a tm.log of its own (no console echo, no
// module column), in dir or in a fresh temporary folder.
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
    std::string m_path;
};

// The text form of a tree.
std::string textform(tmfile_file& file);
}  // namespace testutil
