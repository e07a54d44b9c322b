// Model objects: geometry (meshes with their polyhedron and patches),
// materials and textures, and the doubly linked lists the scene keeps them in.
#pragma once

#include <cstdint>

#include "core/tmlist.h"
#include "core/tmstring.h"
#include "core/vectors.h"
#include "xgl/polyhedra.h"

// ---------------------------------------------------------------------------
// The scene's lists own their cells and the objects in them.
template <class T>
struct tmxgllist : tmlist<T> {
    tmxgllist() = default;
    tmxgllist(const tmxgllist&) = delete;
    tmxgllist& operator=(const tmxgllist&) = delete;
    ~tmxgllist() { clear(); }

    void clear() {
        for (auto* c = this->head; c; c = c->next) delete c->object;
        this->releasecells();
    }
};

namespace tmplatform {
class threadpool;
}

struct tmxglpatch {
    tmxglpatch() = default;
    tmxglpatch(const tmxglpatch&) = delete;
    tmxglpatch& operator=(const tmxglpatch&) = delete;
    ~tmxglpatch();

    int32_t nverts = 0;
    int32_t nfaces = 0;
    int32_t nindices = 0;
    int32_t nstripindices = 0;
    int32_t indexsize = 0;
    int32_t materialid = 0;
    uint8_t flag = 0;
    float* vertices = nullptr;       // nverts * vf_size, interleaved
    void* indices = nullptr;         // nindices of indexsize bytes
    void* stripindices = nullptr;    // nstripindices of indexsize bytes
    int32_t vf_size = 0;
    int32_t vf_coordoffset = -1, vf_coordsize = 0;
    int32_t vf_normaloffset = -1, vf_normalsize = 0;
    int32_t vf_coloroffset = -1, vf_colorsize = 0;
    int32_t vf_texcoordoffset[4] = {-1, -1, -1, -1};
    int32_t vf_texcoordsize[4] = {0, 0, 0, 0};
};

// ---------------------------------------------------------------------------
class tmxglgeometry {
public:
    tmxglgeometry();
    tmxglgeometry(const tmxglgeometry&) = delete;
    tmxglgeometry& operator=(const tmxglgeometry&) = delete;

    // Virtual operations in slot order.
    virtual ~tmxglgeometry();
    virtual tmpolyhedra* polyhedra() = 0;
    virtual int32_t nfaces() = 0;
    virtual int32_t npoints() = 0;
    virtual tmvector3f worldpoint(int32_t i) = 0;
    virtual tmvector3f& point(int32_t i) = 0;
    virtual tmvector3f& setpoint(int32_t i, const tmvector3f& p) = 0;
    virtual void resetsphere() = 0;
    virtual void boundingsphere(tmvector3d& centre, double& radius) = 0;
    virtual void boundingbox(tmvector3d& minimum, tmvector3d& maximum) = 0;
    virtual void massproperties(double& volume, tmvector3d& centroid, tmmatrix3d& inertia) = 0;
    virtual bool hasmatrix() { return has_matrix != 0; }
    virtual bool hasflaggedpatch() = 0;
    virtual bool isreference() = 0;
    virtual int32_t npatches() = 0;
    virtual tmxglpatch& patch(int32_t i) = 0;
    virtual void transform(const tmmatrix4f& matrix) { (void)matrix; }

    tmmatrix4f matrix;
    uint8_t has_matrix = 0;
    int32_t id = -1;
    tmstring name;
};

// Empties the list, destroying its objects on the pool's threads (null: on
// the calling thread).
void tmxglrelease(tmxgllist<tmxglgeometry>& list, tmplatform::threadpool* pool);

class tmxglmesh : public tmxglgeometry {
public:
    tmxglmesh() = default;
    ~tmxglmesh() override;

    tmpolyhedra* polyhedra() override { return &polyhedron; }
    int32_t nfaces() override { return polyhedron.nfaces; }
    int32_t npoints() override { return polyhedron.npoints; }
    tmvector3f worldpoint(int32_t i) override;
    tmvector3f& point(int32_t i) override { return polyhedron.points[i]; }
    tmvector3f& setpoint(int32_t i, const tmvector3f& p) override;
    void resetsphere() override { polyhedron.resetsphere(); }
    void boundingsphere(tmvector3d& centre, double& radius) override { polyhedron.boundingsphere(centre, radius); }
    void boundingbox(tmvector3d& minimum, tmvector3d& maximum) override { polyhedron.boundingbox(minimum, maximum); }
    void massproperties(double& volume, tmvector3d& centroid, tmmatrix3d& inertia) override {
        polyhedron.massproperties(volume, centroid, inertia);
    }
    bool hasflaggedpatch() override;
    bool isreference() override { return false; }
    int32_t npatches() override { return npatches_; }
    tmxglpatch& patch(int32_t i) override { return patches[i]; }
    // Moves the points and every patch's vertex positions (xgl/polyhedra.cpp).
    void transform(const tmmatrix4f& m) override;

    // Replaces the patch array by n default patches.
    void setpatches(int32_t n);

    int32_t npatches_ = 0;
    tmxglpatch* patches = nullptr;   // one array, destroyed last to first
    tmpolyhedra polyhedron;
};

// A geometry that refers to another one by name and id (never made by the converter).
class tmxglreference : public tmxglgeometry {
public:
    ~tmxglreference() override = default;
    tmpolyhedra* polyhedra() override { return &empty; }
    int32_t nfaces() override { return 0; }
    int32_t npoints() override { return 0; }
    tmvector3f worldpoint(int32_t) override { return {0, 0, 0}; }
    tmvector3f& point(int32_t) override { return dummy; }
    tmvector3f& setpoint(int32_t, const tmvector3f&) override { return dummy; }
    void resetsphere() override {}
    void boundingsphere(tmvector3d& c, double& r) override { c = {0, 0, 0}; r = 0; }
    void boundingbox(tmvector3d& mn, tmvector3d& mx) override { mn = {0, 0, 0}; mx = {0, 0, 0}; }
    void massproperties(double& v, tmvector3d& c, tmmatrix3d& i) override { v = 0; c = {0, 0, 0}; i = {}; }
    bool hasflaggedpatch() override { return false; }
    bool isreference() override { return true; }
    int32_t npatches() override { return 0; }
    tmxglpatch& patch(int32_t) override { return dummypatch; }

    tmstring referencename;
    int32_t referenceid = -1;

private:
    tmpolyhedra empty;
    tmvector3f dummy = {0, 0, 0};
    tmxglpatch dummypatch;
};

struct tmxglvirtual {
    tmmatrix4f matrix = tmmatrix4fidentity();
    int32_t id = -1;
    uint32_t type = 0;
    tmstring name;
};
// The virtual-geometry list is singly linked (object, next).
struct tmxglvirtuallist {
    tmxglvirtual* object;
    tmxglvirtuallist* next;
};

// ---------------------------------------------------------------------------
struct tmrefcounted {
    int32_t refcount = 0;
    uint8_t shareable = 1;
};

struct tmtexture : tmrefcounted {
    tmstring path;
    tmstring channel;
    int32_t clampu = 0;
    int32_t clampv = 0;
};

struct tmtexturehandle {
    tmtexture* texture = nullptr;
};

class tmxglmaterial {
public:
    tmxglmaterial(const tmvector4f& specular, int32_t id, tmtexturehandle* texture = nullptr);
    tmxglmaterial(const tmxglmaterial&) = delete;
    tmxglmaterial& operator=(const tmxglmaterial&) = delete;
    ~tmxglmaterial();

    // Specular, name, the 16 texture names and the 16 clamp pairs; not the
    // id, shader, channels or texture pointers.
    bool operator==(const tmxglmaterial& other) const;
    // A slot is in use when its name is set or it holds a texture.
    bool slotinuse(int k) const { return !texturenames[k].empty() || textures[k] != nullptr; }

    int32_t id;
    tmvector4f specular;
    tmstring shader;
    tmstring name;
    tmtexturehandle* textures[16] = {};
    tmstring texturenames[16];
    tmstring channels[16];
    int32_t clamp[16][2] = {};
};
