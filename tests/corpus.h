// The corpus of real models the tests convert: the files in tests/corpus,
// always, and those of the shared folder's corpus when that folder is there
// (a file found in both is taken once, from tests/corpus). Each model
// NAME.mqo comes with its expected console text NAME.log and its expected
// document in the text form NAME.tgt.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corpus {

struct file {
    std::string name;
    std::string model;  // NAME.mqo
    std::string log;    // NAME.log
    std::string tgt;    // NAME.tgt
    bool vendored = false;
};

inline std::string vendoredfolder() { return TM_TEST_CORPUS; }
inline std::string sharedmodels() { return std::string(TM_SHARED_DIR) + "/corpus"; }
inline std::string sharedexpected() { return std::string(TM_SHARED_DIR) + "/expected"; }

// The files of folder with the extension, as (file name, path), sorted.
inline std::vector<std::pair<std::string, std::string>> listing(const std::string& folder, const std::string& ext) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ext) out.emplace_back(e.path().filename().string(), e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every model, the vendored ones first, each part by name.
inline std::vector<file> files() {
    std::vector<file> out;
    for (const auto& [filename, path] : listing(vendoredfolder(), ".mqo")) {
        const std::string name = filename.substr(0, filename.size() - 4);
        const std::string base = vendoredfolder() + "/" + name;
        out.push_back({name, path, base + ".log", base + ".tgt", true});
    }
    const size_t nvendored = out.size();
    for (const auto& [filename, path] : listing(sharedmodels(), ".mqo")) {
        const std::string name = filename.substr(0, filename.size() - 4);
        const bool known = std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(nvendored),
                                       [&](const file& f) { return f.name == name; });
        const std::string base = sharedexpected() + "/" + name;
        if (!known) out.push_back({name, path, base + ".log", base + ".tgt", false});
    }
    return out;
}

inline std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const file& f : files()) out.push_back(f.name);
    return out;
}

inline file find(const std::string& name) {
    for (const file& f : files())
        if (f.name == name) return f;
    return {};
}

// Every expected document text (NAME.tgt, NAME.mirrors.tgt, ...) of the
// corpus, by path.
inline std::vector<std::string> expecteddocuments() {
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (const auto& [filename, path] : listing(vendoredfolder(), ".tgt")) {
        out.push_back(path);
        seen.push_back(filename);
    }
    for (const auto& [filename, path] : listing(sharedexpected(), ".tgt"))
        if (std::find(seen.begin(), seen.end(), filename) == seen.end()) out.push_back(path);
    return out;
}

}  // namespace corpus
