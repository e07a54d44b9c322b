// The seed writers of the harnesses: with a folder named in its environment
// variable, a harness only derives seeds from the files of one kind there,
// writes them beside them and exits.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzzseeds {

inline void writefile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// made(base, bytes) for every file of dir whose name ends in suffix after
// at least one character: base is its path without the suffix, bytes what
// it holds. Then exits: 0, or 1 when the folder cannot be opened.
template <class F>
[[noreturn]] void derive(const std::string& dir, const std::string& suffix, F made) {
    DIR* d = opendir(dir.c_str());
    if (!d) std::exit(1);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::ifstream in(dir + "/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        made(dir + "/" + name.substr(0, name.size() - suffix.size()), bytes);
    }
    closedir(d);
    std::exit(0);
}

}  // namespace fuzzseeds
