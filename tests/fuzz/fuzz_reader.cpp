// The model reader on arbitrary bytes: the bytes are written to a temporary
// file and read through the keyword tests and the chunk readers, the way the
// conversion run reads a model; every material line is also read on its own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/files.h"
#include "app/log.h"
#include "mqo/reader.h"

namespace {
volatile size_t g_sink;

// One file in the system's temporary folder for the whole run, removed at
// exit.
std::string& temppath() {
    static std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tmfuzz-reader-XXXXXX").string();
        int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        return pattern;
    }();
    // Registered after the path is made, so it runs before the path goes.
    static const int removal = std::atexit([] { std::remove(temppath().c_str()); });
    (void)removal;
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = temppath();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    logreset();  // messages are formatted but go nowhere

    std::FILE* file = fileopen(tmstring(path.c_str()), 0);
    if (!file) return 0;
    size_t corners = 0;
    mqoreadhandlers handlers;
    handlers.material = [&](int32_t, const mqomaterialline& m) {
        corners += m.nametoken.size() + static_cast<size_t>(m.texture.length());
    };
    handlers.objectend = [&](mqoobject& object) {
        if (object.corners.size() != 3 * object.trianglematerials.size()) std::abort();
        if (object.positions.size() != static_cast<size_t>(object.vertexcount)) std::abort();
        corners += object.corners.size();
    };
    // Both ways of treating mirrors, the second on the same bytes.
    readmodel(file, mqoreadoptions(), handlers);
    fileclose(file);
    file = fileopen(tmstring(path.c_str()), 0);
    if (!file) return 0;
    mqoreadoptions apply;
    apply.mirrors = mirrormode::apply;
    readmodel(file, apply, handlers);
    // Every line on its own as a material line too.
    fileclose(file);
    file = fileopen(tmstring(path.c_str()), 0);
    if (!file) return 0;
    while (!fileateof(file)) {
        mqomaterialline m;
        readmaterialline(filereadline(file), m);
    }
    fileclose(file);
    g_sink = corners;
    return 0;
}
