// The structured file: a tree of typed, named items (tmfilenode) with its
// type ids, name ids, the file object that owns the tree, and its three
// encodings (text, binary, sealed) plus the loader of the binary and sealed
// forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/tmstring.h"

class tmfile_file;
struct tmfilelink;

namespace tmplatform {
class threadpool;
}

namespace tmfile {
// Type ids: part of the file format.
inline constexpr uint64_t type_file = 0x553CF4296AAB1EDCull;
inline constexpr uint64_t type_bool = 0xC101010101010101ull;
inline constexpr uint64_t type_int32 = 0xC34634723ED123A2ull;
inline constexpr uint64_t type_uint32 = 0xC23E709884AF8C9Eull;
inline constexpr uint64_t type_float32 = 0xB8EAAC75A0647F08ull;
inline constexpr uint64_t type_float64 = 0xB82349A9E5CBA34Full;
inline constexpr uint64_t type_tmvector3f = 0xA343CD24ADE23425ull;
inline constexpr uint64_t type_tmvector4f = 0x64457F37658E3789ull;
inline constexpr uint64_t type_tmvector3d = 0xA343A2D3A4C23425ull;
inline constexpr uint64_t type_tmmatrix3f = 0xA318431234564758ull;
inline constexpr uint64_t type_tmmatrix4f = 0xA428431234564758ull;
inline constexpr uint64_t type_tmmatrix3d = 0xA318435745784758ull;
inline constexpr uint64_t type_tmvector4d = 0x6445A21D8DE3A4C9ull;
inline constexpr uint64_t type_string8 = 0xA428768CBD736E62ull;
inline constexpr uint64_t type_vecnuint8 = 0xAF71235123426888ull;
inline constexpr uint64_t type_vecnuint16 = 0xAB74E35153B48B43ull;
inline constexpr uint64_t type_vecnuint32 = 0xAF72E25D5A346B42ull;
inline constexpr uint64_t type_vecnint32 = 0xAF7822E52657D842ull;
inline constexpr uint64_t type_vecnfloat32 = 0xAFEA342342429BB2ull;
inline constexpr uint64_t type_vecnfloat64 = 0xDD64A342CFEA2933ull;
inline constexpr uint64_t type_vecntmvector3f = 0xA4F5E7C293ABD5BBull;
inline constexpr uint64_t type_vecntmvector4f = 0xA3464F5E7C29CC64ull;
inline constexpr uint64_t type_compress = 0xDA0977BA6DE84E16ull;
inline constexpr uint64_t type_uint64 = 0xFD1AEA4DD5E3C136ull;
inline constexpr uint64_t type_dictionary = 0x64F3E3EA7ADE1031ull;
inline constexpr uint64_t type_generic = 0x8556C55368CF7E85ull;

// Name id of an item whose name was never set.
inline constexpr uint64_t defaultnameid = 0xB25BCFDC731B1198ull;

}  // namespace tmfile

class tmfilenode {
public:
    tmfilenode();
    tmfilenode(const tmfilenode&) = delete;
    tmfilenode& operator=(const tmfilenode&) = delete;

    // Items live in tmalloc blocks: "new (tag) item(...)" yields null when the
    // allocation fails; plain "new" is tagged "tmfile::tmfilenode" and throws
    // std::bad_alloc. "delete item" releases through tmfree.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const char* tag) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const char* tag) noexcept;

    // Virtual operations in slot order.
    virtual ~tmfilenode();
    virtual uint64_t computesize(tmfilelink* self);
    virtual void frombinary(const uint8_t* payload);
    virtual void fromtext(const char* text, size_t length);
    virtual size_t totext(tmfile_file& file);
    virtual void tobinary(uint8_t* destination) const;
    virtual uint32_t count() const;
    virtual const void* data() const;

    uint64_t type = tmfile::type_generic;
    uint64_t name = tmfile::defaultnameid;
    uint64_t subtreesize = 32;
    uint64_t recordsize = 32;
    void* payload = nullptr;
    bool payloadowned = false;
};

struct tmfilelink {
    tmfilenode* item = nullptr;
    tmfilelink* parent = nullptr;
    tmfilelink* next = nullptr;
    tmfilelink* prev = nullptr;
    tmfilelink* firstchild = nullptr;
    tmfilelink* lastchild = nullptr;
};

struct tmfilehandle {
    tmfilelink* link = nullptr;
    tmfile_file* file = nullptr;
};

namespace tmfile {
// The binary form laid out in pieces, as a streamed save makes it: the same
// records and dictionary as buildsavebuffer gives for the whole tree.
// layoutpart appends the records of the subtree at top (its sizes computed
// here) to out, and the name ids it uses, in pre-order of first appearance,
// to names (each once); it releases the blocks of the subtree's arrays as
// it writes them (the subtree is then good only for destroying). layoutfront lays out the front of a stream whose
// parts follow it: file's tree (the root and the children before the
// parts) with its dictionary rebuilt from the tree's names and then the
// parts' (partnames, in stream order), the root's size counting partslength
// more. false when memory runs out or the stream grows beyond 4 GiB.
[[nodiscard]] bool layoutpart(tmfilelink* top, std::vector<uint8_t>& out, std::vector<uint64_t>& names);
[[nodiscard]] bool layoutfront(tmfile_file& file, const std::vector<uint64_t>& partnames, uint64_t partslength,
                               std::vector<uint8_t>& out);

// The failure of a save whose file could not be written: "cannot write
// '<path>': <the system's reason>" under "tmfile".
tmresult writefailure(const tmstring& path);
// The same with the reason given (one taken on another thread).
tmresult writefailure(const tmstring& path, const std::string& reason);

inline tmfilehandle makehandle(tmfilelink* link, tmfile_file* file) { return {link, file}; }

}  // namespace tmfile

class tmfile_file {
public:
    tmfile_file();
    tmfile_file(const tmfile_file&) = delete;
    tmfile_file& operator=(const tmfile_file&) = delete;
    ~tmfile_file();

    tmfilehandle root();
    // Appends item as the parent's last child (as the root when the tree is
    // empty; under the root when parent is null). The tree owns the item from
    // then on. A null item is not linked; the result is then null.
    tmfilelink* appendchild(tmfilelink* parent, tmfilenode* item);

    // The binary stream (tmalloc'd, owned by the caller) and its length.
    // pool: the threads that write the records (null or one job: the calling
    // thread); the bytes are the same. The records go to the tasks in pieces
    // of about splitbound bytes (0: a bound made for the stream and the pool;
    // tests pass small ones).
    // frontlength, when given, receives the length of the stream's front:
    // the root's record, the dictionary and the first frontchildren other
    // children of the root (the records a streamed save fills in last).
    [[nodiscard]] bool buildsavebuffer(uint8_t*& buffer, uint32_t& length, tmplatform::threadpool* pool = nullptr,
                                       uint64_t splitbound = 0, size_t frontchildren = 0,
                                       uint64_t* frontlength = nullptr);
    // The saves write through a temporary file renamed over the target; a
    // failure comes back with its message ("cannot write '<path>': <reason>"
    // under "tmfile", where: the path).
    tmresult savebinary(const tmstring& path, tmplatform::threadpool* pool = nullptr);
    tmresult savetext(const tmstring& path);
    // pool: the threads that compress and encipher (null: the calling
    // thread). frontchildren: the root's children after the dictionary that
    // belong to the stream's front, compressed on their own (the records a
    // streamed save of the same document fills in last; see
    // tmfile/streamsave.h).
    tmresult savesealed(const tmstring& path, const tmstring& filekey, tmplatform::threadpool* pool = nullptr,
                        size_t frontchildren = 0);
    // The text form to an open stream (the dictionary node is removed first).
    void writetext(std::FILE* out);
    // Unlinks node from its parent and siblings (or from the file when it is
    // the root), then destroys its items and link records, the node's own
    // included, without recursion.
    void destroysubtree(tmfilelink* node);
    // Destroys every item and link record and releases a loaded stream; the
    // file is then empty (root() gives a null link).
    void clear();

    tmfilelink* rootlink = nullptr;
    std::FILE* textstream = nullptr;   // open while the text form is written
    std::vector<uint8_t> loaded;       // a loaded stream: array items point into it
};
