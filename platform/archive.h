// The model inside a zip archive (a .mqoz file), read as a stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/tmstring.h"
#include "platform/files.h"

// The archive's model: its first entry, in the central directory's order,
// whose name ends in .mqo (any case); the other entries are never read. The
// entry is inflated block by block as it is read (through filelines, like a
// file), so memory does not grow with its size. Its size and CRC are known
// to match only once it has been read to its end: finish() says so.
class archiveentry : public bytesource {
public:
    archiveentry() = default;
    ~archiveentry() override;
    archiveentry(const archiveentry&) = delete;
    archiveentry& operator=(const archiveentry&) = delete;

    // Opens the archive and its model entry. False when that fails:
    // missing() for a path that does not exist, else reason() says why (not
    // a zip archive, a truncated one, no .mqo entry, an encrypted entry, a
    // compression method other than stored and deflate, ...).
    [[nodiscard]] bool open(const tmstring& path);
    // Up to size bytes of the entry; fewer only at its end or when the
    // archive turns out to be damaged there (failed() and reason()).
    size_t read(void* data, size_t size) override;
    bool failed() const override { return m_failed; }
    // Reads what is left of the entry and checks it against the archive:
    // its size and its CRC. False, with reason(), when they do not match or
    // anything before failed.
    [[nodiscard]] bool finish();

    bool missing() const { return m_missing; }
    const std::string& reason() const { return m_reason; }
    // The entry's name as the archive stores it, and its size as the
    // central directory states it.
    const std::string& name() const { return m_name; }
    uint64_t size() const { return m_size; }

private:
    bool fail(std::string reason);
    void close();

    void* m_zip = nullptr;          // the unzip handle
    std::FILE* m_file = nullptr;    // the archive, as the handle reads it
    bool m_entryopen = false;
    bool m_failed = false;
    bool m_missing = false;
    std::string m_reason;
    std::string m_name;
    uint64_t m_size = 0;    // stated
    uint64_t m_read = 0;    // inflated so far
};

// The other entries of an archive (a model's images), found by name and
// read whole.
//
// The first entry, in the central directory's order and folders left out,
// whose name equals one of names without ASCII letter case; failing that,
// the first whose last component (after its last '/') equals one of
// lastnames so. True with the entry's name as the archive stores it; false
// when none does, or (reason set) when the archive cannot be read.
[[nodiscard]] bool archivefindentry(const tmstring& archive, const std::vector<std::string>& names,
                                    const std::vector<std::string>& lastnames, std::string& entry,
                                    std::string& reason);
// The bytes of the entry of that name (exactly), checked against its size
// and CRC. False, with reason, when it cannot be read (an encrypted entry,
// another compression method than stored and deflate, damaged data).
[[nodiscard]] bool archivereadentry(const tmstring& archive, const std::string& entry, std::vector<uint8_t>& bytes,
                                    std::string& reason);
