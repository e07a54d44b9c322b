/*
 * Pins the text form of a tmfile_file tree, the dump that savetext also writes to disk. The
 * helpers build single items and put them under a fresh root, so a table row can compare one line
 * of output instead of a whole document. Further tests cover indentation and closing lines, the
 * dictionary node that saving adds to the tree, and the error report for a path that can't be
 * written. The last test goes the other way: it parses stored documents, rebuilds every node
 * through its type's builder and fromtext, and expects identical bytes back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/tmalloc.h"
#include "tests/corpus.h"
#include "tests/testutil.h"
#include "tmfile/file.h"
#include "tmfile/node.h"
#include "tmfile/types.h"

namespace {

std::string textof(tmfile_file& f) { return testutil::textform(f); }

// Copies the bits unchanged, so a test can name an exact NaN sign and payload or a denormal such
// as 0x00000001, which decimal literals don't express directly.
float frombits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The child line of a root holding only this item, without indentation and
// line feed.
std::string itemline(tmfilenode* item) {
    tmfile_file f;
    f.appendchild(f.root().link, item);
    std::string t = textof(f);
    const std::string head = "<[file][][]\n    ";
    const std::string tail = "\n>\n";
    // The length test stands before the tail comparison because t.size() - tail.size() is unsigned
    // and would wrap on a short text. On a mismatch the whole text is returned, so the failing
    // EXPECT_EQ shows what was written. "<[file][][]\n    <[bool][v][true]>\n>\n" loses 16
    // characters in front and 3 behind, leaving "<[bool][v][true]>".
    if (t.compare(0, head.size(), head) != 0 || t.size() < head.size() + tail.size() ||
        t.compare(t.size() - tail.size(), tail.size(), tail) != 0)
        return "malformed: " + t;
    return t.substr(head.size(), t.size() - head.size() - tail.size());
}

// T alone selects the item type and so the tag in the text, which is why callers cast literals:
// int32_t(-5) gives int32, and 1.5f gives float32 where 1.5 would give float64.
template <class T>
tmfilenode* value(uint64_t name, const T& v) {
    tmfilevalue<T>* item = new tmfilevalue<T>(v);
    item->name = name;
    return item;
}

// n counts array elements, not the scalars in the vector: six floats of kind v3f are passed with n
// = 2. It is also the first number printed in the value.
template <class E>
tmfilenode* array(uint64_t name, tmarraykind kind, std::vector<E> elements, uint32_t n) {
    tmfilearray* item = new tmfilearray(kind);
    item->name = name;
    item->adopt(tmarraybuild(kind, n, elements.data()));
    return item;
}

}  // namespace

// A node without children closes on its own line. Once it has a child, the ">" moves to a separate
// line at the node's own indentation.
TEST(tmfiletext, rootonlyandonechild) {
    tmfile_file f;
    EXPECT_EQ(textof(f), "<[file][][]>\n");
    int32_t v = 1002;
    f.appendchild(f.root().link, tmfile::fnfactory::int32(tmfile::nameid("version"), &v));
    EXPECT_EQ(textof(f), "<[file][][]\n    <[int32][version][1002]>\n>\n");
}

TEST(tmfiletext, nestinglevelsandclosinglines) {
    tmfile_file f;
    tmfilelink* root = f.root().link;
    int32_t v = 0;
    tmstring m("mat");
    // appendchild returns the link of the new node, which then serves as the parent for the next
    // level. "id" is appended to a only after b has received its child, yet it must print after
    // b's closing line, as siblings keep their order of appending.
    tmfilelink* a = f.appendchild(root, tmfile::fnfactory::tmstring(tmfile::nameid("material"), &m));
    tmfilelink* b = f.appendchild(a, tmfile::fnfactory::int32(tmfile::nameid("patch"), &v));
    f.appendchild(b, tmfile::fnfactory::int32(tmfile::nameid("nfaces"), &v));
    f.appendchild(a, tmfile::fnfactory::int32(tmfile::nameid("id"), &v));
    f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid("crc"), &v));
    EXPECT_EQ(textof(f),
              "<[file][][]\n"
              "    <[string8][material][mat]\n"
              "        <[int32][patch][0]\n"
              "            <[int32][nfaces][0]>\n"
              "        >\n"
              "        <[int32][id][0]>\n"
              "    >\n"
              "    <[int32][crc][0]>\n"
              ">\n");
}

TEST(tmfiletext, valueformats) {
    const uint64_t n = tmfile::nameid("v");
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> m16(16);
    for (int i = 0; i < 16; ++i) m16[size_t(i)] = float(i);
    tmmatrix4f m4;
    // 64 bytes are the 16 floats 0 to 15, so the expected row shows that the matrix prints in
    // storage order.
    std::memcpy(m4.m, m16.data(), 64);
    // The character 0x4E2D has no 8-bit form and prints as "?". The "]" is not escaped, so the
    // line ends in "a?]]": one bracket from the value and one from the format.
    const char16_t wide[] = {u'a', 0x4E2D, u']', 0};
    struct row {
        tmfilenode* item;
        const char* line;
    };
    // The expected strings keep the format's irregularities, so don't tidy them. The 3x3 matrices
    // end with a space and the 4x4 does not; v3f and v4f arrays put two spaces before each
    // element; 4294967295 prints unsigned as a scalar but as -1 in a vecnuint32. Denormals print
    // as zero, and 0x80000001 in an array even loses its sign, while a scalar -0.0f keeps it.
    // 0.0078125 is an exact tie at six decimals and rounds to the even digit, 0.007812.
    const row rows[] = {
        {value(n, true), "<[bool][v][true]>"},
        {value(n, false), "<[bool][v][false]>"},
        {value(n, int32_t(-5)), "<[int32][v][-5]>"},
        {value(n, uint32_t(4294967295u)), "<[uint32][v][4294967295]>"},
        {value(n, 1.5f), "<[float32][v][1.500000]>"},
        {value(n, frombits(1)), "<[float32][v][0.000000]>"},
        {value(n, -0.0f), "<[float32][v][-0.000000]>"},
        {value(n, -inf), "<[float32][v][-inf]>"},
        {value(n, inf), "<[float32][v][inf]>"},
        // NaNs with their sign on every system, payload or not.
        {value(n, frombits(0x7FC00000u)), "<[float32][v][nan]>"},
        {value(n, frombits(0xFFC00000u)), "<[float32][v][-nan]>"},
        {value(n, frombits(0xFFFFFFFFu)), "<[float32][v][-nan]>"},
        {value(n, -std::numeric_limits<double>::quiet_NaN()), "<[float64][v][-nan]>"},
        {array(n, tmarraykind::f32, std::vector<float>{frombits(0x7FC00001u), frombits(0xFF800001u)}, 2),
         "<[vecnfloat32][v][2 nan -nan]>"},
        {value(n, 1234567.875), "<[float64][v][1234567.875000]>"},
        {value(n, tmvector3f{1, -0.5f, 2}), "<[tmvector3f][v][1.000000 -0.500000 2.000000]>"},
        {value(n, tmvector4f{1, 2, 3, 0.0078125f}), "<[tmvector4f][v][1.000000 2.000000 3.000000 0.007812]>"},
        {value(n, tmvector3d{0.125, 1e6, -3}), "<[tmvector3d][v][0.125000 1000000.000000 -3.000000]>"},
        {value(n, tmvector4d{1, 2, 3, 4}), "<[tmvector4d][v][1.000000 2.000000 3.000000 4.000000]>"},
        {value(n, tmmatrix3f{{1, 2, 3, 4, 5, 6, 7, 8, 9}}),
         "<[tmmatrix3f][v][1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 9.000000 ]>"},
        {value(n, tmmatrix3d{{9, 8, 7, 6, 5, 4, 3, 2, 1}}),
         "<[tmmatrix3d][v][9.000000 8.000000 7.000000 6.000000 5.000000 4.000000 3.000000 2.000000 1.000000 ]>"},
        {value(n, m4),
         "<[tmmatrix4f][v][0.000000 1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 "
         "9.000000 10.000000 11.000000 12.000000 13.000000 14.000000 15.000000]>"},
        {new tmfilestring8(tmstring(wide)), "<[string8][][a?]]>"},
        {array(n, tmarraykind::u8, std::vector<uint8_t>{0, 255}, 2), "<[vecnuint8][v][2 0 255]>"},
        {array(n, tmarraykind::u16, std::vector<uint16_t>{65535}, 1), "<[vecnuint16][v][1 65535]>"},
        {array(n, tmarraykind::u32, std::vector<uint32_t>{4294967295u, 7}, 2), "<[vecnuint32][v][2 -1 7]>"},
        {array(n, tmarraykind::i32, std::vector<int32_t>{-3}, 1), "<[vecnint32][v][1 -3]>"},
        {array(n, tmarraykind::f32, std::vector<float>{frombits(1), 0.5f}, 2),
         "<[vecnfloat32][v][2 0.000000 0.500000]>"},
        {array(n, tmarraykind::f64, std::vector<double>{2.5}, 1), "<[vecnfloat64][v][1 2.500000]>"},
        {array(n, tmarraykind::v3f, std::vector<float>{1, 2, 3, 4, 5, frombits(0x80000001u)}, 2),
         "<[vecntmvector3f][v][2  1.000000 2.000000 3.000000  4.000000 5.000000 0.000000]>"},
        {array(n, tmarraykind::v4f, std::vector<float>{1, 2, 3, 4}, 1),
         "<[vecntmvector4f][v][1  1.000000 2.000000 3.000000 4.000000]>"},
        {array(n, tmarraykind::f32, std::vector<float>{}, 0), "<[vecnfloat32][v][0]>"},
    };
    for (const row& r : rows) EXPECT_EQ(itemline(r.item), r.line);

    // Unknown type and name ids still give a line.
    tmfilenode* plain = new tmfilenode();
    plain->type = 0x1234;
    // This id comes from computenameid and prints as an empty name, whereas the ids obtained from
    // nameid above print their string.
    plain->name = tmfile::computenameid(tmstring("text_test_unregistered"));
    EXPECT_EQ(itemline(plain), "<[!generic!][][]>");
}

TEST(tmfiletext, dictionaryisnotpartofthetext) {
    tmfile_file f;
    int32_t v = 1;
    f.appendchild(f.root().link, tmfile::fnfactory::int32(tmfile::nameid("version"), &v));
    const std::string before = textof(f);
    uint8_t* s = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(f.buildsavebuffer(s, length));
    tmfree(s);
    // Building the save buffer changes the tree itself: the dictionary becomes the root's first
    // child. Without this assertion the comparison below could pass with no dictionary to leave
    // out.
    ASSERT_EQ(f.rootlink->firstchild->item->type, tmfile::type_dictionary);
    EXPECT_EQ(textof(f), before);
    // Writing the text changes the tree as well: afterwards the dictionary no longer stands first
    // under the root, so it was not merely skipped in the output.
    EXPECT_NE(f.rootlink->firstchild->item->type, tmfile::type_dictionary);
}

TEST(tmfiletext, savetextwritesthefileorreportsthepath) {
    const testutil::tempdir tmp("tmfiletext");
    const std::string dir = tmp.path();
    tmfile_file f;
    int32_t v = 1;
    f.appendchild(f.root().link, tmfile::fnfactory::int32(tmfile::nameid("version"), &v));
    std::string path = dir + "/doc.tgt";
    EXPECT_TRUE(f.savetext(tmstring(path.c_str())));
    EXPECT_EQ(testutil::readfile(path), textof(f));
    // The directory "none" is never created, so opening the file fails with the system's own
    // message, which the report must carry along with the full path.
    std::string missing = dir + "/none/doc.tgt";
    const tmresult saved = f.savetext(tmstring(missing.c_str()));
    EXPECT_EQ(saved.status, tmstatus::system);
    EXPECT_EQ(testutil::printed(saved.report), "ERROR:  cannot write '" + missing + "': No such file or directory\n");
}

// Rebuilds each expected document text with the builders and fromtext and
// writes it again: the text form must come back byte for byte.
TEST(tmfiletext, expecteddocumentsroundtripthroughfromtext) {
    const std::vector<std::string> paths = corpus::expecteddocuments();
    // Guards against an empty or incomplete corpus, with which the loop would pass without testing
    // much.
    ASSERT_GE(paths.size(), 9u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string text = testutil::readfile(path);
        std::vector<testutil::textnode> roots;
        std::string error;
        ASSERT_TRUE(testutil::readtextform(text, roots, error)) << error;
        tmfile_file f;
        // The top nodes of the parsed text are appended with a null parent, so the root that a new
        // file starts with has to go first.
        f.clear();
        // Each node through its type's builder and fromtext, children after
        // their parent.
        std::vector<std::pair<const testutil::textnode*, tmfilelink*>> pending;
        // A stack filled in reverse pops in document order: for children A and B, B is pushed
        // first, then A, and A's whole subtree is appended before B. The entries point into roots,
        // which must not change while the loop runs.
        for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.push_back({&*it, nullptr});
        while (!pending.empty()) {
            // The pair is copied out, not bound by reference, because pop_back destroys the entry.
            auto [node, parent] = pending.back();
            pending.pop_back();
            const tmfile::typeentry* e = tmfile::findtype(tmstring(node->type.c_str()));
            ASSERT_NE(e, nullptr) << node->type;
            tmfilenode* item = tmfile::buildnode(e->id);
            ASSERT_NE(item, nullptr);
            if (!node->name.empty()) item->name = tmfile::nameid(node->name.c_str());
            item->fromtext(node->value.data(), node->value.size());
            tmfilelink* link = f.appendchild(parent, item);
            for (auto c = node->children.rbegin(); c != node->children.rend(); ++c) pending.push_back({&*c, link});
        }
        std::string again = textof(f);
        // The sizes are compared with EXPECT_EQ but the contents only with EXPECT_TRUE, so a
        // mismatch prints two numbers and not two whole documents.
        EXPECT_EQ(again.size(), text.size());
        EXPECT_TRUE(again == text);
    }
}
