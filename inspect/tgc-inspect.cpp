// tgc-inspect [--check | --gltf OUT.glb] FILE
//
// Reads a model document, sealed (.tgc) or, recognised by its first record,
// a plain binary stream (.tgb), verifies it completely (sealed header,
// digest, record sizes, dictionary) and prints it in the text form. With
// --check it prints a one-line summary per material and geometry instead and
// checks the document's own invariants: header nodes with watermark and seal,
// counts against array lengths, index ranges, edge records, and every
// patch's strip drawing exactly the patch's triangles. With --gltf it checks
// the same and writes the document as a glTF binary (inspect/gltf.h).
//
// Exit status: 0 when everything holds, 1 with a message on standard error
// otherwise (also when FILE is a folder, cannot be read, or is no document),
// 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "inspect/gltf.h"
#include "platform/files.h"
#include "tmfile/file.h"
#include "tmfile/loader.h"
#include "tmfile/sealed.h"
#include "tmsettings.h"
#include "inspect/checkmodel.h"

namespace {

int usage() {
    std::fputs("usage: tgc-inspect [--check | --gltf OUT.glb] FILE\n"
               "  prints the document FILE (.tgc, or a binary .tgb stream) in the text form;\n"
               "  --check prints a summary per material and geometry and checks the document\n"
               "  --gltf checks the document and writes it to OUT.glb, open edges in red\n",
               stderr);
    return 2;
}

// A path as the console shows it (the ANSI code page on Windows).
std::string printable(const std::string& path) { return consolepath(tmstring(path.c_str())); }

int failed(const std::string& path, const std::string& message) {
    std::fprintf(stderr, "tgc-inspect: %s: %s\n", printable(path).c_str(), message.c_str());
    return 1;
}

// The whole file; false with the system's reason when it cannot be opened
// or read (a folder opens, but does not read).
bool readwhole(const char* path, std::vector<uint8_t>& data, std::string& reason) {
    errno = 0;
    std::FILE* f = platformfopen(path, "rb");
    if (!f) {
        reason = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    const bool bad = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (bad) reason = std::string("cannot be read: ") + std::strerror(error);
    return !bad;
}

bool isbinarystream(const std::vector<uint8_t>& data) {
    if (data.size() < 8) return false;
    uint64_t type = 0;
    for (int i = 7; i >= 0; --i) type = type << 8 | data[size_t(i)];
    return type == tmfile::type_file;
}

// Everything but the last line of defence below.
int inspect(int argc, char** argv, const char*& path) {
    bool check = false;
    const char* gltf = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0 && !check && !gltf) check = true;
        else if (std::strcmp(argv[i], "--gltf") == 0 && !check && !gltf && i + 1 < argc) gltf = argv[++i];
        else if (argv[i][0] == '-' && argv[i][1] != 0) return usage();
        else if (!path) path = argv[i];
        else return usage();
    }
    if (!path) return usage();

    tmfile::buildtypeidlist();
    std::vector<uint8_t> data;
    std::string reason;
    if (!readwhole(path, data, reason)) return failed(path, reason);
    if (data.empty()) return failed(path, "the file is empty");

    tmfile_file file;
    std::string error;
    bool loaded = isbinarystream(data)
                      ? tmfile::loadbinary(file, std::move(data), error)
                      : tmfile::loadsealed(file, data.data(), data.size(), tmstring(TM_FILE_KEY), error);
    if (!loaded) return failed(path, error.empty() ? "not a readable document" : error);
    if (!tmxgl::checkdictionary(file, error)) return failed(path, error);

    if (gltf) {
        tmxgl::modelcheck result = tmxgl::checkmodel(file);
        if (!result.errors.empty()) return failed(path, result.errors.front());
        tminspect::gltfsummary summary;
        if (!tminspect::savegltf(file, gltf, summary, error)) return failed(gltf, error);
        std::printf("%s: %s\n", printable(gltf).c_str(), tminspect::summaryline(summary).c_str());
        return 0;
    }
    if (!check) {
        file.writetext(stdout);
        if (std::fflush(stdout) != 0) return failed(path, "the text could not be written");
        return 0;
    }
    tmxgl::modelcheck result = tmxgl::checkmodel(file);
    for (const std::string& line : result.lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (!result.errors.empty()) {
        const size_t shown = result.errors.size() < 20 ? result.errors.size() : 20;
        const std::string name = printable(path);
        for (size_t i = 0; i < shown; ++i)
            std::fprintf(stderr, "tgc-inspect: %s: %s\n", name.c_str(), result.errors[i].c_str());
        if (shown < result.errors.size())
            std::fprintf(stderr, "tgc-inspect: %s: %zu more errors\n", name.c_str(), result.errors.size() - shown);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platformarguments(argc, argv);
    const char* path = nullptr;
    try {
        return inspect(argc, argv, path);
    } catch (const std::bad_alloc&) {
        return failed(path ? path : "tgc-inspect", "out of memory");
    } catch (const std::exception& e) {
        return failed(path ? path : "tgc-inspect", e.what());
    }
}
