/*
 * Reads the whole file into memory, then chooses the loader by the first eight bytes: a stream
 * that starts with the file type goes to the binary loader, anything else to the sealed one. The
 * dictionary check runs last, on the loaded tree. Each step that fails puts its finding in reason
 * and stops the rest.
 */
#include "inspect/document.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "inspect/checkmodel.h"
#include "platform/files.h"
#include "tmfile/loader.h"
#include "tmfile/sealed.h"
#include "tmsettings.h"

namespace {

// The whole file; false with the system's reason when it cannot be opened
// or read (a folder opens, but does not read).
bool readwhole(const char* path, std::vector<uint8_t>& data, std::string& reason) {
    errno = 0;
    std::FILE* f = platformfopen(path, "rb");
    if (!f) {
        reason = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    const bool bad = std::ferror(f) != 0;
    // Kept before fclose, which may change errno and so lose the cause of the failed read.
    const int error = errno;
    std::fclose(f);
    if (bad) reason = std::string("cannot be read: ") + std::strerror(error);
    return !bad;
}

bool isbinarystream(const std::vector<uint8_t>& data) {
    if (data.size() < 8) return false;
    uint64_t type = 0;
    // Little-endian, from the last byte down: the bytes 01 02 00 00 00 00 00 00 give 0x0201.
    for (int i = 7; i >= 0; --i) type = type << 8 | data[size_t(i)];
    return type == tmfile::type_file;
}

}  // namespace

bool tminspect::readdocument(const std::string& path, tmfile_file& file, std::string& reason) {
    std::vector<uint8_t> data;
    if (!readwhole(path.c_str(), data, reason)) return false;
    if (data.empty()) {
        reason = "the file is empty";
        return false;
    }
    std::string error;
    const bool loaded = isbinarystream(data)
                            ? tmfile::loadbinary(file, std::move(data), error)
                            : tmfile::loadsealed(file, data.data(), data.size(), tmstring(TM_FILE_KEY), error);
    if (!loaded) {
        reason = error.empty() ? "not a readable document" : error;
        return false;
    }
    if (!tmxgl::checkdictionary(file, error)) {
        reason = error;
        return false;
    }
    return true;
}
