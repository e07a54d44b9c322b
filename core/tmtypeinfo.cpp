/*
 * Keeps one descriptor per value type in a process-wide list and carries out what descriptors
 * offer: default objects, a lookup of members by name, and reading or writing a double member as
 * text through its byte offset. During static initialisation g_registrations asks
 * tm2typeinfo<T>::instance for each type; the base constructor enters the new descriptor in
 * globallist() and registertype then names it. Descriptors and properties live in tmalloc blocks
 * filled by placement new, so they end with a destructor call and tmfree, not with delete. At exit
 * the list destroys the registry's descriptors, and each of these releases its properties and
 * unlinks itself.
 */
#include "core/tmtypeinfo.h"

#include <cstdio>
#include <cstring>

#include "core/vectors.h"

namespace tmtypeinfo {

namespace {
// Set once the global list has torn itself down at exit; a descriptor that
// goes away later has nothing left to unlink from.
bool g_torndown = false;

// The global list; at exit it destroys the descriptors the registry made and
// releases the cells that are left.
struct registrylist : list<typeinfobase> {
    // The head is read afresh on each pass because destroying one descriptor may also destroy its
    // entries, which leave the list as well.
    ~registrylist() {
        while (head) {
            typeinfobase* d = head->object;
            if (d->registryowned) destroy(d);  // unlinks itself
            else remove(d);
        }
        releasecells();
        // This must come after the loop: while the flag is false, ~typeinfobase unlinks itself,
        // and without that the loop would meet the same head again.
        g_torndown = true;
    }
};

// For propertyinfo the destructor call is virtual, so the derived part is destroyed too before the
// block is released.
template <class P>
void destroyproperty(P* p) {
    p->~P();
    tmfree(p);
}
}  // namespace

// A function-local static is built on first use, so a descriptor constructed during static
// initialisation finds the list ready.
list<typeinfobase>& globallist() {
    static registrylist s_list;
    return s_list;
}

void destroy(typeinfobase* descriptor) {
    if (!descriptor) return;
    descriptor->~typeinfobase();
    tmfree(descriptor);
}

// tmstring has a virtual destructor and a data pointer, so it needs its constructor; the
// zero-filled block of the general factory is not enough.
void* objectfactory<tmstring>::make() {
    void* block = tmalloc(static_cast<uint32_t>(sizeof(tmstring)), "tmtypeinfo::createobject", tmfill::zero);
    return block ? new (block) tmstring() : nullptr;
}

void objectfactory<tmstring>::unmake(void* object) {
    static_cast<tmstring*>(object)->~tmstring();
    tmfree(object);
}

// ---- accessor and property descriptors -------------------------------------

double accessor::value() const {
    double v;
    std::memcpy(&v, static_cast<const char*>(m_object) + m_offset, sizeof v);
    return v;
}

// The reserved bit is stripped here: flags of 0x100003 are stored as 0x3.
propertyinfo::propertyinfo(const char* n, uint32_t off, uint32_t f)
    : name(n), flags(f & ~flagcleared), offset(off) {}
propertyinfo::~propertyinfo() = default;
tmstring propertyinfo::typenamestring() const { return tmstring("undefined"); }
typeinfobase* propertyinfo::type() const { return nullptr; }
int propertyinfo::reserved3() const { return 0; }
void* propertyinfo::address(void*) const { return nullptr; }
int propertyinfo::reserved5() const { return 0; }
void propertyinfo::totext(const void*, tmstring&) const {}
void propertyinfo::reserved7() const {}
void propertyinfo::fromtext(void*, const tmstring&) const {}
void propertyinfo::makeaccessor(const void*, accessorslot&) const {}

tmstring tm2propertyinfo_member_variable::typenamestring() const {
    typeinfobase* t = type();
    return t ? t->name : tmstring();
}

typeinfobase* tm2propertyinfo_member_variable::type() const { return tm2typeinfo<double>::instance(); }

void* tm2propertyinfo_member_variable::address(void* object) const {
    return static_cast<char*>(object) + offset;
}

void tm2propertyinfo_member_variable::totext(const void* object, tmstring& out) const {
    double v;
    std::memcpy(&v, static_cast<const char*>(object) + offset, sizeof v);
    out = tmstring(v, "%f");
}

// The number is parsed as a float and then widened, so the member gets float precision. Text
// without a leading number leaves it unchanged.
void tm2propertyinfo_member_variable::fromtext(void* object, const tmstring& text) const {
    float f;
    if (std::sscanf(text.narrow().c_str(), "%f", &f) != 1) return;
    double v = f;
    std::memcpy(static_cast<char*>(object) + offset, &v, sizeof v);
}

// The accessor keeps the object's address, so the object must outlive it; an accessor already in
// the slot is destroyed.
void tm2propertyinfo_member_variable::makeaccessor(const void* object, accessorslot& slot) const {
    slot = std::make_unique<accessor>(object, offset);
}

// ---- descriptors ------------------------------------------------------------

typeinfobase::typeinfobase() : name("unknown") { globallist().append(this); }

typeinfobase::~typeinfobase() {
    while (entries.head) {
        typeinfobase* e = entries.head->object;
        entries.remove(e);
        if (e->registryowned) destroy(e);
    }
    // The cells stay linked while their objects are destroyed and are released afterwards, since
    // the loop still follows c->next.
    for (list<propertyinfo>::cell* c = properties.head; c; c = c->next) destroyproperty(c->object);
    properties.releasecells();
    if (!g_torndown) globallist().remove(this);
}

void* typeinfobase::createobject() { return nullptr; }
void typeinfobase::destroyobject(void*) {}

// Allocation comes first, so a failure leaves the list as it was. Names are not compared;
// property() returns the first match.
bool typeinfobase::addmembervariable(const char* n, uint32_t off, uint32_t f) {
    void* block = tmalloc(static_cast<uint32_t>(sizeof(tm2propertyinfo_member_variable)),
                          "tmtypeinfo::tm2propertyinfo_member_variable", tmfill::zero);
    if (!block) return false;
    properties.append(new (block) tm2propertyinfo_member_variable(n, off, f));
    return true;
}

const propertyinfo* typeinfobase::property(const char* n) const {
    tmstring wanted(n);
    for (list<propertyinfo>::cell* c = properties.head; c; c = c->next)
        if (c->object->name == wanted) return c->object;
    return nullptr;
}

// ---- registrations ----------------------------------------------------------

namespace {
template <class T>
tm2typeinfo<T>* registertype(const char* name) {
    tm2typeinfo<T>* d = tm2typeinfo<T>::instance();
    if (d) d->name = name;
    return d;
}

struct registrations {
    // The order here is the order in the global list.
    registrations() {
        registertype<bool>("bool");
        registertype<int32_t>("int32");
        registertype<uint32_t>("uint32");
        registertype<float>("float32");
        registertype<double>("float64");
        registertype<tmvector3f>("tmvector3f");
        registertype<tmmatrix3f>("tmmatrix3f");
        // The && chain stops at the first failed allocation, so the members present are a leading
        // part of x, y, z.
        if (tm2typeinfo<tmvector3d>* d = registertype<tmvector3d>("tmvector3d")) {
            // Three small blocks at start-up; without them the type has
            // no members to look up, which property() reports as null.
            static_cast<void>(d->addmembervariable("x", offsetof(tmvector3d, x), 0) &&
                              d->addmembervariable("y", offsetof(tmvector3d, y), 0) &&
                              d->addmembervariable("z", offsetof(tmvector3d, z), 0));
        }
        registertype<tmmatrix3d>("tmmatrix3d");
        registertype<tmstring>("string8");
        registertype<tmvector4d>("tmvector4d");
    }
};
const registrations g_registrations;
}  // namespace

// The empty body is enough: a reference to this symbol makes the linker take this object file from
// the library, and g_registrations with it.
void linkregistrations() {}

}  // namespace tmtypeinfo
