// The glTF export of a checked model document.
// tinygltf's implementation lives here; its image options are the target's
// public definitions, so that every user sees the same declarations.
// <memory> and <span> come first: tinygltf includes its JSON library under
// hidden visibility, which would otherwise be the visibility of
// std::unique_ptr and std::span in this file (a warning for every class of
// ours that holds one).
#include <memory>
#include <span>

#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>

#include "inspect/gltf.h"

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <streambuf>
#include <system_error>

#include "core/vectors.h"
#include "platform/files.h"
#include "tmfile/types.h"
#include "mqo/axispivot.h"
#include "tmfile/node.h"
#include "inspect/checkmodel.h"
#include "inspect/names.h"
#include "xgl/model.h"

namespace {

using tinygltf::Value;
using tminspect::gltfsummary;

// Takes a null parent as one without children, and returns the first match when a name occurs
// twice. A link that is returned has an item, which is why the callers below use c->item without
// testing it.
const tmfilelink* child(const tmfilelink* parent, uint64_t name) {
    for (const tmfilelink* c = parent ? parent->firstchild : nullptr; c; c = c->next)
        if (c->item && c->item->name == name) return c;
    return nullptr;
}

// An absent child and one that is not an int32 both give otherwise. Callers that read offsets pass
// -1, since 0 is a valid offset and could not be told from a missing one.
int32_t intchild(const tmfilelink* parent, const char* name, int32_t otherwise = 0) {
    const tmfilelink* c = child(parent, tmfile::nameid(name));
    return c && c->item->type == tmfile::type_int32 ? tmxgl::itemint32(*c->item) : otherwise;
}

std::vector<uint32_t> indiceschild(const tmfilelink* parent, const char* name) {
    const tmfilelink* c = child(parent, tmfile::nameid(name));
    return c ? tmxgl::itemindices(*c->item) : std::vector<uint32_t>();
}

// The floats of a vecnfloat32 or vecntmvector3f item (three per vector).
std::vector<float> floatschild(const tmfilelink* parent, const char* name) {
    const tmfilelink* c = child(parent, tmfile::nameid(name));
    std::vector<float> v;
    if (!c || !c->item->data()) return v;
    // The count is in elements, so ten vectors give thirty floats. An item of any other type gets
    // a factor of 0 and reads as empty.
    const size_t per = c->item->type == tmfile::type_vecntmvector3f ? 3 : c->item->type == tmfile::type_vecnfloat32 ? 1 : 0;
    v.resize(size_t(c->item->count()) * per);
    if (!v.empty()) std::memcpy(v.data(), c->item->data(), v.size() * sizeof(float));
    return v;
}

tmstring stringchild(const tmfilelink* parent, const char* name) {
    const tmfilelink* c = child(parent, tmfile::nameid(name));
    return c ? tmxgl::itemstring(const_cast<tmfilelink*>(c)) : tmstring();
}

// Names as Unicode (inspect/names.h).
std::string utf8(const tmstring& s) { return tminspect::decodename(s); }

// A relative URI for a texture file name: its last path component, every
// byte outside the unreserved characters percent-encoded.
std::string imageuri(const std::string& name) {
    // Both separators count, so "maps\wood/oak 1.png" keeps "oak 1.png" and its space becomes %20.
    // A name without a separator is used whole.
    const size_t slash = name.find_last_of("/\\");
    return tminspect::percentencoded(slash == std::string::npos ? name : name.substr(slash + 1));
}

// A position by its bits (+0 and -0 count as one).
std::array<uint32_t, 3> bitsof(tmvector3f p) {
    std::array<uint32_t, 3> b;
    // -0.0f compares equal to 0.0f although its sign bit differs. Without this step two equal
    // positions could have different keys, and the lookup by position would miss.
    const float c[3] = {p.x == 0.0f ? 0.0f : p.x, p.y == 0.0f ? 0.0f : p.y, p.z == 0.0f ? 0.0f : p.z};
    std::memcpy(b.data(), c, sizeof c);
    return b;
}
struct positionhash {
    size_t operator()(const std::array<uint32_t, 3>& b) const { return boost::hash_range(b.begin(), b.end()); }
};

bool finite(tmvector3f v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Every position (three floats) with a component that is NaN or infinite
// becomes (0, 0, 0), which glTF accepts; the number of them.
size_t zerononfinite(std::vector<float>& xyz) {
    size_t replaced = 0;
    // One bad component clears all three, so a point never keeps a mixture of real and replaced
    // coordinates.
    for (size_t i = 0; i + 2 < xyz.size(); i += 3)
        if (!std::isfinite(xyz[i]) || !std::isfinite(xyz[i + 1]) || !std::isfinite(xyz[i + 2])) {
            xyz[i] = xyz[i + 1] = xyz[i + 2] = 0.0f;
            ++replaced;
        }
    return replaced;
}

Value::Array numbers(std::initializer_list<double> values) {
    Value::Array a;
    for (double v : values) a.emplace_back(v);
    return a;
}

// One growing binary buffer with its views and accessors.
class builder {
public:
    explicit builder(tinygltf::Model& m) : model(m) {}

    // Float vectors of width components (min and max per component).
    int floats(const std::vector<float>& data, int width, int target) {
        // Count is in vectors, not floats: twelve floats of width 3 make four elements. The width
        // is 2 or 3, as the type chosen below knows no other.
        const size_t count = data.size() / size_t(width);
        tinygltf::Accessor a;
        a.bufferView = view(data.data(), data.size() * sizeof(float), target);
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.count = count;
        a.type = width == 2 ? TINYGLTF_TYPE_VEC2 : TINYGLTF_TYPE_VEC3;
        // Starting from the infinities lets the first number replace both bounds. A NaN fails both
        // comparisons and so never becomes a bound.
        a.minValues.assign(size_t(width), std::numeric_limits<double>::infinity());
        a.maxValues.assign(size_t(width), -std::numeric_limits<double>::infinity());
        for (size_t i = 0; i < count; ++i)
            for (int k = 0; k < width; ++k) {
                const double v = data[i * size_t(width) + size_t(k)];
                if (v < a.minValues[size_t(k)]) a.minValues[size_t(k)] = v;
                if (v > a.maxValues[size_t(k)]) a.maxValues[size_t(k)] = v;
            }
        model.accessors.push_back(std::move(a));
        return int(model.accessors.size() - 1);
    }

    // Triangle indices: 16-bit when every vertex fits, else 32-bit.
    int indices(const std::vector<uint32_t>& data, uint32_t nverts) {
        tinygltf::Accessor a;
        uint32_t lo = std::numeric_limits<uint32_t>::max(), hi = 0;
        for (uint32_t i : data) lo = i < lo ? i : lo, hi = i > hi ? i : hi;
        // With 65535 vertices the highest index is 65534. The value 65535 is left out on purpose,
        // because glTF reserves the largest value of an index type for primitive restart.
        // Narrowing loses nothing as long as each index is below nverts, which patch() ensures
        // before it calls.
        if (nverts <= 65535) {
            std::vector<uint16_t> narrow(data.begin(), data.end());
            a.bufferView = view(narrow.data(), narrow.size() * 2, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
            a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
        } else {
            a.bufferView = view(data.data(), data.size() * 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
            a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        }
        a.count = data.size();
        a.type = TINYGLTF_TYPE_SCALAR;
        a.minValues = {double(lo)};
        a.maxValues = {double(hi)};
        model.accessors.push_back(std::move(a));
        return int(model.accessors.size() - 1);
    }

    // Bytes without an accessor (an embedded image).
    int blob(std::span<const uint8_t> data) { return view(data.data(), data.size(), 0); }

    // To be called once, after the last view has been added: it moves the bytes away, and each
    // view names buffer 0, the single buffer made here. With no bytes there is no buffer at all.
    void finish() {
        if (bytes.empty()) return;
        tinygltf::Buffer b;
        b.data = std::move(bytes);
        model.buffers.push_back(std::move(b));
    }

private:
    // Copies the data to the end of the buffer, so the caller's array may be temporary. The
    // padding in front keeps each view on a multiple of four, as float accessors need: three
    // 16-bit indices take 6 bytes, and the next view starts at 8. The padding is not part of the
    // earlier view's length. A target of 0 means none, as for images.
    int view(const void* data, size_t n, int target) {
        while (bytes.size() % 4) bytes.push_back(0);
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = bytes.size();
        v.byteLength = n;
        v.target = target;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        model.bufferViews.push_back(std::move(v));
        return int(model.bufferViews.size() - 1);
    }

    tinygltf::Model& model;
    std::vector<unsigned char> bytes;
};

// A document material as read back.
struct docmaterial {
    int32_t id = 0;
    int gltf = -1;           // its glTF material
    int untextured = -1;     // the same without the texture, made when a primitive lacks TEXCOORD_0
};

// Fills a model from a document tree in one pass. run() visits the root's children in order,
// material() records the document ids, and geometry() with patch() look them up through
// materialfor(). A material therefore has to precede the geometry that uses it, or the primitive
// gets none. Binary data gathers in buffers until the end of run(). An object serves a single run.
class exporter {
public:
    exporter(tinygltf::Model& m, gltfsummary& s, const tminspect::gltfimages& i)
        : model(m), summary(s), images(i), buffers(m) {}

    void run(tmfile_file& file, const std::string& scenename) {
        model.asset.version = "2.0";
        model.asset.generator = "tgc-inspect";
        tinygltf::Node root;
        root.name = scenename;
        const double h = std::sqrt(0.5);
        // A quaternion in the order x, y, z, w, with the sine and cosine of half the angle. It
        // takes (0, 0, 1) to (0, 1, 0) and (0, 1, 0) to (0, 0, -1). As the geometry nodes hang
        // below this node, their vertices can stay in document coordinates.
        root.rotation = {-h, 0, 0, h};   // -90 degrees about X: Z up becomes Y up
        model.nodes.push_back(std::move(root));
        const uint64_t materialname = tmfile::nameid("material"), geometryname = tmfile::nameid("geometry");
        for (const tmfilelink* c = file.rootlink ? file.rootlink->firstchild : nullptr; c; c = c->next) {
            if (!c->item) continue;
            if (c->item->name == materialname) material(c);
            else if (c->item->name == geometryname) geometry(c);
        }
        // Only now, since images, vertices and indices were all appended to the same bytes during
        // the loop.
        buffers.finish();
        tinygltf::Scene scene;
        scene.name = scenename;
        scene.nodes = {0};
        model.scenes.push_back(std::move(scene));
        model.defaultScene = 0;
        // glTF requires a file to list the extensions it uses; the flag is set when the first line
        // material is made.
        if (unlit) model.extensionsUsed.push_back("KHR_materials_unlit");
    }

private:
    // Makes one glTF material with a neutral grey base, keeps the values glTF has no place for in
    // extras, and draws at most one of the document's textures. The other textures are still
    // listed in the extras and in the summary.
    void material(const tmfilelink* node) {
        tinygltf::Material m;
        m.name = utf8(tmxgl::itemstring(const_cast<tmfilelink*>(node)));
        if (m.name.empty()) m.name = "material " + std::to_string(intchild(node, "id"));
        m.pbrMetallicRoughness.baseColorFactor = {0.6, 0.6, 0.6, 1.0};
        m.pbrMetallicRoughness.metallicFactor = 0.0;
        m.pbrMetallicRoughness.roughnessFactor = 0.8;
        m.doubleSided = false;
        docmaterial d;
        d.id = intchild(node, "id");
        Value::Object extras;
        extras["id"] = Value(d.id);
        if (const tmfilelink* s = child(node, tmfile::nameid("specular"))) {
            std::vector<float> v = tmxgl::itemfloats(*s->item, 4);
            extras["specular"] = Value(numbers({v[0], v[1], v[2], v[3]}));
        }
        extras["shader"] = Value(utf8(stringchild(node, "shader")));
        tminspect::gltfmaterial listed;
        listed.id = d.id;
        listed.name = m.name;
        Value::Array slots;
        const tmfilelink* colour = nullptr;
        int colourslot = -1;
        const uint64_t texturename = tmfile::nameid("texture");
        for (const tmfilelink* t = node->firstchild; t; t = t->next) {
            if (!t->item || t->item->name != texturename) continue;
            Value::Object slot;
            slot["slot"] = Value(tmxgl::itemint32(*t->item));
            slot["channel"] = Value(utf8(stringchild(t, "channel")));
            slot["name"] = Value(utf8(stringchild(t, "name")));
            std::vector<uint32_t> wrap = indiceschild(t, "wrap");
            if (wrap.size() == 2) slot["wrap"] = Value(numbers({double(wrap[0]), double(wrap[1])}));
            slots.emplace_back(std::move(slot));
            listed.textures.push_back(
                {utf8(stringchild(t, "channel")), utf8(stringchild(t, "name")), tminspect::storedname(stringchild(t, "name"))});
            // The first texture is taken for want of a better one, and the first diffuse texture
            // displaces it. A later diffuse one changes nothing: with the channels bump, diffuse,
            // diffuse the second is drawn.
            if (!colour || (stringchild(t, "channel") == tmstring("diffuse") &&
                            !(stringchild(colour, "channel") == tmstring("diffuse")))) {
                colour = t;
                // The position in listed.textures, which may differ from the slot number stored in
                // the item.
                colourslot = int(listed.textures.size() - 1);
            }
        }
        if (!slots.empty()) extras["textures"] = Value(std::move(slots));
        m.extras = Value(std::move(extras));
        const int index = int(model.materials.size());
        // This stores a copy, so the texture below has to be set through model.materials and not
        // through m.
        model.materials.push_back(m);
        d.gltf = index;
        // A chosen texture with an empty name leaves the material plain; no image, sampler or
        // texture is made for it.
        if (colour && !stringchild(colour, "name").empty()) {
            listed.drawn = colourslot;
            const int source = imagefor(stringchild(colour, "name"));
            tinygltf::Sampler sampler;
            std::vector<uint32_t> wrap = indiceschild(colour, "wrap");
            // Without exactly two wrap values both directions repeat. Otherwise zero clamps and
            // anything else repeats: {1, 0} repeats along S and clamps along T.
            const bool wu = wrap.size() != 2 || wrap[0], wv = wrap.size() != 2 || wrap[1];
            sampler.wrapS = wu ? TINYGLTF_TEXTURE_WRAP_REPEAT : TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
            sampler.wrapT = wv ? TINYGLTF_TEXTURE_WRAP_REPEAT : TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
            model.samplers.push_back(std::move(sampler));
            tinygltf::Texture texture;
            texture.source = source;
            texture.sampler = int(model.samplers.size() - 1);
            model.textures.push_back(std::move(texture));
            model.materials[size_t(index)].pbrMetallicRoughness.baseColorTexture.index = int(model.textures.size() - 1);
            model.materials[size_t(index)].pbrMetallicRoughness.baseColorTexture.texCoord = 0;
        }
        materials.push_back(d);
        summary.materiallist.push_back(std::move(listed));
        ++summary.materials;
    }

    // The glTF image of a texture name: the one embedded for it (made at its
    // first use), or a new image naming the file by URI.
    int imagefor(const tmstring& stored) {
        // The stored bytes, not the decoded text, are the key, both for the callback and for the
        // map of embedded images.
        const std::string bytes = tminspect::storedname(stored);
        if (const auto it = embedded.find(bytes); it != embedded.end()) return it->second;
        tinygltf::Image image;
        const std::optional<tminspect::gltfimage> given = images ? images(bytes) : std::nullopt;
        // An image given without bytes counts as not given and falls back to the URI, since an
        // empty view would hold no picture.
        if (given && !given->bytes.empty()) {
            image.name = utf8(stored);
            image.mimeType = std::string(given->mime);
            image.bufferView = buffers.blob(given->bytes);
        } else {
            image.uri = imageuri(utf8(stored));
        }
        model.images.push_back(std::move(image));
        const int index = int(model.images.size() - 1);
        // Only embedded images are remembered, so that their bytes enter the buffer once however
        // many materials name them. A URI image is made anew at each call.
        if (given && !given->bytes.empty()) embedded.emplace(bytes, index);
        return index;
    }

    // The glTF material of a document material id for a primitive with or
    // without texture coordinates.
    int materialfor(int32_t id, bool hastexcoord) {
        // A primitive without TEXCOORD_0 cannot use a material that samples it, so it gets a copy
        // with the texture removed. The copy is made at the first such request and its index kept
        // in d.untextured. If two materials share an id, the first one answers; an unknown id
        // gives -1, which leaves the primitive with glTF's default material.
        for (docmaterial& d : materials) {
            if (d.id != id) continue;
            const tinygltf::Material& m = model.materials[size_t(d.gltf)];
            if (hastexcoord || m.pbrMetallicRoughness.baseColorTexture.index < 0) return d.gltf;
            if (d.untextured < 0) {
                // The copy has to be taken before push_back, which may move the vector's storage
                // and leave m dangling.
                tinygltf::Material copy = m;
                copy.pbrMetallicRoughness.baseColorTexture = tinygltf::TextureInfo();
                d.untextured = int(model.materials.size());
                model.materials.push_back(std::move(copy));
            }
            return d.untextured;
        }
        return -1;
    }

    // The slot is one of the three member indices that start at -1. The first call makes the
    // material and stores its index there; later calls from other geometries return it, so each
    // kind of line has one material in the whole file.
    int linematerial(int& slot, const char* name, double r, double g, double b) {
        if (slot >= 0) return slot;
        tinygltf::Material m;
        m.name = name;
        m.pbrMetallicRoughness.baseColorFactor = {r, g, b, 1.0};
        m.pbrMetallicRoughness.metallicFactor = 0.0;
        m.pbrMetallicRoughness.roughnessFactor = 1.0;
        m.extensions["KHR_materials_unlit"] = Value(Value::Object());
        unlit = true;
        slot = int(model.materials.size());
        model.materials.push_back(std::move(m));
        return slot;
    }

    // Positions come in pairs, six floats per segment, and are drawn without indices. An empty
    // list adds no primitive, so the caller may pass -1 as the material in that case.
    void lines(tinygltf::Mesh& mesh, const std::vector<float>& positions, int material) {
        if (positions.empty()) return;
        tinygltf::Primitive p;
        p.mode = TINYGLTF_MODE_LINE;
        p.attributes["POSITION"] = buffers.floats(positions, 3, TINYGLTF_TARGET_ARRAY_BUFFER);
        p.material = material;
        mesh.primitives.push_back(std::move(p));
    }

    // Builds one node and its mesh: first the patches as triangles, then open edges, non-manifold
    // edges and the hinge as lines. The edges come from the stored faces and points, not from the
    // patches, where one point may appear as several vertices.
    void geometry(const tmfilelink* node) {
        tinygltf::Node n;
        n.name = utf8(tmxgl::itemstring(const_cast<tmfilelink*>(node)));
        if (intchild(node, "has_matrix") == 1) {
            if (const tmfilelink* m = child(node, tmfile::nameid("m_matrix"))) {
                std::vector<float> v = tmxgl::itemfloats(*m->item, 16);
                // The sixteen values are passed in stored order, which glTF reads column by
                // column, with a translation in elements 12 to 14.
                n.matrix.assign(v.begin(), v.end());
            }
        }
        tinygltf::Mesh mesh;
        mesh.name = n.name;
        std::vector<float> points = floatschild(node, "points");
        zerononfinite(points);   // the same positions as the patches' (counted there)
        const std::vector<uint32_t> faces = indiceschild(node, "faceindices");
        const uint32_t npoints = uint32_t(points.size() / 3);

        const uint64_t patchname = tmfile::nameid("patch");
        // The summary runs over all geometries; the difference from this value is the share of
        // this one.
        const int64_t trianglesbefore = summary.triangles;
        std::vector<int32_t> textured;
        for (const tmfilelink* p = node->firstchild; p; p = p->next)
            if (p->item && p->item->name == patchname) patch(mesh, p, textured);

        // Sides by the number of faces using them, emitted in face order.
        boost::unordered_flat_map<uint64_t, uint32_t> uses;
        uses.reserve(faces.size());
        // The smaller index goes into the upper half, so both directions of a side meet in one
        // entry: (7, 3) and (3, 7) both give 3 << 32 | 7.
        auto key = [](uint32_t a, uint32_t b) { return a < b ? uint64_t(a) << 32 | b : uint64_t(b) << 32 | a; };
        for (size_t f = 0; f + 2 < faces.size(); f += 3)
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = faces[f + size_t(k)], b = faces[f + size_t((k + 1) % 3)];
                // A side from a point to itself is no edge. In the face (4, 4, 9) it is skipped,
                // while 4-9 and 9-4 count as two uses of one side, so the collapsed face does not
                // report that side as open by itself.
                if (a != b) ++uses[key(a, b)];
            }
        std::vector<float> open, nonmanifold;
        auto side = [&](std::vector<float>& out, uint32_t a, uint32_t b) {
            // A side with an index beyond the points is dropped, and so is missing from the totals
            // too, which are taken from the segments written.
            if (a >= npoints || b >= npoints) return;
            out.insert(out.end(), {points[3 * size_t(a)], points[3 * size_t(a) + 1], points[3 * size_t(a) + 2],
                                   points[3 * size_t(b)], points[3 * size_t(b) + 1], points[3 * size_t(b) + 2]});
        };
        for (size_t f = 0; f + 2 < faces.size(); f += 3)
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = faces[f + size_t(k)], b = faces[f + size_t((k + 1) % 3)];
                if (a == b) continue;
                // The entry exists, because the loop above counted the same sides with the same
                // exception. That is why the iterator is not compared with end().
                auto it = uses.find(key(a, b));
                if (it->second == 1) {
                    side(open, a, b);
                } else if (it->second >= 3) {
                    side(nonmanifold, a, b);
                    // Zero matches neither branch, so the other faces on this side pass it by.
                    // Open sides need no such mark, as only one face reaches them.
                    it->second = 0;   // once per side
                }
            }
        // Six floats make one segment: 24 floats are four edges.
        const int64_t nopen = int64_t(open.size() / 6), nnonmanifold = int64_t(nonmanifold.size() / 6);
        lines(mesh, open, nopen ? linematerial(openmaterial, "open edges", 1.0, 0.0, 0.0) : -1);
        lines(mesh, nonmanifold,
              nnonmanifold ? linematerial(nonmanifoldmaterial, "non-manifold edges", 1.0, 0.5, 0.0) : -1);
        std::vector<float> axis = hinge(points, faces);
        if (!axis.empty()) ++summary.hinges;
        lines(mesh, axis, axis.empty() ? -1 : linematerial(hingematerial, "hinge axis", 0.0, 0.55, 1.0));
        summary.openedges += nopen;
        summary.nonmanifoldedges += nnonmanifold;
        summary.parts.push_back(
            {n.name, summary.triangles - trianglesbefore, nopen, nnonmanifold, !axis.empty(), std::move(textured)});

        Value::Object extras;
        extras["open_edges"] = Value(int(nopen));
        extras["non_manifold_edges"] = Value(int(nnonmanifold));
        extras["isopen"] = Value(intchild(node, "isopen"));
        n.extras = Value(std::move(extras));
        // glTF does not allow a mesh without primitives. The node is added all the same, so that
        // the part keeps its name, matrix and extras.
        if (!mesh.primitives.empty()) {
            n.mesh = int(model.meshes.size());
            model.meshes.push_back(std::move(mesh));
        }
        // The index is taken before the node is pushed, and so is the one it will have. Node 0 is
        // the rotated root made in run().
        model.nodes[0].children.push_back(int(model.nodes.size()));
        model.nodes.push_back(std::move(n));
        ++summary.nodes;
    }

    // One patch as a TRIANGLES primitive; the document material it is drawn
    // with joins textured when its texture is drawn on it.
    void patch(tinygltf::Mesh& mesh, const tmfilelink* node, std::vector<int32_t>& textured) {
        const int32_t nverts = intchild(node, "nverts"), vfsize = intchild(node, "vf_size");
        // Offsets and sizes count floats within one vertex record. With a vf_size of 8 and a
        // texture offset of 6, the coordinates of vertex 2 are floats 22 and 23. The default of -1
        // marks an absent attribute, as 0 is a real offset.
        const int32_t coord = intchild(node, "vf_coordoffset", -1), coordsize = intchild(node, "vf_coordsize");
        const int32_t normal = intchild(node, "vf_normaloffset", -1), normalsize = intchild(node, "vf_normalsize");
        const int32_t uv = intchild(node, "vf_texcoord0offset", -1), uvsize = intchild(node, "vf_texcoord0size");
        const std::vector<float> vertices = floatschild(node, "vertices");
        // Without a usable position per vertex there is nothing to draw, and the patch is left
        // out. The last test makes sure that all nverts records are there before they are read.
        if (nverts <= 0 || vfsize <= 0 || coord < 0 || coordsize < 3 || vertices.size() < size_t(nverts) * size_t(vfsize))
            return;
        const std::vector<uint32_t> list = indiceschild(node, "indices");
        const std::vector<uint32_t> strip =
            intchild(node, "nstripindices") > 0 ? indiceschild(node, "stripindices") : std::vector<uint32_t>();
        std::vector<uint32_t> triangles;
        // Drops triangles with a repeated index, which strips use to join separate runs, and those
        // that refer to a vertex beyond the patch. What remains can be indexed without further
        // tests.
        auto keep = [&](uint32_t a, uint32_t b, uint32_t c) {
            if (a == b || b == c || a == c) return;
            if (a >= uint32_t(nverts) || b >= uint32_t(nverts) || c >= uint32_t(nverts)) return;
            triangles.insert(triangles.end(), {a, b, c});
        };
        if (!strip.empty()) {
            // Each index after the second ends a triangle, and the winding alternates, so odd
            // positions swap their first two corners: the strip 0, 1, 2, 3 gives (0, 1, 2) and (2,
            // 1, 3). The parity follows the position in the strip, so dropped triangles still
            // count towards it.
            for (size_t i = 0; i + 2 < strip.size(); ++i)
                if (i & 1) keep(strip[i + 1], strip[i], strip[i + 2]);
                else keep(strip[i], strip[i + 1], strip[i + 2]);
        } else {
            for (size_t i = 0; i + 2 < list.size(); i += 3) keep(list[i], list[i + 1], list[i + 2]);
        }
        // Before any vertex data is written: a patch that draws nothing leaves no accessors behind
        // and adds nothing to the replacement counts.
        if (triangles.empty()) return;

        const size_t n = size_t(nverts), stride = size_t(vfsize);
        // All vertices are copied in their order, even unused ones, so the triangle indices stay
        // valid without renumbering.
        std::vector<float> positions(3 * n), normals;
        for (size_t v = 0; v < n; ++v)
            for (int k = 0; k < 3; ++k) positions[3 * v + size_t(k)] = vertices[v * stride + size_t(coord + k)];
        summary.positionsreplaced += int64_t(zerononfinite(positions));
        auto position = [&](uint32_t v) {
            return tmvector3f{positions[3 * size_t(v)], positions[3 * size_t(v) + 1], positions[3 * size_t(v) + 2]};
        };
        if (normal >= 0 && normalsize >= 3) {
            normals.resize(3 * n);
            // State of each normal: 0 is usable as stored, 1 still needs a replacement, 2 has
            // taken one from a triangle of its own.
            std::vector<uint8_t> bad(n, 0);
            for (size_t v = 0; v < n; ++v) {
                tmvector3f d = {vertices[v * stride + size_t(normal)], vertices[v * stride + size_t(normal) + 1],
                                vertices[v * stride + size_t(normal) + 2]};
                const float len = length(d);
                // The negated comparison catches NaN as well as zero. The length is tested apart
                // from the components, because finite components can be large enough for it to
                // overflow.
                if (!finite(d) || !(len > 0.0f) || !std::isfinite(len)) {
                    bad[v] = 1;
                    d = {0.0f, 0.0f, 1.0f};
                } else {
                    d = {d.x / len, d.y / len, d.z / len};
                }
                normals[3 * v] = d.x, normals[3 * v + 1] = d.y, normals[3 * v + 2] = d.z;
            }
            // A replaced normal: that of the first triangle of the patch using
            // the vertex whose normal has a direction.
            for (size_t t = 0; t + 2 < list.size(); t += 3) {
                const uint32_t c[3] = {list[t], list[t + 1], list[t + 2]};
                // The range tests come first, as the indices are used on bad right after them.
                // Triangles with no corner waiting for a normal are passed over.
                if (c[0] >= n || c[1] >= n || c[2] >= n || !(bad[c[0]] == 1 || bad[c[1]] == 1 || bad[c[2]] == 1))
                    continue;
                // The direction follows the winding: the corners (0, 0, 0), (1, 0, 0), (0, 1, 0)
                // give (0, 0, 1). A triangle without area has length 0 and is skipped, leaving its
                // corners to a later one.
                const tmvector3f f = cross(position(c[1]) - position(c[0]), position(c[2]) - position(c[0]));
                const float len = length(f);
                if (!finite(f) || !(len > 0.0f) || !std::isfinite(len)) continue;
                for (uint32_t v : c)
                    if (bad[v] == 1) {
                        normals[3 * size_t(v)] = f.x / len, normals[3 * size_t(v) + 1] = f.y / len,
                                         normals[3 * size_t(v) + 2] = f.z / len;
                        // No longer 1, so later triangles leave this normal alone, while the count
                        // below still includes it.
                        bad[v] = 2;
                    }
            }
            // A vertex that only direction-less triangles use takes the normal
            // of the first triangle with a direction that has a corner at its
            // position; failing that, (0, 0, 1).
            boost::unordered_flat_map<std::array<uint32_t, 3>, tmvector3f, positionhash> atposition;
            for (size_t t = 0; t + 2 < list.size(); t += 3) {
                const uint32_t c[3] = {list[t], list[t + 1], list[t + 2]};
                if (c[0] >= n || c[1] >= n || c[2] >= n) continue;
                const tmvector3f f = cross(position(c[1]) - position(c[0]), position(c[2]) - position(c[0]));
                const float len = length(f);
                if (!finite(f) || !(len > 0.0f) || !std::isfinite(len)) continue;
                // An entry already present is kept by emplace, which is what makes the first
                // triangle at a position win.
                for (uint32_t v : c) atposition.emplace(bitsof(position(v)), tmvector3f{f.x / len, f.y / len, f.z / len});
            }
            for (size_t v = 0; v < n; ++v) {
                // Only vertices that the first pass could not serve. If the lookup fails too, the
                // (0, 0, 1) written when the normal was rejected stays.
                if (bad[v] != 1) continue;
                auto it = atposition.find(bitsof(position(uint32_t(v))));
                if (it == atposition.end()) continue;
                normals[3 * v] = it->second.x, normals[3 * v + 1] = it->second.y, normals[3 * v + 2] = it->second.z;
            }
            // States 1 and 2 both count, whether the new normal came from a triangle or is the
            // fallback.
            for (uint8_t b : bad) summary.normalsreplaced += b != 0;
        }
        tinygltf::Primitive p;
        p.mode = TINYGLTF_MODE_TRIANGLES;
        p.attributes["POSITION"] = buffers.floats(positions, 3, TINYGLTF_TARGET_ARRAY_BUFFER);
        if (!normals.empty()) p.attributes["NORMAL"] = buffers.floats(normals, 3, TINYGLTF_TARGET_ARRAY_BUFFER);
        // Decides both whether the attribute is written and which variant of the material is used,
        // so the two cannot disagree.
        const bool hastexcoord = uv >= 0 && uvsize >= 2;
        if (hastexcoord) {
            std::vector<float> uvs(2 * n);
            for (size_t v = 0; v < n; ++v)
                uvs[2 * v] = vertices[v * stride + size_t(uv)], uvs[2 * v + 1] = vertices[v * stride + size_t(uv) + 1];
            p.attributes["TEXCOORD_0"] = buffers.floats(uvs, 2, TINYGLTF_TARGET_ARRAY_BUFFER);
        }
        p.indices = buffers.indices(triangles, uint32_t(nverts));
        const int32_t materialid = intchild(node, "materialid");
        p.material = materialfor(materialid, hastexcoord);
        // Looks at the material really assigned, so an untextured copy does not count as textured.
        // The search keeps an id from being listed twice when several patches share it.
        if (p.material >= 0 && model.materials[size_t(p.material)].pbrMetallicRoughness.baseColorTexture.index >= 0 &&
            std::find(textured.begin(), textured.end(), materialid) == textured.end())
            textured.push_back(materialid);
        summary.triangles += int64_t(triangles.size() / 3);
        mesh.primitives.push_back(std::move(p));
    }

    // The hinge as the converter finds it, from the stored polyhedron: the
    // axis across the part's extent along it, and a cross at the pivot.
    std::vector<float> hinge(const std::vector<float>& points, const std::vector<uint32_t>& faces) {
        const int32_t npoints = int32_t(points.size() / 3), nfaces = int32_t(faces.size() / 3);
        std::vector<float> out;
        if (nfaces < 1) return out;
        tmpolyhedra poly;
        poly.allocate(npoints, nfaces, 0);
        if (!poly.points || !poly.faceindices) return out;
        std::memcpy(poly.points, points.data(), size_t(npoints) * sizeof(tmvector3f));
        for (int32_t i = 0; i < 3 * nfaces; ++i) {
            if (faces[size_t(i)] >= uint32_t(npoints)) return out;
            // The polyhedron chooses its own index width, so the faces, held here in 32 bits, are
            // written in the width it reports.
            if (poly.indexsize == 2) static_cast<uint16_t*>(poly.faceindices)[i] = uint16_t(faces[size_t(i)]);
            else static_cast<uint32_t*>(poly.faceindices)[i] = faces[size_t(i)];
        }
        tmvector3f pivot = {0, 0, 0}, axis = {0, 0, 0};
        if (!axisandpivot(poly, pivot, axis) || !finite(pivot) || !finite(axis)) return out;
        // Both ends start at the pivot, so the line always reaches it: points at 2 to 5 along the
        // axis give a line from 0 to 5.
        float lo = 0.0f, hi = 0.0f, size = 0.0f;
        for (int32_t i = 0; i < npoints; ++i) {
            const tmvector3f d = poly.points[i] - pivot;
            const float t = dot(axis, d);
            lo = t < lo ? t : lo;
            hi = t > hi ? t : hi;
            const float r = length(d);
            size = r > size ? r : size;
        }
        // No extent along the axis means no line to draw. Written as a negation, the test would
        // also reject a NaN.
        if (!(hi > lo) || !std::isfinite(size)) return out;
        // The arms of the cross scale with the part: if the farthest point is 40 from the pivot,
        // each arm is 2 long and each stroke 4.
        const float c = 0.05f * size;
        auto segment = [&](tmvector3f a, tmvector3f b) { out.insert(out.end(), {a.x, a.y, a.z, b.x, b.y, b.z}); };
        segment(pivot + axis * lo, pivot + axis * hi);
        segment(pivot - tmvector3f{c, 0, 0}, pivot + tmvector3f{c, 0, 0});
        segment(pivot - tmvector3f{0, c, 0}, pivot + tmvector3f{0, c, 0});
        segment(pivot - tmvector3f{0, 0, c}, pivot + tmvector3f{0, 0, c});
        return out;
    }

    tinygltf::Model& model;
    gltfsummary& summary;
    const tminspect::gltfimages& images;
    builder buffers;
    std::map<std::string, int> embedded;   // texture name (bytes) to its embedded image
    std::vector<docmaterial> materials;
    int openmaterial = -1, nonmanifoldmaterial = -1, hingematerial = -1;
    bool unlit = false;
};

// An output stream's bytes appended to a vector.
class vectorbuffer : public std::streambuf {
public:
    explicit vectorbuffer(std::vector<uint8_t>& out) : bytes(out) {}

protected:
    // The class sets up no put area, so single characters arrive here one at a time. An eof
    // argument carries no character and appends nothing; not_eof turns it into another value,
    // since returning eof would report a failure.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) bytes.push_back(uint8_t(traits_type::to_char_type(c)));
        return traits_type::not_eof(c);
    }
    // Blocks are appended in one step instead of character by character. Returning n tells the
    // stream that everything was taken.
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + n);
        return n;
    }

private:
    std::vector<uint8_t>& bytes;
};

}  // namespace

// Starts from a fresh summary, builds the model in memory and then serialises it. The summary is
// filled before writing starts, so it is set even when this returns false; glb may then hold part
// of the output.
bool tminspect::buildgltf(tmfile_file& file, const std::string& scenename, std::vector<uint8_t>& glb,
                          gltfsummary& summary, std::string& error, const gltfimages& images) {
    summary = gltfsummary();
    tinygltf::Model model;
    exporter(model, summary, images).run(file, scenename);
    // Written straight into glb: the buffer (embedded images and all) is
    // copied once more, not three times.
    glb.clear();
    // Room for the binary buffer plus 1 MiB (1 << 20 bytes) for the JSON and headers. It only
    // saves reallocations; a longer result still grows the vector.
    glb.reserve(model.buffers.empty() ? 0 : model.buffers[0].data.size() + (size_t(1) << 20));
    vectorbuffer sink(glb);
    std::ostream out(&sink);
    tinygltf::TinyGLTF writer;
    try {
        // The last two arguments ask for compact JSON and for the binary container.
        if (!writer.WriteGltfSceneToStream(&model, out, false, true)) {
            error = "the glTF binary could not be made";
            return false;
        }
    } catch (const std::exception& e) {
        error = std::string("the glTF binary could not be made: ") + e.what();
        return false;
    }
    return true;
}

// The document is converted completely before the path is touched, so a failed conversion leaves
// an existing file as it was.
bool tminspect::savegltf(tmfile_file& file, const std::string& path, gltfsummary& summary, std::string& error,
                         const gltfimages& images) {
    std::vector<uint8_t> glb;
    // The scene is named after the file, without folder and extension (by
    // bytes: the path may be in any encoding).
    std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    // Only the last extension goes: "part.v2.tgc" becomes "part.v2". A leading dot is not taken
    // for one, so ".tgc" stays whole instead of leaving an empty name.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    if (!buildgltf(file, name, glb, summary, error, images)) return false;
    if (!filewritesafe(tmstring(path.c_str()), glb.data(), glb.size())) {
        error = "cannot be written: " + filelastfailure().reason;
        return false;
    }
    return true;
}

// The casts match %lld whatever type int64_t is on the platform. Replaced positions are mentioned
// only when there are some, so the usual line stays short.
std::string tminspect::summaryline(const gltfsummary& s) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "%d geometry nodes, %d materials, %lld triangles, %lld open edges, %lld non-manifold edges, "
                  "%d hinge axes, %lld zero normals replaced",
                  s.nodes, s.materials, static_cast<long long>(s.triangles), static_cast<long long>(s.openedges),
                  static_cast<long long>(s.nonmanifoldedges), s.hinges, static_cast<long long>(s.normalsreplaced));
    std::string text = line;
    if (s.positionsreplaced > 0) text += ", " + std::to_string(s.positionsreplaced) + " non-finite positions replaced";
    return text;
}
