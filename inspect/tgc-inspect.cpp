// tgc-inspect [--check | [-v] [--gltf OUT.glb] [--html OUT.html]] [--textures DIR] FILE
//
// Reads a model document, sealed (.tgc) or, recognised by its first record,
// a plain binary stream (.tgb), verifies it completely (sealed header,
// digest, record sizes, dictionary) and prints it in the text form. With
// --check it prints a one-line summary per material and geometry instead and
// checks the document's own invariants: header nodes with watermark and seal,
// counts against array lengths, index ranges, edge records, and every
// patch's strip drawing exactly the patch's triangles. With --gltf it checks
// the same and writes the document as a glTF binary (inspect/gltf.h); with
// --html, as the viewer page (inspect/page.h). Each prints one summary line;
// -v prints the summary per material and geometry before it.
//
// --textures DIR looks every texture name of the document up in DIR (the
// name decoded as the export decodes it; exact, else without ASCII letter
// case). With --check: one line per name, found (saying when only by letter
// case) or missing, and a missing one fails the check. With --gltf and
// --html the images found are embedded and drawn (inspect/textureset.h); an
// image that cannot be read or decoded is one line on standard error, not
// a failure.
//
// Exit status: 0 when everything holds, 1 with a message on standard error
// otherwise (also when FILE is a folder, cannot be read, or is no document,
// or with --check --textures when a texture is missing), 2 for a usage
// error.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/version.h"
#include "inspect/checkmodel.h"
#include "inspect/document.h"
#include "inspect/gltf.h"
#include "inspect/page.h"
#include "inspect/textureset.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "tmfile/file.h"
#include "tmfile/types.h"

namespace {

int usage() {
    std::fputs("usage: tgc-inspect [--check | [-v] [--gltf OUT.glb] [--html OUT.html]] [--textures DIR] FILE\n"
               "  prints the document FILE (.tgc, or a binary .tgb stream) in the text form;\n"
               "  --check prints a summary per material and geometry and checks the document\n"
               "  --gltf checks the document and writes it to OUT.glb, open edges in red\n"
               "  --html checks the document and writes OUT.html, a page that shows it in a\n"
               "         browser (parts, open and non-manifold edges, hinges), nothing beside it\n"
               "  -v     with --gltf or --html: the summary per material and geometry as well\n"
               "  --textures DIR  the document's textures looked up by name in DIR (an engine's\n"
               "         texture folder): with --check each found or missing (a missing one\n"
               "         fails the check); with --gltf and --html the images found embedded\n",
               stderr);
    return 2;
}

// A path as the console shows it (the ANSI code page on Windows).
std::string printable(const std::string& path) { return consolepath(tmstring(path.c_str())); }

int failed(const std::string& path, const std::string& message) {
    std::fprintf(stderr, "tgc-inspect: %s: %s\n", printable(path).c_str(), message.c_str());
    return 1;
}

// One line for a texture name: found where (and when only by letter case),
// missing, or unreadable and why. The name as stored, as the converter
// prints names.
std::string textureline(const std::string& stored, tminspect::texturestate state, const std::string& source,
                        bool lettercase, const std::string& reason) {
    std::string line = "texture '" + stored + "': ";
    switch (state) {
    case tminspect::texturestate::found:
        line += "found '" + printable(source) + "'";
        if (lettercase) line += " (letter case differs)";
        break;
    case tminspect::texturestate::missing: line += "missing ('" + printable(source) + "' not found)"; break;
    case tminspect::texturestate::unreadable: line += "unreadable '" + printable(source) + "': " + reason; break;
    }
    return line;
}

// --check --textures: each name found or missing, then the counts; the
// number missing.
int checktextures(tmfile_file& file, const std::string& dir) {
    const tminspect::texturelookup lookup = tminspect::folderlookup(dir, false);
    int found = 0, lettercase = 0, missing = 0;
    for (const std::string& stored : tminspect::documenttexturenames(file)) {
        const tminspect::texturefile f = lookup(stored);
        const tminspect::texturestate state = f.found ? tminspect::texturestate::found : tminspect::texturestate::missing;
        std::printf("%s\n", textureline(stored, state, f.source, f.lettercase, std::string()).c_str());
        found += f.found;
        lettercase += f.found && f.lettercase;
        missing += !f.found;
    }
    std::printf("textures in '%s': %d found (%d by letter case), %d missing\n", printable(dir).c_str(), found,
                lettercase, missing);
    return missing;
}

// Everything but the last line of defence below.
int inspect(int argc, char** argv, const char*& path) {
    bool check = false, verbose = false;
    const char* gltf = nullptr;
    const char* html = nullptr;
    const char* textures = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0 && !check) check = true;
        else if (std::strcmp(argv[i], "-v") == 0 && !verbose) verbose = true;
        else if (std::strcmp(argv[i], "--gltf") == 0 && !gltf && i + 1 < argc) gltf = argv[++i];
        else if (std::strcmp(argv[i], "--html") == 0 && !html && i + 1 < argc) html = argv[++i];
        else if (std::strcmp(argv[i], "--textures") == 0 && !textures && i + 1 < argc) textures = argv[++i];
        else if (argv[i][0] == '-' && argv[i][1] != 0) return usage();
        else if (!path) path = argv[i];
        else return usage();
    }
    if (check && (gltf || html || verbose)) return usage();
    if (verbose && !gltf && !html) return usage();
    if (textures && !check && !gltf && !html) return usage();
    if (!path) return usage();

    tmfile::buildtypeidlist();
    tmfile_file file;
    std::string error;
    if (!tminspect::readdocument(path, file, error)) return failed(path, error);

    if (gltf || html) {
        tmxgl::modelcheck result = tmxgl::checkmodel(file);
        if (!result.errors.empty()) return failed(path, result.errors.front());
        if (verbose)
            for (const std::string& line : result.lines) std::printf("%s\n", line.c_str());
        // The images, read and decoded once for both exports.
        tminspect::textureset images;
        if (textures) {
            images = tminspect::loadtextures(file, tminspect::folderlookup(textures, true), html != nullptr);
            for (const tminspect::documenttexture& t : images.textures) {
                if (verbose)
                    std::printf("%s\n", textureline(t.stored, t.state, t.source, t.lettercase, t.reason).c_str());
                if (t.state == tminspect::texturestate::unreadable)
                    std::fprintf(stderr, "tgc-inspect: %s: texture '%s' cannot be embedded: %s\n",
                                 printable(t.source).c_str(), t.stored.c_str(), t.reason.c_str());
            }
        }
        const std::string texturecounts = textures ? tminspect::texturesummary(images) : std::string();
        tminspect::gltfsummary summary;
        // An interrupt during a save removes its temporary file and says that
        // the file was not written.
        const auto interrupted = [](const char* out) {
            return "tgc-inspect: " + printable(out) + ": interrupted, the file was not written\n";
        };
        if (gltf) {
            const interruptguard guard(gltf, interrupted(gltf), std::string(), true);
            if (!tminspect::savegltf(file, gltf, summary, error, textures ? images.forgltf() : tminspect::gltfimages()))
                return failed(gltf, error);
            std::printf("%s: %s%s\n", printable(gltf).c_str(), tminspect::summaryline(summary).c_str(),
                        texturecounts.c_str());
        }
        if (html) {
            const interruptguard guard(html, interrupted(html), std::string(), true);
            if (!tminspect::savepage(file, html, kversion, summary, error, textures ? &images : nullptr))
                return failed(html, error);
            std::printf("%s: %s%s\n", printable(html).c_str(), tminspect::summaryline(summary).c_str(),
                        texturecounts.c_str());
        }
        return 0;
    }
    if (!check) {
        file.writetext(stdout);
        if (std::fflush(stdout) != 0) return failed(path, "the text could not be written");
        return 0;
    }
    tmxgl::modelcheck result = tmxgl::checkmodel(file);
    for (const std::string& line : result.lines) std::printf("%s\n", line.c_str());
    const int missing = textures ? checktextures(file, textures) : 0;
    std::fflush(stdout);
    if (missing > 0)
        result.errors.push_back(std::to_string(missing) + (missing == 1 ? " texture is" : " textures are") +
                                " missing in '" + printable(textures) + "'");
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
