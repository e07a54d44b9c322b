// SHA-1 of the platform layer: the published known answers, on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/digest.h"

namespace {
// Two digits per byte, 40 characters in total. The "%02x" keeps a leading zero, so 0x0a becomes
// "0a", and b has room for the two digits and the terminator.
std::string hex(const uint8_t d[20]) {
    std::string s;
    char b[3];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

std::string sha1hex(const std::string& text) {
    uint8_t d[20] = {};
    EXPECT_TRUE(platformsha1(text.data(), text.size(), d));
    return hex(d);
}
}  // namespace

TEST(digest, knownanswers) {
    struct kase {
        std::string input;
        const char* digest;
    };
    // The third input has 56 bytes: with the padding byte and the 8-byte length it no longer fits
    // one 64-byte block and needs a second. The last fills exactly 15625 blocks before padding.
    const kase cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const kase& c : cases) {
        EXPECT_EQ(sha1hex(c.input), c.digest) << "input of " << c.input.size() << " bytes";
    }
}

TEST(digest, emptyinputmaybenull) {
    uint8_t d[20] = {};
    ASSERT_TRUE(platformsha1(nullptr, 0, d));
    EXPECT_EQ(hex(d), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Many digests from several threads at once give the same answers (the
// Windows side shares one algorithm handle).
TEST(digest, concurrentcallsagree) {
    // The vector has its final size before the threads start and each thread writes its own
    // element, so no lock is needed. The results are read after the joins.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&results, t] {
            std::string last;
            for (int i = 0; i < 200; ++i) last = sha1hex("abc");
            results[t] = last;
        });
    for (auto& th : threads) th.join();
    for (const std::string& r : results) EXPECT_EQ(r, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The digest of pieces is that of the whole, however the data is cut.
TEST(digest, piecesgivethedigestofthewhole) {
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 1000);
    const std::string whole = sha1hex(data);
    for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(131072), data.size()}) {
        platformsha1stream s;
        for (size_t at = 0; at < data.size(); at += piece)
            ASSERT_TRUE(s.update(data.data() + at, std::min(piece, data.size() - at)));
        ASSERT_TRUE(s.update(nullptr, 0));
        uint8_t d[20] = {};
        ASSERT_TRUE(s.finish(d));
        EXPECT_EQ(hex(d), whole) << "pieces of " << piece;
    }
    platformsha1stream none;
    uint8_t d[20] = {};
    ASSERT_TRUE(none.finish(d));
    EXPECT_EQ(hex(d), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

#ifndef _WIN32
// libcrypto reads no OpenSSL configuration file (the released programs link
// it statically, and the system's file may name provider modules of another
// OpenSSL): one that loads a module that is not there, and asks for its
// errors, leaves the digest working. In a process of its own, so the
// configuration is the first thing libcrypto would see.
TEST(digestDeathTest, theopensslconfigurationisnotread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string conf = ::testing::TempDir() + "tm_digest_openssl.cnf";
    std::FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("config_diagnostics = 1\nopenssl_conf = init\n[init]\nproviders = providers\n"
               "[providers]\nmissing = missing\n[missing]\nmodule = /nonexistent/missing.so\nactivate = 1\n",
               f);
    std::fclose(f);
    EXPECT_EXIT(
        {
            setenv("OPENSSL_CONF", conf.c_str(), 1);
            uint8_t d[20] = {};
            std::exit(platformsha1("abc", 3, d) && hex(d) == "a9993e364706816aba3e25717850c26c9cd0d89d" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::remove(conf.c_str());
}
#endif
