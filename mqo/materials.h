// Material conversion: one parsed material line becomes a model material;
// equal materials are kept once in the scene's material list.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "mqo/codepage.h"
#include "mqo/reader.h"
#include "xgl/model.h"

// Lookup index of one material list: the list's materials by hash, each
// bucket in list order. It describes the list it was built for as long as
// that list only grew through findoraddmaterial; any other change shows in
// the list's ends or count and makes the index rebuild itself.
class mqomaterialindex {
public:
    bool describes(const tmxgllist<tmxglmaterial>& list) const;
    void remember(const tmxgllist<tmxglmaterial>& list);
    void add(tmxglmaterial* material);
    void rebuild(const tmxgllist<tmxglmaterial>& list);
    // The first material of the list equal to material, or null.
    const tmxglmaterial* find(const tmxglmaterial& material) const;

private:
    const tmxgllist<tmxglmaterial>* list_ = nullptr;
    const void* head_ = nullptr;
    const void* tail_ = nullptr;
    const tmxglmaterial* headobject_ = nullptr;
    const tmxglmaterial* tailobject_ = nullptr;
    int32_t count_ = 0;
    boost::unordered_flat_map<uint64_t, std::vector<tmxglmaterial*>> buckets_;
};

// Builds the model material of a material line (the specular with the power,
// a "diffuse" slot for the texture and a "normal" slot derived from a
// "_color" texture name: the first "_color" that begins a character of the
// file's code page page) and returns the id of the first equal material of
// the list, or appends the new one and returns candidateid. index is the
// list's lookup index, kept by the caller beside the list.
int32_t findoraddmaterial(const mqomaterial& material, int32_t candidateid,
                          tmxgllist<tmxglmaterial>& materials, mqomaterialindex& index,
                          mqocodepage page = mqocodepage::cp932);

// The material lines of one model, numbered across all chunks: the model
// material id of every line number and the record of every model material.
// At most kmaxlines lines are kept; later ones are refused.
class mqomaterialnumbers {
public:
    static constexpr int32_t kmaxlines = 4096;
    mqomaterialnumbers() : m_records(kmaxlines), m_map(kmaxlines, 0) {}

    // Numbers the next line and finds or adds its material in materials;
    // false (the line counted, its material not kept) past kmaxlines lines.
    // page is the file's code page at the line.
    bool add(const mqomaterialline& line, tmxgllist<tmxglmaterial>& materials,
             mqocodepage page = mqocodepage::cp932);
    // Line numbers with a material: min(lines so far, kmaxlines).
    int32_t nlines() const { return m_number < kmaxlines ? m_number : kmaxlines; }
    // Lines so far (the number the next line gets).
    int32_t number() const { return m_number; }
    const int32_t* map() const { return m_map.data(); }            // line number -> model material id
    const mqomaterial* records() const { return m_records.data(); } // model material id -> record

private:
    std::vector<mqomaterial> m_records;
    std::vector<int32_t> m_map;
    int32_t m_number = 0;  // material lines so far, all chunks
    int32_t m_kept = 0;    // distinct model materials so far
    mqomaterialindex m_index;
};
