// The archive reader on arbitrary bytes: the bytes are written to a
// temporary .mqoz file, its model entry opened and read through the model
// reader to its end, and its size and CRC checked, as the conversion run
// does; whatever the bytes, it ends with the entry read or a reason.
// With TM_FUZZ_ARCHIVES naming a folder, the harness only writes, for every
// .mqo there, the archives the tests make of it (each layout, each damaged
// archive) beside it, and exits: the seeds of its corpus.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/archive.h"
#include "platform/files.h"
#include "platform/log.h"
#include "mqo/readmodel.h"
#include "tests/archives.h"
#include "tests/fuzz/fuzzseeds.h"
#include "tests/fuzz/fuzztemp.h"

namespace {
volatile size_t g_sink;

using fuzzseeds::writefile;

void writeseeds(const std::string& dir) {
    fuzzseeds::derive(dir, ".mqo", [](const std::string& base, const std::string& model) {
        for (const archives::layout& l : archives::layouts(model)) writefile(base + "." + l.name + ".mqoz", l.archive);
        for (const archives::damaged& a : archives::damagedarchives(model))
            writefile(base + "." + a.name + ".mqoz", a.archive);
    });
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("TM_FUZZ_ARCHIVES")) writeseeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzztemp::path("tmfuzz-archive");
    writefile(path, std::string(reinterpret_cast<const char*>(data), size));
    logreset();  // messages are formatted but go nowhere

    archiveentry entry;
    size_t seen = 0;
    if (entry.open(tmstring(path.c_str()))) {
        modelevents on;
        on.object = [&](mqoobject& object) { seen += object.corners.size() + object.positions.size(); };
        {
            filelines lines(entry);
            readmodel(lines, mqoreadoptions(), on);
        }
        const bool matched = entry.finish();
        if (!matched && entry.reason().empty()) std::abort();
    } else if (entry.reason().empty()) {
        std::abort();
    }
    g_sink = seen;
    return 0;
}
