// The model reader on arbitrary bytes: the bytes are written to a temporary
// file and read through the keyword tests and the chunk readers, the way the
// conversion run reads a model (once as they are, once behind the header
// line, since most inputs lack it and would end at their first line); every
// material line is also read on its own. The bytes behind the header are then
// read as the model entry of a .mqoz archive, which must give what the file
// gave and match its size and CRC. Leaving hidden objects out only hands
// them elsewhere: together with the shown ones they are what keep gives.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/archive.h"
#include "platform/files.h"
#include "platform/log.h"
#include "mqo/readmodel.h"
#include "tests/archives.h"
#include "tests/fuzz/fuzztemp.h"

namespace {
volatile size_t g_sink;

// What one read of the model gave.
struct outcome {
    size_t listed = 0;
    size_t objects = 0;
    size_t corners = 0;
    size_t positions = 0;
    bool operator==(const outcome&) const = default;
};

outcome readlines(filelines& lines, mirrormode mirrors, hiddenmode hidden = hiddenmode::keep,
                  outcome* skipped = nullptr) {
    outcome seen;
    modelevents on;
    if (skipped)
        on.hidden = [skipped](mqoobject& object) {
            if (!object.hidden || object.mirrorapplied) std::abort();
            ++skipped->objects;
            skipped->corners += object.corners.size();
            skipped->positions += object.positions.size();
        };
    on.material = [&](int32_t, const mqomaterialline& m) {
        seen.listed += m.nametoken.size() + static_cast<size_t>(m.texture.length()) + 1;
    };
    on.object = [&](mqoobject& object) {
        if (object.corners.size() != 3 * object.trianglematerials.size()) std::abort();
        if (object.positions.size() != static_cast<size_t>(object.vertexcount)) std::abort();
        ++seen.objects;
        seen.corners += object.corners.size();
        seen.positions += object.positions.size();
    };
    on.other = [](const char* line) {
        mqomaterialline m;
        readmaterialline(line, m);
    };
    mqoreadoptions options;
    options.mirrors = mirrors;
    options.hidden = hidden;
    readmodel(lines, options, on);
    return seen;
}

outcome readfile(const std::string& path, mirrormode mirrors, hiddenmode hidden = hiddenmode::keep,
                 outcome* skipped = nullptr) {
    std::FILE* file = fileopen(tmstring(path.c_str()), 0);
    if (!file) std::abort();
    outcome seen;
    {
        filelines lines(file);
        seen = readlines(lines, mirrors, hidden, skipped);
    }
    fileclose(file);
    return seen;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzztemp::path("tmfuzz-reader");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto write = [&](const std::string& content) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    };
    write(bytes);
    logreset();  // messages are formatted but go nowhere
    const outcome asgiven = readfile(path, mirrormode::keep);

    const std::string headed = "Metasequoia Document\n" + bytes;
    write(headed);
    const outcome kept = readfile(path, mirrormode::keep);
    // The mirrors applied, on the same bytes.
    const outcome applied = readfile(path, mirrormode::apply);
    // Hidden objects left out: the shown and the hidden ones are the kept.
    outcome hidden;
    const outcome shown = readfile(path, mirrormode::keep, hiddenmode::skip, &hidden);
    if (shown.listed != kept.listed || shown.objects + hidden.objects != kept.objects ||
        shown.corners + hidden.corners != kept.corners || shown.positions + hidden.positions != kept.positions)
        std::abort();

    // The same bytes as an archive's model, deflated.
    write(archives::make({{"model.mqx", "<mqx/>\n"}, {"model.mqo", headed}}));
    archiveentry entry;
    if (!entry.open(tmstring(path.c_str()))) std::abort();
    outcome fromarchive;
    {
        filelines lines(entry);
        fromarchive = readlines(lines, mirrormode::keep);
    }
    if (!entry.finish() || !(fromarchive == kept)) std::abort();
    g_sink = asgiven.corners + kept.corners + applied.corners;
    return 0;
}
