/*
 * Numbers the material lines of a model and merges equal ones. mqomaterialnumbers::add turns a
 * line into a record, findoraddmaterial builds the full material from it and either returns the id
 * of an equal one or appends it to the list. The hash index spares a walk through the list, and it
 * remembers the list's state so that it can be rebuilt when the list has changed elsewhere.
 */
#include "mqo/materials.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Hash over exactly the fields that material equality compares: specular,
// name, the 16 texture names and the 16 clamp pairs. Equal materials hash
// equal (0.0 and -0.0 compare equal, so zeros are hashed alike).
uint64_t floatbits(float f) {
    if (f == 0.0f) return 0;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The result depends on the order of the values, so the same values in other places give another
// hash.
void mix(uint64_t& h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
}

uint64_t materialhash(const tmxglmaterial& m) {
    uint64_t h = 0;
    mix(h, floatbits(m.specular.x));
    mix(h, floatbits(m.specular.y));
    mix(h, floatbits(m.specular.z));
    mix(h, floatbits(m.specular.w));
    mix(h, hash_value(m.name));
    for (int k = 0; k < 16; ++k) {
        if (!m.texturenames[k].empty()) {
            // The slot number goes in with the name, so one texture in slot 0 and in slot 1 hashes
            // differently. Empty slots add nothing.
            mix(h, static_cast<uint64_t>(k) + 1);
            mix(h, hash_value(m.texturenames[k]));
        }
        if (m.clamp[k][0] || m.clamp[k][1]) {
            // Clamp slots are tagged 101 to 116, apart from the texture tags 1 to 16.
            mix(h, static_cast<uint64_t>(k) + 101);
            mix(h, static_cast<uint32_t>(m.clamp[k][0]));
            mix(h, static_cast<uint32_t>(m.clamp[k][1]));
        }
    }
    return h;
}

// A material with a NaN in its specular equals no material, itself included.
bool comparable(const tmxglmaterial& m) {
    return !(std::isnan(m.specular.x) || std::isnan(m.specular.y) || std::isnan(m.specular.z) ||
             std::isnan(m.specular.w));
}

}  // namespace

// Compares only the list's address, count and two ends, so the cost does not grow with the list.
bool mqomaterialindex::describes(const tmxgllist<tmxglmaterial>& l) const {
    return list_ == &l && count_ == l.count && head_ == l.head && tail_ == l.tail &&
           headobject_ == (l.head ? l.head->object : nullptr) && tailobject_ == (l.tail ? l.tail->object : nullptr);
}

void mqomaterialindex::remember(const tmxgllist<tmxglmaterial>& l) {
    list_ = &l;
    count_ = l.count;
    head_ = l.head;
    tail_ = l.tail;
    headobject_ = l.head ? l.head->object : nullptr;
    tailobject_ = l.tail ? l.tail->object : nullptr;
}

// A material with a NaN can never be found, so it is left out. Each line that has one gets a
// material of its own.
void mqomaterialindex::add(tmxglmaterial* m) {
    if (comparable(*m)) buckets_[materialhash(*m)].push_back(m);
}

void mqomaterialindex::rebuild(const tmxgllist<tmxglmaterial>& l) {
    buckets_.clear();
    for (auto* n = l.head; n; n = n->next)
        if (n->object) add(n->object);
    remember(l);
}

// The hash only picks the bucket; equality decides, as different materials may share a hash.
const tmxglmaterial* mqomaterialindex::find(const tmxglmaterial& made) const {
    if (!comparable(made)) return nullptr;
    auto it = buckets_.find(materialhash(made));
    if (it == buckets_.end()) return nullptr;
    for (const tmxglmaterial* m : it->second)
        if (*m == made) return m;
    return nullptr;
}

int32_t findoraddmaterial(const mqomaterial& material, int32_t candidateid,
                          tmxgllist<tmxglmaterial>& materials, mqomaterialindex& index, mqocodepage page) {
    auto made = std::make_unique<tmxglmaterial>(material.specular, candidateid, nullptr);
    const tmstring& texture = material.texture;
    if (!texture.empty()) {
        made->texturenames[0] = texture;
        made->channels[0] = "diffuse";
        made->clamp[0][0] = 0;
        made->clamp[0][1] = 0;
        const std::string bytes = texture.narrow();
        const size_t at = mqofindatcharacter(bytes, "_color", page);
        const int p = at == std::string::npos ? -1 : static_cast<int>(at);
        // "wood_color.bmp" has the match at 4, so "wood", "_normal" and the last four characters
        // give "wood_normal.bmp". A name that starts with "_color" gets no normal map.
        if (p > 0) {
            tmstring normal = texture.left(p);
            normal.append("_normal");
            normal.append(texture.right(4));
            made->texturenames[1] = normal;
            made->channels[1] = "normal";
            made->clamp[1][0] = 0;
            made->clamp[1][1] = 0;
        }
    }

    if (!index.describes(materials)) index.rebuild(materials);
    if (const tmxglmaterial* equal = index.find(*made)) return equal->id;

    // Ownership passes to the list here; when an equal material was found above, the new one is
    // freed instead.
    tmxglmaterial* kept = made.release();
    materials.append(kept);
    index.add(kept);
    // Without this the index would no longer match the longer list, and the next call would
    // rebuild it.
    index.remember(materials);
    return candidateid;
}

bool mqomaterialnumbers::add(const mqomaterialline& line, tmxgllist<tmxglmaterial>& materials, mqocodepage page) {
    const bool kept = m_number < kmaxlines;
    if (kept) {
        // The slot is provisional: m_kept moves on only if the material was new. Lines A, B, A get
        // ids 0, 1, 0, and the third line's record in slot 2 is overwritten by the next line.
        mqomaterial& record = m_records[static_cast<size_t>(m_kept)];
        record.texture = line.texture;
        record.specular = {line.spc, line.spc, line.spc, line.power};
        int32_t id = findoraddmaterial(record, m_kept, materials, m_index, page);
        m_map[static_cast<size_t>(m_number)] = id;
        if (id == m_kept) ++m_kept;
    }
    // Ignored lines are counted too, so messages name the right line. The count stops at the
    // maximum instead of overflowing.
    if (m_number < INT32_MAX) ++m_number;
    return kept;
}
