/*
 * Manages the lifetime of meshes, patches, materials and shared textures, and moves mesh points
 * along with the vertex copies held in patches. A mesh owns one patch array, and each patch owns
 * its raw vertex and index blocks, so deleting a geometry frees everything below it. Materials own
 * their texture handles, while the textures behind them are reference counted and may be shared.
 */
#include "xgl/model.h"

#include <vector>

#include "platform/threads.h"

#include "core/tmalloc.h"

tmpolyhedra::~tmpolyhedra() {
    tmfree(points);
    tmfree(faceindices);
    tmfree(facestripindices);
    tmfree(facenormals);
    tmfree(edgelist);
}

// A negative radius cannot belong to a real sphere, so it marks the stored one as stale after the
// points change.
void tmpolyhedra::resetsphere() {
    spherecentre = {0, 0, 0};
    sphereradius = -1;
}

tmxglpatch::~tmxglpatch() {
    tmfree(stripindices);
    tmfree(indices);
    tmfree(vertices);
}

tmxglgeometry::tmxglgeometry() : matrix(tmmatrix4fidentity()) {}

tmxglgeometry::~tmxglgeometry() = default;

tmxglmesh::~tmxglmesh() { delete[] patches; }

// The matrix is column-major with the translation in m[12] to m[14]: an identity with m[12] = 5
// takes (1, 2, 3) to (6, 2, 3). The bottom row is ignored.
tmvector3f tmxglmesh::worldpoint(int32_t i) {
    const tmvector3f& p = polyhedron.points[i];
    if (!has_matrix) return p;
    const float* m = matrix.m;
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
            m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// Only the point changes; the stored sphere, face normals and patch vertices keep their old
// values.
tmvector3f& tmxglmesh::setpoint(int32_t i, const tmvector3f& p) {
    polyhedron.points[i] = p;
    return polyhedron.points[i];
}

bool tmxglmesh::hasflaggedpatch() {
    for (int32_t i = 0; i < npatches_; ++i)
        if (patches[i].flag) return true;
    return false;
}

void tmxglmesh::setpatches(int32_t n) {
    delete[] patches;
    // Cleared before the allocation, so that if new throws the destructor does not delete the old
    // array again.
    patches = nullptr;
    npatches_ = 0;
    if (n > 0) {
        patches = new tmxglpatch[n];
        npatches_ = n;
    }
}

tmxglmaterial::tmxglmaterial(const tmvector4f& specularcolour, int32_t materialid, tmtexturehandle* texture)
    : id(materialid), specular(specularcolour) {
    if (!texture) return;
    tmtexturehandle* handle = new tmtexturehandle();
    tmtexture* source = texture->texture;
    // A shareable texture gains one reference; any other is copied, and the copy starts with this
    // material as its sole holder.
    if (source && source->shareable) {
        handle->texture = source;
        ++source->refcount;
    } else if (source) {
        tmtexture* copy = new tmtexture();
        copy->path = source->path;
        copy->channel = source->channel;
        copy->clampu = source->clampu;
        copy->clampv = source->clampv;
        copy->refcount = 1;
        handle->texture = copy;
    }
    textures[0] = handle;
}

tmxglmaterial::~tmxglmaterial() {
    for (tmtexturehandle*& h : textures) {
        if (!h) continue;
        // With two holders the first release leaves the count at 1 and the second deletes the
        // texture.
        if (h->texture && --h->texture->refcount <= 0) delete h->texture;
        delete h;
        h = nullptr;
    }
}

bool tmxglmaterial::operator==(const tmxglmaterial& o) const {
    // Compared as floats, so a NaN component makes a material unequal even to itself.
    if (!(specular.x == o.specular.x && specular.y == o.specular.y && specular.z == o.specular.z &&
          specular.w == o.specular.w))
        return false;
    if (name != o.name) return false;
    for (int k = 0; k < 16; ++k) {
        if (texturenames[k] != o.texturenames[k]) return false;
        if (clamp[k][0] != o.clamp[k][0] || clamp[k][1] != o.clamp[k][1]) return false;
    }
    return true;
}

void tmxglrelease(tmxgllist<tmxglgeometry>& list, tmplatform::threadpool* pool) {
    if (!pool || pool->jobs() < 2 || list.count < 2) {
        list.clear();
        return;
    }
    std::vector<tmxglgeometry*> objects;
    objects.reserve(static_cast<size_t>(list.count));
    // The pointers are gathered first because releasecells frees the cells but not their objects.
    for (auto* c = list.head; c; c = c->next) objects.push_back(c->object);
    list.releasecells();
    pool->parallelfor(objects.size(), [&](size_t i) { delete objects[i]; });
}

void tmxglmesh::transform(const tmmatrix4f& m) {
    polyhedron.transform(m);
    // Vertex positions of the patches follow the points; normals and the
    // other attributes are left as they are.
    for (int32_t k = 0; k < npatches_; ++k) {
        tmxglpatch& p = patches[k];
        if (p.vf_coordoffset < 0 || !p.vertices) continue;
        int32_t size = p.vf_coordsize < 3 ? p.vf_coordsize : 3;
        if (size <= 0) continue;
        for (int32_t v = 0; v < p.nverts; ++v) {
            // Widened to 64 bits so that the float offset cannot overflow in a large patch.
            float* c = p.vertices + int64_t(v) * p.vf_size + p.vf_coordoffset;
            // Missing components count as 0, and only those present are written back.
            tmvector3f pos = {c[0], size > 1 ? c[1] : 0.0f, size > 2 ? c[2] : 0.0f};
            tmvector3f moved = applymatrix(m, pos);
            c[0] = moved.x;
            if (size > 1) c[1] = moved.y;
            if (size > 2) c[2] = moved.z;
        }
    }
}
