// Helpers shared by the tests. Paths are UTF-8 on Windows (bytes elsewhere),
// as the converter takes them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testutil {
// Reads a whole file; empty when it cannot be read.
std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& content);
// A fresh, empty folder under the system's temporary folder; every folder
// made so is removed with its contents when the test program ends.
std::string makedir(const std::string& hint);
// The path as the standard library takes it.
std::filesystem::path fspath(const std::string& path);
// Runs the converter in folder dir with the given arguments and empty
// standard input; returns the exit status and the console text.
int runconverter(const std::string& dir, const std::vector<std::string>& args, std::string& console);
// Runs program in folder dir with empty standard input, standard output into
// outpath and standard error into errpath (into outpath as well when empty).
// The exit status as the program returned it (-1 stays -1); -1000 when it
// cannot be started or runs longer than ten minutes.
int runprogram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
               const std::string& outpath, const std::string& errpath = std::string());
std::string binarypath(const std::string& name);  // an executable of the build
std::string datapath(const std::string& name);    // tests/data/<name>
std::string sharedpath(const std::string& name);  // the shared folder/<name>
bool exists(const std::string& path);
// The names in a folder, sorted; with a suffix only the names ending in it,
// the suffix cut off.
std::vector<std::string> folderentries(const std::string& dir, const std::string& suffix = std::string());
// What a program wrote to the console, read from the file it went to: on
// Windows the console's text mode writes each LF as CR LF, given back as LF.
std::string consoletext(const std::string& path);
// Standard input from the null device, for conversions run in the process.
bool emptystdin();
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
