// Helpers shared by the tests. Paths are UTF-8 on Windows (bytes elsewhere),
// as the converter takes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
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
#ifdef _WIN32
// A program started (one attempt) in folder dir as runprogram starts it:
// standard input from the null device, standard output into outpath,
// standard error into errpath or outpath. Ended by force when it still runs
// as the object goes.
class childprocess {
public:
    childprocess(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                 const std::string& outpath, const std::string& errpath = std::string());
    ~childprocess();
    childprocess(const childprocess&) = delete;
    childprocess& operator=(const childprocess&) = delete;
    bool started() const { return m_process != nullptr; }
    void* handle() const { return m_process; }  // the process's HANDLE

private:
    void* m_process = nullptr;
    void* m_thread = nullptr;
};
#endif
std::string binarypath(const std::string& name);  // an executable of the build
std::string datapath(const std::string& name);    // tests/data/<name>
std::string sharedpath(const std::string& name);  // the shared folder/<name>, when it is there
bool exists(const std::string& path);
// The names in a folder, sorted; with a suffix only the names ending in it,
// the suffix cut off.
std::vector<std::string> folderentries(const std::string& dir, const std::string& suffix = std::string());
// What a program wrote to the console, read from the file it went to: on
// Windows the console's text mode writes each LF as CR LF, given back as LF.
std::string consoletext(const std::string& path);
// Standard input from the null device, for conversions run in the process.
bool emptystdin();
// The bytes of 32-bit words, least significant byte first (the floats of a
// binary vertex chunk given by their bit patterns).
std::string floatbytes(std::initializer_list<uint32_t> words);
}  // namespace testutil

class tmfile_file;
class mqorun;
struct tmreport;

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

// Runs the conversion of model in this process, the log going to dir/tm.log
// and standard input at its end; the run object is the caller's, so that it
// sees the model it made. The exit status and the log; -1000 and no log when
// standard input cannot be emptied.
std::pair<int, std::string> convertinprocess(const std::string& dir, const std::string& model, mqorun& run);

// A report's messages as the log shows them without the module column
// (errors with their "ERROR:  " prefix).
std::string printed(const tmreport& report);

// The text form of a tree.
std::string textform(tmfile_file& file);

// One node of a document's text form: a line "<[type][name][value]>", or a
// line "<[type][name][value]" with its children below it, four blanks deeper,
// up to a line ">" at its own depth.
struct textnode {
    std::string type, name, value;
    std::vector<textnode> children;
    // The numbers of an array value "n v0 v1 ...": at most n after the count.
    std::vector<long long> numbers() const;
    // The first child of that name, or null.
    const textnode* child(const std::string& name) const;
    // The value of the child of that name as an integer, or fallback.
    long long integer(const std::string& name, long long fallback = -1) const;
};
// Reads a text form into its top-level nodes; false, with the line number
// and what is wrong in error, on a line that is not of the form or not at
// its depth, or on a node left open.
bool readtextform(const std::string& text, std::vector<textnode>& roots, std::string& error);
// Every node below the roots (pre-order) whose name and type are given;
// an empty type matches any.
std::vector<const textnode*> findnodes(const std::vector<textnode>& roots, const std::string& name,
                                       const std::string& type = "");
}  // namespace testutil
