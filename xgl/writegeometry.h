// The geometry part of the model document.
#pragma once

#include "tmfile/file.h"
#include "xgl/model.h"

namespace tmxgl {
// Under root: a "geometry" subtree per mesh (polyhedron and patches), then a
// "geometry_reference" subtree per reference, then a "geometry_virtual"
// subtree per virtual record. pool: the threads that fill the meshes'
// subtrees, one task per mesh (null or one job: the calling thread); the
// tree is the same.
void writegeometry(const tmxgllist<tmxglgeometry>& geometry, const tmxglvirtuallist* virtuals,
                   tmfilehandle root, tmplatform::threadpool* pool = nullptr);
// One mesh's "geometry" subtree under parent (the calling thread).
void writemesh(tmfile_file& file, tmfilelink* parent, tmxglgeometry& mesh);
}  // namespace tmxgl
