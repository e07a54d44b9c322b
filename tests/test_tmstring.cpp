/*
 * Exercises the storage rules of tmstring and then its content operations. Text of up to 31 code
 * units sits inline; longer text goes to a heap block of twice the length that forced it, and
 * assignment keeps that block until clear() returns to inline storage. Later tests cover widening
 * and narrowing, number formatting, searching, slicing and equality. The tests share no state
 * apart from the units() helper, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/tmstring.h"

namespace {

// n must not be negative, because the cast to size_t would turn it into a huge length.
std::string units(int n, char c = 'a') { return std::string(static_cast<size_t>(n), c); }

TEST(tmstring, constructionpicksinlineorheap) {
    struct growthcase {
        int n;
        int capacity;
        bool isinline;
    };
    // 31 is the last length that stays inline. One more unit moves to the heap with 2 * 32 = 64,
    // and 100 units get 200.
    const growthcase cases[] = {{0, 31, true}, {1, 31, true}, {31, 31, true}, {32, 64, false}, {100, 200, false}};
    for (const growthcase& c : cases) {
        SCOPED_TRACE(c.n);
        tmstring fromnarrow(units(c.n).c_str());
        EXPECT_EQ(fromnarrow.length(), c.n);
        EXPECT_EQ(fromnarrow.capacity(), c.capacity);
        EXPECT_EQ(fromnarrow.isinline(), c.isinline);
        // The terminator lies past the counted length, so inline storage for 31 units needs a 32nd
        // slot.
        EXPECT_EQ(fromnarrow.data()[c.n], 0);

        std::u16string w(static_cast<size_t>(c.n), u'w');
        tmstring fromwide(w.c_str());
        EXPECT_EQ(fromwide.capacity(), c.capacity);
        tmstring copy(fromwide);
        EXPECT_EQ(copy.capacity(), c.capacity);
        EXPECT_TRUE(copy == fromwide);
        if (!c.isinline) {
            EXPECT_NE(copy.data(), fromwide.data()) << "a copy must not share the block";
        }
    }
    // A negative count gives an empty string even though the text is not empty.
    EXPECT_EQ(tmstring("abc", -5).length(), 0);
}

TEST(tmstring, assignmentgrowsbutnevershrinks) {
    tmstring s("short");
    s = units(40).c_str();
    EXPECT_EQ(s.length(), 40);
    EXPECT_EQ(s.capacity(), 80);
    // Three units would fit inline, but the 80-unit block stays in use, so capacity reflects the
    // largest need so far and not the current length.
    s = "abc";
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(s.capacity(), 80);
    EXPECT_FALSE(s.isinline());
    EXPECT_EQ(s.narrow(), "abc");
    s = units(80).c_str();  // fits exactly
    EXPECT_EQ(s.capacity(), 80);
    // One unit more than the block holds forces a new one of 2 * 81 = 162.
    s = units(81).c_str();
    EXPECT_EQ(s.capacity(), 162);

    // Assigning a string and moving one follow the same rule.
    tmstring big(units(50).c_str());
    tmstring copied("x"), moved("x");
    copied = big;
    // The temporary copy selects the move assignment, while big stays intact.
    moved = tmstring(big);
    EXPECT_EQ(copied.capacity(), 100);
    EXPECT_EQ(moved.capacity(), 100);
    tmstring small("tiny");
    // The source is inline and the target keeps its own 100-unit block, so the move carries over
    // the text and not the storage.
    moved = std::move(small);
    EXPECT_EQ(moved.capacity(), 100);
    EXPECT_EQ(moved.narrow(), "tiny");

    // A heap string holding little text copies as a fresh inline string.
    tmstring roomy(units(40).c_str());
    roomy = "ab";
    tmstring movedout(std::move(roomy));
    EXPECT_EQ(movedout.capacity(), 31);
    EXPECT_EQ(movedout.narrow(), "ab");

    // Unlike assigning short text, clear() gives up the 162-unit heap block.
    s.clear();
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.capacity(), 31);
    EXPECT_TRUE(s.isinline());

    s.fill('z', 3);
    EXPECT_EQ(s.narrow(), "zzz");
    s.fill('z', -1);
    EXPECT_EQ(s.length(), 0);
}

TEST(tmstring, appendreallocatesonlywhenitdoubles) {
    tmstring s(units(31).c_str());
    // 31 units fill the inline storage exactly, so two more need 33 and the capacity becomes 66.
    s.append("bc");
    EXPECT_EQ(s.length(), 33);
    EXPECT_EQ(s.capacity(), 66);
    EXPECT_EQ(s.narrow(), units(31) + "bc");

    tmstring t(units(33, 'q').c_str());
    s.append(t);  // 66 fits exactly
    EXPECT_EQ(s.capacity(), 66);
    s.append(tmstring("!"));
    EXPECT_EQ(s.capacity(), 134);
    // Source and destination are the same buffer. The 67 units double to 134, which just fits, so
    // the copy must stop at the old length and not run on into what it writes.
    s.append(s);  // self-append
    EXPECT_EQ(s.length(), 134);
    EXPECT_EQ(s.narrow(), (units(31) + "bc" + units(33, 'q') + "!") + (units(31) + "bc" + units(33, 'q') + "!"));

    // One code unit at a time: each growth sets capacity to twice the
    // length that forced it, so there are only logarithmically many.
    tmstring grown;
    int growths = 0;
    int last = grown.capacity();
    for (int i = 1; i <= 5000; ++i) {
        grown.append("x");
        if (grown.capacity() != last) {
            ++growths;
            EXPECT_EQ(grown.capacity(), 2 * i);
            last = grown.capacity();
        }
    }
    EXPECT_EQ(grown.length(), 5000);
    // The growths come at lengths 32, 65, 131, 263, 527, 1055, 2111 and 4223. The last gives
    // capacity 8446, enough for 5000.
    EXPECT_LE(growths, 8);
}

TEST(tmstring, widensandnarrowsbytebybyte) {
    std::string all;
    // Zero is left out because the constructor used below stops at the first zero byte.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    tmstring wide(all.c_str());
    ASSERT_EQ(wide.length(), 255);
    // Bytes above 0x7F must widen unsigned; sign extension would turn 0xE9 into 0xFFE9.
    for (int i = 0; i < 255; ++i) EXPECT_EQ(wide[i], i + 1);
    EXPECT_EQ(wide.narrow(), all);

    tmstring e("\xE9");
    EXPECT_EQ(e[0], 0x00E9);

    // The counted form keeps zero bytes.
    tmstring withzero("a\0b", 3);
    EXPECT_EQ(withzero.length(), 3);
    EXPECT_EQ(withzero[1], 0);

    // 0x20AC and 0x0100 do not fit in a byte and narrow to '?', while 0x00FF is the largest unit
    // that survives.
    const char16_t mixed[] = {u'a', 0x20AC, 0x0100, 0x00FF, 0};
    tmstring m(mixed);
    EXPECT_EQ(m.narrow(), "a??\xFF");

    // Three bytes leave room for two characters and the terminator, so the text is cut after "a?".
    char small[3];
    m.tonarrow(small, sizeof small);
    EXPECT_STREQ(small, "a?");
    char one[1] = {'x'};
    m.tonarrow(one, 1);
    EXPECT_EQ(one[0], 0);
}

TEST(tmstring, formatsnumbers) {
    EXPECT_EQ(tmstring(0.5).narrow(), "0.5");
    EXPECT_EQ(tmstring(2.5, "%f").narrow(), "2.500000");
    // "1." plus 2045 decimals makes 2047 characters. One decimal more leaves no room for a
    // terminator in 2048, and the result is empty, not truncated.
    EXPECT_EQ(tmstring(1.0, "%.2045f").length(), 2047);
    EXPECT_EQ(tmstring(1.0, "%.2046f").length(), 0) << "2048 characters do not fit";
}

TEST(tmstring, searchesandslices) {
    tmstring path("dir/sub\\file.png");
    const tmstring slashes("/\\");
    EXPECT_EQ(path.findlastof(slashes), 7);
    EXPECT_EQ(tmstring("file.png").findlastof(slashes), -1);
    EXPECT_EQ(tmstring("dir/").findlastof(slashes), 3);
    EXPECT_EQ(tmstring().findlastof(slashes), -1);

    struct findcase {
        const char* text;
        const char* pattern;
        int index;
    };
    // An empty pattern matches at 0, and a pattern longer than the text gives -1.
    const findcase finds[] = {
        {"abcabc", "ca", 2}, {"abcabc", "", 0}, {"abc", "abcd", -1}, {"", "a", -1}, {"a\xE9z", "\xE9", 1}};
    for (const findcase& f : finds) EXPECT_EQ(tmstring(f.text).find(f.pattern), f.index) << f.text << " / " << f.pattern;

    struct slicecase {
        int n;
        const char* left;
        const char* right;
    };
    // Counts below zero act as zero, and counts past the end give the whole string.
    const slicecase slices[] = {{-1, "", ""}, {0, "", ""}, {2, "ab", "bc"}, {3, "abc", "abc"}, {100, "abc", "abc"}};
    tmstring abc("abc");
    for (const slicecase& c : slices) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(abc.left(c.n).narrow(), c.left);
        EXPECT_EQ(abc.right(c.n).narrow(), c.right);
    }
}

TEST(tmstring, equalityignorescapacity) {
    EXPECT_TRUE(tmstring() == tmstring(""));
    tmstring roomy(units(40).c_str());
    roomy = "same";
    EXPECT_TRUE(roomy == tmstring("same"));
    EXPECT_NE(roomy.capacity(), tmstring("same").capacity());
    EXPECT_TRUE(tmstring("same") != tmstring("sama"));
    EXPECT_TRUE(tmstring("same") != tmstring("sam"));
    // Equal strings must hash alike, so the hash cannot depend on capacity or on units left behind
    // past the length.
    EXPECT_EQ(hash_value(roomy), hash_value(tmstring("same")));
}

}  // namespace
