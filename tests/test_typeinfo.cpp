/*
 * Checks the runtime type registry, in which live descriptors are linked into one global list and
 * instance() returns the same descriptor for a type while it exists. The tests walk that list,
 * create and destroy objects through descriptors, and use properties to locate members, convert
 * them to and from text and make accessors. The list is shared by all tests in the process, so the
 * lifecycle test compares against the count it started with. Allocation failures are armed with
 * tmallocfailnext directly before the call meant to fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tmalloc.h"
#include "core/tmtypeinfo.h"
#include "core/vectors.h"

namespace {

using tmtypeinfo::globallist;
using tmtypeinfo::tm2typeinfo;
using tmtypeinfo::typeinfobase;

// Copies the descriptor pointers from head to tail, which is registration order, because new
// descriptors are linked at the tail. The descriptors still belong to the registry.
std::vector<typeinfobase*> descriptors() {
    std::vector<typeinfobase*> out;
    for (auto* c = globallist().head; c; c = c->next) out.push_back(c->object);
    return out;
}

// Counts by walking the links, so the result can be held against the stored count and expose a
// cell linked or unlinked without updating it.
uint32_t countcells() {
    uint32_t n = 0;
    for (auto* c = globallist().head; c; c = c->next) ++n;
    return n;
}

TEST(typeinfo, registrationsinstaticinitialisationorder) {
    struct registered {
        typeinfobase* descriptor;
        const char* name;
        // Zero marks the type whose object is checked through its own interface and not byte by
        // byte.
        size_t size;
    };
    // Row order is the expected list order, and the property check at the end relies on tmvector3d
    // being row 7.
    const registered table[] = {
        {tm2typeinfo<bool>::instance(), "bool", 1},
        {tm2typeinfo<int32_t>::instance(), "int32", 4},
        {tm2typeinfo<uint32_t>::instance(), "uint32", 4},
        {tm2typeinfo<float>::instance(), "float32", 4},
        {tm2typeinfo<double>::instance(), "float64", 8},
        {tm2typeinfo<tmvector3f>::instance(), "tmvector3f", 12},
        {tm2typeinfo<tmmatrix3f>::instance(), "tmmatrix3f", 36},
        {tm2typeinfo<tmvector3d>::instance(), "tmvector3d", 24},
        {tm2typeinfo<tmmatrix3d>::instance(), "tmmatrix3d", 72},
        {tm2typeinfo<tmstring>::instance(), "string8", 0},
        {tm2typeinfo<tmvector4d>::instance(), "tmvector4d", 32},
    };
    std::vector<typeinfobase*> all = descriptors();
    // Descriptors from other tests may follow these at the tail, so a longer list is accepted. A
    // shorter one must stop the test, since all[i] is indexed below.
    ASSERT_GE(all.size(), std::size(table));
    EXPECT_EQ(globallist().count, countcells());
    for (size_t i = 0; i < std::size(table); ++i) {
        const registered& r = table[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(all[i], r.descriptor) << "position in the global list";
        EXPECT_EQ(r.descriptor->name.narrow(), r.name);

        // One allocation is expected for each object, the string included, because empty text
        // stays inline.
        uint32_t before = tmalloccount();
        void* object = r.descriptor->createobject();
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(tmalloccount(), before + 1);
        if (r.size) {
            // Reading every byte also proves the block is at least that big
            // (the sanitizer build reports a shorter one).
            const unsigned char* bytes = static_cast<const unsigned char*>(object);
            for (size_t k = 0; k < r.size; ++k) EXPECT_EQ(bytes[k], 0) << "byte " << k;
        } else {
            tmstring* s = static_cast<tmstring*>(object);
            EXPECT_EQ(s->length(), 0);
            // The text is longer than 31 units and takes a heap block, so destroyobject() has to
            // run the destructor and not merely free the object's own memory.
            s->append("grows onto the heap and is released with the object");
        }
        r.descriptor->destroyobject(object);
    }
    // Only tmvector3d has member variables.
    for (const registered& r : table)
        EXPECT_EQ(r.descriptor->properties.count, r.descriptor == table[7].descriptor ? 3u : 0u) << r.name;
}

TEST(typeinfo, vector3dmembervariables) {
    typeinfobase* v = tm2typeinfo<tmvector3d>::instance();
    struct membercase {
        const char* name;
        uint32_t offset;
    };
    const membercase members[] = {{"x", 0}, {"y", 8}, {"z", 16}};
    // The cells are walked in step with the table, which checks the order of the properties as
    // well as their content.
    auto* cell = v->properties.head;
    tmvector3d object{1.0, 2.5, -3.0};
    const double values[] = {1.0, 2.5, -3.0};
    for (size_t i = 0; i < std::size(members); ++i, cell = cell->next) {
        // Stops before a missing cell is dereferenced here or in the loop's own step.
        ASSERT_NE(cell, nullptr);
        const tmtypeinfo::propertyinfo* p = cell->object;
        SCOPED_TRACE(members[i].name);
        EXPECT_EQ(p->name.narrow(), members[i].name);
        EXPECT_EQ(p->offset, members[i].offset);
        EXPECT_EQ(p->flags, 0u);
        // The address is the object's start plus the byte offset, so y is found 8 bytes in.
        EXPECT_EQ(p->address(&object), reinterpret_cast<char*>(&object) + members[i].offset);
        EXPECT_EQ(p->type(), tm2typeinfo<double>::instance());
        EXPECT_EQ(p->typenamestring().narrow(), "float64");

        tmstring text;
        p->totext(&object, text);
        EXPECT_EQ(text.narrow(), tmstring(values[i], "%f").narrow());

        tmtypeinfo::accessorslot slot;
        p->makeaccessor(&object, slot);
        ASSERT_TRUE(slot != nullptr);
        EXPECT_EQ(slot->value(), values[i]);
    }
    // After three steps the list must be at its end, which rules out a fourth property.
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(v->property("w"), nullptr);

    // From text: read in single precision, stored as a double.
    const tmtypeinfo::propertyinfo* y = v->property("y");
    ASSERT_NE(y, nullptr);
    y->fromtext(&object, tmstring("0.1"));
    // 0.1f widened to double is about 0.10000000149, so a comparison with plain 0.1 would fail.
    EXPECT_EQ(object.y, static_cast<double>(0.1f));
    // Text that is not a number leaves the earlier value in place.
    y->fromtext(&object, tmstring("not a number"));
    EXPECT_EQ(object.y, static_cast<double>(0.1f));
    EXPECT_EQ(object.x, 1.0);
    EXPECT_EQ(object.z, -3.0);

    // A new accessor replaces (and releases) the one in the slot.
    tmtypeinfo::accessorslot slot;
    v->property("x")->makeaccessor(&object, slot);
    v->property("z")->makeaccessor(&object, slot);
    EXPECT_EQ(slot->value(), -3.0);
}

// No static registration covers this type, so the first instance() call in the lifecycle test is
// what creates its descriptor.
struct localtype {
    int a;
    double b;
};
struct othertype {
    char c[5];
};

TEST(typeinfo, descriptorlifecycle) {
    uint32_t before = globallist().count;
    tm2typeinfo<localtype>* d = tm2typeinfo<localtype>::instance();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(tm2typeinfo<localtype>::instance(), d);
    EXPECT_EQ(globallist().count, before + 1);
    EXPECT_EQ(globallist().tail->object, d);
    // A type without a registered name still gets a usable descriptor, with a placeholder name and
    // no properties.
    EXPECT_EQ(d->name.narrow(), "unknown");
    EXPECT_EQ(d->properties.count, 0u);

    // Property flags lose bit 0x100000 when made.
    ASSERT_TRUE(d->addmembervariable("b", offsetof(localtype, b), 0x100001));
    EXPECT_EQ(d->property("b")->flags, 0x1u);
    tmallocfailnext(1);
    EXPECT_FALSE(d->addmembervariable("a", 0, 0));
    // The failed call must leave the property list as it was, with "b" as its one entry.
    EXPECT_EQ(d->properties.count, 1u);

    // Factories return null when the allocation fails.
    tmallocfailnext(1);
    EXPECT_EQ(d->createobject(), nullptr);
    tmallocfailnext(1);
    EXPECT_EQ(tm2typeinfo<othertype>::instance(), nullptr);
    // The failed instance() call for othertype must not have linked anything.
    EXPECT_EQ(globallist().count, before + 1);

    // A descriptor destroyed before exit unlinks itself; the next request
    // makes a new one.
    tmtypeinfo::destroy(d);
    EXPECT_EQ(globallist().count, before);
    EXPECT_EQ(countcells(), before);
    tm2typeinfo<localtype>* again = tm2typeinfo<localtype>::instance();
    ASSERT_NE(again, nullptr);
    // The property "b" went away with the old descriptor.
    EXPECT_EQ(again->properties.count, 0u);
    EXPECT_EQ(globallist().count, before + 1);

    {
        // Linking happens in the constructor and unlinking in the destructor, so a descriptor made
        // without instance() is listed too, but just for this scope.
        tm2typeinfo<othertype> onstack;
        EXPECT_EQ(globallist().count, before + 2);
        EXPECT_EQ(globallist().tail->object, &onstack);
    }
    EXPECT_EQ(globallist().count, before + 1);
    // Unlinking the last cell must also move the tail back to the one before it.
    EXPECT_EQ(globallist().tail->object, again);
    // "again" stays for the teardown at exit (the sanitizer build checks
    // that nothing leaks).
}

TEST(typeinfo, propertybasedescribesnothing) {
    // Offset 8 would name d[1], but the base class ignores it: the address is null, and reading
    // text leaves d[1] at 2.0.
    tmtypeinfo::propertyinfo p("p", 8, 0x100000);
    double d[2] = {1.0, 2.0};
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.typenamestring().narrow(), "undefined");
    EXPECT_EQ(p.type(), nullptr);
    EXPECT_EQ(p.address(d), nullptr);
    // The preset text shows that totext() leaves its output alone, where an empty string could not
    // tell that from clearing it.
    tmstring text("kept");
    p.totext(d, text);
    EXPECT_EQ(text.narrow(), "kept");
    p.fromtext(d, tmstring("5"));
    EXPECT_EQ(d[1], 2.0);
    tmtypeinfo::accessorslot slot;
    p.makeaccessor(d, slot);
    EXPECT_TRUE(slot == nullptr);
    typeinfobase base;
    EXPECT_EQ(base.createobject(), nullptr);
}

}  // namespace
