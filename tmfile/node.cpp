// The item base class and its value classes.
#include "tmfile/node.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tmfile/textout.h"
#include "tmfile/bytes.h"

// Implements the items of the structured file: the base class, the shared conversions of
// fixed-size values, the string and array items, and the functions that make them. An item turns
// binary or text into its value and back, while computesize adds up record sizes over the tree of
// links, so it must follow a change of value and come before sizes are used. Strings and arrays
// set their own recordsize first and leave the sum to the base class. Array items share one
// pointer, payload, between owned blocks and blocks inside a loaded stream; payloadowned tells
// which of them is freed here.
static_assert(std::endian::native == std::endian::little, "the binary form is read and written in place");

using tmfile::roundup8;
using tmfile::load32;
using tmfile::load64;
using tmfile::store64;

namespace {

// Element i of a block of values of T (the block need not be aligned for T).
template <class T>
T elementat(const uint8_t* elements, uint64_t i) {
    T v;
    // A copy through memcpy instead of a cast keeps the read valid when the block is not aligned
    // for T.
    std::memcpy(&v, elements + sizeof(T) * i, sizeof(T));
    return v;
}

// Bytes one component takes in memory, which for a boolean differs from the file: there it is read
// as a 32-bit word. The default covers int32, uint32 and float32.
size_t componentsize(tmfile::tmfilecomponent kind) {
    switch (kind) {
        case tmfile::tmfilecomponent::boolean: return 1;
        case tmfile::tmfilecomponent::float64: return 8;
        default: return 4;
    }
}

bool isblank(char c) { return c == ' ' || c == '\t'; }

// A bounded, zero-terminated copy of a text span for the C number parsers.
std::string spantext(const char* text, size_t length) {
    // Null text gives an empty string, so the parsers stop at its terminator and report no number.
    return text ? std::string(text, length) : std::string();
}

// One number of the given kind at p (leading white space skipped as the
// scanf conversions do); false when there is none. end: where it stopped.
bool parsenumber(const char* p, tmfile::tmfilecomponent kind, void* out, const char** end) {
    char* stop = nullptr;
    switch (kind) {
        case tmfile::tmfilecomponent::boolean:
        case tmfile::tmfilecomponent::int32: {
            long v = std::strtol(p, &stop, 10);
            if (stop == p) return false;
            // Only the low 32 bits are kept. Where long has 64 bits, 4294967295 therefore becomes
            // -1.
            int32_t n = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
            std::memcpy(out, &n, 4);
            break;
        }
        case tmfile::tmfilecomponent::uint32: {
            // strtoul accepts a minus sign and negates in unsigned arithmetic, so "-1" gives
            // 4294967295 after the cast. Array text depends on this, since 32-bit elements are
            // written as signed numbers and read back here.
            unsigned long v = std::strtoul(p, &stop, 10);
            if (stop == p) return false;
            uint32_t n = static_cast<uint32_t>(v);
            std::memcpy(out, &n, 4);
            break;
        }
        case tmfile::tmfilecomponent::float32: {
            float v = std::strtof(p, &stop);
            if (stop == p) return false;
            std::memcpy(out, &v, 4);
            break;
        }
        case tmfile::tmfilecomponent::float64: {
            double v = std::strtof(p, &stop);  // read as a single, then widened
            if (stop == p) return false;
            std::memcpy(out, &v, 8);
            break;
        }
    }
    if (end) *end = stop;
    return true;
}

}  // namespace

// ---- tmfilenode ------------------------------------------------------------

void* tmfilenode::operator new(size_t size) {
    // Plain new must not return null, so a failed allocation becomes an exception. The tagged form
    // below reports it by null instead.
    void* block = tmalloc(static_cast<uint32_t>(size), "tmfile::tmfilenode", tmfill::none);
    if (!block) throw std::bad_alloc();
    return block;
}

// Being noexcept, this form makes the new expression skip the constructor and yield null when
// tmalloc fails. That is why callers test the item before they set its name.
void* tmfilenode::operator new(size_t size, const char* tag) noexcept {
    return tmalloc(static_cast<uint32_t>(size), tag, tmfill::none);
}

void tmfilenode::operator delete(void* block) noexcept { tmfree(block); }

// Matches the tagged operator new: the language calls it to free the block if a constructor throws
// after the allocation.
void tmfilenode::operator delete(void* block, const char*) noexcept { tmfree(block); }

tmfilenode::tmfilenode() = default;

tmfilenode::~tmfilenode() {
    // Scalars and strings point payload at their own member, so payloadowned must stay false for
    // them; otherwise tmfree would get an address inside the object.
    if (payloadowned && payload) tmfree(payload);
    payload = nullptr;
    payloadowned = false;
}

// Recomputes the sizes below self depth first and stores the total in each item visited. An int32
// record takes 40 bytes, so one with two int32 children gets 40 + 40 + 40 = 120. With a null self
// only the item's own record counts. The recursion is as deep as the tree.
uint64_t tmfilenode::computesize(tmfilelink* self) {
    uint64_t sum = 0;
    if (self)
        for (tmfilelink* c = self->firstchild; c; c = c->next)
            if (c->item) sum += c->item->computesize(c);
    subtreesize = sum + recordsize;
    return subtreesize;
}

// The base versions of the conversions do nothing, so an item without a value can stand in the
// tree and contributes just its record.
void tmfilenode::frombinary(const uint8_t*) {}

void tmfilenode::fromtext(const char*, size_t) {}

size_t tmfilenode::totext(tmfile_file&) { return 0; }

void tmfilenode::tobinary(uint8_t*) const {}

uint32_t tmfilenode::count() const { return 1; }

const void* tmfilenode::data() const { return nullptr; }

// ---- fixed-size values -----------------------------------------------------

namespace tmfile {

float flushsubnormal(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = flushsubnormalbits(bits);
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

void fixedfrombinary(void* value, tmfilecomponent kind, int components, const uint8_t* payload) {
    // Without a payload the value keeps what it had.
    if (!payload) return;
    uint8_t* v = static_cast<uint8_t*>(value);
    switch (kind) {
        case tmfilecomponent::boolean:
            // Any nonzero 32-bit word counts as true and is stored as exactly 1.
            v[0] = load32(payload) != 0 ? 1 : 0;
            return;
        case tmfilecomponent::float32:
            for (int i = 0; i < components; ++i) {
                // The flush works on the bit pattern, so other values, NaNs included, are stored
                // bit for bit. Doubles take the default branch and are copied without a flush.
                uint32_t bits = flushsubnormalbits(load32(payload + 4 * i));
                std::memcpy(v + 4 * i, &bits, 4);
            }
            return;
        default:
            std::memcpy(v, payload, componentsize(kind) * size_t(components));
            return;
    }
}

void fixedtobinary(const void* value, tmfilecomponent kind, int components, uint32_t payloadlength,
                   uint8_t* destination) {
    if (!destination) return;
    // Clearing the whole payload first gives the padding fixed contents. A tmvector3f fills 12 of
    // its 16 bytes and leaves the last 4 zero; a boolean sets one byte, and the three zero bytes
    // after it make the word read back as 1.
    std::memset(destination, 0, payloadlength);
    const uint8_t* v = static_cast<const uint8_t*>(value);
    if (kind == tmfilecomponent::boolean) {
        destination[0] = v[0] ? 1 : 0;
        return;
    }
    std::memcpy(destination, v, componentsize(kind) * size_t(components));
}

void fixedfromtext(void* value, tmfilecomponent kind, int components, const char* text, size_t length) {
    std::string s = spantext(text, length);
    uint8_t* v = static_cast<uint8_t*>(value);
    if (kind == tmfilecomponent::boolean) {
        const char* p = s.c_str();
        while (isblank(*p)) ++p;
        // Only the first four characters are compared, so "true" followed by more text is still
        // true; everything else, empty text included, is false.
        v[0] = std::strncmp(p, "true", 4) == 0 ? 1 : 0;
        return;
    }
    const size_t width = componentsize(kind);
    const char* p = s.c_str();
    for (int i = 0; i < components; ++i) {
        // Each call moves p behind the number it read. At the first missing number the loop ends,
        // and the remaining components keep their former values: "1 2" read into a vector of three
        // changes two of them.
        if (!parsenumber(p, kind, v + width * size_t(i), &p)) return;
    }
}

size_t fixedtotext(const void* value, tmfilecomponent kind, int components, bool trailingblank,
                   std::FILE* out) {
    if (!out) return 0;
    textout t(out);
    const uint8_t* v = static_cast<const uint8_t*>(value);
    for (int i = 0; i < components; ++i) {
        // A blank goes either between components or after each one: three numbers give "1 2 3" in
        // the first case and "1 2 3 " in the second.
        if (i && !trailingblank) t.put(' ');
        switch (kind) {
            case tmfilecomponent::boolean: t.put(v[0] ? "true" : "false"); break;
            case tmfilecomponent::int32: t.putd(elementat<int32_t>(v, uint64_t(i))); break;
            case tmfilecomponent::uint32: t.putu(elementat<uint32_t>(v, uint64_t(i))); break;
            case tmfilecomponent::float32: t.putf(elementat<float>(v, uint64_t(i))); break;
            case tmfilecomponent::float64: t.putf(elementat<double>(v, uint64_t(i))); break;
        }
        if (trailingblank) t.put(' ');
    }
    t.flush();
    return t.written();
}

uint64_t arraytype(tmarraykind kind) {
    for (const arraytypeentry& a : arraytypes)
        if (a.kind == kind) return a.type;
    // Reached only for a kind that the table does not list.
    return type_vecnuint8;
}

// Looks the type up in the same table as arraytype, so the two stay inverse to each other. On
// false, kind is left untouched.
bool arraykind(uint64_t type, tmarraykind& kind) {
    for (const arraytypeentry& a : arraytypes)
        if (a.type == type) {
            kind = a.kind;
            return true;
        }
    return false;
}

}  // namespace tmfile

// ---- string8 ---------------------------------------------------------------

tmfilestring8::tmfilestring8() {
    type = tmfile::type_string8;
    // The record of an empty string: 32 bytes as for the other items, plus 8 for the length that
    // precedes the characters.
    subtreesize = recordsize = 40;
    payload = &value;
}

tmfilestring8::tmfilestring8(const tmstring& text) : tmfilestring8() { value = text; }

tmfilestring8::~tmfilestring8() = default;

uint64_t tmfilestring8::computesize(tmfilelink* self) {
    // Characters are padded to a multiple of 8, so 5 of them give 40 + 8 = 48. This must agree
    // with the padding tobinary writes, and it must be set before the base class adds recordsize
    // to the sum.
    recordsize = 40 + roundup8(uint64_t(value.length()));
    return tmfilenode::computesize(self);
}

void tmfilestring8::frombinary(const uint8_t* source) {
    if (!source) return;
    uint64_t n = load64(source);
    if (n > 0x7FFFFFFFull) n = 0;  // the loader never passes such a record
    value.assign(reinterpret_cast<const char*>(source + 8), static_cast<int>(n));
}

void tmfilestring8::fromtext(const char* text, size_t length) {
    if (!text || length > 0x7FFFFFFFu) length = 0;
    value.assign(text, static_cast<int>(length));
}

size_t tmfilestring8::totext(tmfile_file& file) {
    if (!file.textstream) return 0;
    tmfile::textout t(file.textstream);
    const char16_t* units = value.data();
    // The text form has one byte per code unit, so units from 256 up become a question mark and
    // cannot be read back.
    for (int i = 0; i < value.length(); ++i) t.put(units[i] < 256 ? static_cast<char>(units[i]) : '?');
    t.flush();
    return t.written();
}

void tmfilestring8::tobinary(uint8_t* destination) const {
    if (!destination) return;
    const int n = value.length();
    // The length counts characters without the padding, which is how frombinary knows where the
    // text ends.
    store64(destination, uint64_t(n));
    uint8_t* out = destination + 8;
    const char16_t* units = value.data();
    for (int i = 0; i < n; ++i) out[i] = units[i] < 256 ? static_cast<uint8_t>(units[i]) : uint8_t('?');
    // Zeroes the bytes up to the next multiple of 8; for 5 characters that is 3 bytes, for 8 it is
    // none.
    std::memset(out + n, 0, size_t(roundup8(uint64_t(n)) - uint64_t(n)));
}

// ---- arrays ----------------------------------------------------------------

tmfilearray::tmfilearray(tmarraykind k) : kind(k) {
    type = tmfile::arraytype(k);
    subtreesize = recordsize = 32;
}

// The old block is freed before the new one is stored, so block must not be the one the item
// already owns. Null leaves an empty item that owns nothing.
void tmfilearray::adopt(uint8_t* block) {
    if (payloadowned && payload) tmfree(payload);
    payload = block;
    payloadowned = block != nullptr;
}

uint64_t tmfilearray::computesize(tmfilelink* self) {
    // An item without a block is a bare 32-byte record, while a block with no elements still adds
    // its own size.
    recordsize = payload ? 32 + tmarrayblocksize(count(), tmarraywidth(kind)) : 32;
    return tmfilenode::computesize(self);
}

void tmfilearray::frombinary(const uint8_t* source) {
    if (payloadowned && payload) tmfree(payload);
    // The block stays where it is, inside the loaded stream.
    payload = const_cast<uint8_t*>(source);
    // The item must not free memory inside the stream, and the stream must outlive the item's use
    // of it.
    payloadowned = false;
}

// Reads a count and then the numbers, as in "3 10 20 30". The new block is adopted only at the
// end, so the early returns leave the item with its former block.
void tmfilearray::fromtext(const char* text, size_t length) {
    const int components = kind == tmarraykind::v3f ? 3 : kind == tmarraykind::v4f ? 4 : 1;
    tmfile::tmfilecomponent ck = tmfile::tmfilecomponent::uint32;
    switch (kind) {
        case tmarraykind::f32:
        case tmarraykind::v3f:
        case tmarraykind::v4f: ck = tmfile::tmfilecomponent::float32; break;
        case tmarraykind::f64: ck = tmfile::tmfilecomponent::float64; break;
        default: break;
    }
    std::string s = spantext(text, length);
    const char* p = s.c_str();
    const char* const end = p + s.size();
    uint32_t n = 0;
    if (!parsenumber(p, tmfile::tmfilecomponent::uint32, &n, nullptr)) return;
    // Every number needs a character of its own: a larger count is not text
    // this form could have written.
    if (uint64_t(n) * uint64_t(components) > s.size()) return;
    // From here the count is bounded by the text length. The size is still computed in 64 bits and
    // compared, because tmalloc takes a 32-bit size.
    const uint32_t width = tmarraywidth(kind);
    const uint64_t size = tmarrayblocksize(n, width);
    if (size > 0xFFFFFFFFull) return;
    uint8_t* block = static_cast<uint8_t*>(tmalloc(static_cast<uint32_t>(size), tmarraytag(kind), tmfill::zero));
    if (!block) return;
    store64(block, n);
    uint8_t* e = block + 8;
    const uint64_t numbers = uint64_t(n) * uint64_t(components);
    // Bytes per single number, not per element: a vector of three floats is stored as three steps
    // of 4.
    const size_t cw = width / uint32_t(components);
    for (uint64_t i = 0; i < numbers; ++i) {
        // Skip the current token up to the next blank, then the blanks.
        while (p < end && !isblank(*p)) ++p;
        while (p < end && isblank(*p)) ++p;
        if (ck == tmfile::tmfilecomponent::uint32) {
            uint32_t v = 0;
            // When the text runs out nothing is parsed and v stays 0; the float branch leaves the
            // zero fill of the block. Missing numbers thus become zeros.
            parsenumber(p, ck, &v, nullptr);
            if (width == 1) e[i] = static_cast<uint8_t>(v);
            else if (width == 2) {
                uint16_t h = static_cast<uint16_t>(v);
                std::memcpy(e + 2 * i, &h, 2);
            } else
                std::memcpy(e + 4 * i, &v, 4);
        } else {
            parsenumber(p, ck, e + cw * i, nullptr);
        }
    }
    adopt(block);
}

size_t tmfilearray::totext(tmfile_file& file) {
    if (!file.textstream) return 0;
    tmfile::textout t(file.textstream);
    const uint32_t n = payload ? count() : 0;
    t.putd(static_cast<int32_t>(n));
    const uint8_t* e = static_cast<const uint8_t*>(data());
    // Subnormals are flushed here because frombinary leaves array elements in the stream as they
    // were.
    auto f32 = [&](uint64_t i) { return static_cast<double>(tmfile::flushsubnormal(elementat<float>(e, i))); };
    for (uint32_t i = 0; i < n; ++i) {
        t.put(' ');
        switch (kind) {
            case tmarraykind::u8: t.putd(e[i]); break;
            case tmarraykind::u16: t.putd(elementat<uint16_t>(e, i)); break;
            case tmarraykind::u32:
            // Unsigned elements are printed as signed, so 4294967295 appears as -1; fromtext turns
            // it back into the same bits.
            case tmarraykind::i32: t.putd(elementat<int32_t>(e, i)); break;
            case tmarraykind::f32: t.putf(f32(i)); break;
            case tmarraykind::f64: t.putf(elementat<double>(e, i)); break;
            case tmarraykind::v3f:
            case tmarraykind::v4f: {
                const int c = kind == tmarraykind::v3f ? 3 : 4;
                for (int j = 0; j < c; ++j) {
                    // Together with the blank before the element this puts two blanks before each
                    // vector, which fromtext skips as one run.
                    t.put(' ');
                    t.putf(f32(uint64_t(i) * uint64_t(c) + uint64_t(j)));
                }
                break;
            }
        }
    }
    t.flush();
    return t.written();
}

void tmfilearray::tobinary(uint8_t* destination) const {
    if (!destination || !payload) return;
    // The block in memory has the layout of the file, count included, so it is copied whole;
    // destination needs room for recordsize less 32 bytes.
    std::memcpy(destination, payload, size_t(tmarrayblocksize(count(), tmarraywidth(kind))));
}

uint32_t tmfilearray::count() const { return payload ? tmarraycount(payload) : 0; }

const void* tmfilearray::data() const { return payload ? tmarraydata(payload) : nullptr; }

namespace tmfile {

// ---- factories -------------------------------------------------------------

namespace fnfactory {

tmfilenode* int32(uint64_t nameid, const int32_t* value) {
    if (!value) return nullptr;
    // The value is copied into the item, so the caller's variable may go away afterwards.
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

// Reads four consecutive floats from value. The function's name hides the type of the same name,
// hence the leading colons inside.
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
    // The 16 numbers are taken over in the order given, without transposing.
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
    // A null pointer is accepted for zero elements and gives an empty array item.
    if (n && !elements) return {nullptr, &file};
    tmfilearray* item = new (tag) tmfilearray(kind);
    if (!item) return {nullptr, &file};
    item->name = nameid;
    uint8_t* block = tmarraybuild(kind, n, elements);
    if (!block) {
        // The item is not in the tree yet, so nothing else would free it.
        delete item;
        return {nullptr, &file};
    }
    item->adopt(block);
    // Must follow adopt, or the record would be counted without its block. There is no link yet,
    // so the item is sized alone.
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
    // Here n counts vectors, so e must hold 3 * n floats.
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
    // As with the three-component form, n counts vectors, and e must hold 4 * n floats.
    return addarray(file, parent, nameid, tmarraykind::v4f, n, e, "tmfile::addvecntmvector4f");
}

}  // namespace tmfile
