/*
 * Builds zip archives in a std::string by giving minizip file callbacks that read, write and seek
 * in memory. A writer is driven as begin, write any number of times, end for each entry, then
 * finish once, which is the path make follows. The damaged archives start from one good archive:
 * find locates an entry's two headers in it, and small little-endian patches at fixed offsets
 * change copies of it.
 */
#include "tests/archives.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace archives {

namespace {

// The archive being written, in memory.
struct memoryfile {
    std::string data;
    // May lie past the end after a seek: a read there yields nothing, and a write grows data up to
    // it.
    uint64_t at = 0;
};

voidpf openmemory(voidpf opaque, const void*, int) { return opaque; }

uLong readmemory(voidpf, voidpf stream, void* buffer, uLong size) {
    memoryfile& m = *static_cast<memoryfile*>(stream);
    // A read is cut at the end: at position 90 of 100 bytes, a request for 40 gives 10.
    const uint64_t n = m.at < m.data.size() ? std::min<uint64_t>(size, m.data.size() - m.at) : 0;
    std::memcpy(buffer, m.data.data() + m.at, static_cast<size_t>(n));
    m.at += n;
    return static_cast<uLong>(n);
}

uLong writememory(voidpf, voidpf stream, const void* buffer, uLong size) {
    memoryfile& m = *static_cast<memoryfile*>(stream);
    // Grows only when the write passes the end. Otherwise bytes are overwritten in place, which
    // minizip relies on when it goes back to a local header to fill in CRC and sizes.
    if (m.at + size > m.data.size()) m.data.resize(static_cast<size_t>(m.at + size));
    std::memcpy(m.data.data() + m.at, buffer, size);
    m.at += size;
    return size;
}

ZPOS64_T tellmemory(voidpf, voidpf stream) { return static_cast<memoryfile*>(stream)->at; }

long seekmemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    memoryfile& m = *static_cast<memoryfile*>(stream);
    // Stays 0 for a seek from the start.
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = m.at;
    else if (origin == ZLIB_FILEFUNC_SEEK_END) base = m.data.size();
    m.at = base + offset;
    return 0;
}

// Leaves the string alone, so finish can still take it after zipClose.
int closememory(voidpf, voidpf) { return 0; }
int errormemory(voidpf, voidpf) { return 0; }

// Each byte goes through uint8_t first, since a negative char would otherwise spread its sign over
// the higher bits. Callers must keep at + 3 inside s.
uint32_t get32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t get16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

// Where the headers of the entry called name begin: its central directory
// record and its local header.
struct headers {
    size_t central = 0;
    size_t local = 0;
};
headers find(const std::string& zip, const std::string& name) {
    // The end record sits at the tail, so the search runs backwards. It holds the entry count at
    // offset 10 and the central directory's offset at 16.
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) throw std::runtime_error("no end of central directory");
    size_t at = get32(zip, end + 16);
    for (unsigned i = 0, n = get16(zip, end + 10); i < n; ++i) {
        const size_t namelength = get16(zip, at + 28);
        // Compares the whole stored name, so car.mqo does not match car.mqo.bak.
        if (zip.compare(at + 46, namelength, name) == 0) return {at, get32(zip, at + 42)};
        // A central record is 46 fixed bytes, then name, extra field and comment: car.mqx with
        // neither of the latter takes 53.
        at += 46 + namelength + get16(zip, at + 30) + get16(zip, at + 32);
    }
    throw std::runtime_error("no entry " + name);
}

}  // namespace

struct writer::state {
    memoryfile memory;
    zipFile zip = nullptr;
};

writer::writer() : m(std::make_unique<state>()) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = openmemory;
    functions.zread_file = readmemory;
    functions.zwrite_file = writememory;
    functions.ztell64_file = tellmemory;
    functions.zseek64_file = seekmemory;
    functions.zclose_file = closememory;
    functions.zerror_file = errormemory;
    // The state lives on the heap, so this address holds as long as the writer does.
    functions.opaque = &m->memory;
    m->zip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!m->zip) throw std::runtime_error("zipOpen2_64 failed");
}

writer::~writer() {
    // Null after finish, which keeps the archive from being closed twice.
    if (m->zip) zipClose(m->zip, nullptr);
}

void writer::begin(const std::string& name, bool deflate) {
    zip_fileinfo info{};
    if (zipOpenNewFileInZip64(m->zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, deflate ? Z_DEFLATED : 0,
                              deflate ? 9 : 0, 0) != ZIP_OK)
        throw std::runtime_error("zipOpenNewFileInZip64 failed");
}

void writer::write(const std::string& data) {
    // Pieces of 1 MiB keep each length within unsigned: 2.5 MiB goes out as 1, 1 and 0.5. Empty
    // data makes no call and leaves an empty entry.
    for (size_t at = 0; at < data.size(); at += 1 << 20) {
        const size_t n = std::min<size_t>(data.size() - at, 1 << 20);
        if (zipWriteInFileInZip(m->zip, data.data() + at, static_cast<unsigned>(n)) != ZIP_OK)
            throw std::runtime_error("zipWriteInFileInZip failed");
    }
}

void writer::end() { zipCloseFileInZip(m->zip); }

std::string writer::finish() {
    // Must come before the move, because closing appends the central directory and the end record.
    zipClose(m->zip, nullptr);
    m->zip = nullptr;
    return std::move(m->memory.data);
}

std::string make(const std::vector<entry>& entries) {
    writer w;
    for (const entry& e : entries) {
        w.begin(e.name, e.deflate);
        w.write(e.data);
        w.end();
    }
    return w.finish();
}

std::vector<layout> layouts(const std::string& model) {
    const std::string mqx = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<MetasequoiaDocument>\n</MetasequoiaDocument>\n";
    return {
        {"deflated", make({{"car.mqx", mqx}, {"car.mqo", model}, {"other.mqo", "not the model\n"}})},
        {"stored", make({{"car.mqo", model, false}})},
        {"uppercase", make({{"textures/car.png", std::string("\x89PNG\r\n", 6)}, {"CAR.MQO", model}})},
    };
}

std::vector<damaged> damagedarchives(const std::string& model) {
    const std::string good = make({{"car.mqx", "<mqx/>\n"}, {"car.mqo", model}});
    const headers h = find(good, "car.mqo");
    std::vector<damaged> out;
    // Each patch gets a fresh copy, so damages do not add up. Patches overwrite bytes without
    // changing lengths, so the offsets in h fit every copy.
    const auto patched = [&](const std::string& name, const std::string& reason, auto patch) {
        std::string zip = good;
        patch(zip);
        out.push_back({name, zip, reason});
    };
    out.push_back({"notazip", "Metasequoia Document\nFormat Text Ver 1.0\n", "not a zip archive"});
    out.push_back({"emptyfile", "", "the file is empty (a .mqoz file is a zip archive)"});
    out.push_back({"emptyzip", make({}), "the archive holds no model (it is an empty zip archive)"});
    // Half the bytes lose the end record at the tail.
    out.push_back({"truncated", good.substr(0, good.size() / 2),
                   "the zip archive is truncated or damaged (its central directory cannot be read)"});
    out.push_back({"nomodel", make({{"car.mqx", "<mqx/>\n"}, {"car.mqo.bak", model}, {"car.png", "png"}}),
                   "the archive holds no model (no entry whose name ends in .mqo)"});
    patched("encrypted", "the model 'car.mqo' in the archive is encrypted", [&](std::string& zip) {
        // Bit 0 of the flags marks encryption. Central and local header are changed alike, so they
        // still agree.
        put16(zip, h.central + 8, get16(zip, h.central + 8) | 1);
        put16(zip, h.local + 6, get16(zip, h.local + 6) | 1);
    });
    patched("method14", "the model 'car.mqo' in the archive is compressed with method 14 (only stored and deflate are read)",
            [&](std::string& zip) {
                put16(zip, h.central + 10, 14);
                put16(zip, h.local + 8, 14);
            });
    patched("crc", "the model 'car.mqo' does not match its CRC (the archive is damaged)", [&](std::string& zip) {
        // Flipping one bit guarantees a CRC different from the right one.
        put32(zip, h.central + 16, get32(zip, h.central + 16) ^ 0x00010000);
        put32(zip, h.local + 14, get32(zip, h.local + 14) ^ 0x00010000);
    });
    const uint32_t size = get32(good, h.central + 24);
    patched("size",
            "the model 'car.mqo' holds " + std::to_string(size) + " bytes, but the archive states " +
                std::to_string(size + 1) + " (the archive is damaged)",
            [&](std::string& zip) {
                // Only the stated uncompressed size changes: a model of 1000 bytes is stated as
                // 1001.
                put32(zip, h.central + 24, size + 1);
                put32(zip, h.local + 22, size + 1);
            });
    // Block type 3 does not exist: the very first block of the data is bad.
    patched("deflatedata", "the compressed data of the model 'car.mqo' is damaged", [&](std::string& zip) {
        // The data follows 30 fixed bytes, the name and the extra field, with lengths taken from
        // the local header because its extra field may differ from the central one.
        const size_t data = h.local + 30 + get16(zip, h.local + 26) + get16(zip, h.local + 28);
        // Binary 111: the lowest bit marks the last block, the next two give type 3.
        zip[data] = static_cast<char>(0x07);
    });
    // The model's data said to run on past the end of the file.
    patched("cutentry", "the archive is truncated (it ends inside the model 'car.mqo')", [&](std::string& zip) {
        // Adding the whole archive's length puts the end outside the file wherever the entry
        // starts.
        const uint32_t compressed = get32(zip, h.central + 20) + static_cast<uint32_t>(zip.size());
        put32(zip, h.central + 20, compressed);
        put32(zip, h.local + 18, compressed);
    });
    patched("localheader", "the local header of the model 'car.mqo' is damaged or missing (a truncated archive?)",
            [&](std::string& zip) { zip[h.local + 2] = 'X'; });
    return out;
}

}  // namespace archives
