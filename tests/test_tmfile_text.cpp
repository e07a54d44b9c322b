/*
 * Checks the text form of a document: the layout of nested nodes, the format of each value type,
 * the file that savetext writes, and the way back from text to nodes. A node is written as its
 * type, name and value in brackets. Without children it closes on its own line; otherwise its
 * children follow, indented by four spaces, and a lone ">" closes it. Small helpers make one node,
 * hang it under a fresh root and cut out its line, so a format can be compared on its own. The
 * last test parses whole documents with a stack of open nodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/log.h"
#include "core/tmalloc.h"
#include "tests/testutil.h"
#include "tmfile/file.h"
#include "tmfile/node.h"
#include "tmfile/types.h"

namespace {

std::string textof(tmfile_file& f) { return testutil::textform(f); }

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
    // The root's opening line with the child's indentation takes 16 characters and the closing
    // part 3. For an int32 of -5 named v the text has 35 characters, which leaves the 16 of
    // "<[int32][v][-5]>". The size test comes before the cut so that the subtraction cannot wrap
    // around.
    const std::string head = "<[file][][]\n    ";
    const std::string tail = "\n>\n";
    if (t.compare(0, head.size(), head) != 0 || t.size() < head.size() + tail.size() ||
        t.compare(t.size() - tail.size(), tail.size(), tail) != 0)
        return "malformed: " + t;
    return t.substr(head.size(), t.size() - head.size() - tail.size());
}

template <class T>
tmfilenode* value(uint64_t name, const T& v) {
    tmfilevalue<T>* item = new tmfilevalue<T>(v);
    item->name = name;
    return item;
}

// n counts whole elements of the kind, not entries of the vector: two 3-vectors are passed as six
// floats with n = 2. The item takes over the block that tmarraybuild makes from the elements, so
// the vector may go away afterwards.
template <class E>
tmfilenode* array(uint64_t name, tmarraykind kind, std::vector<E> elements, uint32_t n) {
    tmfilearray* item = new tmfilearray(kind);
    item->name = name;
    item->adopt(tmarraybuild(kind, n, elements.data()));
    return item;
}

}  // namespace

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
    std::memcpy(m4.m, m16.data(), 64);
    const char16_t wide[] = {u'a', 0x4E2D, u']', 0};
    struct row {
        tmfilenode* item;
        const char* line;
    };
    // Several formats look irregular but are fixed by these rows. The 3x3 matrices end with a
    // space and the 4x4 one does not, the uint32 array prints 4294967295 as -1 while the single
    // value prints it unsigned, and vector arrays put two spaces before each vector. The exact tie
    // 0.0078125 becomes 0.007812. In strings a character beyond 8 bits turns into "?" and a "]" is
    // not escaped.
    const row rows[] = {
        {value(n, true), "<[bool][v][true]>"},
        {value(n, false), "<[bool][v][false]>"},
        {value(n, int32_t(-5)), "<[int32][v][-5]>"},
        {value(n, uint32_t(4294967295u)), "<[uint32][v][4294967295]>"},
        {value(n, 1.5f), "<[float32][v][1.500000]>"},
        {value(n, frombits(1)), "<[float32][v][0.000000]>"},
        {value(n, -0.0f), "<[float32][v][-0.000000]>"},
        {value(n, -inf), "<[float32][v][-inf]>"},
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
    // itemline hands the item to a file of its own, so each row's node can be used only once.
    for (const row& r : rows) EXPECT_EQ(itemline(r.item), r.line);

    // Unknown type and name ids still give a line.
    tmfilenode* plain = new tmfilenode();
    plain->type = 0x1234;
    // computenameid gives the id without entering the name in the table, so the writer finds no
    // name for it and leaves the brackets empty.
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
    ASSERT_EQ(f.rootlink->firstchild->item->type, tmfile::type_dictionary);
    // Writing the text takes the dictionary out of the tree rather than skipping it, as the next
    // check shows. Code that needs the node has to build the stream again.
    EXPECT_EQ(textof(f), before);
    EXPECT_NE(f.rootlink->firstchild->item->type, tmfile::type_dictionary);
}

TEST(tmfiletext, savetextwritesthefileorreportsthepath) {
    std::string dir = testutil::makedir("tmfiletext");
    std::string logpath = dir + "/tm.log";
    // The log is global, so it is reset before and after. Without prefixes its content can be
    // compared exactly, and as the comparison covers the whole file, the successful save must have
    // logged nothing.
    logreset();
    logsetfilename(logpath.c_str());
    loginit();
    lognoprefix();
    logenable(false);
    tmfile_file f;
    int32_t v = 1;
    f.appendchild(f.root().link, tmfile::fnfactory::int32(tmfile::nameid("version"), &v));
    std::string path = dir + "/doc.tgt";
    EXPECT_TRUE(f.savetext(tmstring(path.c_str())));
    EXPECT_EQ(testutil::readfile(path), textof(f));
    std::string missing = dir + "/none/doc.tgt";
    EXPECT_FALSE(f.savetext(tmstring(missing.c_str())));
    EXPECT_EQ(testutil::readfile(logpath), "ERROR:  cannot write '" + missing + "'\n");
    logreset();
}

// Rebuilds each expected document text with the builders and fromtext and
// writes it again: the text form must come back byte for byte.
TEST(tmfiletext, expecteddocumentsroundtripthroughfromtext) {
    std::string folder = testutil::sharedpath("expected");
    if (!testutil::exists(folder)) GTEST_SKIP() << "no expected documents";
    std::vector<std::string> names = testutil::folderentries(folder, ".tgt");
    for (std::string& name : names) name += ".tgt";
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string text = testutil::readfile(folder + "/" + name);
        tmfile_file f;
        // A new file already has a root. It has to go first, because the document's first line is
        // itself the root and becomes it when appended with a null parent to an empty file.
        f.clear();
        std::vector<tmfilelink*> open;
        size_t at = 0;
        bool ok = true;
        while (ok && at < text.size()) {
            size_t eol = text.find('\n', at);
            if (eol == std::string::npos) eol = text.size();
            std::string line = text.substr(at, eol - at);
            at = eol + 1;
            size_t indent = line.find_first_not_of(' ');
            // A node line is indented by 4 for each open node and a closing line by 4 less: with
            // two open nodes that is 8 and 4. A ">" while nothing is open makes the subtraction
            // wrap to a huge value, so the line is refused here and pop_back below never meets an
            // empty stack.
            if (indent == std::string::npos || indent != 4 * open.size() - (line[indent] == '>' ? 4 : 0)) {
                ok = false;
                break;
            }
            if (line.compare(indent, std::string::npos, ">") == 0) {
                open.pop_back();
                continue;
            }
            // In "    <[int32][version][1002]>" the separators are found at 11 and 20, which gives
            // int32, version and, from 22 on, 1002. Only the first two separators count, so a
            // value may contain "][" itself. A missing one is caught before any substr uses it.
            size_t t1 = line.find("][", indent);
            size_t t2 = line.find("][", t1 + 2);
            bool leaf = line.size() >= 2 && line.compare(line.size() - 2, 2, "]>") == 0;
            if (line.compare(indent, 2, "<[") != 0 || t1 == std::string::npos || t2 == std::string::npos) {
                ok = false;
                break;
            }
            std::string type = line.substr(indent + 2, t1 - indent - 2);
            std::string nm = line.substr(t1 + 2, t2 - t1 - 2);
            // A leaf line ends in "]>" and loses two characters, while a line with children ends
            // in "]" and loses one.
            std::string v = line.substr(t2 + 2, line.size() - (leaf ? 2 : 1) - (t2 + 2));
            const tmfile::typeentry* e = tmfile::findtype(tmstring(type.c_str()));
            ASSERT_NE(e, nullptr) << type;
            tmfilenode* item = tmfile::buildnode(e->id);
            ASSERT_NE(item, nullptr);
            // Empty brackets keep the default id set by the builder, which differs from the id of
            // an empty name.
            if (!nm.empty()) item->name = tmfile::nameid(nm.c_str());
            item->fromtext(v.data(), v.size());
            tmfilelink* link = f.appendchild(open.empty() ? nullptr : open.back(), item);
            if (!leaf) open.push_back(link);
        }
        ASSERT_TRUE(ok);
        EXPECT_TRUE(open.empty());
        std::string again = textof(f);
        EXPECT_EQ(again.size(), text.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole documents; the
        // size check above gives a first hint instead.
        EXPECT_TRUE(again == text);
    }
}
