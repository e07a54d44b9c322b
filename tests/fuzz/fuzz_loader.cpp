// The document loader on arbitrary bytes: as a sealed file under the build's
// file key and as a plain binary stream. A loaded tree then goes through
// what the inspector does with it (the dictionary check, the model check,
// the glTF export of a tree that passes the check) and is written out again (text form and binary stream), which walks every
// item it holds.
//
// Seeds: sealed documents mutate mostly into bodies that fail the digest, so
// the binary streams inside them make better seeds for the stream loader.
// With TM_FUZZ_UNSEAL naming a folder, the harness only unseals every .tgc
// there into a .tgb beside it and exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/tmalloc.h"
#include "inspect/gltf.h"
#include "tmfile/file.h"
#include "tmfile/types.h"
#include "tmfile/loader.h"
#include "tmfile/sealed.h"
#include "tmsettings.h"
#include "inspect/checkmodel.h"
#include "tests/fuzz/fuzzseeds.h"

namespace {
volatile size_t g_sink;

void exercise(tmfile_file& file) {
    std::string error;
    tmxgl::checkdictionary(file, error);
    const tmxgl::modelcheck check = tmxgl::checkmodel(file);
    g_sink = check.lines.size() + check.errors.size();
    if (check.errors.empty()) {
        std::vector<uint8_t> glb;
        tminspect::gltfsummary summary;
        if (tminspect::buildgltf(file, "fuzz", glb, summary, error)) g_sink = glb.size();
    }
    if (std::FILE* null = std::fopen("/dev/null", "wb")) {
        file.writetext(null);
        std::fclose(null);
    }
    uint8_t* stream = nullptr;
    uint32_t length = 0;
    if (file.buildsavebuffer(stream, length)) tmfree(stream);
}
void unsealfolder(const std::string& dir) {
    tmfile::buildtypeidlist();
    const tmstring key(TM_FILE_KEY);
    fuzzseeds::derive(dir, ".tgc", [&key](const std::string& base, const std::string& sealed) {
        std::vector<uint8_t> stream;
        std::string error;
        if (tmfile::unseal(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size(), key, stream, error))
            fuzzseeds::writefile(base + ".tgb", std::string(stream.begin(), stream.end()));
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("TM_FUZZ_UNSEAL")) unsealfolder(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = tmfile::buildtypeidlist();
    static const tmstring key(TM_FILE_KEY);
    (void)ready;
    std::string error;
    {
        tmfile_file file;
        if (tmfile::loadsealed(file, data, size, key, error)) exercise(file);
    }
    {
        tmfile_file file;
        if (tmfile::loadbinary(file, std::vector<uint8_t>(data, data + size), error)) exercise(file);
    }
    return 0;
}
