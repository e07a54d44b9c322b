// The value classes of the structured file: one item class per value type.
//
// Scalars, vectors and matrices keep their value inline (payload points at
// it); string8 keeps a tmstring; array items hold a typed array block, owned
// when built by copy, adopted in place when read from a loaded stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/tmalloc.h"
#include "core/tmstring.h"
#include "core/vectors.h"
#include "tmfile/file.h"

namespace tmfile {
// A subnormal single (exponent bits 0, mantissa not 0) becomes +0.0.
inline uint32_t flushsubnormalbits(uint32_t bits) {
    return ((bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0) ? 0u : bits;
}
float flushsubnormal(float value);

// Component kinds of the fixed-size values.
enum class tmfilecomponent : uint8_t { boolean, int32, uint32, float32, float64 };

// Per value type: type id and type name, component kind and count, payload
// length and whether the text form ends every component with a blank.
template <class T> struct tmfilevaluetraits;

#define TMFILE_VALUE_TRAITS(T, ID, NAME, KIND, N, PAYLOAD, TRAILING)  \
    template <> struct tmfilevaluetraits<T> {                         \
        static constexpr uint64_t type = ID;                          \
        static constexpr const char* name = NAME;                     \
        static constexpr tmfilecomponent kind = tmfilecomponent::KIND; \
        static constexpr int components = N;                          \
        static constexpr uint32_t payloadlength = PAYLOAD;            \
        static constexpr bool trailingblank = TRAILING;               \
    };
TMFILE_VALUE_TRAITS(bool, type_bool, "bool", boolean, 1, 8, false)
TMFILE_VALUE_TRAITS(int32_t, type_int32, "int32", int32, 1, 8, false)
TMFILE_VALUE_TRAITS(uint32_t, type_uint32, "uint32", uint32, 1, 8, false)
TMFILE_VALUE_TRAITS(float, type_float32, "float32", float32, 1, 8, false)
TMFILE_VALUE_TRAITS(double, type_float64, "float64", float64, 1, 8, false)
TMFILE_VALUE_TRAITS(tmvector3f, type_tmvector3f, "tmvector3f", float32, 3, 16, false)
TMFILE_VALUE_TRAITS(tmvector4f, type_tmvector4f, "tmvector4f", float32, 4, 16, false)
TMFILE_VALUE_TRAITS(tmvector3d, type_tmvector3d, "tmvector3d", float64, 3, 24, false)
TMFILE_VALUE_TRAITS(tmvector4d, type_tmvector4d, "tmvector4d", float64, 4, 32, false)
TMFILE_VALUE_TRAITS(tmmatrix3f, type_tmmatrix3f, "tmmatrix3f", float32, 9, 40, true)
TMFILE_VALUE_TRAITS(tmmatrix4f, type_tmmatrix4f, "tmmatrix4f", float32, 16, 64, false)
TMFILE_VALUE_TRAITS(tmmatrix3d, type_tmmatrix3d, "tmmatrix3d", float64, 9, 72, true)
#undef TMFILE_VALUE_TRAITS

// The shared implementation of the fixed-size values, working on the
// components of a value laid out as an array of its component kind.
void fixedfrombinary(void* value, tmfilecomponent kind, int components, const uint8_t* payload);
void fixedtobinary(const void* value, tmfilecomponent kind, int components, uint32_t payloadlength,
                   uint8_t* destination);
void fixedfromtext(void* value, tmfilecomponent kind, int components, const char* text, size_t length);
size_t fixedtotext(const void* value, tmfilecomponent kind, int components, bool trailingblank,
                   std::FILE* out);
}  // namespace tmfile

// A scalar, vector or matrix item.
template <class T>
class tmfilevalue : public tmfilenode {
public:
    using traits = tmfile::tmfilevaluetraits<T>;
    static constexpr uint64_t recordlength = 32 + traits::payloadlength;

    tmfilevalue() {
        type = traits::type;
        subtreesize = recordsize = recordlength;
        payload = &value;
    }
    explicit tmfilevalue(const T& v) : tmfilevalue() { value = v; }

    void frombinary(const uint8_t* source) override {
        tmfile::fixedfrombinary(&value, traits::kind, traits::components, source);
    }
    void fromtext(const char* text, size_t length) override {
        tmfile::fixedfromtext(&value, traits::kind, traits::components, text, length);
    }
    size_t totext(tmfile_file& file) override {
        return tmfile::fixedtotext(&value, traits::kind, traits::components, traits::trailingblank,
                                   file.textstream);
    }
    void tobinary(uint8_t* destination) const override {
        tmfile::fixedtobinary(&value, traits::kind, traits::components, traits::payloadlength, destination);
    }

    T value{};
};

// A text item: the tmstring, written as one byte per code unit.
class tmfilestring8 : public tmfilenode {
public:
    tmfilestring8();
    explicit tmfilestring8(const tmstring& text);
    ~tmfilestring8() override;

    uint64_t computesize(tmfilelink* self) override;
    void frombinary(const uint8_t* source) override;
    void fromtext(const char* text, size_t length) override;
    size_t totext(tmfile_file& file) override;
    void tobinary(uint8_t* destination) const override;

    tmstring value;
};

// An array item over a typed array block.
class tmfilearray : public tmfilenode {
public:
    explicit tmfilearray(tmarraykind kind);

    uint64_t computesize(tmfilelink* self) override;
    void frombinary(const uint8_t* source) override;
    void fromtext(const char* text, size_t length) override;
    size_t totext(tmfile_file& file) override;
    void tobinary(uint8_t* destination) const override;
    uint32_t count() const override;
    const void* data() const override;

    // Takes ownership of a block made by tmarraybuild (or any tmalloc'd
    // block laid out the same way); a previous owned block is released.
    void adopt(uint8_t* block);

    tmarraykind kind;
};

namespace tmfile {
// The array types: kind, type id and type name, in the order of the type list.
struct arraytypeentry {
    tmarraykind kind;
    uint64_t type;
    const char* name;
};
inline constexpr arraytypeentry arraytypes[] = {
    {tmarraykind::u8, type_vecnuint8, "vecnuint8"},
    {tmarraykind::u16, type_vecnuint16, "vecnuint16"},
    {tmarraykind::u32, type_vecnuint32, "vecnuint32"},
    {tmarraykind::i32, type_vecnint32, "vecnint32"},
    {tmarraykind::f32, type_vecnfloat32, "vecnfloat32"},
    {tmarraykind::f64, type_vecnfloat64, "vecnfloat64"},
    {tmarraykind::v3f, type_vecntmvector3f, "vecntmvector3f"},
    {tmarraykind::v4f, type_vecntmvector4f, "vecntmvector4f"},
};
uint64_t arraytype(tmarraykind kind);
// The array kind of an array type id; false for other types.
bool arraykind(uint64_t type, tmarraykind& kind);
}  // namespace tmfile

// The factories of the writers: one item of a value, named, not yet in a
// tree; null when it cannot be allocated.
namespace tmfile {
namespace fnfactory {
tmfilenode* int32(uint64_t nameid, const int32_t* value);
tmfilenode* uint32(uint64_t nameid, const uint32_t* value);
tmfilenode* tmstring(uint64_t nameid, const ::tmstring* value);
tmfilenode* tmvector4f(uint64_t nameid, const float* value);
tmfilenode* tmmatrix4f(uint64_t nameid, const float* value);
}  // namespace fnfactory

tmfilehandle addvecnuint8(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const uint8_t* elements);
tmfilehandle addvecnuint16(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const uint16_t* elements);
tmfilehandle addvecnuint32(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const uint32_t* elements);
tmfilehandle addvecnfloat32(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const float* elements);
tmfilehandle addvecntmvector3f(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const float* elements);
// The remaining array types, for readers and tools.
tmfilehandle addvecnint32(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const int32_t* elements);
tmfilehandle addvecnfloat64(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const double* elements);
tmfilehandle addvecntmvector4f(tmfile_file& file, tmfilelink* parent, uint64_t nameid, uint32_t n, const float* elements);
// The add operations return a handle with a null link when the item or its
// block cannot be allocated; nothing is appended then.
}  // namespace tmfile
