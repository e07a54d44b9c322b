// The archive reader on arbitrary bytes: the bytes are written to a
// temporary .mqoz file, its model entry opened and read through the model
// reader to its end, and its size and CRC checked, as the conversion run
// does; whatever the bytes, it ends with the entry read or a reason.
// With TM_FUZZ_ARCHIVES naming a folder, the harness only writes, for every
// .mqo there, the archives the tests make of it (each layout, each damaged
// archive) beside it, and exits: the seeds of its corpus.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/archive.h"
#include "platform/files.h"
#include "platform/log.h"
#include "mqo/readmodel.h"
#include "tests/archives.h"
#include "tests/fuzz/fuzztemp.h"

namespace {
volatile size_t g_sink;

void writefile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void writeseeds(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) std::exit(1);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".mqo") != 0) continue;
        std::ifstream in(dir + "/" + name, std::ios::binary);
        const std::string model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string base = dir + "/" + name.substr(0, name.size() - 4);
        for (const archives::layout& l : archives::layouts(model)) writefile(base + "." + l.name + ".mqoz", l.archive);
        for (const archives::damaged& a : archives::damagedarchives(model))
            writefile(base + "." + a.name + ".mqoz", a.archive);
    }
    closedir(d);
    std::exit(0);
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
