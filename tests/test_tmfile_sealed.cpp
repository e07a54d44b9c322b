/*
 * Checks the sealed form of a document: a 64-byte enciphered header, then the binary stream,
 * compressed, zero padded and enciphered twice. Tests undo or repeat these steps by hand with
 * zlib, SHA-1 and Blowfish and compare the bytes with what saving wrote. Others damage a good file
 * and expect loading to refuse it, or make a save fail and expect the earlier file to stay. The
 * compressor is checked on its own first, against zlib's one-call result. The rename switch and
 * the file size limit outlast a single save, so tests that set them put them back.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "platform/files.h"
#include "platform/threads.h"
#include "core/tmalloc.h"
#include "platform/digest.h"
#include "tests/testutil.h"
#include "tmfile/blowfish.h"
#include "tmfile/deflate.h"
#include "tmfile/file.h"
#include "tmfile/types.h"
#include "tmfile/sealed.h"
#include "tmfile/node.h"
#include "tmfile/tmzlib.h"
#include "tmsettings.h"

namespace {

using bytes = std::vector<uint8_t>;

const tmstring kkey(TM_FILE_KEY);

bytes tobytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// memcpy avoids an unaligned or wrongly typed access. The value is in the machine's byte order, as
// it is in write32.
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void write32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

bytes stream(tmfile_file& f) {
    uint8_t* b = nullptr;
    uint32_t n = 0;
    EXPECT_TRUE(f.buildsavebuffer(b, n));
    bytes out(b, b + n);
    tmfree(b);
    return out;
}

std::string textof(tmfile_file& f) { return testutil::textform(f); }

bytes sha1(const bytes& b) {
    uint8_t d[20];
    EXPECT_TRUE(platformsha1(b.data(), b.size(), d));
    return bytes(d, d + 20);
}

const uint8_t* filekeybytes() { return reinterpret_cast<const uint8_t*>(TM_FILE_KEY); }

// Inflates a zlib stream at the start of b; total_in is the stream's length.
bool inflateall(const bytes& b, bytes& out, size_t& zlength) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    // One inflate call has to suffice, so output is limited to 1 MiB; a longer stream doesn't
    // reach Z_STREAM_END and counts as a failure.
    out.assign(1 << 20, 0);
    z.next_in = const_cast<Bytef*>(b.data());
    z.avail_in = uInt(b.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = inflate(&z, Z_FINISH);
    // The totals are read before inflateEnd ends the stream. total_in stops where the zlib stream
    // ends, so zero padding after it isn't counted.
    out.resize(z.total_out);
    zlength = z.total_in;
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}


bytes sealedfile(tmfile_file& f, const std::string& path) {
    EXPECT_TRUE(f.savesealed(tmstring(path.c_str()), kkey));
    return tobytes(testutil::readfile(path));
}

// A small document of a few nodes.
void smalltree(tmfile_file& f) {
    int32_t v = 1002;
    tmfilelink* root = f.root().link;
    f.appendchild(root, tmfile::fnfactory::int32(tmfile::nameid("version"), &v));
    tmstring owner(TM_COPYRIGHT_OWNER);
    f.appendchild(root, tmfile::fnfactory::tmstring(tmfile::nameid("copyright"), &owner));
    const uint16_t h[5] = {1, 2, 3, 4, 5};
    tmfile::addvecnuint16(f, root, tmfile::nameid("faceindices"), 5, h);
}

// Builds the item from its value type instead of going through fnfactory; T picks the class and so
// the type of the record. The new item is handed to appendchild and not deleted here.
template <class T>
tmfilelink* addvalue(tmfile_file& f, tmfilelink* parent, const char* name, const T& v) {
    tmfilevalue<T>* item = new tmfilevalue<T>(v);
    item->name = tmfile::nameid(name);
    return f.appendchild(parent, item);
}

// Gives an exact bit pattern, which is how the tests make subnormals: 0x00000005 is five times the
// smallest positive single.
float frombits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

TEST(tmzlib, reportsitsfailures) {
    const testutil::tempdir tmp("tmzlib");
    const std::string dir = tmp.path();
    bytes src(1000);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7919 % 251);
    bytes dst(2000);
    // dlen carries the buffer's capacity in and the compressed length out, so it is set again
    // before each call.
    uint32_t dlen = uint32_t(dst.size());
    const tmresult fits = tmzlib::compress(dst.data(), dlen, src.data(), uint32_t(src.size()), 9);
    EXPECT_TRUE(fits.ok());
    EXPECT_GT(dlen, 0u);
    bytes back(src.size());
    uLongf blen = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &blen, dst.data(), dlen), Z_OK);
    EXPECT_EQ(back, src);
    EXPECT_TRUE(fits.report.empty());

    dlen = 16;
    const tmresult small = tmzlib::compress(dst.data(), dlen, src.data(), uint32_t(src.size()), 9);
    EXPECT_EQ(small.status, tmstatus::nospace);
    // The expected text uses dlen as the failed call left it, so it is put together before dlen is
    // reset.
    std::string expected = "ERROR:  not enough memory in out buffer (slen=1000) (dlen=" + std::to_string(dlen) + ")\n";
    dlen = uint32_t(dst.size());
    const tmresult badlevel = tmzlib::compress(dst.data(), dlen, src.data(), uint32_t(src.size()), 42);
    EXPECT_EQ(badlevel.status, tmstatus::badargument);
    expected += "ERROR:  level parameter invalid\n";
    EXPECT_EQ(testutil::printed(small.report) + testutil::printed(badlevel.report), expected);
    for (const tmresult* r : {&small, &badlevel}) EXPECT_STREQ(r->report.messages.at(0).module, "tmzlib");
}

// The input goes to zlib in pieces (the progress line follows them); the
// stream stays compress2's byte for byte, also in a buffer of its exact size.
TEST(tmzlib, streamisthatofonecall) {
    bytes src(3 * 1024 * 1024 + 12345);
    uint32_t x = 1;
    for (size_t i = 0; i < src.size(); ++i) {
        x = x * 1103515245u + 12345u;
        // About 3 bytes in 16 are noise; the others follow a pattern that repeats every 291
        // positions (97 values, three bytes each), so zlib meets both poorly and well compressible
        // data.
        src[i] = (x >> 28) < 3 ? uint8_t(x >> 16) : uint8_t(i / 3 % 97);
    }
    uLongf onelength = compressBound(uLong(src.size()));
    bytes one(onelength);
    ASSERT_EQ(compress2(one.data(), &onelength, src.data(), uLong(src.size()), 9), Z_OK);
    one.resize(onelength);

    bytes pieces(compressBound(uLong(src.size())));
    uint32_t dlen = uint32_t(pieces.size());
    ASSERT_TRUE(tmzlib::compress(pieces.data(), dlen, src.data(), uint32_t(src.size()), 9));
    pieces.resize(dlen);
    EXPECT_EQ(pieces, one);

    bytes exact(one.size());
    dlen = uint32_t(exact.size());
    EXPECT_TRUE(tmzlib::compress(exact.data(), dlen, src.data(), uint32_t(src.size()), 9));
    EXPECT_EQ(exact, one);
    dlen = uint32_t(exact.size() - 1);
    const tmresult short1 = tmzlib::compress(exact.data(), dlen, src.data(), uint32_t(src.size()), 9);
    EXPECT_EQ(short1.status, tmstatus::nospace);
    EXPECT_NE(short1.report.text().find("not enough memory in out buffer"), std::string::npos);
}

// Takes apart the file of a document with only its root. Header bytes 0 to 19 hold the stream
// length, body length, header length and two check words, 32 to 51 the SHA-1 of the uncompressed
// stream; the rest is zero.
TEST(tmfilesealed, headerandbodyinvariants) {
    const testutil::tempdir tmp("tmfilesealed");
    const std::string dir = tmp.path();
    tmfile_file f;
    bytes file = sealedfile(f, dir + "/root.tgc");
    tmfile_file g;
    bytes s = stream(g);  // the same 160-byte stream
    ASSERT_EQ(s.size(), 160u);
    ASSERT_GE(file.size(), 72u);

    bytes header(file.begin(), file.begin() + 64);
    blowfish_ecbdecipher(header.data(), 64, tm_header_key);
    const uint32_t p = read32(&header[0]), b = read32(&header[4]);
    EXPECT_EQ(p, 160u);
    EXPECT_EQ(file.size(), 64u + b);
    EXPECT_EQ(b % 8, 0u);
    EXPECT_EQ(read32(&header[8]), 64u);
    EXPECT_EQ(read32(&header[12]), TM_CHECK_WORD1);
    EXPECT_EQ(read32(&header[16]), TM_CHECK_WORD2);
    EXPECT_EQ(bytes(header.begin() + 20, header.begin() + 32), bytes(12, 0));
    EXPECT_EQ(bytes(header.begin() + 32, header.begin() + 52), sha1(s));
    EXPECT_EQ(bytes(header.begin() + 52, header.end()), bytes(12, 0));

    // File key off first, then the inner body key: the zlib stream, zero
    // padded to B, that inflates to the binary stream.
    bytes body(file.begin() + 64, file.end());
    bytes right = body;
    blowfish_ecbdecipher(right.data(), right.size(), filekeybytes());
    blowfish_ecbdecipher(right.data(), right.size(), tm_body_key);
    bytes inflated;
    size_t zlength = 0;
    ASSERT_TRUE(inflateall(right, inflated, zlength));
    EXPECT_EQ(inflated, s);
    EXPECT_LE(zlength, b);
    // Padding never fills a whole block: at most 7 zeros follow the zlib stream.
    EXPECT_LE(b - zlength, 7u);
    EXPECT_EQ(bytes(right.begin() + long(zlength), right.end()), bytes(b - zlength, 0));

    // The order of the keys matters. Taking them off the other way round must not give the stream,
    // which pins the order in which saving puts them on: body key first, file key over it.
    bytes wrong = body;
    blowfish_ecbdecipher(wrong.data(), wrong.size(), tm_body_key);
    blowfish_ecbdecipher(wrong.data(), wrong.size(), filekeybytes());
    EXPECT_FALSE(inflateall(wrong, inflated, zlength) && inflated == s);

    // The save left a fresh dictionary as the root's first child.
    EXPECT_EQ(f.rootlink->firstchild->item->type, tmfile::type_dictionary);
}

TEST(tmfilesealed, everyvaluetyperoundtrips) {
    tmfile_file f;
    tmfilelink* root = f.root().link;
    addvalue(f, root, "b", true);
    tmfilelink* i = addvalue(f, root, "i", int32_t(-123456));
    addvalue(f, i, "u", uint32_t(4294967295u));
    addvalue(f, i, "sub", frombits(0x00000005u));  // flushed when read back
    addvalue(f, root, "f", 3.25f);
    addvalue(f, root, "d", -0.1);
    addvalue(f, root, "v3f", tmvector3f{1, 2, 3});
    addvalue(f, root, "v4f", tmvector4f{-1, -2, -3, -4});
    addvalue(f, root, "v3d", tmvector3d{1e-3, 2e3, 3});
    addvalue(f, root, "v4d", tmvector4d{5, 6, 7, 8});
    addvalue(f, root, "m3f", tmmatrix3f{{1, 2, 3, 4, 5, 6, 7, 8, 9}});
    addvalue(f, root, "m3d", tmmatrix3d{{9, 8, 7, 6, 5, 4, 3, 2, 1}});
    tmmatrix4f m4 = tmmatrix4fidentity();
    m4.m[12] = 0.5f;
    tmfilelink* mm = addvalue(f, root, "m4f", m4);
    tmstring s("a string of some length");
    tmfilelink* sn = f.appendchild(mm, tmfile::fnfactory::tmstring(tmfile::nameid("s"), &s));
    const uint8_t u8[3] = {0, 128, 255};
    tmfile::addvecnuint8(f, sn, tmfile::nameid("u8"), 3, u8);
    const uint16_t u16[2] = {0, 65535};
    tmfile::addvecnuint16(f, sn, tmfile::nameid("u16"), 2, u16);
    const uint32_t u32[2] = {1, 4294967295u};
    tmfile::addvecnuint32(f, root, tmfile::nameid("u32"), 2, u32);
    const int32_t i32[2] = {-1, 2};
    tmfile::addvecnint32(f, root, tmfile::nameid("i32"), 2, i32);
    const float f32[3] = {0.25f, frombits(1), -7};
    tmfile::addvecnfloat32(f, root, tmfile::nameid("f32"), 3, f32);
    const double f64[2] = {1.0 / 3, -2};
    tmfile::addvecnfloat64(f, root, tmfile::nameid("f64"), 2, f64);
    const float v3[6] = {1, 2, 3, 4, 5, 6};
    tmfile::addvecntmvector3f(f, root, tmfile::nameid("v3"), 2, v3);
    const float v4[4] = {1, 2, 3, 4};
    tmfile::addvecntmvector4f(f, root, tmfile::nameid("v4"), 1, v4);
    tmfile::addvecnfloat32(f, root, tmfile::nameid("empty"), 0, f32);
    // Taken before the save, so the loaded tree is compared with the document as it was built. The
    // subnormal "sub" loads as zero, so the text form has to read the same for both.
    const std::string before = textof(f);

    const testutil::tempdir tmp("tmfilesealed");

    const std::string dir = tmp.path();
    bytes file = sealedfile(f, dir + "/all.tgc");
    tmfile_file g;
    std::string error;
    ASSERT_TRUE(tmfile::loadsealed(g, file.data(), file.size(), kkey, error)) << error;
    EXPECT_EQ(textof(g), before);
    // Every type with a value class is in the stream, and the dictionary.
    int types = 0;
    std::vector<uint64_t> seen;
    bytes again = stream(g);
    uint8_t* raw = again.data();
    // Steps by the record size, not the subtree size, so the walk goes into children and meets
    // every record in the stream.
    for (size_t at = 0; at < again.size();) {
        uint64_t t, r;
        std::memcpy(&t, raw + at, 8);
        std::memcpy(&r, raw + at + 24, 8);
        if (std::find(seen.begin(), seen.end(), t) == seen.end()) {
            seen.push_back(t);
            ++types;
        }
        at += size_t(r);
    }
    // The root's type, the dictionary, 13 single-value types and 8 array types make 23; an item of
    // a further type above needs this number raised.
    EXPECT_EQ(types, 23);
    // The subnormal single came back as +0.
    tmfilelink* sub = g.rootlink->firstchild->next->next->firstchild->next;
    // The path runs over the dictionary and "b" to "i", then to its second child, after "u".
    ASSERT_EQ(sub->item->type, tmfile::type_float32);
    EXPECT_EQ(read32(static_cast<const uint8_t*>(sub->item->payload)), 0u);
}

TEST(tmfilesealed, corruptedfilesarerejected) {
    const testutil::tempdir tmp("tmfilesealed");
    const std::string dir = tmp.path();
    tmfile_file f;
    smalltree(f);
    const bytes good = sealedfile(f, dir + "/small.tgc");
    {
        tmfile_file g;
        std::string error;
        ASSERT_TRUE(tmfile::loadsealed(g, good.data(), good.size(), kkey, error)) << error;
    }
    // True only if loading fails, gives a reason and leaves no tree. A new document for each call
    // keeps one case from affecting the next.
    auto rejected = [&](const bytes& b, const tmstring& key = kkey) {
        tmfile_file g;
        std::string error;
        bool ok = tmfile::loadsealed(g, b.data(), b.size(), key, error);
        return !ok && !error.empty() && g.rootlink == nullptr;
    };

    // Header fields changed before encipherment.
    struct field {
        const char* what;
        size_t offset;
        uint32_t xormask;
    };
    // A mask of 8 keeps a length a multiple of 8, so an alignment check alone would not notice it;
    // 1 and 3 break the alignment itself. Offset 48 is the digest's last word, since the digest
    // ends at 52.
    const field fields[] = {
        {"stream length", 0, 8},      {"stream length unaligned", 0, 1}, {"body length", 4, 8},
        {"body length unaligned", 4, 3}, {"header length", 8, 1},       {"first check word", 12, 0x100},
        {"second check word", 16, 1}, {"reserved at 20", 20, 1},        {"reserved at 28", 28, 0x80000000u},
        {"digest", 32, 1},            {"digest end", 48, 0x01000000u},  {"reserved at 52", 52, 1},
        {"reserved at 60", 60, 0x10000},
    };
    for (const field& fd : fields) {
        SCOPED_TRACE(fd.what);
        bytes b = good;
        // The header is deciphered, changed and enciphered again, so the loader meets one wrong
        // field among right ones. Changing the enciphered bytes directly would garble a whole
        // block of 8.
        blowfish_ecbdecipher(b.data(), 64, tm_header_key);
        write32(&b[fd.offset], read32(&b[fd.offset]) ^ fd.xormask);
        blowfish_ecb(b.data(), 64, tm_header_key);
        EXPECT_TRUE(rejected(b));
    }
    // Every enciphered byte flipped, header and body.
    for (size_t i = 0; i < good.size(); ++i) {
        SCOPED_TRACE(i);
        bytes b = good;
        b[i] ^= 0x20;
        EXPECT_TRUE(rejected(b));
    }
    // Cut at every 8-byte boundary, or lengthened.
    for (size_t n = 0; n < good.size(); n += 8) {
        SCOPED_TRACE(n);
        // The cuts run from an empty file to one block short of the full one. The file has 64 + B
        // bytes, a multiple of 8, so alignment alone doesn't give them away.
        EXPECT_TRUE(rejected(bytes(good.begin(), good.begin() + long(n))));
    }
    bytes longer = good;
    // Eight more bytes keep the alignment too, but the file is then longer than the header and its
    // stated body length.
    longer.insert(longer.end(), 8, 0);
    EXPECT_TRUE(rejected(longer));
    EXPECT_TRUE(rejected(good, tmstring("mQ0tgC56")));
    EXPECT_TRUE(rejected(good, tmstring("short")));
}

TEST(tmfilesealed, failedsavesarereportedandkeeptheolddocument) {
    const testutil::tempdir tmp("tmfilesealed");
    const std::string dir = tmp.path();
    tmfile_file f;
    smalltree(f);
    std::string path = dir + "/doc.tgc";
    const bytes first = sealedfile(f, path);
    ASSERT_FALSE(first.empty());

    // Changes the document, so a save that replaced the file in spite of its failure would show in
    // the bytes.
    int32_t v = 5;
    f.appendchild(f.root().link, tmfile::fnfactory::int32(tmfile::nameid("extra"), &v));
    filesetfailrename(true);
    const tmresult renamed = f.savesealed(tmstring(path.c_str()), kkey);
    filesetfailrename(false);
    EXPECT_EQ(renamed.status, tmstatus::system);
    EXPECT_EQ(tobytes(testutil::readfile(path)), first);

    std::string missing = dir + "/gone/doc.tgc";
    const tmresult nofolder = f.savesealed(tmstring(missing.c_str()), kkey);
    EXPECT_EQ(nofolder.status, tmstatus::system);
    EXPECT_FALSE(testutil::exists(missing));
    EXPECT_EQ(testutil::printed(renamed.report) + testutil::printed(nofolder.report), "ERROR:  cannot write '" + path + "': the rename was made to fail\nERROR:  cannot write '" + missing +
                              "': No such file or directory\n");

    // With a pool the commit runs beside the stream's release, on whichever
    // thread: its reason still comes through (this thread's last one is
    // another).
    tmplatform::threadpool pool(4);
    filesetfailrename(true);
    const tmresult pooled = f.savesealed(tmstring(path.c_str()), kkey, &pool);
    filesetfailrename(false);
    EXPECT_EQ(testutil::printed(pooled.report), "ERROR:  cannot write '" + path + "': the rename was made to fail\n");
    EXPECT_EQ(tobytes(testutil::readfile(path)), first);

    // Seven characters, one too few: the save is refused for its argument, not as a system error,
    // and the file stays as it was.
    const tmresult shortkey = f.savesealed(tmstring(path.c_str()), tmstring("1234567"));
    EXPECT_EQ(shortkey.status, tmstatus::badargument);
    EXPECT_EQ(testutil::printed(shortkey.report), "ERROR:  the file key must have 8 characters\n");
    EXPECT_EQ(tobytes(testutil::readfile(path)), first);
}

namespace {
// A document of several chunks that compress to pieces of odd lengths.
void largetree(tmfile_file& f, size_t n) {
    smalltree(f);
    std::vector<uint8_t> data(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Two bytes in three are noise and every third changes once in 5000 positions, so the
        // payload shrinks only in part. For n = 900000, i / 5000 stays below 180 and fits a byte.
        data[i] = i % 3 ? uint8_t(x >> 24) : uint8_t(i / 5000);
    }
    tmfile::addvecnuint8(f, f.root().link, tmfile::nameid("payload"), uint32_t(n), data.data());
}
}  // namespace

// The streamed save gives the bytes of its steps run one after another on
// whole buffers (compression, both encipherments, header), for every pool.
TEST(tmfilesealed, thestreamedsavematchesitssteps) {
    const testutil::tempdir tmp("tmfilesealed");
    tmfile_file f;
    largetree(f, 900000);
    const bytes s = stream(f);
    // The front: the root's record and the dictionary, compressed on its own.
    uint8_t* laid = nullptr;
    uint32_t laidlength = 0;
    uint64_t front = 0;
    ASSERT_TRUE(f.buildsavebuffer(laid, laidlength, nullptr, 0, 0, &front));
    tmfree(laid);
    // More than the root's own 32 bytes, so something of the dictionary is in it; below 2048, so
    // the large payload isn't.
    ASSERT_GT(front, 32u);
    ASSERT_LT(front, 2048u);
    // The extra 8 bytes leave room for the zeros that round the length up to a whole block.
    bytes body(tmdeflate::bound(s.size()) + 8);
    uint32_t zlength = uint32_t(body.size());
    ASSERT_TRUE(tmfile::sealcompress(body.data(), zlength, s.data(), uint32_t(s.size()), nullptr, size_t(front)));
    // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
    const uint32_t b = (zlength + 7) & ~7u;
    ASSERT_NE(zlength % 8, 0u) << "the fixture should end the zlib stream inside a block";
    // The zeros must be in place before sealbody, which enciphers the padding too; other bytes
    // there would give a different last block.
    std::fill(body.begin() + zlength, body.begin() + b, 0);
    uint8_t key[8];
    ASSERT_TRUE(tmfile::sealedkey(kkey, key));
    tmfile::sealbody(body.data(), b, key);
    bytes expected(tmfile::sealedheaderlength);
    const bytes digest = sha1(s);
    // The header comes last, as it needs the padded body length besides the digest of the
    // uncompressed stream.
    tmfile::sealheader(expected.data(), uint32_t(s.size()), b, digest.data());
    expected.insert(expected.end(), body.begin(), body.begin() + b);

    tmplatform::threadpool one(1), three(3), every(0);
    // The cast gives the braced list a single type; with a bare nullptr it could not be deduced.
    // Each round saves over the same path, so replacing an existing file is covered too.
    for (tmplatform::threadpool* pool : {static_cast<tmplatform::threadpool*>(nullptr), &one, &three, &every}) {
        const std::string path = tmp.path() + "/doc.tgc";
        ASSERT_TRUE(f.savesealed(tmstring(path.c_str()), kkey, pool));
        EXPECT_EQ(tobytes(testutil::readfile(path)), expected) << (pool ? pool->jobs() : 0) << " jobs";
    }
}

// A write that fails part-way (on whichever thread wrote) fails the save with
// the system's reason, keeps the earlier document and leaves no temporary file.
#ifndef _WIN32
TEST(tmfilesealed, awritefailingpartwayisreported) {
    const testutil::tempdir tmp("tmfilesealed");
    const std::string path = tmp.path() + "/doc.tgc";
    tmfile_file small;
    smalltree(small);
    const bytes first = sealedfile(small, path);
    tmfile_file f;
    largetree(f, 900000);

    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    // Only the soft limit is lowered, so it can be raised again without privileges. 300000 is well
    // below the sealed size, as about 600000 bytes of the payload are noise.
    limited.rlim_cur = 300000;
    // SIGXFSZ would end the process by default; with it ignored, the write that passes the limit
    // fails with EFBIG instead.
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    tmplatform::threadpool pool(4);
    const tmresult saved = f.savesealed(tmstring(path.c_str()), kkey, &pool);
    // The limit holds for the whole process, pool threads included, so it is lifted before
    // anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);

    EXPECT_EQ(saved.status, tmstatus::system);
    EXPECT_EQ(testutil::printed(saved.report), "ERROR:  cannot write '" + path + "': File too large\n");
    EXPECT_EQ(tobytes(testutil::readfile(path)), first);
    // The one regular file is the earlier document; a second would be a temporary file left
    // behind.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}
#endif
