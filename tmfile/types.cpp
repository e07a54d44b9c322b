// Type ids and the type list with its builders; name ids and the name table.
#include "tmfile/types.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "core/tmalloc.h"
#include "platform/digest.h"
#include "tmfile/node.h"

namespace tmfile {
namespace {

// ---- builders --------------------------------------------------------------

class filebuilder : public bbuilder {
public:
    tmfilenode* build() const override {
        tmfilenode* item = new ("tmfile::bbuilder") tmfilenode();
        // The node has no value class of its own, so its type must be set by hand; the check
        // covers a failed allocation.
        if (item) item->type = type_file;
        return item;
    }
};

template <class T>
class valuebuilder : public bbuilder {
public:
    tmfilenode* build() const override { return new ("tmfile::bbuilder") tmfilevalue<T>(); }
};

class string8builder : public bbuilder {
public:
    tmfilenode* build() const override { return new ("tmfile::bbuilder") tmfilestring8(); }
};

class arraybuilder : public bbuilder {
public:
    // One item class serves all the array types, so the kind is kept here and handed to each array
    // that build makes.
    explicit arraybuilder(tmarraykind k) : kind(k) {}
    tmfilenode* build() const override { return new ("tmfile::bbuilder") tmfilearray(kind); }
    tmarraykind kind;
};

template <class B, class... A>
bbuilder* makebuilder(A... args) {
    // The builder is constructed in place in a tmalloc block, so it must be released by an
    // explicit destructor call and tmfree, not by delete. A failed allocation gives null, which
    // add stores as an entry without a builder.
    void* block = tmalloc(sizeof(B), "tmfile::typeidlist::", tmfill::none);
    return block ? new (block) B(args...) : nullptr;
}

// ---- the type list ---------------------------------------------------------

struct typelist {
    // Entries point into this deque and both maps point into the next one. Growing a deque at its
    // end leaves existing elements where they are; a vector could move them and leave those
    // pointers dangling.
    std::deque<tmstring> names;
    std::deque<typeentry> entries;  // in the order of the type id table
    boost::unordered_flat_map<tmstring, const typeentry*, tmstringhash> byname;
    boost::unordered_flat_map<uint64_t, const typeentry*> byid;
    bool built = false;

    // The list owns its builders and releases them the way makebuilder made them; the types
    // registered without one are skipped.
    ~typelist() {
        for (typeentry& e : entries) {
            if (!e.builder) continue;
            e.builder->~bbuilder();
            tmfree(e.builder);
        }
    }

    // Takes ownership of builder in every case: a name that is already listed keeps its first
    // entry, and the new builder is destroyed here.
    void add(const char* name, uint64_t id, bbuilder* builder) {
        tmstring text(name);
        if (byname.contains(text)) {
            if (builder) {
                builder->~bbuilder();
                tmfree(builder);
            }
            return;
        }
        names.push_back(text);
        typeentry& e = entries.emplace_back();
        e.id = id;
        e.builder = builder;
        e.name = &names.back();
        byname.emplace(text, &e);
        byid.emplace(id, &e);  // the first entry of an id wins
    }

    // The value types in this order, each with its name and id.
    template <class... T>
    void addvalues() {
        (add(tmfilevaluetraits<T>::name, tmfilevaluetraits<T>::type, makebuilder<valuebuilder<T>>()), ...);
    }

    // The entries in the order of the type id table, which stays as it is.
    void build() {
        if (built) return;
        built = true;
        add("file", type_file, makebuilder<filebuilder>());
        addvalues<bool, int32_t, uint32_t, float, double, tmvector3f, tmvector4f, tmvector3d, tmmatrix3f, tmmatrix4f,
                  tmmatrix3d, tmvector4d>();
        add("string8", type_string8, makebuilder<string8builder>());
        for (const arraytypeentry& a : arraytypes) add(a.name, a.type, makebuilder<arraybuilder>(a.kind));
        add("compress", type_compress, nullptr);
        add("uint64", type_uint64, nullptr);
        add("dictionary", type_dictionary, nullptr);
        add("generic", type_generic, nullptr);
    }
};

typelist& types() {
    static typelist list;
    return list;
}

// Lookups build the list on first use, so a reader that forgot the start-up
// call still knows every type.
typelist& builttypes() {
    typelist& t = types();
    t.build();
    return t;
}

// ---- the name table --------------------------------------------------------

// Shared by every thread that builds a tree: one lock guards it. The deque
// never moves an element it holds, so a text handed out stays where it is
// while later names are added.
struct nametable {
    std::mutex lock;
    std::deque<tmstring> names;  // stable storage for the reverse lookup
    boost::unordered_flat_map<tmstring, uint64_t, tmstringhash> ids;
    boost::unordered_flat_map<uint64_t, const tmstring*> texts;  // first name of an id
};

nametable& names() {
    static nametable table;
    return table;
}

}  // namespace

// ---- builders and type lookups --------------------------------------------

bbuilder::~bbuilder() = default;

tmfilenode* bbuilder::build() const { return new ("tmfile::tmfilenode") tmfilenode(); }

// Calling this at start-up, before other threads run, means that later lookups find the list
// finished and change nothing.
bool buildtypeidlist() {
    types().build();
    return true;
}

const typeentry* findtype(uint64_t id) {
    typelist& t = builttypes();
    auto it = t.byid.find(id);
    return it == t.byid.end() ? nullptr : it->second;
}

const typeentry* findtype(const tmstring& name) {
    typelist& t = builttypes();
    auto it = t.byname.find(name);
    return it == t.byname.end() ? nullptr : it->second;
}

// Unlike the lookups, this does not build the list, so it gives 0 until something else has.
int typecount() { return static_cast<int>(types().entries.size()); }

tmfilenode* buildnode(uint64_t type) {
    const typeentry* e = findtype(type);
    if (!e) return nullptr;
    if (e->builder) return e->builder->build();
    // Without a builder, just dictionary and generic become plain nodes, marked with the requested
    // type. compress and uint64 are known types but end here with null.
    if (type != type_dictionary && type != type_generic) return nullptr;
    tmfilenode* item = new ("tmfile::tmfilenode") tmfilenode();
    if (item) item->type = type;
    return item;
}

const tmstring& typenameof(uint64_t id) {
    // Being static, the fallback outlives the call, so returning a reference to it is valid.
    static const tmstring fallback("!generic!");
    const typeentry* e = findtype(id);
    return e ? *e->name : fallback;
}

// ---- name ids --------------------------------------------------------------

uint64_t foldeddigest(const void* bytes, size_t length) {
    uint8_t d[20];
    // A failed digest gives 0, which callers receive like any other id.
    if (!platformsha1(bytes, length, d)) return 0;
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) {
        // The 20 digest bytes are folded onto 8: the second eight onto the first, and the last
        // four onto the low half. Byte 1 of the id is d[1] ^ d[9] ^ d[17], while byte 5 is just
        // d[5] ^ d[13].
        unsigned char b = static_cast<unsigned char>(d[i] ^ d[i + 8]);
        if (i < 4) b = static_cast<unsigned char>(b ^ d[i + 16]);
        // Shifting places byte 0 in the lowest bits whatever the machine's byte order, so an id is
        // the same on every platform.
        id |= uint64_t(b) << (8 * i);
    }
    return id;
}

uint64_t computenameid(const tmstring& name) {
    const int n = name.length();
    unsigned char small[512];
    std::vector<unsigned char> large;
    unsigned char* bytes = small;
    // Names of up to 256 UTF-16 units fit the 512-byte stack buffer; one of 257 needs 514 bytes
    // and goes to the heap.
    if (size_t(n) * 2 > sizeof small) {
        large.resize(size_t(n) * 2);
        bytes = large.data();
    }
    const char16_t* units = name.data();
    for (int i = 0; i < n; ++i) {
        // The low byte is written first explicitly, so "A" (0x0041) is hashed as 41 00 on any
        // host.
        bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
    return foldeddigest(bytes, size_t(n) * 2);
}

uint64_t nameid(const tmstring& name) {
    nametable& t = names();
    // The lock covers both the search and the insertion; otherwise two threads could each miss the
    // same new name and store it twice.
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.ids.find(name);
    if (it != t.ids.end()) return it->second;
    uint64_t id = computenameid(name);
    t.names.push_back(name);
    t.ids.emplace(name, id);
    // The map keeps a pointer to the copy inside the deque, not to the caller's string, which may
    // not live as long.
    t.texts.emplace(id, &t.names.back());  // an earlier name of the same id stays
    return id;
}

uint64_t nameid(const char* name) { return nameid(tmstring(name)); }

const tmstring& nameof(uint64_t id) {
    static const tmstring empty;
    nametable& t = names();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.texts.find(id);
    // The reference is used after the lock is released. That holds because names are only ever
    // appended, so the text must not be removed or edited later.
    return it == t.texts.end() ? empty : *it->second;
}

int namecount() {
    nametable& t = names();
    std::lock_guard<std::mutex> guard(t.lock);
    // Counts distinct names, not ids: two names that share an id count as two.
    return static_cast<int>(t.names.size());
}

}  // namespace tmfile
