// The whole conversion, in process, on arbitrary bytes as the model file.
// Runs in a private temporary folder; the closing prompt reads an empty input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log.h"
#include "mqo/convert.h"
#include "tmfile/file.h"

namespace {
bool setup() {
    char pattern[] = "/tmp/tmfuzz-convert-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir || chdir(dir) != 0) std::abort();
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
