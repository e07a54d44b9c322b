// The model document: header nodes, materials, geometry, and the saves.
#pragma once

#include <functional>

#include "core/tmstring.h"
#include "tmfile/file.h"
#include "xgl/model.h"

namespace tmxgl {
// The 64 watermark values of an owner string.
void watermark(const tmstring& owner, uint32_t values[64]);
// The CRC-32 seal of the header: owner, watermark and the two object counts.
uint32_t documentcrc(const tmstring& owner, const uint32_t values[64], int32_t ngeometry, int32_t nmaterials);
// The document tree (header nodes, materials, geometry) in an empty file.
// pool: the threads that fill the meshes' subtrees (null: the calling
// thread; the tree is the same).
void buildmodel(tmfile_file& file, const tmxgllist<tmxglgeometry>& geometry, const tmxglvirtuallist* virtuals,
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
}  // namespace tmxgl
