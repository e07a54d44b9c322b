// The file object, the factories and the add-array operations.
#include <new>

#include "core/tmalloc.h"
#include "platform/files.h"
#include "tmfile/node.h"
#include "tmfile/tree.h"

namespace tmfile {

tmresult writefailure(const tmstring& path) { return writefailure(path, filelastfailure().reason); }

tmresult writefailure(const tmstring& path, const std::string& reason) {
    return tmresult::failure(tmstatus::system, "tmfile", path.narrow(), "cannot write '%s': %s\n",
                             consolepath(path).c_str(), reason.c_str());
}

// ---- factories -------------------------------------------------------------

namespace fnfactory {

tmfilenode* int32(uint64_t nameid, const int32_t* value) {
    if (!value) return nullptr;
    tmfilenode* item = new ("tmfile::fnfactory::int32") tmfilevalue<int32_t>(*value);
    if (item) item->name = nameid;
    return item;
}

tmfilenode* uint32(uint64_t nameid, const uint32_t* value) {
    if (!value) return nullptr;
    tmfilenode* item = new ("tmfile::fnfactory::uint32") tmfilevalue<uint32_t>(*value);
    if (item) item->name = nameid;
    return item;
}

tmfilenode* tmstring(uint64_t nameid, const ::tmstring* value) {
    if (!value) return nullptr;
    tmfilenode* item = new ("tmfile::fnfactory::tmstring") tmfilestring8(*value);
    if (item) item->name = nameid;
    return item;
}

tmfilenode* tmvector4f(uint64_t nameid, const float* value) {
    if (!value) return nullptr;
    ::tmvector4f v{value[0], value[1], value[2], value[3]};
    tmfilenode* item = new ("tmfile::fnfactory::tmvector4f") tmfilevalue<::tmvector4f>(v);
    if (item) item->name = nameid;
    return item;
}

tmfilenode* tmmatrix4f(uint64_t nameid, const float* value) {
    if (!value) return nullptr;
    ::tmmatrix4f m;
    for (int i = 0; i < 16; ++i) m.m[i] = value[i];
    tmfilenode* item = new ("tmfile::fnfactory::tmmatrix4f") tmfilevalue<::tmmatrix4f>(m);
    if (item) item->name = nameid;
    return item;
}

}  // namespace fnfactory

// ---- add-array operations --------------------------------------------------

namespace {
tmfilehandle addarray(tmfile_file& file, tmfilelink* parent, uint64_t nameid, tmarraykind kind, uint32_t n,
                      const void* elements, const char* tag) {
    if (n && !elements) return {nullptr, &file};
    tmfilearray* item = new (tag) tmfilearray(kind);
    if (!item) return {nullptr, &file};
    item->name = nameid;
    uint8_t* block = tmarraybuild(kind, n, elements);
    if (!block) {
        delete item;
        return {nullptr, &file};
    }
    item->adopt(block);
    item->computesize(nullptr);
    return {file.appendchild(parent, item), &file};
}
}  // namespace

tmfilehandle addvecnuint8(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const uint8_t* e) {
    return addarray(file, parent, nameid, tmarraykind::u8, n, e, "tmfile::addvecnuint8");
}
tmfilehandle addvecnuint16(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const uint16_t* e) {
    return addarray(file, parent, nameid, tmarraykind::u16, n, e, "tmfile::addvecnuint16");
}
tmfilehandle addvecnuint32(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const uint32_t* e) {
    return addarray(file, parent, nameid, tmarraykind::u32, n, e, "tmfile::addvecnuint32");
}
tmfilehandle addvecnfloat32(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const float* e) {
    return addarray(file, parent, nameid, tmarraykind::f32, n, e, "tmfile::addvecnfloat32");
}
tmfilehandle addvecntmvector3f(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n,
                               const float* e) {
    return addarray(file, parent, nameid, tmarraykind::v3f, n, e, "tmfile::addvecntmvector3f");
}
tmfilehandle addvecnint32(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const int32_t* e) {
    return addarray(file, parent, nameid, tmarraykind::i32, n, e, "tmfile::addvecnint32");
}
tmfilehandle addvecnfloat64(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n,
                            const double* e) {
    return addarray(file, parent, nameid, tmarraykind::f64, n, e, "tmfile::addvecnfloat64");
}
tmfilehandle addvecntmvector4f(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n,
                               const float* e) {
    return addarray(file, parent, nameid, tmarraykind::v4f, n, e, "tmfile::addvecntmvector4f");
}

}  // namespace tmfile

// ---- tmfile_file -----------------------------------------------------------

tmfile_file::tmfile_file() {
    tmfilenode* item = new ("tmfile::tmfile_file") tmfilenode();
    if (!item) return;
    item->type = tmfile::type_file;
    appendchild(nullptr, item);
}

tmfile_file::~tmfile_file() { clear(); }

tmfilehandle tmfile_file::root() { return {rootlink, this}; }

tmfilelink* tmfile_file::appendchild(tmfilelink* parent, tmfilenode* item) {
    if (!item) return nullptr;
    tmfilelink* link = new tmfilelink;
    link->item = item;
    if (!rootlink) {
        rootlink = link;
        return link;
    }
    if (!parent) parent = rootlink;
    link->parent = parent;
    if (!parent->lastchild) {
        parent->firstchild = parent->lastchild = link;
    } else {
        parent->lastchild->next = link;
        link->prev = parent->lastchild;
        parent->lastchild = link;
    }
    return link;
}

void tmfile_file::clear() {
    tmfile::destroysubtree(*this, rootlink);
    rootlink = nullptr;
    textstream = nullptr;
    std::vector<uint8_t>().swap(loaded);
}
