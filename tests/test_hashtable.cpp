// The open-addressing table numbers distinct keys in first-seen order,
// across growth and whatever the hashes collide on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/hashtable.h"

namespace {

struct lowbits {
    uint32_t operator()(uint32_t k) const { return k & 7; }  // many keys, eight hashes
};

int32_t numberof(tmhashtable<uint32_t, lowbits>& table, uint32_t key, int32_t fresh) {
    return table.findorinsert(key, lowbits{}(key), fresh, [key](uint32_t k, int32_t) { return k == key; });
}

}  // namespace

TEST(hashtable, numbersdistinctkeysinfirstseenorderthroughgrowthandcollisions) {
    tmhashtable<uint32_t, lowbits> table(0);
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < 500; ++i) keys.push_back(i * 2654435761u);
    int32_t next = 0;
    for (size_t round = 0; round < 2; ++round) {
        for (size_t i = 0; i < keys.size(); ++i) {
            const int32_t id = numberof(table, keys[i], next);
            if (round == 0) {
                EXPECT_EQ(id, next) << "key " << i << " is new";
                ++next;
            } else {
                EXPECT_EQ(id, static_cast<int32_t>(i)) << "key " << i << " keeps its number";
            }
        }
    }
    EXPECT_EQ(table.size(), keys.size());
}

TEST(hashtable, thematchdecideswhichstoredslotisthekey) {
    // Keyed by a hash only, as the weld table is: equal hashes of unequal
    // keys are told apart by the match alone.
    struct samehash {
        uint32_t operator()(uint32_t h) const { return h; }
    };
    tmhashtable<uint32_t, samehash> table(4);
    const std::vector<int> payload = {10, 20, 10, 30, 20};
    std::vector<int32_t> ids;
    for (size_t i = 0; i < payload.size(); ++i) {
        const int32_t fresh = static_cast<int32_t>(ids.size());
        ids.push_back(table.findorinsert(42u, 42u, fresh, [&](uint32_t, int32_t v) {
            return payload[static_cast<size_t>(v)] == payload[i];
        }));
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 0, 3, 1}));
}
