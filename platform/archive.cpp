/*
 * Reads entries of zip archives through minizip, over a FILE that platformfopen has opened.
 * archivefindentry and archivereadentry open the archive anew for each call and close it on
 * return, so the entry name is all that passes between them. archiveentry instead keeps the
 * archive open and streams the first entry ending in .mqo: open, then read until it gives 0, then
 * finish, which checks length and CRC. A 0 from read may mean the end or a failure, and only
 * finish tells them apart by its result. Failures come back as false with a reason in words.
 */
#include "platform/archive.h"

#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The archive's file functions: the handle is opened by the caller (through
// platformfopen, so that every path takes the way of the other files) and
// handed over as the "file name".
voidpf openhandle(voidpf, const void* handle, int) { return const_cast<void*>(handle); }

// A short count is all minizip learns here; whether it was the end of the file or an error is told
// by errorhandle.
uLong readhandle(voidpf, voidpf stream, void* buffer, uLong size) {
    return static_cast<uLong>(std::fread(buffer, 1, size, static_cast<std::FILE*>(stream)));
}

// Archives are only read here, so the function fills its slot and reports nothing written.
uLong writehandle(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tellhandle(voidpf, voidpf stream) {
#ifdef _WIN32
    // long has 32 bits on Windows, so plain ftell could not give positions past 2 GB.
    const int64_t at = _ftelli64(static_cast<std::FILE*>(stream));
#else
    const int64_t at = ftello(static_cast<std::FILE*>(stream));
#endif
    // ZPOS64_T is unsigned, so a failed tell becomes the value with all bits set.
    return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}

// The result is a status, 0 or -1, and not the new position, which is why a long is enough.
long seekhandle(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) whence = SEEK_CUR;
    else if (origin == ZLIB_FILEFUNC_SEEK_END) whence = SEEK_END;
    // A larger offset would turn negative in the signed type the seek functions take.
    if (offset > static_cast<ZPOS64_T>(INT64_MAX)) return -1;
#ifdef _WIN32
    return _fseeki64(static_cast<std::FILE*>(stream), static_cast<__int64>(offset), whence) == 0 ? 0 : -1;
#else
    return fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
#endif
}

// minizip calls this when the archive is closed, so nothing else may close a FILE once openzip has
// been given it.
int closehandle(voidpf, voidpf stream) { return std::fclose(static_cast<std::FILE*>(stream)); }

int errorhandle(voidpf, voidpf stream) { return std::ferror(static_cast<std::FILE*>(stream)); }

// Compares the last four bytes without ASCII letter case: "Wing.MQO" fits, while "wing.mqoz" does
// not, as its last four bytes are "mqoz".
bool endswithmqo(const std::string& name) {
    if (name.size() < 4) return false;
    const char* tail = name.c_str() + name.size() - 4;
    static const char kmqo[] = ".mqo";
    for (int i = 0; i < 4; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kmqo[i]) return false;
    }
    return true;
}

// Opens the archive on an open file (which it then owns: closed with the
// handle, or at once when it fails).
unzFile openzip(std::FILE* file) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = openhandle;
    functions.zread_file = readhandle;
    functions.zwrite_file = writehandle;
    functions.ztell64_file = tellhandle;
    functions.zseek64_file = seekhandle;
    functions.zclose_file = closehandle;
    functions.zerror_file = errorhandle;
    // The FILE travels in the parameter meant for a path; minizip passes it untouched to
    // openhandle, which returns it as the stream.
    return unzOpen2_64(file, &functions);
}

// Folds ASCII letters only and asks no locale, so bytes from 0x80 up have to match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalnocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool equalsone(const std::string& name, const std::vector<std::string>& names) {
    for (const std::string& n : names)
        if (equalnocase(name, n)) return true;
    return false;
}

// An archive opened for its entries, closed when it goes.
struct openarchive {
    // Stays null when opening fails, with the cause in reason; the constructor cannot return a
    // result, so users must test zip first.
    unzFile zip = nullptr;
    explicit openarchive(const tmstring& path, std::string& reason) {
        std::FILE* file = platformfopen(path, "rb");
        if (!file) {
            reason = filelastfailure().reason;
            return;
        }
        // From here the FILE belongs to minizip even if this fails, so there is no fclose on the
        // failing path.
        zip = openzip(file);
        if (!zip) reason = "not a zip archive, or a damaged one";
    }
    ~openarchive() {
        if (zip) unzClose(zip);
    }
    openarchive(const openarchive&) = delete;
    openarchive& operator=(const openarchive&) = delete;
};

// The name of the entry the archive stands at.
bool currentname(unzFile zip, std::string& name, unz_file_info64& info) {
    // A zip entry's name length is a 16-bit field, so 65535 bytes and a final zero hold the
    // longest name possible.
    std::vector<char> buffer(65536);
    if (unzGetCurrentFileInfo64(zip, &info, buffer.data(), static_cast<uLong>(buffer.size() - 1), nullptr, 0,
                                nullptr, 0) != UNZ_OK)
        return false;
    // The length comes from the entry and not from a terminating zero, so the name keeps all its
    // bytes.
    name.assign(buffer.data(), std::min<size_t>(info.size_filename, buffer.size() - 1));
    return true;
}

}  // namespace

// A full path anywhere in the archive beats a match by last name. With the entries "old/a.bmp" and
// "tex/a.bmp", the path "tex/a.bmp" finds the second although the first has the same last name.
// That is why the first loop only gathers the names for the second. On false, reason is set when
// the archive could not be opened and empty when nothing matched.
bool archivefindentry(const tmstring& archive, const std::vector<std::string>& names,
                      const std::vector<std::string>& lastnames, std::string& entry, std::string& reason) {
    reason.clear();
    openarchive a(archive, reason);
    if (!a.zip) return false;
    std::vector<std::string> all;
    unz_file_info64 info{};
    std::string name;
    for (int status = unzGoToFirstFile(a.zip); status == UNZ_OK; status = unzGoToNextFile(a.zip)) {
        // A directory that cannot be read further ends the walk, and the names gathered so far are
        // still tried by last name.
        if (!currentname(a.zip, name, info)) break;
        if (name.empty() || name.back() == '/') continue;  // a folder
        if (equalsone(name, names)) {
            entry = name;
            return true;
        }
        all.push_back(name);
    }
    for (const std::string& n : all) {
        // Without a slash the whole entry name is the last name.
        const size_t slash = n.rfind('/');
        if (equalsone(slash == std::string::npos ? n : n.substr(slash + 1), lastnames)) {
            entry = n;
            return true;
        }
    }
    return false;
}

bool archivereadentry(const tmstring& archive, const std::string& entry, std::vector<uint8_t>& bytes,
                      std::string& reason) {
    reason.clear();
    bytes.clear();
    openarchive a(archive, reason);
    if (!a.zip) return false;
    const std::string quoted = "the entry '" + entry + "'";
    // The first entry of exactly that name.
    unz_file_info64 info{};
    std::string name;
    int status = unzGoToFirstFile(a.zip);
    for (; status == UNZ_OK; status = unzGoToNextFile(a.zip)) {
        if (!currentname(a.zip, name, info)) {
            // Marks the damage, so that the test after the loop does not take it for the regular
            // end of the list. Only a match leaves the loop with UNZ_OK.
            status = UNZ_BADZIPFILE;
            break;
        }
        if (name == entry) break;
    }
    if (status != UNZ_OK) {
        reason = status == UNZ_END_OF_LIST_OF_FILE ? quoted + " is not in the archive"
                                                   : "the zip archive's central directory is damaged";
        return false;
    }
    // info still describes the matching entry, because the loop stopped right after filling it.
    // Bit 0 of the flags marks an encrypted entry.
    if (info.flag & 1) {
        reason = quoted + " is encrypted";
        return false;
    }
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
        reason = quoted + " is compressed with method " + std::to_string(info.compression_method) +
                 " (only stored and deflate are read)";
        return false;
    }
    if (unzOpenCurrentFile(a.zip) != UNZ_OK) {
        reason = "the local header of " + quoted + " is damaged or missing";
        return false;
    }
    char block[65536];
    for (;;) {
        const int got = unzReadCurrentFile(a.zip, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            unzCloseCurrentFile(a.zip);
            reason = "the compressed data of " + quoted + " is damaged";
            return false;
        }
        // Bytes are handed over before length and CRC are checked, so after a false result the
        // caller must not use what bytes holds.
        bytes.insert(bytes.end(), block, block + got);
    }
    // minizip compares the CRC when the entry is closed, and only if all of it was read. The
    // result is kept so that a wrong length, the more telling reason, is reported first.
    const int closed = unzCloseCurrentFile(a.zip);
    if (bytes.size() != info.uncompressed_size) {
        reason = quoted + " holds " + std::to_string(bytes.size()) + " bytes, but the archive states " +
                 std::to_string(info.uncompressed_size);
        return false;
    }
    if (closed == UNZ_CRCERROR) {
        reason = quoted + " does not match its CRC (the archive is damaged)";
        return false;
    }
    if (closed != UNZ_OK) {
        reason = "the archive cannot be read after " + quoted;
        return false;
    }
    return true;
}

archiveentry::~archiveentry() { close(); }

// Works in every state open can leave behind and may be called repeatedly. The entry is closed
// before its archive. m_name and m_reason are kept, so they outlast the closing.
void archiveentry::close() {
    if (!m_zip) return;
    if (m_entryopen) unzCloseCurrentFile(m_zip);
    m_entryopen = false;
    unzClose(m_zip);  // closes the file as well
    m_zip = nullptr;
    m_file = nullptr;
}

// Keeps the first reason, as later failures tend to follow from it. It returns false so that
// callers can write "return fail(...)".
bool archiveentry::fail(std::string reason) {
    m_failed = true;
    if (m_reason.empty()) m_reason = std::move(reason);
    return false;
}

bool archiveentry::open(const tmstring& path) {
    // Lets one object be opened again: the former archive goes first, then all its state is reset.
    close();
    m_failed = m_missing = false;
    m_reason.clear();
    m_name.clear();
    m_size = m_read = 0;

    std::FILE* file = platformfopen(path, "rb");
    if (!file) {
        m_missing = filelastfailure().missing;
        return fail(filelastfailure().reason);
    }
    const int64_t bytes = filesize(file);
    if (bytes == 0) {
        // The FILE is still owned here, as openzip has not taken it yet, so it must be closed by
        // hand.
        std::fclose(file);
        return fail("the file is empty (a .mqoz file is a zip archive)");
    }
    // A zip archive begins with an entry's local header ("PK\3\4") or, when
    // it holds nothing, with the end of its central directory ("PK\5\6").
    unsigned char magic[4] = {0, 0, 0, 0};
    // The first bytes serve the error message alone. An archive with other data in front is not
    // refused for it, since minizip looks for the central directory from the end of the file.
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    const bool pk = got == 4 && magic[0] == 'P' && magic[1] == 'K';
    const bool zipstart = pk && magic[2] == 3 && magic[3] == 4;
    const bool emptyzip = pk && magic[2] == 5 && magic[3] == 6;
    std::rewind(file);

    m_zip = openzip(file);  // closes the file when it fails
    if (!m_zip) {
        // (minizip does not open an archive of no entries.)
        if (emptyzip) return fail("the archive holds no model (it is an empty zip archive)");
        if (zipstart) return fail("the zip archive is truncated or damaged (its central directory cannot be read)");
        return fail("not a zip archive");
    }
    // Kept to ask ferror whether a failure came from the disk; minizip owns the FILE and closes
    // it.
    m_file = file;

    // The first entry named *.mqo, in the central directory's order.
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(m_zip, &global) != UNZ_OK) return fail("the zip archive's central directory is damaged");
    std::vector<char> name(65536);
    unz_file_info64 info{};
    // status records why the loop below ended: the end of the list means no model, any other
    // failure a damaged directory.
    int status = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(m_zip);
    while (status == UNZ_OK) {
        status = unzGetCurrentFileInfo64(m_zip, &info, name.data(), static_cast<uLong>(name.size() - 1), nullptr,
                                         0, nullptr, 0);
        if (status != UNZ_OK) break;
        const std::string entry(name.data(), std::min<size_t>(info.size_filename, name.size() - 1));
        if (endswithmqo(entry)) {
            m_name = entry;
            break;
        }
        status = unzGoToNextFile(m_zip);
    }
    if (m_name.empty()) {
        if (status == UNZ_END_OF_LIST_OF_FILE)
            return fail("the archive holds no model (no entry whose name ends in .mqo)");
        return fail("the zip archive's central directory is damaged");
    }
    const std::string quoted = "the model '" + m_name + "'";
    if (info.flag & 1) return fail(quoted + " in the archive is encrypted");
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return fail(quoted + " in the archive is compressed with method " + std::to_string(info.compression_method) +
                    " (only stored and deflate are read)");
    // The size the central directory states, which finish compares with the bytes really read.
    m_size = info.uncompressed_size;
    if (unzOpenCurrentFile(m_zip) != UNZ_OK) {
        if (std::ferror(m_file)) return fail(std::strerror(EIO));
        return fail("the local header of " + quoted + " is damaged or missing (a truncated archive?)");
    }
    m_entryopen = true;
    const ZPOS64_T data = unzGetCurrentFileZStreamPos64(m_zip);
    // When the length of the file is not known, the largest value lets the truncation test pass.
    const uint64_t length = bytes > 0 ? static_cast<uint64_t>(bytes) : UINT64_MAX;
    // Written as a subtraction because data + compressed_size could overflow; testing data >
    // length first keeps length - data from wrapping. With a length of 1000 and data at 60, an
    // entry of 950 compressed bytes exceeds the 940 left and is refused before any of it is read.
    if (data > length || info.compressed_size > length - data)
        return fail("the archive is truncated (it ends inside " + quoted + ")");
    return true;
}

size_t archiveentry::read(void* data, size_t size) {
    if (!m_entryopen || m_failed || size == 0) return 0;
    char* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        // minizip returns the count as an int, so one request is held to 1 GiB and the loop makes
        // up larger sizes.
        const unsigned ask = static_cast<unsigned>(std::min<size_t>(size - done, 1u << 30));
        const int got = unzReadCurrentFile(m_zip, out + done, ask);
        if (got == 0) break;  // the end of the entry
        if (got < 0) {
            const std::string quoted = "the model '" + m_name + "'";
            // minizip gives this code when the file yields no more data; the error flag of the
            // FILE separates a failing disk from an archive that simply ends.
            if (got == UNZ_ERRNO)
                fail(std::ferror(m_file) ? std::string(std::strerror(EIO))
                                         : "the archive is truncated (it ends inside " + quoted + ")");
            else if (got == Z_DATA_ERROR || got == Z_BUF_ERROR || got == Z_STREAM_ERROR)
                fail("the compressed data of " + quoted + " is damaged");
            else if (got == Z_MEM_ERROR)
                fail("out of memory while inflating " + quoted);
            else
                fail("the archive cannot be read inside " + quoted + " (error " + std::to_string(got) + ")");
            break;
        }
        done += static_cast<size_t>(got);
        m_read += static_cast<uint64_t>(got);
    }
    // After a failure this still counts the bytes delivered before it, and the next call returns
    // 0.
    return done;
}

bool archiveentry::finish() {
    if (!m_entryopen) return fail("the archive is not open");
    char rest[16384];
    // Reads what the caller left over, because minizip checks the CRC only for an entry read to
    // its end.
    while (!m_failed && read(rest, sizeof rest) > 0) {
    }
    if (m_failed) return false;
    const std::string quoted = "the model '" + m_name + "'";
    if (m_read != m_size)
        return fail(quoted + " holds " + std::to_string(m_read) + " bytes, but the archive states " +
                    std::to_string(m_size) + " (the archive is damaged)");
    const int closed = unzCloseCurrentFile(m_zip);
    // Cleared whatever the result, so that close does not close the entry a second time; a second
    // finish therefore fails.
    m_entryopen = false;
    if (closed == UNZ_CRCERROR) return fail(quoted + " does not match its CRC (the archive is damaged)");
    if (closed != UNZ_OK) return fail("the archive cannot be read after " + quoted + " (error " + std::to_string(closed) + ")");
    return true;
}
