// tgc-inspect [--check] FILE
//
// Reads a model document, sealed (.tgc) or, recognised by its first record,
// a plain binary stream (.tgb), verifies it completely (sealed header,
// digest, record sizes, dictionary) and prints it in the text form. With
// --check it prints a one-line summary per material and geometry instead and
// checks the document's own invariants: header nodes with watermark and seal,
// counts against array lengths, index ranges, edge records, and every
// patch's strip drawing exactly the patch's triangles.
//
// Exit status: 0 when everything holds, 1 with a message on standard error
// otherwise, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/files.h"
#include "tmfile/file.h"
#include "tmsettings.h"
#include "xgl/checkmodel.h"

namespace {

int usage() {
    std::fputs("usage: tgc-inspect [--check] FILE\n"
               "  prints the document FILE (.tgc, or a binary .tgb stream) in the text form;\n"
               "  --check prints a summary per material and geometry and checks the document\n",
               stderr);
    return 2;
}

int failed(const std::string& path, const std::string& message) {
    std::fprintf(stderr, "tgc-inspect: %s: %s\n", path.c_str(), message.c_str());
    return 1;
}

bool isbinarystream(const std::vector<uint8_t>& data) {
    if (data.size() < 8) return false;
    uint64_t type = 0;
    for (int i = 7; i >= 0; --i) type = type << 8 | data[size_t(i)];
    return type == tmfile::type_file;
}

}  // namespace

int main(int argc, char** argv) {
    platformarguments(argc, argv);
    bool check = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0 && !check) check = true;
        else if (argv[i][0] == '-' && argv[i][1] != 0) return usage();
        else if (!path) path = argv[i];
        else return usage();
    }
    if (!path) return usage();

    tmfile::buildtypeidlist();
    std::FILE* in = platformfopen(path, "rb");
    if (!in) return failed(path, "cannot be opened");
    std::vector<uint8_t> data;
    uint8_t piece[1 << 16];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, in)) > 0;) data.insert(data.end(), piece, piece + n);
    const bool bad = std::ferror(in) != 0;
    std::fclose(in);
    if (bad) return failed(path, "cannot be read");

    tmfile_file file;
    std::string error;
    bool loaded = isbinarystream(data)
                      ? tmfile::loadbinary(file, std::move(data), error)
                      : tmfile::loadsealed(file, data.data(), data.size(), tmstring(TM_FILE_KEY), error);
    if (!loaded) return failed(path, error.empty() ? "not a readable document" : error);
    if (!tmxgl::checkdictionary(file, error)) return failed(path, error);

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
        for (size_t i = 0; i < shown; ++i) std::fprintf(stderr, "tgc-inspect: %s: %s\n", path, result.errors[i].c_str());
        if (shown < result.errors.size())
            std::fprintf(stderr, "tgc-inspect: %s: %zu more errors\n", path, result.errors.size() - shown);
        return 1;
    }
    return 0;
}
