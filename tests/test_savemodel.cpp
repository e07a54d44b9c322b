/*
 * Checks how a model is saved as a binary, a text and a sealed document, and how the watermark and
 * the crc in its header are computed. The fixture holds a geometry list and a material list; a
 * test fills them, calls save() with the forms it wants, and reads the results back from a
 * temporary directory. The text form serves as the readable reference: its lines are checked
 * directly, and the other two forms are loaded and turned into text to compare with it. The
 * watermark and crc tests need no files and recompute the expected values independently.
 */
#include <gtest/gtest.h>

#include <memory>

#include <zlib.h>

#include <sstream>

#include "tests/doctree.h"
#include "tests/testutil.h"
#include "tmsettings.h"
#include "xgl/savemodel.h"
#include "tmfile/types.h"

namespace {

struct savetest : ::testing::Test {
    void SetUp() override {
        tmfile::buildtypeidlist();
        tmp = std::make_unique<testutil::tempdir>("savemodel");
        dir = tmp->path();
        ASSERT_FALSE(dir.empty());
    }
    tmstring path(const char* name) const { return tmstring((dir + "/" + name).c_str()); }
    // The three paths are passed whatever the flags say, so a file that appears without its flag
    // is the saver's doing. A failure is reduced to false here; FailedSaveSaysWhichFileAndWhy
    // calls savemodel itself to see the messages.
    bool save(bool binary, bool text, bool sealed, const char* owner = TM_COPYRIGHT_OWNER) {
        return tmxgl::savemodel(geometry, nullptr, materials, tmxgl::documentforms{binary, text, sealed},
                                path("m.tgb"), path("m.tgt"), path("m.tgc"), tmstring(TM_FILE_KEY), tmstring(owner))
            .ok();
    }
    std::vector<std::string> textlines() const {
        std::vector<std::string> lines;
        std::istringstream in(testutil::readfile(dir + "/m.tgt"));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    void addmaterial(const char* name) {
        // The count is read before the append, so a material's number is its position in the list:
        // 0 for the first, 1 for the second.
        auto* m = new tmxglmaterial({0, 0, 0, 5}, materials.count);
        m->name = tmstring(name);
        materials.append(m);
    }
    std::unique_ptr<testutil::tempdir> tmp;
    std::string dir;
    tmxgllist<tmxglgeometry> geometry;
    tmxgllist<tmxglmaterial> materials;
};

TEST_F(savetest, HeaderNodesComeFirstThenMaterialsThenGeometry) {
    addmaterial("mat");
    geometry.append(doctree::makemesh("tetra", doctree::tetrapoints(), doctree::tetrafaces(), doctree::tetrastrip()));
    ASSERT_TRUE(save(false, true, false));
    std::vector<std::string> lines = textlines();
    // Guards the fixed indices below, which would otherwise read past the end of a short file.
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[0], "<[file][][]");
    EXPECT_EQ(lines[1], "    <[int32][version][1002]>");
    EXPECT_EQ(lines[2], "    <[string8][copyright][" TM_COPYRIGHT_OWNER "]>");
    // rfind with position 0 matches only at the start of the line, so the 64 values, and the crc
    // on the next line, are left open.
    EXPECT_EQ(lines[3].rfind("    <[vecnuint32][geomack][64 ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("    <[uint32][crc][", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "    <[string8][material][mat]");
    std::vector<std::string> toplevel;
    // Exactly four blanks before the bracket mark a direct child of the file node; deeper nodes
    // are indented further and drop out. The cut ends at the second closing bracket: "
    // <[string8][material][mat]" has it at index 23, so 20 characters from index 4 give
    // "<[string8][material]".
    for (const std::string& l : lines)
        if (l.rfind("    <", 0) == 0) toplevel.push_back(l.substr(4, l.find(']', l.find(']') + 1) + 1 - 4));
    EXPECT_EQ(toplevel, (std::vector<std::string>{"<[int32][version]", "<[string8][copyright]", "<[vecnuint32][geomack]",
                                                  "<[uint32][crc]", "<[string8][material]", "<[string8][geometry]"}));
    EXPECT_EQ(lines.back(), ">");
}

// With a single unit the XOR over the owner is that unit itself, so value 0 is the bare mask for
// every c. The sum wraps at 16 bits: for U+FFFF and k = 1 it is 0. The explicit length lets a zero
// unit count as an owner of one unit.
TEST(watermark, OneUnitOwner) {
    for (char16_t c : {u'A', u'\u00ff', u'\uffff', u'\u0000', u'\u5a3c'}) {
        uint32_t values[64];
        tmxgl::watermark(tmstring(&c, 1), values);
        for (uint32_t k = 0; k < 64; ++k) {
            uint32_t expected = (((uint32_t(c) + k) & 0xFFFF) ^ c ^ TM_WATERMARK_MASK) & 0xFFFF;
            EXPECT_EQ(values[k], expected) << "c " << int(c) << " k " << k;
        }
    }
}

// The mask goes in once per code unit: an even length cancels it, an odd
// length keeps it once.
TEST(watermark, MaskCancelsForEvenLengths) {
    for (const char* owner : {"OR", "ORVE", "ORVEL", "X", "a much longer owner!"}) {
        tmstring s(owner);
        const int n = s.length();
        uint16_t all = 0;
        for (int i = 0; i < n; ++i) all ^= s[i];
        uint32_t values[64];
        tmxgl::watermark(s, values);
        for (int k = 0; k < 64; ++k) {
            // Value k starts from unit k % n plus k, so the owner repeats over the 64 values and
            // must not be empty. For "OR" and k = 3 that is 0x52 + 3 = 0x55; XORed with 0x4F ^
            // 0x52 = 0x1D it gives 0x48, with no mask as the length is even.
            uint16_t start = uint16_t(s[k % n] + k);
            uint16_t expected = uint16_t(start ^ all ^ (n % 2 ? TM_WATERMARK_MASK : 0));
            EXPECT_EQ(values[k], expected) << owner << " k " << k;
            EXPECT_LT(values[k], 65536u);
        }
    }
}

TEST(seal, CrcDependsOnlyOnOwnerAndCounts) {
    tmstring owner("ORVEL");
    uint32_t values[64];
    tmxgl::watermark(owner, values);
    // zlib's CRC-32 of the byte layout: UTF-16LE owner, 64 words, two counts.
    std::vector<uint8_t> bytes;
    for (char c : std::string("ORVEL")) bytes.insert(bytes.end(), {uint8_t(c), 0});
    // Shifting the bytes out low first fixes little-endian order on any host. The total is 10
    // bytes of owner, 256 of watermark and 8 of counts.
    auto word = [&](uint32_t v) { bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    for (uint32_t v : values) word(v);
    word(300);
    word(7);
    EXPECT_EQ(tmxgl::documentcrc(owner, values, 300, 7), uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))));
    // Swapping the counts must change the crc, so it depends on their order and not just on their
    // sum.
    EXPECT_NE(tmxgl::documentcrc(owner, values, 7, 300), tmxgl::documentcrc(owner, values, 300, 7));
    EXPECT_NE(tmxgl::documentcrc(tmstring("ORVEM"), values, 300, 7), tmxgl::documentcrc(owner, values, 300, 7));
}

// Two models with the same counts but different content carry the same crc.
TEST_F(savetest, EqualCountsGiveEqualCrc) {
    auto crcline = [&]() { return textlines().at(4); };
    addmaterial("one");
    geometry.append(doctree::makemesh("tetra", doctree::tetrapoints(), doctree::tetrafaces(), {}));
    ASSERT_TRUE(save(false, true, false));
    std::string first = crcline();

    // Both lists are emptied so that each again holds one entry; names, faces and strip then
    // differ while the counts stay 1 and 1.
    materials.clear();
    geometry.clear();
    addmaterial("another name");
    geometry.append(doctree::makemesh("triangle", doctree::tetrapoints(), {0, 1, 2}, {}));
    ASSERT_TRUE(save(false, true, false));
    EXPECT_EQ(crcline(), first);

    auto* r = new tmxglreference();   // references count as geometry
    geometry.append(r);
    ASSERT_TRUE(save(false, true, false));
    EXPECT_NE(crcline(), first);
}

TEST_F(savetest, AllFlagsOffWritesNothing) {
    geometry.append(doctree::makemesh("tetra", doctree::tetrapoints(), doctree::tetrafaces(), {}));
    // Asking for no form counts as success, not as an error.
    EXPECT_TRUE(save(false, false, false));
    for (const char* name : {"m.tgb", "m.tgt", "m.tgc"}) EXPECT_FALSE(testutil::exists(dir + "/" + name)) << name;
}

TEST_F(savetest, EachFlagWritesItsForm) {
    addmaterial("mat");
    geometry.append(doctree::makemesh("tetra", doctree::tetrapoints(), doctree::tetrafaces(), doctree::tetrastrip()));
    ASSERT_TRUE(save(true, true, true));
    const std::string text = testutil::readfile(dir + "/m.tgt");
    const std::string binary = testutil::readfile(dir + "/m.tgb");
    const std::string sealed = testutil::readfile(dir + "/m.tgc");
    ASSERT_FALSE(text.empty());
    ASSERT_FALSE(binary.empty());
    ASSERT_FALSE(sealed.empty());

    // Both stored forms load back to the document of the text form.
    tmfile_file fromsealed, frombinary;
    std::string error;
    ASSERT_TRUE(tmfile::loadsealed(fromsealed, reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size(),
                                   tmstring(TM_FILE_KEY), error))
        << error;
    ASSERT_TRUE(tmfile::loadbinary(frombinary, std::vector<uint8_t>(binary.begin(), binary.end()), error)) << error;
    ASSERT_TRUE(tmxgl::checkdictionary(fromsealed, error)) << error;
    tmxgl::modelcheck check = tmxgl::checkmodel(fromsealed);
    // The streamed part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(check.errors.empty()) << check.errors.front();
    EXPECT_EQ(doctree::text(fromsealed), text);
    EXPECT_EQ(doctree::text(frombinary), text);
}

TEST_F(savetest, FailedSaveSaysWhichFileAndWhy) {
    geometry.append(doctree::makemesh("tetra", doctree::tetrapoints(), doctree::tetrafaces(), {}));
    // The parent folder does not exist, so opening the file fails for each form. The three forms
    // share this path, which lets one expected text serve every message.
    const std::string missing = dir + "/no such folder/m";
    struct row {
        bool binary, text, sealed;
        size_t nmessages;
    };
    // Every form asked for is tried; each failure is one message.
    for (const row& r : {row{true, false, false, 1}, row{false, true, false, 1}, row{false, false, true, 1},
                         row{true, true, true, 3}}) {
        SCOPED_TRACE(std::to_string(r.binary) + std::to_string(r.text) + std::to_string(r.sealed));
        const tmresult saved =
            tmxgl::savemodel(geometry, nullptr, materials, tmxgl::documentforms{r.binary, r.text, r.sealed},
                             tmstring(missing.c_str()), tmstring(missing.c_str()), tmstring(missing.c_str()),
                             tmstring(TM_FILE_KEY), tmstring("ORVEL"));
        EXPECT_FALSE(saved.ok());
        EXPECT_EQ(saved.status, tmstatus::system);
        // Three messages for the last row show that a failed form does not stop the ones after it.
        ASSERT_EQ(saved.report.messages.size(), r.nmessages);
        for (const tmmessage& m : saved.report.messages) {
            EXPECT_EQ(m.level, tmlevel::error);
            EXPECT_STREQ(m.module, "tmfile");
            EXPECT_EQ(m.where, missing);
            const std::string head = "cannot write '" + missing + "': ";
            EXPECT_EQ(m.text.compare(0, head.size(), head), 0) << m.text;
            // The text has to be longer than the head plus its final newline, which leaves at
            // least one character for the reason.
            EXPECT_GT(m.text.size(), head.size() + 1) << "no reason: " << m.text;
            EXPECT_EQ(m.text.back(), '\n');
        }
    }
}

}  // namespace
