/*
 * Checks the binary form of a document tree byte by byte: what saving writes, and what loading
 * rebuilds or refuses. Expected streams are built by hand with streamwriter or read at known
 * offsets, so the layout is tested and not just the agreement of saver and loader. A record is
 * four 64-bit fields (type, name id, subtree size, record size), then its payload, then its
 * children's records. Saving puts a dictionary of names under the root as its first child, so
 * tests that walk the tree afterwards step over it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "core/tmalloc.h"
#include "tests/testutil.h"
#include "tmfile/file.h"
#include "tmfile/types.h"
#include "tmfile/loader.h"
#include "tmfile/node.h"
#include "tmfile/tree.h"
#include "platform/threads.h"

namespace {

// Writes records for hand-made streams.
struct streamwriter {
    std::vector<uint8_t> bytes;
    void u64(uint64_t v) {
        // Lowest byte first, whatever the machine's byte order: 5 becomes 05 and seven zero bytes.
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Both sizes count the 32 bytes of this header. The record size also covers the payload with
    // its padding; the subtree size adds all descendants, so a leaf has the two equal, like the
    // int32 record with 40 and 40.
    void header(uint64_t type, uint64_t name, uint64_t subtree, uint64_t record) {
        u64(type);
        u64(name);
        u64(subtree);
        u64(record);
    }
    void raw(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    // Pads by the length of the whole stream, which works because records start at multiples of 8:
    // "abc" ends three bytes past a boundary, so five zeros follow.
    void pad() {
        while (bytes.size() % 8) bytes.push_back(0);
    }
};

uint64_t read64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(b[at + size_t(i)]) << (8 * i);
    return v;
}

void write64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies the result into a vector and gives the buffer back with tmfree, so callers own nothing.
// Building the buffer also renews the dictionary inside f, so a save changes the tree as well as
// reading it.
std::vector<uint8_t> save(tmfile_file& f, tmplatform::threadpool* pool = nullptr, uint64_t splitbound = 0) {
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(f.buildsavebuffer(buffer, length, pool, splitbound));
    std::vector<uint8_t> out(buffer, buffer + length);
    tmfree(buffer);
    return out;
}

// Needs a document that has been saved before, because the dictionary is taken to be the root's
// first child. The cast relies on its entries being string8 items.
std::vector<std::string> dictionarytexts(tmfile_file& f) {
    std::vector<std::string> out;
    tmfilelink* d = f.rootlink->firstchild;
    EXPECT_EQ(d->item->type, tmfile::type_dictionary);
    for (tmfilelink* c = d->firstchild; c; c = c->next)
        out.push_back(static_cast<tmfilestring8*>(c->item)->value.narrow());
    return out;
}


// root, int32 5, string8 "abc", vecnuint16 {1, 2, 3}: 168 bytes.
std::vector<uint8_t> smallstream() {
    // The record sizes give the offsets: root at 0, int32 at 32, string8 at 72, array at 120, and
    // 32 + 40 + 48 + 48 = 168 in all. The mutation table further down uses these offsets, so a
    // change here must be carried over there.
    streamwriter w;
    w.header(tmfile::type_file, tmfile::defaultnameid, 168, 32);
    w.header(tmfile::type_int32, 11, 40, 40);
    w.u64(5);
    w.header(tmfile::type_string8, 12, 48, 48);
    w.u64(3);
    w.raw("abc");
    w.pad();
    w.header(tmfile::type_vecnuint16, 13, 48, 48);
    w.u64(3);
    w.raw(std::string("\x01\x00\x02\x00\x03\x00", 6));
    w.pad();
    return w.bytes;
}

}  // namespace

// A document with nothing but its root still saves as four records, because the dictionary names
// both the root and itself. The ids are written out as numbers, so a change of the program's
// constants fails here.
TEST(tmfilebinary, rootonlystream) {
    tmfile_file f;
    std::vector<uint8_t> s = save(f);

    streamwriter w;
    // Sizes add up from the inside: "dictionary" takes 32 + 8 + 16 = 56 (10 characters padded to
    // 16), the empty text 32 + 8 = 40, the dictionary 32 + 56 + 40 = 128, and the root 32 + 128 =
    // 160.
    w.header(0x553CF4296AAB1EDCull, 0xB25BCFDC731B1198ull, 160, 32);
    w.header(0x64F3E3EA7ADE1031ull, 0x2EC1654155BCB090ull, 128, 32);
    w.header(0xA428768CBD736E62ull, 0x2EC1654155BCB090ull, 56, 56);
    w.u64(10);
    w.raw("dictionary");
    w.raw(std::string(6, '\0'));
    w.header(0xA428768CBD736E62ull, 0xB25BCFDC731B1198ull, 40, 40);
    w.u64(0);
    ASSERT_EQ(w.bytes.size(), 160u);
    EXPECT_EQ(s, w.bytes);
}

// The first save leaves a dictionary in the tree, so a second save that added another, or listed
// the names of the old one's entries, would give different bytes.
TEST(tmfilebinary, savingtwiceisidenticalanddictionaryisrebuilt) {
    tmfile_file f;
    tmfilelink* root = f.root().link;
    int32_t v = 1;
    tmfilelink* a = f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid("alpha"), &v));
    f.appendchild(a, tmfile::fnfactory::int32(tmfile::nameid("beta"), &v));
    f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid("alpha"), &v));
    const char16_t wide[] = {u'w', 0x4E2D, u'x', 0};
    f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid(tmstring(wide)), &v));

    std::vector<uint8_t> first = save(f);
    std::vector<uint8_t> second = save(f);
    EXPECT_EQ(first, second);
    // One entry per distinct id, last appearance first: the root's (empty)
    // text last, "dictionary" before it; the wide character reads "?".
    EXPECT_EQ(dictionarytexts(f), (std::vector<std::string>{"w?x", "beta", "alpha", "dictionary", ""}));
    int dictionaries = 0;
    for (tmfilelink* c = f.rootlink->firstchild; c; c = c->next)
        if (c->item->type == tmfile::type_dictionary) ++dictionaries;
    EXPECT_EQ(dictionaries, 1);
    EXPECT_EQ(read64(first, 16), first.size());
}

TEST(tmfilebinary, payloadlayouts) {
    tmfile_file f;
    tmfilelink* root = f.root().link;
    tmstring eight("abcdefgh");
    f.appendchild(root, tmfile::fnfactory::tmstring(tmfile::nameid("s8"), &eight));
    const uint16_t h[3] = {0x0102, 0x0304, 0xFFFF};
    tmfile::addvecnuint16(f, root, tmfile::nameid("h3"), 3, h);
    // 0x00FF is the highest code unit kept as one byte and 0x0100 the lowest that is replaced, so
    // the text covers both sides of the limit.
    const char16_t wide[] = {u'a', 0x0100, 0x00FF, 0};
    tmstring w(wide);
    f.appendchild(root, tmfile::fnfactory::tmstring(tmfile::nameid("sw"), &w));
    int32_t neg = -2;
    f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid("i"), &neg));
    std::vector<uint8_t> s = save(f);

    // The root's children: the dictionary, then the four items; find them by
    // walking the records.
    size_t at = 32;
    at += read64(s, at + 16);  // skip the dictionary's subtree
    // string8 of 8 characters: count 8, eight bytes, no zero byte.
    EXPECT_EQ(read64(s, at + 24), 48u);
    EXPECT_EQ(read64(s, at + 32), 8u);
    EXPECT_EQ(std::string(s.begin() + long(at) + 40, s.begin() + long(at) + 48), "abcdefgh");
    at += 48;
    // vecnuint16 of 3: record 48, count, six bytes of elements, two zeros.
    EXPECT_EQ(read64(s, at + 24), 48u);
    EXPECT_EQ(read64(s, at + 32), 3u);
    const uint8_t elements[8] = {0x02, 0x01, 0x04, 0x03, 0xFF, 0xFF, 0, 0};
    EXPECT_EQ(std::memcmp(s.data() + at + 40, elements, 8), 0);
    at += 48;
    // Code units of 256 and above are written as '?'.
    EXPECT_EQ(read64(s, at + 32), 3u);
    const uint8_t text[8] = {'a', '?', 0xFF, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(s.data() + at + 40, text, 8), 0);
    at += 48;
    // int32: the value, then four zero bytes.
    EXPECT_EQ(read64(s, at), tmfile::type_int32);
    // All 64 bits are compared, so -2 must be zero extended: a sign-extended value would read
    // 0xFFFFFFFFFFFFFFFE.
    EXPECT_EQ(read64(s, at + 32), 0xFFFFFFFEull);
    EXPECT_EQ(at + 40, s.size());
}

TEST(tmfilebinary, loadrebuildsthesametree) {
    tmfile_file f;
    tmfilelink* root = f.root().link;
    int32_t v = -9;
    tmfilelink* a = f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid("outer"), &v));
    const float pts[6] = {1.5f, -2, 3, 4, 5, 6.25f};
    tmfilehandle p = tmfile::addvecntmvector3f(f, a, tmfile::nameid("points"), 2, pts);
    tmstring t("text");
    f.appendchild(p.link, tmfile::fnfactory::tmstring(tmfile::nameid("label"), &t));
    std::vector<uint8_t> s = save(f);

    tmfile_file g;
    std::string error;
    ASSERT_TRUE(tmfile::loadbinary(g, s, error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(save(g), s);

    // The array points into the loaded stream.
    tmfilelink* ga = g.rootlink->firstchild->next;
    // The root's first child is the dictionary, so the sibling after it is the item "outer".
    ASSERT_NE(ga, nullptr);
    tmfilelink* gp = ga->firstchild;
    EXPECT_EQ(gp->item->type, tmfile::type_vecntmvector3f);
    EXPECT_EQ(gp->item->count(), 2u);
    EXPECT_FALSE(gp->item->payloadowned);
    const uint8_t* d = static_cast<const uint8_t*>(gp->item->data());
    // The elements are not copied out of the stream, so g.loaded must stay unchanged in size and
    // place while the item is in use.
    EXPECT_GE(d, g.loaded.data());
    EXPECT_LT(d, g.loaded.data() + g.loaded.size());
    EXPECT_EQ(std::memcmp(d, pts, sizeof pts), 0);
    EXPECT_EQ(*static_cast<const int32_t*>(ga->item->payload), -9);
    EXPECT_EQ(static_cast<tmfilestring8*>(gp->firstchild->item)->value, t);
}

TEST(tmfilebinary, loaderentersthedictionarynames) {
    const tmstring name("binary_test_only_in_a_dictionary");
    // computenameid gives the id without entering the name, which the next line confirms. Were the
    // name already known, the lookup after loading would prove nothing.
    const uint64_t id = tmfile::computenameid(name);
    ASSERT_TRUE(tmfile::nameof(id).empty());
    const uint64_t bogus = 0x1122334455667788ull;
    streamwriter w;
    // The name has 32 characters, so its record takes 32 + 8 + 32 = 72 bytes; "bogus" is padded to
    // 8 and takes 48, the last int32 40. The dictionary's 152 bytes and the root's 224 are sums of
    // these.
    w.header(tmfile::type_file, tmfile::defaultnameid, 32 + 32 + 72 + 48 + 40, 32);
    w.header(tmfile::type_dictionary, tmfile::nameid("dictionary"), 32 + 72 + 48, 32);
    w.header(tmfile::type_string8, id, 72, 72);
    w.u64(uint64_t(name.length()));
    w.raw(name.narrow());
    w.pad();
    w.header(tmfile::type_string8, bogus, 48, 48);  // the text does not give back its id
    w.u64(5);
    w.raw("bogus");
    w.pad();
    w.header(tmfile::type_int32, id, 40, 40);
    w.u64(3);
    tmfile_file f;
    std::string error;
    ASSERT_TRUE(tmfile::loadbinary(f, w.bytes, error)) << error;
    EXPECT_EQ(tmfile::nameof(id), name);
    EXPECT_TRUE(tmfile::nameof(bogus).empty());
}

TEST(tmfilebinary, loaderrejectsinconsistentstreams) {
    struct mutation {
        const char* what;
        size_t offset;  // where a 64-bit field is replaced
        uint64_t value;
        size_t cut;  // or: the stream cut to this length (0: not cut)
    };
    // Within a record the type is at 0, the subtree size at 16, the record size at 24 and the
    // count at 32. Some values need an exact check: (1 << 32) + 3 has the right low half, and ~0
    // times two bytes wraps around in 64 bits. A subtree of 56 at the string leaves 56 - 48 = 8
    // bytes for a child, too few for a header.
    const mutation cases[] = {
        {"empty stream", 0, 0, 1},
        {"shorter than a record", 0, 0, 24},
        {"cut inside a child", 0, 0, 160},
        {"root not a file", 0, tmfile::type_int32, 0},
        {"root subtree past the end", 16, 176, 0},
        {"root subtree short of the end", 16, 160, 0},
        {"record size below 32", 32 + 24, 24, 0},
        {"record size not a multiple of 8", 32 + 24, 44, 0},
        {"subtree smaller than record", 32 + 16, 32, 0},
        {"subtree not a multiple of 8", 32 + 16, 44, 0},
        {"child runs past its parent", 32 + 16, 200, 0},
        {"header of a grandchild cut by its parent", 72 + 16, 56, 0},
        {"unknown type", 32, 0x0123456789ABCDEFull, 0},
        {"type without value class", 32, tmfile::type_compress, 0},
        {"uint64 type", 32, tmfile::type_uint64, 0},
        {"fixed record of the wrong size", 120, tmfile::type_int32, 0},
        {"string length beyond its record", 72 + 32, 9, 0},
        {"string length shorter than its record", 72 + 32, 0, 0},
        {"huge string length", 72 + 32, 1ull << 40, 0},
        {"array count beyond its record", 120 + 32, 5, 0},
        {"array count with a high half", 120 + 32, (1ull << 32) + 3, 0},
        {"array count past 64 bits", 120 + 32, ~0ull, 0},
    };
    for (const mutation& m : cases) {
        SCOPED_TRACE(m.what);
        std::vector<uint8_t> s = smallstream();
        // A cut of 1 stands for the empty stream, since 0 already means that nothing is cut.
        if (m.cut) s.resize(m.cut == 1 ? 0 : m.cut);
        else write64(s, m.offset, m.value);
        tmfile_file f;
        std::string error;
        EXPECT_FALSE(tmfile::loadbinary(f, s, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(f.rootlink, nullptr);
    }
    // The unchanged stream loads.
    tmfile_file f;
    std::string error;
    EXPECT_TRUE(tmfile::loadbinary(f, smallstream(), error)) << error;
}

TEST(tmfilebinary, loaderlimitsnesting) {
    auto nested = [](int records) {
        // Each record is the parent of the next, so its subtree holds itself and all that follow:
        // three records have the sizes 96, 64 and 32.
        streamwriter w;
        for (int i = 0; i < records; ++i)
            w.header(i == 0 ? tmfile::type_file : tmfile::type_generic, tmfile::defaultnameid,
                     uint64_t(records - i) * 32, 32);
        return w.bytes;
    };
    tmfile_file f;
    std::string error;
    ASSERT_TRUE(tmfile::loadbinary(f, nested(1000), error)) << error;
    tmfilelink* deepest = f.rootlink;
    while (deepest->firstchild) deepest = deepest->firstchild;
    // The root has depth 0, so 1000 records end at depth 999. One record more is refused, and the
    // word looked for in the message tells this refusal from others.
    EXPECT_EQ(tmfile::depthof(deepest), 999);
    EXPECT_FALSE(tmfile::loadbinary(f, nested(1001), error));
    EXPECT_NE(error.find("deeper"), std::string::npos);
}

TEST(tmfilebinary, savebinarywritesthestreamsafely) {
    const testutil::tempdir tmp("tmfilebinary");
    const std::string dir = tmp.path();
    tmfile_file f;
    int32_t v = 3;
    f.appendchild(f.root().link, tmfile::fnfactory::int32(tmfile::nameid("version"), &v));
    std::string path = dir + "/doc.tgb";
    ASSERT_TRUE(f.savebinary(tmstring(path.c_str())));
    std::string written = testutil::readfile(path);
    std::vector<uint8_t> s = save(f);
    EXPECT_EQ(written, std::string(s.begin(), s.end()));

    // A failed rename keeps the previous document and reports the path.
    filesetfailrename(true);
    int32_t other = 4;
    f.appendchild(f.root().link, tmfile::fnfactory::int32(tmfile::nameid("more"), &other));
    const tmresult renamed = f.savebinary(tmstring(path.c_str()));
    // The switch stays on until it is turned off, so it is cleared before the checks; the save
    // into the missing folder must fail for its own reason.
    filesetfailrename(false);
    EXPECT_EQ(renamed.status, tmstatus::system);
    EXPECT_EQ(testutil::readfile(path), written);

    std::string missing = dir + "/no/such/folder/doc.tgb";
    const tmresult nofolder = f.savebinary(tmstring(missing.c_str()));
    EXPECT_EQ(nofolder.status, tmstatus::system);
    ASSERT_EQ(nofolder.report.messages.size(), 1u);
    EXPECT_EQ(nofolder.report.messages[0].where, missing);
    EXPECT_EQ(testutil::printed(renamed.report) + testutil::printed(nofolder.report), "ERROR:  cannot write '" + path + "': the rename was made to fail\nERROR:  cannot write '" + missing +
                              "': No such file or directory\n");
}

// The records written by a pool, in subtrees and array slices cut at several
// bounds, are the bytes of the one-thread walk: a tree of nested subtrees of
// mixed sizes (empty items, strings, arrays from none to thousands of
// elements) on both sides of every bound, with array blocks larger than it.
TEST(tmfilebinary, poolwritesthesamestreamateverysplitbound) {
    tmfile_file f;
    tmfilelink* root = f.root().link;
    std::vector<uint32_t> values(6000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint32_t(i * 2654435761u);
    // A fixed seed gives the same tree on every run. The shift by 8 drops the low bits, which
    // repeat with short periods in a generator modulo a power of two.
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int32_t i = 0; i < 40; ++i) {
        tmfilelink* group = f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid("group"), &i));
        const uint32_t children = next(6);
        for (uint32_t c = 0; c < children; ++c) {
            // One time in three the count may reach 5999, otherwise it stays below 40, so arrays
            // fall on both sides of the bounds.
            const uint32_t n = next(3) ? next(40) : next(6000);
            tmfilelink* inner = tmfile::addvecnuint32(f, group, tmfile::nameid("values"), n, values.data()).link;
            if (next(2))
                tmfile::addvecnuint8(f, inner, tmfile::nameid("bytes"), next(300),
                                     reinterpret_cast<const uint8_t*>(values.data()));
            tmstring text(std::string(next(50), 'x').c_str());
            f.appendchild(group, tmfile::fnfactory::tmstring(tmfile::nameid("text"), &text));
        }
    }
    tmfile::addvecntmvector3f(f, root, tmfile::nameid("last"), 2000, reinterpret_cast<const float*>(values.data()));

    const std::vector<uint8_t> reference = save(f);
    // Well above the highest bound of 20000, so no bound in the list covers the whole stream.
    ASSERT_GT(reference.size(), 100000u);
    tmplatform::threadpool one(1), two(2), seven(7);
    for (tmplatform::threadpool* pool : {&one, &two, &seven})
        for (uint64_t bound : {uint64_t(0), uint64_t(8), uint64_t(100), uint64_t(1000), uint64_t(20000)})
            EXPECT_EQ(save(f, pool, bound), reference) << pool->jobs() << " jobs, bound " << bound;
}
