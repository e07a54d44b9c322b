// The whole conversion, in process, on arbitrary bytes as the model file.
// Runs in a private temporary folder; the closing prompt reads an empty input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/log.h"
#include "mqo/convert.h"
#include "tmfile/file.h"
#include "tmfile/types.h"

namespace {
std::string& folder() {
    static std::string path;
    return path;
}

// A folder of its own in the system's temporary folder, removed at exit.
bool setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tmfuzz-convert-XXXXXX").string();
    const char* dir = mkdtemp(pattern.data());
    if (!dir || chdir(dir) != 0) std::abort();
    folder() = dir;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder(), ec);
    });
    if (!std::freopen("/dev/null", "r", stdin)) std::abort();
    tmfile::buildtypeidlist();
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setup();
    (void)ready;
    if (std::FILE* f = std::fopen("fuzz.mqo", "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    logreset();
    loginit();
    lognoprefix();
    logenable(false);
    static_cast<void>(convertmqo("fuzz", convertoptions{1.0f}));  // any status will do
    std::clearerr(stdin);
    return 0;
}
