// Small helpers of the document writers: add one named value under a node.
// Every helper takes the parent link and returns the new link, or null when
// the parent is missing or the item could not be made; a missing parent adds
// nothing, so a subtree whose head failed is skipped as a whole.
#pragma once

#include <cstdint>

#include "core/tmstring.h"
#include "tmfile/file.h"
#include "tmfile/types.h"
#include "tmfile/node.h"

namespace tmxglnodes {

inline tmfilelink* addint32(tmfile_file& file, tmfilelink* parent, const char* name, int32_t value) {
    if (!parent) return nullptr;
    return file.appendchild(parent, tmfile::fnfactory::int32(tmfile::nameid(name), &value));
}

inline tmfilelink* adduint32(tmfile_file& file, tmfilelink* parent, const char* name, uint32_t value) {
    if (!parent) return nullptr;
    return file.appendchild(parent, tmfile::fnfactory::uint32(tmfile::nameid(name), &value));
}

inline tmfilelink* addstring(tmfile_file& file, tmfilelink* parent, const char* name, const tmstring& value) {
    if (!parent) return nullptr;
    return file.appendchild(parent, tmfile::fnfactory::tmstring(tmfile::nameid(name), &value));
}

inline tmfilelink* addvector4f(tmfile_file& file, tmfilelink* parent, const char* name, const float* value) {
    if (!parent) return nullptr;
    return file.appendchild(parent, tmfile::fnfactory::tmvector4f(tmfile::nameid(name), value));
}

inline tmfilelink* addmatrix4f(tmfile_file& file, tmfilelink* parent, const char* name, const float* value) {
    if (!parent) return nullptr;
    return file.appendchild(parent, tmfile::fnfactory::tmmatrix4f(tmfile::nameid(name), value));
}

// The array adders never see a null element pointer: an absent array is
// written with 0 elements.
template <class T>
inline const T* elementsor(const T* elements, uint32_t& n) {
    static const T none[1] = {};
    if (elements) return elements;
    n = 0;
    return none;
}

inline void adduint8s(tmfile_file& file, tmfilelink* parent, const char* name, uint32_t n, const uint8_t* e) {
    if (!parent) return;
    e = elementsor(e, n);
    tmfile::addvecnuint8(file, parent, tmfile::nameid(name), n, e);
}

inline void adduint16s(tmfile_file& file, tmfilelink* parent, const char* name, uint32_t n, const uint16_t* e) {
    if (!parent) return;
    e = elementsor(e, n);
    tmfile::addvecnuint16(file, parent, tmfile::nameid(name), n, e);
}

inline void adduint32s(tmfile_file& file, tmfilelink* parent, const char* name, uint32_t n, const uint32_t* e) {
    if (!parent) return;
    e = elementsor(e, n);
    tmfile::addvecnuint32(file, parent, tmfile::nameid(name), n, e);
}

inline void addfloats(tmfile_file& file, tmfilelink* parent, const char* name, uint32_t n, const float* e) {
    if (!parent) return;
    e = elementsor(e, n);
    tmfile::addvecnfloat32(file, parent, tmfile::nameid(name), n, e);
}

// n vectors of three floats.
inline void addvector3fs(tmfile_file& file, tmfilelink* parent, const char* name, uint32_t n, const float* e) {
    if (!parent) return;
    e = elementsor(e, n);
    tmfile::addvecntmvector3f(file, parent, tmfile::nameid(name), n, e);
}

}  // namespace tmxglnodes
