// tmtypeinfo: the run-time type registry.
//
// One descriptor per registered value type: its name, a factory for default
// objects of the type and, for compound types, descriptors of its member
// variables. The registrations run during static initialisation (see
// tmtypeinfo.cpp); every live descriptor is also entered in one process-wide
// list. Descriptors made by tm2typeinfo<T>::instance live until exit, when the
// list tears them down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "core/tmalloc.h"
#include "core/tmlist.h"
#include "core/tmstring.h"

namespace tmtypeinfo {

// The registry's lists: they manage their cells; owning lists destroy their
// objects themselves.
template <class T>
using list = tmlist<T, uint32_t>;

class typeinfobase;
class propertyinfo;

// The list of every live descriptor, in the order they were made.
list<typeinfobase>& globallist();

// Small object bound to one place in one object; returns the double there.
class accessor {
public:
    accessor(const void* object, uint32_t offset) : m_object(object), m_offset(offset) {}
    virtual ~accessor() = default;
    virtual double value() const;

private:
    const void* m_object;
    uint32_t m_offset;
};

// Where makeaccessor stores its accessor; the slot owns it.
using accessorslot = std::unique_ptr<accessor>;

// Property descriptor: name, flags and byte offset of a member. The base
// describes nothing ("undefined").
class propertyinfo {
public:
    static constexpr uint32_t flagcleared = 0x100000;  // always cleared on creation

    propertyinfo(const char* name, uint32_t offset, uint32_t flags);
    virtual ~propertyinfo();
    virtual tmstring typenamestring() const;               // "undefined"
    virtual typeinfobase* type() const;                // null
    virtual int reserved3() const;                     // 0 (unused)
    virtual void* address(void* object) const;         // null
    virtual int reserved5() const;                     // 0 (unused)
    virtual void totext(const void* object, tmstring& out) const;   // nothing
    virtual void reserved7() const;                    // nothing (unused)
    virtual void fromtext(void* object, const tmstring& text) const;  // nothing
    virtual void makeaccessor(const void* object, accessorslot& slot) const;  // nothing

    tmstring name;
    uint32_t flags;
    uint32_t offset;
};

// A member variable of type double (the only kind registered).
class tm2propertyinfo_member_variable : public propertyinfo {
public:
    using propertyinfo::propertyinfo;
    tmstring typenamestring() const override;   // the float64 descriptor's name
    typeinfobase* type() const override;   // the float64 descriptor
    void* address(void* object) const override;  // object + offset
    void totext(const void* object, tmstring& out) const override;   // "%f"
    void fromtext(void* object, const tmstring& text) const override;  // one "%f" number
    void makeaccessor(const void* object, accessorslot& slot) const override;
};

// Descriptor base: name ("unknown" until a registration sets it), a further
// entries list (always empty here) and the owned property descriptors.
class typeinfobase {
public:
    typeinfobase();
    typeinfobase(const typeinfobase&) = delete;
    typeinfobase& operator=(const typeinfobase&) = delete;
    // Destroys the owned entries and properties, unlinks itself from the
    // global list.
    virtual ~typeinfobase();
    // A new default object of the type, or null (the base makes none).
    virtual void* createobject();
    // Releases an object made by createobject.
    virtual void destroyobject(void* object);

    // Appends a member-variable descriptor; false when it cannot be allocated.
    [[nodiscard]] bool addmembervariable(const char* name, uint32_t offset, uint32_t flags);
    // The property with this name, or null.
    const propertyinfo* property(const char* name) const;

    tmstring name;
    list<typeinfobase> entries;
    list<propertyinfo> properties;
    // Set on descriptors that were allocated by the registry; only those
    // are destroyed by it.
    bool registryowned = false;
};

// Destroys a registry-owned descriptor and releases its block.
void destroy(typeinfobase* descriptor);

template <class T>
struct objectfactory {
    static void* make() { return tmalloc(static_cast<uint32_t>(sizeof(T)), "tmtypeinfo::createobject", tmfill::zero); }
    static void unmake(void* object) { tmfree(object); }
};
// string8: an empty tmstring.
template <>
struct objectfactory<tmstring> {
    static void* make();
    static void unmake(void* object);
};

template <class T>
class tm2typeinfo : public typeinfobase {
public:
    ~tm2typeinfo() override {
        if (s_instance == this) s_instance = nullptr;
    }
    void* createobject() override { return objectfactory<T>::make(); }
    void destroyobject(void* object) override {
        if (object) objectfactory<T>::unmake(object);
    }

    // The descriptor of T, made on the first call; null when it cannot be
    // allocated.
    static tm2typeinfo* instance() {
        if (!s_instance) {
            void* block = tmalloc(static_cast<uint32_t>(sizeof(tm2typeinfo)), "tmtypeinfo::tm2typeinfo<T>", tmfill::zero);
            if (!block) return nullptr;
            s_instance = new (block) tm2typeinfo();
            s_instance->registryowned = true;
        }
        return s_instance;
    }

private:
    inline static tm2typeinfo* s_instance = nullptr;
};

// The registrations are in tmtypeinfo.cpp; a program linked against the
// static core library calls this once so that they are part of it.
void linkregistrations();

}  // namespace tmtypeinfo
