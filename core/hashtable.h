// tmhashtable: open addressing with linear probing over (key, value) slots,
// at most half full, for the hot loops that number distinct keys in
// first-seen order (welding, position groups). Values are non-negative ids;
// a negative value marks an empty slot.
//
// The caller computes each key's 32-bit hash itself, usually for a whole
// array up front, so that it can fetch the slot of a key a little ahead
// (prefetch) while the current one is looked up. Rehash gives the hash of a
// stored key when the table grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Key, class Rehash>
class tmhashtable {
public:
    // Room for about expected keys before the first growth.
    explicit tmhashtable(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) capacity <<= 1;
        slots_.assign(capacity, slot{Key{}, -1});
    }

    void prefetch(uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

    // The value of the first stored slot that matches (match(key, value) is
    // true), or fresh after storing key with it. hash is the key's hash.
    template <class Match>
    int32_t findorinsert(const Key& key, uint32_t hash, int32_t fresh, const Match& match) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            slot& s = slots_[i];
            if (s.value < 0) {
                s = slot{key, fresh};
                if (++count_ * 2 > slots_.size()) grow();
                return fresh;
            }
            if (match(s.key, s.value)) return s.value;
        }
    }

    std::size_t size() const { return count_; }

private:
    struct slot {
        Key key;
        int32_t value;
    };
    void grow() {
        std::vector<slot> old(slots_.size() * 2, slot{Key{}, -1});
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const slot& s : old) {
            if (s.value < 0) continue;
            std::size_t i = static_cast<uint32_t>(Rehash{}(s.key)) & mask;
            while (slots_[i].value >= 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<slot> slots_;
    std::size_t count_ = 0;
};
