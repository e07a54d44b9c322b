// The model document: header nodes, materials, geometry, and the saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "core/tmstring.h"
#include "tmfile/file.h"
#include "tmfile/streamsave.h"
#include "xgl/model.h"

namespace tmxgl {
// The 64 watermark values of an owner string.
void watermark(const tmstring& owner, uint32_t values[64]);
// The CRC-32 seal of the header: owner, watermark and the two object counts.
uint32_t documentcrc(const tmstring& owner, const uint32_t values[64], int32_t ngeometry, int32_t nmaterials);
// The document tree (header nodes, materials, geometry) in an empty file.
// pool: the threads that fill the meshes' subtrees (null: the calling
// thread; the tree is the same). Returns the number of the root's children
// before the geometry (the header nodes and materials: the records of the
// stream's front, tmfile_file::savesealed).
size_t buildmodel(tmfile_file& file, const tmxgllist<tmxglgeometry>& geometry, const tmxglvirtuallist* virtuals,
                  const tmxgllist<tmxglmaterial>& materials, const tmstring& owner,
                  tmplatform::threadpool* pool = nullptr);
// The forms of the document a save writes; the converter writes the sealed
// form alone.
struct documentforms {
    bool binary = false;
    bool text = false;
    bool sealed = true;
};
// Builds the document and writes the forms asked for; every form is tried,
// the result has the first failure's status and the messages of all. pool:
// the threads of the tree and the saves (null: the calling thread alone; the
// bytes are the same). built, when given, is called once the tree is built
// and before the saves: the lists are not read after it, so it may release
// them.
tmresult savemodel(const tmxgllist<tmxglgeometry>& geometry, const tmxglvirtuallist* virtuals,
                   const tmxgllist<tmxglmaterial>& materials, const documentforms& forms, const tmstring& binarypath,
                   const tmstring& textpath, const tmstring& sealedpath, const tmstring& filekey,
                   const tmstring& owner, tmplatform::threadpool* pool = nullptr,
                   const std::function<void()>& built = {});

// The sealed document written as the model is made, with the records of
// buildmodel and the bytes of savemodel's sealed form: the meshes' records
// come first, in the file's order, part by part (each part's chunks
// compressed while later ones are made, tmfile/streamsave.h); the header
// nodes and materials, which wait for the counts, come last and go to the
// front of the stream. References and virtual records are not streamed
// (savemodel writes them).
class documentstream {
public:
    // A list of meshes laid out: its records and the names they use.
    struct part {
        std::vector<std::vector<uint8_t>> bytes;  // one piece per mesh
        std::vector<uint64_t> names;
        int32_t meshes = 0;
        bool ok = true;
    };
    // Lays out the meshes of a list (references are skipped), on any thread;
    // without keep each mesh is released as soon as it is laid out, and the
    // list is emptied.
    static void layout(tmxgllist<tmxglgeometry>& geometry, part& out, bool keep = true);

    // pool: the threads that compress (null: the calling thread).
    explicit documentstream(tmplatform::threadpool* pool);
    // Takes the next part in the file's order (its bytes are released).
    void append(part& p);
    // The meshes appended so far.
    int32_t meshes() const { return m_meshes; }
    // The front and the file, written safely to sealedpath.
    tmresult finish(const tmxgllist<tmxglmaterial>& materials, const tmstring& owner, const tmstring& sealedpath,
                    const tmstring& filekey);

private:
    tmfile::streamsave m_save;
    std::vector<uint64_t> m_names;  // the parts' names, each once, in stream order
    std::unordered_set<uint64_t> m_seen;
    int32_t m_meshes = 0;
    bool m_ok = true;
};
}  // namespace tmxgl
