// The document loader on arbitrary bytes: as a sealed file under the build's
// file key and as a plain binary stream. A loaded tree is also written out
// again (text form and binary stream), which walks every item it holds.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/tmalloc.h"
#include "tmfile/file.h"
#include "tmsettings.h"

namespace {
void exercise(tmfile_file& file) {
    if (std::FILE* null = std::fopen("/dev/null", "wb")) {
        file.writetext(null);
        std::fclose(null);
    }
    uint8_t* stream = nullptr;
    uint32_t length = 0;
    if (file.buildsavebuffer(stream, length)) tmfree(stream);
}
}  // namespace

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
