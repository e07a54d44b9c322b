// The model reader on arbitrary bytes: the bytes are written to a temporary
// file and read through the keyword tests and the chunk readers, the way the
// conversion run reads a model (once as they are, once behind the header
// line); every material line is also read on its own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/log.h"
#include "mqo/readmodel.h"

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

namespace {
bool writeinput(const std::string& path, const char* header, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputs(header, f);
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = temppath();
    if (!writeinput(path, "", data, size)) return 0;
    logreset();  // messages are formatted but go nowhere

    std::FILE* file = fileopen(tmstring(path.c_str()), 0);
    if (!file) return 0;
    size_t corners = 0;
    modelevents on;
    on.material = [&](int32_t, const mqomaterialline& m) {
        corners += m.nametoken.size() + static_cast<size_t>(m.texture.length());
    };
    on.object = [&](mqoobject& object) {
        if (object.corners.size() != 3 * object.trianglematerials.size()) std::abort();
        if (object.positions.size() != static_cast<size_t>(object.vertexcount)) std::abort();
        corners += object.corners.size();
    };
    on.other = [](const char* line) {
        mqomaterialline m;
        readmaterialline(line, m);
    };
    {
        filelines lines(file);
        readmodel(lines, mqoreadoptions(), on);
    }
    // The mirrors applied, on the same bytes behind the header line (most
    // inputs lack it and would end at their first line).
    fileclose(file);
    if (!writeinput(path, "Metasequoia Document\n", data, size)) return 0;
    file = fileopen(tmstring(path.c_str()), 0);
    if (!file) return 0;
    {
        mqoreadoptions apply;
        apply.mirrors = mirrormode::apply;
        filelines lines(file);
        readmodel(lines, apply, on);
    }
    fileclose(file);
    g_sink = corners;
    return 0;
}
