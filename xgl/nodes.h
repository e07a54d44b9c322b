// Small helpers of the document writers: add one named value under a node.
// Every helper takes the parent link and returns the new link, or null when
// the parent is missing or the item could not be made; a missing parent adds
// nothing, so a subtree whose head failed is skipped as a whole.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/tmstring.h"
#include "tmfile/file.h"
#include "tmfile/types.h"
#include "tmfile/node.h"

namespace tmxglnodes {

// One item made by a factory of the writers.
template <class T, tmfilenode* (*make)(uint64_t, const T*)>
inline tmfilelink* addvalue(tmfile_file& file, tmfilelink* parent, const char* name, const T* value) {
    if (!parent) return nullptr;
    return file.appendchild(parent, make(tmfile::nameid(name), value));
}

inline tmfilelink* addint32(tmfile_file& file, tmfilelink* parent, const char* name, int32_t value) {
    return addvalue<int32_t, tmfile::fnfactory::int32>(file, parent, name, &value);
}
// Named int32 values under one node, in their order.
struct namedint32 {
    const char* name;
    int32_t value;
};
inline void addint32s(tmfile_file& file, tmfilelink* parent, std::initializer_list<namedint32> values) {
    for (const namedint32& v : values) addint32(file, parent, v.name, v.value);
}
inline tmfilelink* adduint32(tmfile_file& file, tmfilelink* parent, const char* name, uint32_t value) {
    return addvalue<uint32_t, tmfile::fnfactory::uint32>(file, parent, name, &value);
}
inline tmfilelink* addstring(tmfile_file& file, tmfilelink* parent, const char* name, const tmstring& value) {
    return addvalue<tmstring, tmfile::fnfactory::tmstring>(file, parent, name, &value);
}
inline tmfilelink* addvector4f(tmfile_file& file, tmfilelink* parent, const char* name, const float* value) {
    return addvalue<float, tmfile::fnfactory::tmvector4f>(file, parent, name, value);
}
inline tmfilelink* addmatrix4f(tmfile_file& file, tmfilelink* parent, const char* name, const float* value) {
    return addvalue<float, tmfile::fnfactory::tmmatrix4f>(file, parent, name, value);
}

// The array adders never see a null element pointer: an absent array is
// written with 0 elements.
template <class T, tmfilehandle (*add)(tmfile_file&, tmfilelink*, uint64_t, uint32_t, const T*)>
inline void addarray(tmfile_file& file, tmfilelink* parent, const char* name, uint32_t n, const T* e) {
    static const T none[1] = {};
    if (!parent) return;
    if (!e) {
        e = none;
        n = 0;
    }
    add(file, parent, tmfile::nameid(name), n, e);
}

inline constexpr auto adduint8s = addarray<uint8_t, tmfile::addvecnuint8>;
inline constexpr auto adduint16s = addarray<uint16_t, tmfile::addvecnuint16>;
inline constexpr auto adduint32s = addarray<uint32_t, tmfile::addvecnuint32>;
inline constexpr auto addfloats = addarray<float, tmfile::addvecnfloat32>;
// n vectors of three floats.
inline constexpr auto addvector3fs = addarray<float, tmfile::addvecntmvector3f>;

}  // namespace tmxglnodes
