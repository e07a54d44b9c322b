#include "mqo/materials.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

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
            mix(h, static_cast<uint64_t>(k) + 1);
            mix(h, hash_value(m.texturenames[k]));
        }
        if (m.clamp[k][0] || m.clamp[k][1]) {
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

// Lookup index of one material list: the list's materials by hash, each
// bucket in list order. It describes the list it was built for as long as
// that list only grew through findoraddmaterial; any other change shows in
// the list's ends or count and makes the index rebuild itself.
struct materialindex {
    const tmxgllist<tmxglmaterial>* list = nullptr;
    const void* head = nullptr;
    const void* tail = nullptr;
    const tmxglmaterial* headobject = nullptr;
    const tmxglmaterial* tailobject = nullptr;
    int32_t count = 0;
    boost::unordered_flat_map<uint64_t, std::vector<tmxglmaterial*>> buckets;

    bool describes(const tmxgllist<tmxglmaterial>& l) const {
        return list == &l && count == l.count && head == l.head && tail == l.tail &&
               headobject == (l.head ? l.head->object : nullptr) &&
               tailobject == (l.tail ? l.tail->object : nullptr);
    }
    void remember(const tmxgllist<tmxglmaterial>& l) {
        list = &l;
        count = l.count;
        head = l.head;
        tail = l.tail;
        headobject = l.head ? l.head->object : nullptr;
        tailobject = l.tail ? l.tail->object : nullptr;
    }
    void add(tmxglmaterial* m) {
        if (comparable(*m)) buckets[materialhash(*m)].push_back(m);
    }
    void rebuild(const tmxgllist<tmxglmaterial>& l) {
        buckets.clear();
        for (auto* n = l.head; n; n = n->next)
            if (n->object) add(n->object);
        remember(l);
    }
};

materialindex g_index;

}  // namespace

void findoraddmaterialreset() {
    g_index.buckets.clear();
    g_index.list = nullptr;
    g_index.head = g_index.tail = nullptr;
    g_index.headobject = g_index.tailobject = nullptr;
    g_index.count = 0;
}

int32_t findoraddmaterial(const mqomaterial& material, int32_t candidateid,
                          tmxgllist<tmxglmaterial>& materials) {
    auto made = std::make_unique<tmxglmaterial>(material.specular, candidateid, nullptr);
    const tmstring& texture = material.texture;
    if (!texture.empty()) {
        made->texturenames[0] = texture;
        made->channels[0] = "diffuse";
        made->clamp[0][0] = 0;
        made->clamp[0][1] = 0;
        int p = texture.find("_color");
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

    if (!g_index.describes(materials)) g_index.rebuild(materials);
    if (comparable(*made)) {
        auto it = g_index.buckets.find(materialhash(*made));
        if (it != g_index.buckets.end())
            for (const tmxglmaterial* m : it->second)
                if (*m == *made) return m->id;
    }

    tmxglmaterial* kept = made.release();
    materials.append(kept);
    g_index.add(kept);
    g_index.remember(materials);
    return candidateid;
}
