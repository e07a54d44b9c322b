// The one temporary file of a harness's whole run, in the system's temporary
// folder, removed at exit: the harnesses that read their input from a file
// write it there.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzztemp {

// name: the file's name before its unique tail (e.g. "tmfuzz-reader").
inline const std::string& path(const char* name) {
    static const std::string made = [name] {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        return pattern;
    }();
    // Registered after the path is made, so it runs before the path goes.
    static const int removal = std::atexit([] { std::remove(made.c_str()); });
    (void)removal;
    return made;
}

}  // namespace fuzztemp
