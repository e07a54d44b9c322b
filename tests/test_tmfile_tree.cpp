/*
 * Checks the node tree that lies under both file forms: name ids, the type list, linking and
 * walking nodes, record sizes and reading values from binary payloads. A name or type becomes a
 * 64-bit id, a builder or factory makes an item from it, and appendchild wraps the item in a link
 * and hangs it into the tree. Sizes follow one rule, a 32-byte record head plus the payload
 * rounded up to 8 bytes, and computesize sums them over a subtree. The name table and the armed
 * allocation failures are shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tmalloc.h"
#include "tmfile/file.h"
#include "tmfile/node.h"
#include "tmfile/tree.h"
#include "tmfile/types.h"

namespace {

std::vector<tmfilelink*> children(const tmfilelink* node) {
    std::vector<tmfilelink*> out;
    for (tmfilelink* c = node->firstchild; c; c = c->next) out.push_back(c);
    return out;
}

// The walk goes down first, then to the next sibling, and ends when it would leave the subtree of
// the second argument.
int countnodes(tmfile_file& f) {
    int n = 0;
    for (tmfilelink* l = f.rootlink; l; l = tmfile::preordernext(l, f.rootlink)) ++n;
    return n;
}

}  // namespace

TEST(tmfilenames, knownids) {
    // These ids are written into documents, so the literals pin the hash itself: a change to the
    // folding would otherwise pass every test that only compares computed ids with each other.
    EXPECT_EQ(tmfile::nameid("dictionary"), 0x2EC1654155BCB090ull);
    EXPECT_EQ(tmfile::nameid("version"), 0xB25D895633DEF667ull);
    EXPECT_EQ(tmfile::nameid(""), 0x9D530BCB081BB447ull);
    // The default id is the same folding over the four 8-bit bytes "none".
    EXPECT_EQ(tmfile::foldeddigest("none", 4), tmfile::defaultnameid);
    EXPECT_NE(tmfile::nameid(""), tmfile::defaultnameid);
    EXPECT_TRUE(tmfile::nameof(tmfile::defaultnameid).empty());
}

TEST(tmfilenames, tableentersanameonce) {
    // Other tests enter names in the same table, so only the difference is checked. It is 1 only
    // if nothing else in the process has entered this name before, so the name has to stay unique
    // to this test.
    const int before = tmfile::namecount();
    uint64_t a = tmfile::nameid("tree_test_once");
    EXPECT_EQ(tmfile::namecount(), before + 1);
    EXPECT_EQ(tmfile::nameid(tmstring("tree_test_once")), a);
    EXPECT_EQ(tmfile::namecount(), before + 1);
    EXPECT_NE(tmfile::nameid("Tree_test_once"), a);
    EXPECT_EQ(tmfile::nameof(a), tmstring("tree_test_once"));

    // computenameid leaves the table alone.
    const int now = tmfile::namecount();
    // The id must equal the one nameid returns at the end, when the name is really entered; only
    // the table entry makes nameof work.
    uint64_t c = tmfile::computenameid(tmstring("tree_test_never_entered"));
    EXPECT_EQ(tmfile::namecount(), now);
    EXPECT_TRUE(tmfile::nameof(c).empty());
    EXPECT_EQ(tmfile::nameid("tree_test_never_entered"), c);
}

TEST(tmfilenames, wideunitshashaslittleendianpairs) {
    // U+00E9 U+4E2D as UTF-16LE bytes.
    const char16_t units[] = {0x00E9, 0x4E2D, 0};
    const uint8_t bytes[] = {0xE9, 0x00, 0x2D, 0x4E};
    EXPECT_EQ(tmfile::computenameid(tmstring(units)), tmfile::foldeddigest(bytes, 4));
    // A name longer than any stack scratch.
    std::string longname(5000, 'x');
    std::vector<uint8_t> wide;
    for (char ch : longname) {
        // Each character becomes two bytes, low byte first, so the 5000 characters are hashed as
        // 10000 bytes.
        wide.push_back(static_cast<uint8_t>(ch));
        wide.push_back(0);
    }
    EXPECT_EQ(tmfile::nameid(longname.c_str()), tmfile::foldeddigest(wide.data(), wide.size()));
}

TEST(tmfiletypes, listandbuilders) {
    tmfile::buildtypeidlist();
    tmfile::buildtypeidlist();  // a second call adds nothing
    EXPECT_EQ(tmfile::typecount(), 26);

    struct row {
        const char* name;
        uint64_t id;
        bool builder;
        uint64_t recordsize;
    };
    // Sizes are 32 plus the payload rounded up to 8: a float takes 4, so 40; tmvector3f takes 12,
    // so 48; tmmatrix3f takes 36, so 72. Arrays show 32 because they have no block yet. A size of
    // 0 marks a type that is listed but cannot be built, while dictionary and generic have no
    // builder entry and still give an item. The rows match the 26 types counted above.
    const row rows[] = {
        {"file", tmfile::type_file, true, 32},
        {"bool", tmfile::type_bool, true, 40},
        {"int32", tmfile::type_int32, true, 40},
        {"uint32", tmfile::type_uint32, true, 40},
        {"float32", tmfile::type_float32, true, 40},
        {"float64", tmfile::type_float64, true, 40},
        {"tmvector3f", tmfile::type_tmvector3f, true, 48},
        {"tmvector4f", tmfile::type_tmvector4f, true, 48},
        {"tmvector3d", tmfile::type_tmvector3d, true, 56},
        {"tmmatrix3f", tmfile::type_tmmatrix3f, true, 72},
        {"tmmatrix4f", tmfile::type_tmmatrix4f, true, 96},
        {"tmmatrix3d", tmfile::type_tmmatrix3d, true, 104},
        {"tmvector4d", tmfile::type_tmvector4d, true, 64},
        {"string8", tmfile::type_string8, true, 40},
        {"vecnuint8", tmfile::type_vecnuint8, true, 32},
        {"vecnuint16", tmfile::type_vecnuint16, true, 32},
        {"vecnuint32", tmfile::type_vecnuint32, true, 32},
        {"vecnint32", tmfile::type_vecnint32, true, 32},
        {"vecnfloat32", tmfile::type_vecnfloat32, true, 32},
        {"vecnfloat64", tmfile::type_vecnfloat64, true, 32},
        {"vecntmvector3f", tmfile::type_vecntmvector3f, true, 32},
        {"vecntmvector4f", tmfile::type_vecntmvector4f, true, 32},
        {"compress", tmfile::type_compress, false, 0},
        {"uint64", tmfile::type_uint64, false, 0},
        {"dictionary", tmfile::type_dictionary, false, 32},
        {"generic", tmfile::type_generic, false, 32},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(tmfile::typenameof(r.id), tmstring(r.name));
        const tmfile::typeentry* e = tmfile::findtype(tmstring(r.name));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->id, r.id);
        EXPECT_EQ(e->builder != nullptr, r.builder);
        tmfilenode* item = tmfile::buildnode(r.id);
        if (r.recordsize == 0) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->type, r.id);
        EXPECT_EQ(item->name, tmfile::defaultnameid);
        EXPECT_EQ(item->recordsize, r.recordsize);
        EXPECT_EQ(item->computesize(nullptr), r.recordsize);
        // The item was never appended, so the test still owns it.
        delete item;
    }
    EXPECT_EQ(tmfile::typenameof(0x1234), tmstring("!generic!"));
    EXPECT_EQ(tmfile::findtype(0x1234), nullptr);
    EXPECT_EQ(tmfile::buildnode(0x1234), nullptr);
    // The base builder makes a generic item.
    tmfile::bbuilder base;
    tmfilenode* g = base.build();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, tmfile::type_generic);
    delete g;
}

TEST(tmfiletree, newfileholdsonlyitsroot) {
    tmfile_file f;
    tmfilehandle h = f.root();
    ASSERT_NE(h.link, nullptr);
    EXPECT_EQ(h.file, &f);
    EXPECT_EQ(countnodes(f), 1);
    EXPECT_EQ(h.link->item->type, tmfile::type_file);
    EXPECT_EQ(h.link->item->name, tmfile::defaultnameid);
    EXPECT_EQ(h.link->item->subtreesize, 32u);
    EXPECT_EQ(h.link->item->computesize(h.link), 32u);
}

TEST(tmfiletree, appendkeepsorderandsizessum) {
    tmfile_file f;
    tmfilelink* root = f.root().link;
    int32_t v = 7;
    tmfilelink* a = f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid("a"), &v));
    tmfilelink* b = f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid("b"), &v));
    tmstring text("hello world");  // 11 characters: record 40 + 16
    tmfilelink* s = f.appendchild(a, tmfile::fnfactory::tmstring(tmfile::nameid("s"), &text));
    tmfilelink* c = f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid("c"), &v));
    // s went in under a between b and c, and the root's children must still be in the order they
    // were appended.
    EXPECT_EQ(children(root), (std::vector<tmfilelink*>{a, b, c}));
    EXPECT_EQ(children(a), std::vector<tmfilelink*>{s});
    EXPECT_EQ(c->prev, b);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(root->lastchild, c);
    EXPECT_EQ(s->parent, a);

    // The record size set at creation covers an empty string. computesize updates it and also
    // stores the subtree sizes on the way, so it has to run before either is used.
    EXPECT_EQ(s->item->recordsize, 40u);  // until computesize
    // The total is 208: 32 for the root, 96 for a with its string, and 40 each for b and c.
    EXPECT_EQ(root->item->computesize(root), 32u + (40 + 56) + 40 + 40);
    EXPECT_EQ(a->item->subtreesize, 96u);
    EXPECT_EQ(s->item->recordsize, 56u);

    // Pre-order: root, a, s, b, c.
    std::vector<tmfilelink*> order;
    for (tmfilelink* l = root; l; l = tmfile::preordernext(l, root)) order.push_back(l);
    EXPECT_EQ(order, (std::vector<tmfilelink*>{root, a, s, b, c}));

    // A null parent appends under the root; a null item links nothing.
    tmfilelink* d = f.appendchild(nullptr, tmfile::fnfactory::int32(tmfile::nameid("d"), &v));
    EXPECT_EQ(d->parent, root);
    EXPECT_EQ(f.appendchild(root, nullptr), nullptr);
    EXPECT_EQ(countnodes(f), 6);

    // Clearing ends the life of every link taken so far, so none of the earlier pointers may be
    // used below.
    f.clear();
    EXPECT_EQ(f.root().link, nullptr);
    // An emptied file takes a new root.
    tmfilelink* r = f.appendchild(nullptr, tmfile::fnfactory::int32(tmfile::nameid("r"), &v));
    EXPECT_EQ(f.rootlink, r);
}

TEST(tmfiletree, factoriesandarrays) {
    tmfile_file f;
    tmfilelink* root = f.root().link;
    const uint32_t u = 4000000000u;
    const float q[4] = {1, 2, 3, 4};
    float m[16];
    for (int i = 0; i < 16; ++i) m[i] = float(i) * 0.5f;
    tmfilenode* ui = tmfile::fnfactory::uint32(tmfile::nameid("u"), &u);
    tmfilenode* vi = tmfile::fnfactory::tmvector4f(tmfile::nameid("q"), q);
    tmfilenode* mi = tmfile::fnfactory::tmmatrix4f(tmfile::nameid("m"), m);
    EXPECT_EQ(ui->type, tmfile::type_uint32);
    EXPECT_EQ(ui->recordsize, 40u);
    EXPECT_EQ(*static_cast<const uint32_t*>(ui->payload), u);
    EXPECT_EQ(vi->recordsize, 48u);
    EXPECT_EQ(std::memcmp(vi->payload, q, 16), 0);
    EXPECT_EQ(mi->recordsize, 96u);
    EXPECT_EQ(std::memcmp(mi->payload, m, 64), 0);
    f.appendchild(root, ui);
    f.appendchild(root, vi);
    f.appendchild(root, mi);

    const uint16_t h[3] = {1, 2, 65535};
    tmfilehandle ah = tmfile::addvecnuint16(f, root, tmfile::nameid("h"), 3, h);
    ASSERT_NE(ah.link, nullptr);
    EXPECT_EQ(ah.file, &f);
    const tmfilenode* a = ah.link->item;
    EXPECT_EQ(a->type, tmfile::type_vecnuint16);
    EXPECT_EQ(a->count(), 3u);
    // An array's block starts with 8 bytes for the count, so three 16-bit elements give 32 + 8 + 6
    // rounded up to 8, which is 48. An empty array therefore takes 40.
    EXPECT_EQ(a->recordsize, 48u);
    EXPECT_EQ(std::memcmp(a->data(), h, 6), 0);
    EXPECT_TRUE(a->payloadowned);

    struct arraycase {
        tmfilehandle (*add)(tmfile_file&, tmfilelink*, uint64_t, uint32_t, const float*);
        uint64_t type;
        uint32_t n;
        uint64_t recordsize;
    };
    // Twelve floats are enough for the largest case below, three 4-vectors.
    const float e[12] = {};
    const arraycase cases[] = {
        {tmfile::addvecnfloat32, tmfile::type_vecnfloat32, 2, 48},
        {tmfile::addvecnfloat32, tmfile::type_vecnfloat32, 3, 56},
        {tmfile::addvecntmvector3f, tmfile::type_vecntmvector3f, 1, 56},
        {tmfile::addvecntmvector4f, tmfile::type_vecntmvector4f, 3, 88},
        {tmfile::addvecnfloat32, tmfile::type_vecnfloat32, 0, 40},
    };
    for (const arraycase& c : cases) {
        tmfilehandle x = c.add(f, root, tmfile::nameid("arr"), c.n, e);
        ASSERT_NE(x.link, nullptr);
        EXPECT_EQ(x.link->item->type, c.type);
        EXPECT_EQ(x.link->item->count(), c.n);
        EXPECT_EQ(x.link->item->recordsize, c.recordsize);
    }
    const uint8_t b[9] = {};
    EXPECT_EQ(tmfile::addvecnuint8(f, root, 1, 9, b).link->item->recordsize, 56u);
    const uint32_t w[1] = {};
    EXPECT_EQ(tmfile::addvecnuint32(f, root, 1, 1, w).link->item->recordsize, 48u);
    const int32_t i32[2] = {};
    EXPECT_EQ(tmfile::addvecnint32(f, root, 1, 2, i32).link->item->type, tmfile::type_vecnint32);
    const double d[1] = {};
    EXPECT_EQ(tmfile::addvecnfloat64(f, root, 1, 1, d).link->item->recordsize, 48u);
}

TEST(tmfiletree, allocationfailuresappendnothing) {
    tmfile_file f;
    tmfilelink* root = f.root().link;
    int32_t v = 1;
    tmallocfailnext(1);
    EXPECT_EQ(tmfile::fnfactory::int32(1, &v), nullptr);
    // No failure is needed here: a null value pointer alone gives no item.
    EXPECT_EQ(tmfile::fnfactory::int32(1, nullptr), nullptr);
    const uint8_t e[4] = {};
    tmallocfailnext(1);  // the item
    EXPECT_EQ(tmfile::addvecnuint8(f, root, 1, 4, e).link, nullptr);
    // A block that cannot be made: 2^28 vectors of 16 bytes do not fit 32 bits.
    const float q[4] = {};
    // The size is 2^28 * 16 = 2^32, which would wrap to 0 in 32 bits. q holds a single vector, so
    // the call has to refuse before it reads any elements.
    EXPECT_EQ(tmfile::addvecntmvector4f(f, root, 1, 0x10000000u, q).link, nullptr);
    EXPECT_EQ(countnodes(f), 1);
    // A file whose root could not be made starts empty.
    tmallocfailnext(1);
    tmfile_file g;
    // Disarms the failure in case it was not used up, so it cannot strike a later test.
    tmallocfailnext(0);
    EXPECT_EQ(g.root().link, nullptr);
}

TEST(tmfiletree, frombinaryflushessubnormalsingles) {
    struct row {
        uint32_t bits, expected;
    };
    // A subnormal has a zero exponent and a mantissa other than zero. Both ends of that range
    // become +0, and a negative one loses its sign, while a true -0, the smallest normal number
    // 0x00800000, 1.0 and a NaN keep their bits.
    const row rows[] = {
        {0x00000001u, 0x00000000u}, {0x007FFFFFu, 0x00000000u}, {0x80000001u, 0x00000000u},
        {0x80000000u, 0x80000000u}, {0x00800000u, 0x00800000u}, {0x3F800000u, 0x3F800000u},
        {0x7F800001u, 0x7F800001u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bits);
        uint8_t payload[64] = {};
        // All 16 slots hold the same value, so the last element of each type can be checked to
        // show that the flush reaches beyond the first.
        for (int i = 0; i < 16; ++i) std::memcpy(payload + 4 * i, &r.bits, 4);
        tmfilevalue<float> s;
        s.frombinary(payload);
        uint32_t got;
        // Bits are compared because as floats -0 equals +0 and a NaN equals nothing.
        std::memcpy(&got, &s.value, 4);
        EXPECT_EQ(got, r.expected);
        tmfilevalue<tmvector3f> v3;
        v3.frombinary(payload);
        std::memcpy(&got, &v3.value.z, 4);
        EXPECT_EQ(got, r.expected);
        tmfilevalue<tmmatrix4f> m4;
        m4.frombinary(payload);
        std::memcpy(&got, &m4.value.m[15], 4);
        EXPECT_EQ(got, r.expected);
    }
    // Doubles are taken as they are; a factory value stays as given.
    uint8_t payload[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    tmfilevalue<double> d;
    d.frombinary(payload);
    uint64_t dbits;
    std::memcpy(&dbits, &d.value, 8);
    EXPECT_EQ(dbits, 1u);
    float tiny;
    const uint32_t one = 1;
    std::memcpy(&tiny, &one, 4);
    const float q[4] = {tiny, 0, 0, 0};
    // The factory copies the subnormal unchanged, so the flush belongs to reading a payload and
    // not to making a node.
    tmfilenode* item = tmfile::fnfactory::tmvector4f(1, q);
    EXPECT_EQ(std::memcmp(item->payload, q, 16), 0);
    delete item;
}

TEST(tmfiletree, arrayfrombinaryadoptsinplace) {
    // The count 2 sits in the first four bytes and the elements 5 and 6 start at offset 8. The
    // block is declared before the array and so outlives it, which matters because the array
    // points into it.
    alignas(8) uint8_t block[24] = {2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0};
    tmfilearray a(tmarraykind::u32);
    a.frombinary(block);
    EXPECT_EQ(a.payload, block);
    // The array must not free memory it only borrows; here that memory lies on the stack.
    EXPECT_FALSE(a.payloadowned);
    EXPECT_EQ(a.count(), 2u);
    EXPECT_EQ(a.data(), block + 8);
    EXPECT_EQ(a.computesize(nullptr), 48u);
}
