// Reading a model document back and checking its invariants.
#include "inspect/checkmodel.h"

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/log.h"
#include "tmfile/node.h"
#include "tmfile/types.h"
#include "tmsettings.h"
#include "xgl/savemodel.h"

namespace {

// Stands in an edge record's neighbour place when the edge has no second face.
constexpr uint32_t none = 0xFFFFFFFFu;

std::string format(const char* fmt, ...) TM_PRINTF_FORMAT(1, 2);
// The buffer bounds the message: text beyond 1023 characters is cut off, which can happen when a
// long name from the document is put into it.
std::string format(const char* fmt, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// Payload of a fixed-size item (at most 72 bytes); zeros for text and arrays.
struct payload {
    // Zeroed first, so reading past the end of a short item gives 0 and not stray bytes.
    uint8_t bytes[72] = {};
    explicit payload(const tmfilenode& item) {
        tmarraykind kind;
        // Text and arrays have no fixed length and could overrun the 72 bytes, so they are not
        // written out. kind is only there because arraykind wants a place for its answer.
        if (item.type != tmfile::type_string8 && !tmfile::arraykind(item.type, kind)) item.tobinary(bytes);
    }
    uint32_t u32(int at) const {
        uint32_t v;
        // memcpy lets at be an offset that is not aligned for a 32-bit read.
        std::memcpy(&v, bytes + at, 4);
        return v;
    }
};

// Parent first, then its children from first to last. At a node without children it climbs until
// some ancestor has a next sibling; reaching root ends the walk, so siblings of root are not
// visited.
const tmfilelink* nextpreorder(const tmfilelink* n, const tmfilelink* root) {
    if (n->firstchild) return n->firstchild;
    while (n && n != root) {
        if (n->next) return n->next;
        n = n->parent;
    }
    return nullptr;
}

std::string quoted(const tmstring& s) {
    std::string text = s.narrow();
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

}  // namespace

// Reads the first four bytes whatever the item's type is; text and arrays give 0. Callers that
// care about the type have to test it beforehand, as children::take does.
int32_t tmxgl::itemint32(const tmfilenode& item) { return int32_t(payload(item).u32(0)); }

uint32_t tmxgl::itemuint32(const tmfilenode& item) { return payload(item).u32(0); }

std::vector<float> tmxgl::itemfloats(const tmfilenode& item, int n) {
    payload p(item);
    // At most 16 floats, 64 bytes, which stays within the 72 of the payload. Floats beyond the
    // item's own size come out as 0.
    std::vector<float> out(size_t(n > 16 ? 16 : n));
    std::memcpy(out.data(), p.bytes, out.size() * sizeof(float));
    return out;
}

tmstring tmxgl::itemstring(tmfilelink* link) {
    // The cast gives null for an item of another type and for a missing item, and both end as an
    // empty string. An empty result therefore does not prove that the node is a string8.
    if (const auto* s = dynamic_cast<const tmfilestring8*>(link->item)) return s->value;
    return tmstring();
}

// Widens 8-, 16- and 32-bit index arrays to one 32-bit form, so the checks need a single version.
// An item without data or of another type gives an empty vector, so callers compare the count or
// the type separately.
std::vector<uint32_t> tmxgl::itemindices(const tmfilenode& item) {
    const uint32_t n = item.count();
    const void* d = item.data();
    std::vector<uint32_t> out;
    if (!d) return out;
    out.resize(n);
    if (item.type == tmfile::type_vecnuint8) {
        const uint8_t* e = static_cast<const uint8_t*>(d);
        for (uint32_t i = 0; i < n; ++i) out[i] = e[i];
    } else if (item.type == tmfile::type_vecnuint16) {
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t v;
            std::memcpy(&v, static_cast<const uint8_t*>(d) + 2 * size_t(i), 2);
            out[i] = v;
        }
    } else if (item.type == tmfile::type_vecnuint32) {
        std::memcpy(out.data(), d, size_t(n) * 4);
    } else {
        out.clear();
    }
    return out;
}

// Collects the name ids of the tree in walking order, then compares them with the dictionary's
// entries, which must list them in reverse. It stops at the first mismatch with error filled in;
// on success error is left untouched.
bool tmxgl::checkdictionary(tmfile_file& file, std::string& error) {
    tmfilelink* root = file.rootlink;
    if (!root || !root->item) {
        error = "the document has no root";
        return false;
    }
    if (root->item->type != tmfile::type_file) {
        error = "the root is not of type file";
        return false;
    }
    // The dictionary must be the very first child; run below, by contrast, accepts a document
    // without one.
    tmfilelink* dict = root->firstchild;
    const uint64_t dictname = tmfile::nameid("dictionary");
    if (!dict || !dict->item || dict->item->type != tmfile::type_dictionary || dict->item->name != dictname) {
        error = "the root's first child is not the dictionary";
        return false;
    }
    // Name ids in order of first appearance, the dictionary's own entries left out.
    std::vector<uint64_t> order;
    boost::unordered_flat_set<uint64_t> seen;
    for (const tmfilelink* n = root; n;) {
        if (!n->item) {
            error = "a node without an item";
            return false;
        }
        // Runs before the dictionary test, so the dictionary node's own name is part of the order;
        // only the names of its entries are left out.
        if (seen.insert(n->item->name).second) order.push_back(n->item->name);
        if (n == dict) {
            // Skip the entries: continue after the dictionary's subtree.
            const tmfilelink* m = n;
            // Stays null when neither the dictionary nor an ancestor below root has a next
            // sibling, which ends the outer loop.
            n = nullptr;
            while (m && m != root) {
                if (m->next) {
                    n = m->next;
                    break;
                }
                m = m->parent;
            }
            continue;
        }
        n = nextpreorder(n, root);
    }
    // k counts the names still without an entry and runs down. For a tree whose names first appear
    // as A, B, C, the entries must be C, B, A.
    size_t k = order.size();
    for (tmfilelink* e = dict->firstchild; e; e = e->next) {
        if (k == 0) {
            error = "the dictionary has more entries than the tree has names";
            return false;
        }
        // The decrement comes first, so with three names the first entry is compared with
        // order[2]. The entry's position in the message, size - 1 - k, is then 3 - 1 - 2 = 0.
        const uint64_t id = order[--k];
        if (!e->item || e->item->type != tmfile::type_string8 || e->firstchild) {
            error = "a dictionary entry is not a plain string8";
            return false;
        }
        if (e->item->name != id) {
            error = format("dictionary entry %zu describes 0x%016" PRIX64 " where 0x%016" PRIX64 " was expected",
                           order.size() - 1 - k, e->item->name, id);
            return false;
        }
        tmstring text = itemstring(e);
        // The default name id goes with an empty text; for any other id, hashing the text with
        // nameid must give the id back.
        bool good = id == tmfile::defaultnameid ? text.empty() : tmfile::nameid(text) == id;
        if (!good) {
            error = format("dictionary text '%s' does not belong to name id 0x%016" PRIX64, text.narrow().c_str(), id);
            return false;
        }
    }
    // The entries ran out first: k names of the tree, the earliest ones in walking order, have no
    // entry.
    if (k != 0) {
        error = format("the dictionary lacks %zu of the tree's %zu names", k, order.size());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
namespace {

// The ids of the node names the checker expects, worked out once when the checker is made, so that
// nodes are compared by 64-bit number. Two members are shorter than or turned round from their
// node names: reference is "geometry_reference", virtualgeometry is "geometry_virtual".
struct names {
    uint64_t version = tmfile::nameid("version"), copyright = tmfile::nameid("copyright"),
             geomack = tmfile::nameid("geomack"), crc = tmfile::nameid("crc"),
             material = tmfile::nameid("material"), id = tmfile::nameid("id"),
             specular = tmfile::nameid("specular"), shader = tmfile::nameid("shader"),
             texture = tmfile::nameid("texture"), channel = tmfile::nameid("channel"),
             name = tmfile::nameid("name"), wrap = tmfile::nameid("wrap"),
             geometry = tmfile::nameid("geometry"), reference = tmfile::nameid("geometry_reference"),
             virtualgeometry = tmfile::nameid("geometry_virtual"), has_matrix = tmfile::nameid("has_matrix"),
             m_matrix = tmfile::nameid("m_matrix"), npatches = tmfile::nameid("npatches"),
             npoints = tmfile::nameid("npoints"), nfaces = tmfile::nameid("nfaces"),
             nedges = tmfile::nameid("nedges"), nindices = tmfile::nameid("nindices"),
             indexsize = tmfile::nameid("indexsize"), isopen = tmfile::nameid("isopen"),
             points = tmfile::nameid("points"), faceindices = tmfile::nameid("faceindices"),
             nstripindices = tmfile::nameid("nstripindices"),
             facestripindices = tmfile::nameid("facestripindices"), facenormals = tmfile::nameid("facenormals"),
             edgefaceneighbors = tmfile::nameid("edgefaceneighbors"), edgeindices = tmfile::nameid("edgeindices"),
             patch = tmfile::nameid("patch"), materialid = tmfile::nameid("materialid"),
             vertices = tmfile::nameid("vertices"), nverts = tmfile::nameid("nverts"),
             vf_size = tmfile::nameid("vf_size"), indices = tmfile::nameid("indices"),
             stripindices = tmfile::nameid("stripindices"), reference_name = tmfile::nameid("reference_name"),
             reference_id = tmfile::nameid("reference_id"), type = tmfile::nameid("type");
};

// Failure inside one subtree: the message is recorded and the subtree's
// check ends.
struct failure {
    // Already carries the context of the node it came from, since the place that catches it no
    // longer knows which child was being read.
    std::string message;
};

// Walks the children of one node in order, expecting them by name and type.
class children {
public:
    // Starts at the parent's first child. The take family moves forward one sibling at a time, and
    // a caller that expects nothing more calls end, without which surplus nodes go unnoticed.
    children(tmfilelink* parent, std::string what) : at(parent->firstchild), context(std::move(what)) {}

    // Looks at the coming node without consuming it, for nodes that may be left out. A missing
    // node or item counts as no match.
    bool next(uint64_t name) const { return at && at->item && at->item->name == name; }

    // The cursor advances only once presence, name and type have all matched. The name is compared
    // before the type, so a node out of place is reported under its own name and not as a wrong
    // type. The returned node's children are not looked at; leaf, int32 and string add that test.
    tmfilelink* take(uint64_t name, uint64_t type, const char* label) {
        if (!at || !at->item) throw failure{context + ": '" + label + "' is missing"};
        if (at->item->name != name)
            throw failure{context + ": '" + label + "' expected, found '" + tmfile::nameof(at->item->name).narrow() +
                          "'"};
        if (at->item->type != type)
            throw failure{context + ": '" + label + "' has the type '" + tmfile::typenameof(at->item->type).narrow() +
                          "'"};
        tmfilelink* l = at;
        at = at->next;
        return l;
    }
    int32_t int32(uint64_t name, const char* label) {
        tmfilelink* l = take(name, tmfile::type_int32, label);
        nochildren(l, label);
        return tmxgl::itemint32(*l->item);
    }
    tmstring string(uint64_t name, const char* label) {
        tmfilelink* l = take(name, tmfile::type_string8, label);
        nochildren(l, label);
        return tmxgl::itemstring(l);
    }
    const tmfilenode& leaf(uint64_t name, uint64_t type, const char* label) {
        tmfilelink* l = take(name, type, label);
        nochildren(l, label);
        return *l->item;
    }
    void end() {
        // The cursor still standing on a node means the parent has more children than the format
        // allows at this point.
        if (at)
            throw failure{context + ": unexpected node '" + (at->item ? tmfile::nameof(at->item->name).narrow() : "") +
                          "'"};
    }
    void nochildren(tmfilelink* l, const char* label) {
        if (l->firstchild) throw failure{context + ": '" + label + "' has children"};
    }
    [[noreturn]] void fail(const std::string& message) { throw failure{context + ": " + message}; }

    // The next node to be taken, null at the end. It is open to the checker because header moves
    // it past the dictionary and material loops until it is null.
    tmfilelink* at;
    // Put in front of each message. Nested readers extend it, so an error in a patch names both
    // the geometry and the patch.
    std::string context;
};

// 0 stands for a width that is not allowed; mesh uses that answer as its test of indexsize before
// it reads an array.
uint64_t indextype(int32_t indexsize) {
    switch (indexsize) {
    case 1: return tmfile::type_vecnuint8;
    case 2: return tmfile::type_vecnuint16;
    case 4: return tmfile::type_vecnuint32;
    default: return 0;
    }
}

// Reads one index array and holds it to three rules: the element type fits indexsize, the count
// equals n, and each index is below limit. With limit 8 the indices 0 to 7 pass.
std::vector<uint32_t> indexarray(children& c, uint64_t name, int32_t indexsize, int32_t n, uint32_t limit,
                                 const char* label) {
    const tmfilenode& item = c.leaf(name, indextype(indexsize), label);
    // Compared in 64 bits, so a count above the int32 range cannot turn negative and match by
    // accident.
    if (int64_t(item.count()) != n) c.fail(format("'%s' holds %u indices, not %d", label, item.count(), n));
    std::vector<uint32_t> v = tmxgl::itemindices(item);
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] >= limit) c.fail(format("'%s' index %zu is %u, out of range (%u)", label, i, v[i], limit));
    return v;
}

// Comes before counts are converted to unsigned or used as limits, where -1 would turn into
// 4294967295 and let nearly every index pass.
void checkcount(children& c, int32_t n, const char* label) {
    if (n < 0) c.fail(format("'%s' is negative (%d)", label, n));
}

// Three corner ids in ascending order, as canonical returns them. Triangles with the same corners
// share one key whatever their winding or starting corner.
struct trianglekey {
    uint32_t a, b, c;
    bool operator==(const trianglekey&) const = default;
};
struct trianglehash {
    size_t operator()(const trianglekey& k) const {
        size_t seed = 0;
        boost::hash_combine(seed, k.a);
        boost::hash_combine(seed, k.b);
        boost::hash_combine(seed, k.c);
        return seed;
    }
};

// A triangle with three distinct ids, rotated to start at its smallest id;
// its winding is 0 when the other two then ascend, else 1.
trianglekey canonical(uint32_t a, uint32_t b, uint32_t c, int& winding) {
    // Rotation keeps the winding, a plain sort would lose it. (5, 2, 9) becomes (2, 9, 5); 9 then
    // 5 descends, so the winding is 1 and the key is {2, 5, 9}. (2, 5, 9) gives the same key with
    // winding 0.
    if (b < a && b < c) {
        uint32_t t = a;
        a = b, b = c, c = t;
    } else if (c < a && c < b) {
        uint32_t t = c;
        c = b, b = a, a = t;
    }
    winding = b < c ? 0 : 1;
    return b < c ? trianglekey{a, b, c} : trianglekey{a, c, b};
}

// Checks one document and writes errors, report lines and totals into the caller's modelcheck. A
// checker serves a single run: header values and material ids are gathered on the way and used by
// later steps. A broken rule throws failure, which ends only the subtree being read.
class checker {
public:
    explicit checker(tmxgl::modelcheck& r) : result(r) {}

    // Reads the header, sorts the remaining root children into four kinds, checks the kinds one
    // after another and finally compares the crc, which needs the counts of nodes found.
    void run(tmfile_file& file) {
        tmfilelink* root = file.rootlink;
        if (!root || !root->item || root->item->type != tmfile::type_file) {
            result.errors.push_back("the document has no root of type file");
            return;
        }
        tmfilelink* first = root->firstchild;
        // Only stepped over here; its content is the business of checkdictionary.
        if (first && first->item && first->item->type == tmfile::type_dictionary) first = first->next;
        tmfilelink* at = header(root, first);
        // header returns null both when it fails and when nothing follows it, and headerok tells
        // the two apart. After a failure the run ends without a total line; a document with
        // nothing but a header goes on.
        if (!at && !headerok) return;
        // Materials, then geometry, references and virtual geometry, in that order.
        std::vector<tmfilelink*> materials, geometry, references, virtuals;
        // The furthest kind met so far. A material after a geometry has s 0 against stage 1 and is
        // reported, but it is still collected and checked, and stage stays at 1.
        int stage = 0;
        for (; at; at = at->next) {
            if (!at->item) {
                result.errors.push_back("a node without an item");
                continue;
            }
            const uint64_t n = at->item->name;
            int s = n == id.material ? 0 : n == id.geometry ? 1 : n == id.reference ? 2 : n == id.virtualgeometry ? 3 : -1;
            if (s < 0) {
                result.errors.push_back("unexpected node '" + tmfile::nameof(n).narrow() + "' under the root");
                continue;
            }
            if (s < stage) {
                result.errors.push_back("'" + tmfile::nameof(n).narrow() + "' node after a later kind of node");
            }
            stage = s > stage ? s : stage;
            (s == 0 ? materials : s == 1 ? geometry : s == 2 ? references : virtuals).push_back(at);
        }
        // Materials have to come first: they fill materialids, in which each patch of a geometry
        // looks up its material. Each node runs in its own guarded call, so one bad node does not
        // hide errors in the next.
        for (size_t i = 0; i < materials.size(); ++i) guarded([&] { material(materials[i], int(i)); });
        for (size_t i = 0; i < geometry.size(); ++i) guarded([&] { mesh(geometry[i], int(i)); });
        for (size_t i = 0; i < references.size(); ++i) guarded([&] { reference(references[i], int(i)); });
        for (size_t i = 0; i < virtuals.size(); ++i) guarded([&] { virtualgeometry(virtuals[i], int(i)); });
        // Counts of nodes found, including those whose check failed; the face, strip and open
        // totals cover only geometries that passed.
        result.nmaterials = int32_t(materials.size());
        result.ngeometry = int32_t(geometry.size());
        result.nreferences = int32_t(references.size());
        result.nvirtuals = int32_t(virtuals.size());

        if (headerok) {
            // References count as geometry for the crc, virtual geometry does not. Three
            // geometries, two references and four materials enter as 5 and 4.
            uint32_t expected = tmxgl::documentcrc(owner, geomack, int32_t(geometry.size() + references.size()),
                                                   int32_t(materials.size()));
            if (expected != crc)
                result.errors.push_back(format("header: crc is %u, the header and counts give %u", crc, expected));
        }
        // nfaces is the sum over patches. It can be 0, in a document without geometry for one, so
        // the average is then given as 0 and not divided.
        result.lines.push_back(format(
            "total: %d geometries (%d open), %d references, %d virtual, %d materials, %" PRId64 " faces, %" PRId64
            " strip indices (%.2f per face), %" PRId64 " flipped",
            result.ngeometry, result.nopen, result.nreferences, result.nvirtuals, result.nmaterials, result.nfaces,
            result.nstripindices, result.nfaces ? double(result.nstripindices) / double(result.nfaces) : 0.0,
            result.nflipped));
    }

private:
    template <class F>
    void guarded(F f) {
        // Catches failure only; anything else, such as running out of memory, passes through to
        // the caller of checkmodel.
        try {
            f();
        } catch (const failure& e) {
            result.errors.push_back(e.message);
        }
    }

    // The four header nodes; returns the node after them.
    tmfilelink* header(tmfilelink* root, tmfilelink* first) {
        children c(root, "header");
        // The reader would otherwise start at the root's first child, which may be the dictionary.
        c.at = first;
        try {
            int32_t version = c.int32(id.version, "version");
            if (version != 1002) c.fail(format("version is %d, not 1002", version));
            owner = c.string(id.copyright, "copyright");
            const tmfilenode& mark = c.leaf(id.geomack, tmfile::type_vecnuint32, "geomack");
            std::vector<uint32_t> values = tmxgl::itemindices(mark);
            if (values.size() != 64) c.fail(format("geomack holds %zu values, not 64", values.size()));
            uint32_t expected[64];
            tmxgl::watermark(owner, expected);
            for (int k = 0; k < 64; ++k) {
                if (values[k] > 0xFFFF) c.fail(format("geomack value %d is %u, above 65535", k, values[k]));
                if (values[k] != expected[k])
                    c.fail(format("geomack value %d is %u, the owner gives %u", k, values[k], expected[k]));
                // Kept for the crc, which run can compute only after it has counted the nodes.
                geomack[k] = values[k];
            }
            crc = itemuint32check(c);
            // Set last, so it stands for the whole header: version, owner, geomack and crc have
            // all been read by then.
            headerok = true;
        } catch (const failure& e) {
            result.errors.push_back(e.message);
            return nullptr;
        }
        return c.at;
    }
    uint32_t itemuint32check(children& c) { return tmxgl::itemuint32(c.leaf(id.crc, tmfile::type_uint32, "crc")); }

    void material(tmfilelink* node, int number) {
        tmstring name = tmxgl::itemstring(node);
        children c(node, format("material %d ", number) + quoted(name));
        // Tested after the reader is made so that the message has its context. For a node of
        // another type the name in it is simply empty.
        if (node->item->type != tmfile::type_string8) c.fail("the node is not a string8");
        int32_t mid = c.int32(id.id, "id");
        c.leaf(id.specular, tmfile::type_tmvector4f, "specular");
        c.string(id.shader, "shader");
        // Recorded before the texture slots are read, so an error in a slot does not also make
        // each patch with this material fail. An error before this point does have that effect.
        materialids.insert(mid);
        std::string slots;
        int last = -1, nslots = 0;
        // Everything left must be a texture node, as take refuses any other name. The loop runs to
        // the last child, so no call of end is needed.
        while (c.at) {
            tmfilelink* t = c.take(id.texture, tmfile::type_int32, "texture");
            int32_t k = tmxgl::itemint32(*t->item);
            if (k < 0 || k > 15) c.fail(format("texture slot %d is out of range", k));
            // Slots must strictly ascend, which rules out duplicates too: after slot 2, another 2
            // fails and 5 is fine. Gaps are allowed.
            if (k <= last) c.fail(format("texture slot %d follows slot %d", k, last));
            last = k;
            // A texture node holds the slot number as its own value and the details as children,
            // so it gets a reader of its own.
            children s(t, c.context + format(" texture %d", k));
            tmstring channel = s.string(id.channel, "channel");
            tmstring file = s.string(id.name, "name");
            const tmfilenode& wrap = s.leaf(id.wrap, tmfile::type_vecnuint8, "wrap");
            std::vector<uint32_t> w = tmxgl::itemindices(wrap);
            if (w.size() != 2 || w[0] > 1 || w[1] > 1) s.fail("'wrap' is not two bytes of 0 or 1");
            // The slot number is stored twice, in the texture node and in its id child, and the
            // two must agree.
            if (s.int32(id.id, "id") != k) s.fail("'id' differs from the slot number");
            s.end();
            slots += format(" %d:%s", k, channel.narrow().c_str());
            ++nslots;
        }
        result.lines.push_back(format("material %d %s: id %d, %d texture slots%s", number, quoted(name).c_str(), mid,
                                      nslots, slots.c_str()));
    }

    // Reads the children in their fixed order, first the counts and then the arrays those counts
    // describe, then the patches. The report line and the totals come at the very end, so a
    // geometry that fails anywhere adds nothing to them.
    void mesh(tmfilelink* node, int number) {
        tmstring name = tmxgl::itemstring(node);
        children c(node, format("geometry %d ", number) + quoted(name));
        if (node->item->type != tmfile::type_string8) c.fail("the node is not a string8");
        c.int32(id.id, "id");
        int32_t hasmatrix = c.int32(id.has_matrix, "has_matrix");
        if (hasmatrix != 0 && hasmatrix != 1) c.fail(format("has_matrix is %d", hasmatrix));
        c.leaf(id.m_matrix, tmfile::type_tmmatrix4f, "m_matrix");
        const int32_t npatches = c.int32(id.npatches, "npatches");
        const int32_t npoints = c.int32(id.npoints, "npoints");
        const int32_t nfaces = c.int32(id.nfaces, "nfaces");
        const int32_t nedges = c.int32(id.nedges, "nedges");
        const int32_t nindices = c.int32(id.nindices, "nindices");
        const int32_t indexsize = c.int32(id.indexsize, "indexsize");
        const int32_t isopen = c.int32(id.isopen, "isopen");
        checkcount(c, npatches, "npatches");
        checkcount(c, npoints, "npoints");
        checkcount(c, nfaces, "nfaces");
        checkcount(c, nedges, "nedges");
        // Done in 64 bits because 3 x nfaces can exceed int32. As nfaces is not negative by now,
        // this also settles the sign of nindices.
        if (int64_t(nindices) != 3 * int64_t(nfaces)) c.fail(format("nindices %d is not 3 x nfaces %d", nindices, nfaces));
        // Must come before the first indexarray call, which would otherwise ask for a node of type
        // 0.
        if (!indextype(indexsize)) c.fail(format("indexsize %d is not 1, 2 or 4", indexsize));
        if (isopen != 0 && isopen != 1) c.fail(format("isopen is %d", isopen));
        const tmfilenode& points = c.leaf(id.points, tmfile::type_vecntmvector3f, "points");
        if (int64_t(points.count()) != npoints)
            c.fail(format("'points' holds %u points, not %d", points.count(), npoints));
        // Kept because the edge records are compared with the corners of these faces. Indices
        // refer to the shared points, whereas patch indices refer to the patch's own vertices.
        std::vector<uint32_t> faces = indexarray(c, id.faceindices, indexsize, nindices, uint32_t(npoints), "faceindices");
        const int32_t nstrip = c.int32(id.nstripindices, "nstripindices");
        checkcount(c, nstrip, "nstripindices");
        // The values are dropped after the count and range checks; only the patches' strips are
        // compared triangle by triangle.
        indexarray(c, id.facestripindices, indexsize, nstrip, uint32_t(npoints), "facestripindices");
        // This node may be left out; when present it holds one normal per face.
        if (c.next(id.facenormals)) {
            const tmfilenode& normals = c.leaf(id.facenormals, tmfile::type_vecntmvector3f, "facenormals");
            if (int64_t(normals.count()) != nfaces)
                c.fail(format("'facenormals' holds %u normals, not %d", normals.count(), nfaces));
        }
        // The edge arrays may be left out as a pair. nedges is then only held to be not negative.
        if (c.next(id.edgefaceneighbors)) edges(c, faces, nfaces, npoints, nedges, isopen);

        int64_t patchfaces = 0, patchstrip = 0, flipped = 0, stripless = 0;
        for (int32_t p = 0; p < npatches; ++p) {
            tmfilelink* pl = c.take(id.patch, tmfile::type_int32, "patch");
            // Patches are numbered from 0 without gaps, in the order they stand.
            if (tmxgl::itemint32(*pl->item) != p) c.fail(format("patch %d carries the number %d", p, tmxgl::itemint32(*pl->item)));
            children pc(pl, c.context + format(" patch %d", p));
            patch(pc, patchfaces, patchstrip, flipped, stripless);
        }
        c.end();
        // Reached only when every patch has passed and no child is left over.
        if (isopen) ++result.nopen;
        result.nfaces += patchfaces;
        result.nstripindices += patchstrip;
        result.nflipped += flipped;
        std::string strip = patchfaces ? format("%" PRId64 " strip indices (%.2f per face)", patchstrip,
                                                double(patchstrip) / double(patchfaces))
                                       : format("%" PRId64 " strip indices", patchstrip);
        if (stripless) strip += format(", %" PRId64 " patches without strip", stripless);
        result.lines.push_back(format("geometry %d %s: %d points, %d faces, %d edges, %s, %d patches, %" PRId64
                                      " patch faces, %s, %" PRId64 " flipped",
                                      number, quoted(name).c_str(), npoints, nfaces, nedges, isopen ? "open" : "closed",
                                      npatches, patchfaces, strip.c_str(), flipped));
    }

    // Edge records: ranges, the owner runs first -> second, the neighbour the
    // other way; the open layout is the per-face list, the closed one has
    // every neighbour and 3/2 edges per face.
    void edges(children& c, const std::vector<uint32_t>& faces, int32_t nfaces, int32_t npoints, int32_t nedges,
               int32_t isopen) {
        const tmfilenode& nb = c.leaf(id.edgefaceneighbors, tmfile::type_vecnuint32, "edgefaceneighbors");
        const tmfilenode& ix = c.leaf(id.edgeindices, tmfile::type_vecnuint32, "edgeindices");
        // Two values per edge in each array, compared in 64 bits since doubling nedges can exceed
        // int32. The loop below relies on it when it reads places 2e and 2e + 1.
        if (int64_t(nb.count()) != 2 * int64_t(nedges) || int64_t(ix.count()) != 2 * int64_t(nedges))
            c.fail(format("edge arrays hold %u and %u values, not 2 x nedges %d", nb.count(), ix.count(), nedges));
        std::vector<uint32_t> fn = tmxgl::itemindices(nb), vi = tmxgl::itemindices(ix);
        // True when face f has the directed side a -> b, the side from its third corner back to
        // its first included. f must be below nfaces, so it is called only after the range check
        // in the loop.
        auto runs = [&](uint32_t f, uint32_t a, uint32_t b) {
            const uint32_t* t = &faces[3 * size_t(f)];
            return (t[0] == a && t[1] == b) || (t[1] == a && t[2] == b) || (t[2] == a && t[0] == b);
        };
        if (isopen) {
            // An open mesh lists three sides for each face without merging shared ones. In a
            // closed mesh each edge belongs to two faces and each face has three, so 2 x edges = 3
            // x faces: a tetrahedron has 4 faces and 6 edges.
            if (int64_t(nedges) != 3 * int64_t(nfaces))
                c.fail(format("open, but nedges %d is not 3 x nfaces %d", nedges, nfaces));
        } else if (2 * int64_t(nedges) != 3 * int64_t(nfaces)) {
            c.fail(format("closed, but nedges %d is not 3/2 x nfaces %d", nedges, nfaces));
        }
        for (int32_t e = 0; e < nedges; ++e) {
            // The neighbour is stored before the owner.
            const uint32_t neighbour = fn[2 * size_t(e)], owner = fn[2 * size_t(e) + 1];
            const uint32_t a = vi[2 * size_t(e)], b = vi[2 * size_t(e) + 1];
            if (owner >= uint32_t(nfaces) || (neighbour != none && neighbour >= uint32_t(nfaces)))
                c.fail(format("edge %d: face out of range (%u, %u)", e, neighbour, owner));
            if (a >= uint32_t(npoints) || b >= uint32_t(npoints))
                c.fail(format("edge %d: vertex out of range (%u, %u)", e, a, b));
            if (isopen) {
                // Record e belongs to side e % 3 of face e / 3. Record 7 is side 1 of face 2, from
                // its second corner to its third; side 2 wraps round to the first corner.
                const uint32_t f = uint32_t(e / 3), k = uint32_t(e % 3);
                const uint32_t* t = &faces[3 * size_t(f)];
                if (neighbour != none || owner != f || a != t[k] || b != t[(k + 1) % 3])
                    c.fail(format("edge %d is not the open record of face %u", e, f));
                continue;
            }
            if (neighbour == none) c.fail(format("edge %d of a closed mesh has no neighbour", e));
            // Two faces that share an edge and are wound the same way pass along it in opposite
            // directions, so the owner must have a -> b and the neighbour b -> a. A face turned
            // inside out is found here.
            if (!runs(owner, a, b)) c.fail(format("edge %d: face %u does not run %u -> %u", e, owner, a, b));
            if (!runs(neighbour, b, a)) c.fail(format("edge %d: face %u does not run %u -> %u", e, neighbour, b, a));
        }
    }

    // Checks one patch and adds to the four running sums of its geometry. These belong to mesh and
    // are thrown away with it if a later check fails.
    void patch(children& c, int64_t& nfacestotal, int64_t& nstriptotal, int64_t& flipped, int64_t& stripless) {
        const int32_t nfaces = c.int32(id.nfaces, "nfaces");
        const int32_t nindices = c.int32(id.nindices, "nindices");
        const int32_t indexsize = c.int32(id.indexsize, "indexsize");
        const int32_t materialid = c.int32(id.materialid, "materialid");
        const tmfilenode& vertices = c.leaf(id.vertices, tmfile::type_vecnfloat32, "vertices");
        const int32_t nverts = c.int32(id.nverts, "nverts");
        const int32_t vfsize = c.int32(id.vf_size, "vf_size");
        checkcount(c, nfaces, "nfaces");
        checkcount(c, nverts, "nverts");
        checkcount(c, vfsize, "vf_size");
        if (int64_t(nindices) != 3 * int64_t(nfaces)) c.fail(format("nindices %d is not 3 x nfaces %d", nindices, nfaces));
        // vf_size is the number of floats per vertex: 10 vertices of 8 floats need 80. The product
        // is taken in 64 bits.
        if (int64_t(vertices.count()) != int64_t(nverts) * vfsize)
            c.fail(format("'vertices' holds %u floats, not nverts %d x vf_size %d", vertices.count(), nverts, vfsize));
        static const char* const attributes[] = {"coord", "normal", "color", "texcoord0", "texcoord1", "texcoord2",
                                                 "texcoord3"};
        for (const char* a : attributes) {
            // Gives names such as vf_coordsize and vf_coordoffset. The attributes must stand in
            // the order of the table, size before offset.
            std::string sizename = std::string("vf_") + a + "size", offsetname = std::string("vf_") + a + "offset";
            const int32_t size = c.int32(tmfile::nameid(sizename.c_str()), sizename.c_str());
            const int32_t offset = c.int32(tmfile::nameid(offsetname.c_str()), offsetname.c_str());
            // An attribute is either absent, with offset -1 and size 0, or lies wholly inside the
            // vertex. With vf_size 8, offset 5 and size 3 just fit; size 4 would end at 9 and
            // fails. Overlaps between attributes are not looked for.
            bool absent = offset == -1 && size == 0;
            bool inside = offset >= 0 && size > 0 && int64_t(offset) + size <= vfsize;
            if (!absent && !inside) c.fail(format("%s at offset %d, size %d does not fit vf_size %d", a, offset, size, vfsize));
        }
        // A patch without indices may carry any indexsize; its empty array is then looked up by
        // the type chosen below.
        if (nindices > 0 && indexsize != 1 && indexsize != 2 && indexsize != 4)
            c.fail(format("indexsize %d is not 1, 2 or 4", indexsize));
        // Unlike the geometry's arrays, those of a patch are 16-bit for indexsize 2 and 32-bit for
        // every other value, 1 included.
        const uint64_t type = indexsize == 2 ? tmfile::type_vecnuint16 : tmfile::type_vecnuint32;
        const tmfilenode& ind = c.leaf(id.indices, type, "indices");
        if (int64_t(ind.count()) != nindices) c.fail(format("'indices' holds %u indices, not %d", ind.count(), nindices));
        std::vector<uint32_t> indices = tmxgl::itemindices(ind);
        for (size_t i = 0; i < indices.size(); ++i)
            if (indices[i] >= uint32_t(nverts)) c.fail(format("index %zu is %u, out of range (%d)", i, indices[i], nverts));
        // Depends on the materials having been checked before the geometries.
        if (!materialids.count(materialid)) c.fail(format("material id %d has no material", materialid));
        const int32_t nstrip = c.int32(id.nstripindices, "nstripindices");
        nfacestotal += nfaces;
        // Zero means that the patch has no strip; the stripindices node must then be absent, which
        // end makes sure of.
        if (nstrip == 0) {
            ++stripless;
            c.end();
            return;
        }
        // A strip has to be shorter than the triangle list it replaces: two triangles can go from
        // 6 indices to 4, but a single triangle would need 3 against 3 and so must have no strip.
        if (nstrip < 0 || nstrip >= nindices)
            c.fail(format("nstripindices %d is not between 0 and nindices %d", nstrip, nindices));
        const tmfilenode& st = c.leaf(id.stripindices, type, "stripindices");
        if (int64_t(st.count()) != nstrip) c.fail(format("'stripindices' holds %u indices, not %d", st.count(), nstrip));
        std::vector<uint32_t> strip = tmxgl::itemindices(st);
        for (size_t i = 0; i < strip.size(); ++i)
            if (strip[i] >= uint32_t(nverts)) c.fail(format("strip index %zu is %u, out of range (%d)", i, strip[i], nverts));
        c.end();
        // The indices and the strip are known to be in range by now; what is left is whether they
        // draw the same triangles.
        flipped += drawstrip(c, indices, strip);
        nstriptotal += nstrip;
    }

    // The strip, read with the strip reading rule, must draw every triangle of
    // the patch once and nothing else; returns the triangles drawn with the
    // opposite winding.
    int64_t drawstrip(children& c, const std::vector<uint32_t>& indices, const std::vector<uint32_t>& strip) {
        // A member shared by all patches, so what the previous patch left behind must go first.
        remaining.clear();
        int64_t ntriangles = 0, flipped = 0;
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            const uint32_t a = indices[t], b = indices[t + 1], cc = indices[t + 2];
            // Left out of the count as well, so a strip need not draw them.
            if (a == b || b == cc || a == cc) continue;   // draws nothing
            int w;
            // A new key starts with both counts at 0. A triangle listed twice counts 2 and must
            // then be drawn twice.
            ++remaining[canonical(a, b, cc, w)][w];
            ++ntriangles;
        }
        int64_t drawn = 0;
        for (size_t i = 0; i + 2 < strip.size(); ++i) {
            uint32_t a = strip[i], b = strip[i + 1];
            const uint32_t cc = strip[i + 2];
            // Every second triangle of a strip comes out turned round, so its first two corners
            // are swapped back. The strip 0 1 2 3 draws (0, 1, 2) and, at i = 1, (2, 1, 3).
            if (i & 1) std::swap(a, b);
            // Windows with a repeated index draw nothing. They are how a strip passes from one run
            // of triangles to another, so they are no error.
            if (a == b || b == cc || a == cc) continue;
            int w;
            auto it = remaining.find(canonical(a, b, cc, w));
            if (it == remaining.end())
                c.fail(format("strip triangle %zu (%u, %u, %u) is not a triangle of the patch", i, a, b, cc));
            // The same winding is used up first, and the opposite one only when none is left. If
            // the patch lists (0, 1, 2) and the strip draws (0, 2, 1), the key matches, the
            // winding is 1 and the triangle counts as flipped, not as an error.
            if (it->second[w] > 0) {
                --it->second[w];
            } else if (it->second[1 - w] > 0) {
                --it->second[1 - w];
                ++flipped;
            } else {
                c.fail(format("strip triangle %zu (%u, %u, %u) is drawn more than once", i, a, b, cc));
            }
            ++drawn;
        }
        // drawn cannot exceed ntriangles, as each drawn triangle uses up one count. When it falls
        // short, some key still has a count left, and the first one found serves as the example in
        // the message.
        if (drawn != ntriangles) {
            for (const auto& [key, left] : remaining)
                if (left[0] + left[1] > 0)
                    c.fail(format("the strip leaves %" PRId64 " of %" PRId64 " triangles undrawn, one is (%u, %u, %u)",
                                  ntriangles - drawn, ntriangles, key.a, key.b, key.c));
        }
        return flipped;
    }

    void reference(tmfilelink* node, int number) {
        tmstring name = tmxgl::itemstring(node);
        children c(node, format("geometry_reference %d ", number) + quoted(name));
        c.leaf(id.m_matrix, tmfile::type_tmmatrix4f, "m_matrix");
        // The target's name and id go into the report line only; they are not looked up among the
        // geometries.
        tmstring target = c.string(id.reference_name, "reference_name");
        int32_t rid = c.int32(id.id, "id");
        int32_t target_id = c.int32(id.reference_id, "reference_id");
        c.end();
        result.lines.push_back(format("geometry_reference %d %s: id %d -> %s (id %d)", number, quoted(name).c_str(), rid,
                                      quoted(target).c_str(), target_id));
    }

    void virtualgeometry(tmfilelink* node, int number) {
        tmstring name = tmxgl::itemstring(node);
        children c(node, format("geometry_virtual %d ", number) + quoted(name));
        c.leaf(id.m_matrix, tmfile::type_tmmatrix4f, "m_matrix");
        int32_t vid = c.int32(id.id, "id");
        // leaf has made sure of the type, so the value can be read as it stands; any number is
        // accepted and shown.
        uint32_t type = tmxgl::itemuint32(c.leaf(id.type, tmfile::type_uint32, "type"));
        c.end();
        result.lines.push_back(format("geometry_virtual %d %s: id %d, type %u", number, quoted(name).c_str(), vid, type));
    }

    // Belongs to checkmodel and must outlive the checker.
    tmxgl::modelcheck& result;
    names id;
    bool headerok = false;
    tmstring owner;
    uint32_t geomack[64] = {};
    uint32_t crc = 0;
    // Ids of the materials read so far; two materials with the same id are not told apart.
    boost::unordered_flat_set<int32_t> materialids;
    // For the patch in hand, how many times each triangle is still to be drawn, counted apart by
    // winding 0 and 1.
    boost::unordered_flat_map<trianglekey, std::array<int64_t, 2>, trianglehash> remaining;
};

}  // namespace

// Broken rules do not reach the caller as exceptions: they are gathered in errors, and an empty
// list means that none was found. The dictionary is not compared with the tree here, so a full
// check calls checkdictionary as well.
tmxgl::modelcheck tmxgl::checkmodel(tmfile_file& file) {
    modelcheck result;
    checker(result).run(file);
    return result;
}
