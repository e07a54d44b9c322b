/*
 * Turns an object as read into meshes. finishobject smooths the corner normals over the whole
 * object, has splitbymaterial group the corners into one run per material number, and passes each
 * run that is not empty to preparemesh; it then logs the part with its axis and pivot. countparts
 * finds the number of those parts beforehand from the same counting, without changing the object,
 * so a caller can number the parts of later objects before this one is finished. finishobject uses
 * up the object's corners, triangle materials and positions, so countparts has to be called first.
 */
#include "mqo/objects.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>


#include "core/fixedtext.h"
#include "platform/log.h"
#include "mesh/preparemesh.h"
#include "mesh/smoothing.h"
#include "mqo/axispivot.h"
#include "mqo/report.h"

namespace {

const char* const kprogram = "tr5-mqo-to-tgc";
constexpr int kmaxpartname = 254;

}  // namespace

namespace {

// The triangles the split takes, and the histogram of their material numbers
// 0 .. nmaterials-1 shifted by one (first[m + 1] triangles of material m).
int32_t countbymaterial(const mqoobject& object, int32_t nmaterials, std::vector<int32_t>& first) {
    // Corners and triangle materials are separate arrays; the shorter one sets the count, so a
    // triangle lacking either is not looked at. 12 corners with 3 materials give 3 triangles.
    int32_t ntriangles = static_cast<int32_t>(object.corners.size() / 3);
    if (static_cast<int32_t>(object.trianglematerials.size()) < ntriangles)
        ntriangles = static_cast<int32_t>(object.trianglematerials.size());
    // The shift by one leaves first[0] at 0, so a running sum can turn the counts into start
    // offsets in place. Materials 0, 2, 2, -1 with nmaterials 3 give {0, 1, 0, 2}; the -1 of a
    // face without material is counted nowhere.
    first.assign(static_cast<std::size_t>(nmaterials) + 1, 0);
    for (int32_t t = 0; t < ntriangles; ++t) {
        int32_t m = object.trianglematerials[t];
        if (m >= 0 && m < nmaterials) ++first[m + 1];
    }
    return ntriangles;
}

// Unless both tables are given, no material number can be resolved, so the count falls to 0 and no
// triangle is kept. countparts and finishobject both take their count from here, which keeps their
// part numbers in step.
int32_t materialcount(int32_t nmateriallines, const int32_t* materialmap, const mqomaterial* materialrecords) {
    return nmateriallines > 0 && materialmap && materialrecords ? nmateriallines : 0;
}

}  // namespace

int32_t countnonfinite(const std::vector<tmvector3f>& positions) {
    int32_t count = 0;
    for (const tmvector3f& p : positions)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) ++count;
    return count;
}

void splitbymaterial(mqoobject& object, int32_t nmaterials, std::vector<int32_t>& first) {
    // One pass sorts the triangles by material number, keeping their order
    // within each material; every part is then one run of the corners. When
    // the kept triangles come in that order already (an object of one
    // material, for one), they only move up over those left out, in place;
    // otherwise they go to a second array, which then replaces the first.
    if (nmaterials < 0) nmaterials = 0;
    const int32_t ntriangles = countbymaterial(object, nmaterials, first);
    // Counts become offsets: {0, 1, 0, 2} turns into {0, 1, 1, 3}, so material 0 is triangle 0,
    // material 1 is empty and material 2 is triangles 1 and 2.
    for (int32_t m = 0; m < nmaterials; ++m) first[m + 1] += first[m];
    bool inorder = true;
    for (int32_t t = 0, last = 0; t < ntriangles && inorder; ++t) {
        const int32_t m = object.trianglematerials[t];
        // Triangles left out do not touch last: 0, -1, 2 still counts as in order.
        if (m < 0 || m >= nmaterials) continue;
        inorder = m >= last;
        last = m;
    }
    const std::size_t nkept = static_cast<std::size_t>(first[nmaterials]) * 3;
    std::vector<mqocorner> sorted;
    if (!inorder) sorted.resize(nkept);
    mqocorner* to = inorder ? object.corners.data() : sorted.data();
    // next[m] is the place for the next triangle of material m. It is a copy because first must
    // keep the start offsets for the caller.
    std::vector<int32_t> next(first.begin(), first.end() - 1);
    for (int32_t t = 0; t < ntriangles; ++t) {
        int32_t m = object.trianglematerials[t];
        if (m < 0 || m >= nmaterials) continue;
        // When working in place, the target cannot lie beyond the source: at most t triangles were
        // kept before triangle t, so no triangle still to be read is overwritten.
        const std::size_t at = static_cast<std::size_t>(next[m]++) * 3;
        const mqocorner* from = &object.corners[static_cast<std::size_t>(t) * 3];
        if (to + at != from) std::memmove(to + at, from, 3 * sizeof(mqocorner));
    }
    if (inorder)
        object.corners.resize(nkept);
    else
        object.corners.swap(sorted);
}

int32_t countparts(const mqoobject& object, int32_t nmateriallines, const int32_t* materialmap,
                   const mqomaterial* materialrecords) {
    if (object.corners.empty()) return 0;
    std::vector<int32_t> first;
    countbymaterial(object, materialcount(nmateriallines, materialmap, materialrecords), first);
    int32_t parts = 0;
    // first[0] is not a count, so the loop starts at 1.
    for (std::size_t m = 1; m < first.size(); ++m)
        if (first[m] > 0) ++parts;
    return parts;
}

int32_t finishobject(mqoobject& object, int32_t nmateriallines, const int32_t* materialmap,
                     const mqomaterial* materialrecords, mqoscene& scene) {
    // The meshes already in the scene give the number of this object's first part.
    return finishobject(object, nmateriallines, materialmap, materialrecords, scene.geometry,
                        scene.geometry.count);
}

int32_t finishobject(mqoobject& object, int32_t nmateriallines, const int32_t* materialmap,
                     const mqomaterial* materialrecords, tmxgllist<tmxglgeometry>& geometry,
                     int32_t firstnumber, std::vector<mqopartentry>* parts) {
    if (object.corners.empty()) return 0;
    if (object.mirrored && !object.mirrorapplied)
        logprint(false, kprogram,
                 "WARNING:  object '%s' is mirrored: only the modelled half is converted (--mirrors apply converts "
                 "the whole object)\n",
                 object.name.narrow().c_str());
    // Such positions are stored as they are; the message says so before
    // anything they upset (the closedness check of the parts, among others).
    if (const int32_t nonfinite = countnonfinite(object.positions))
        logprint(false, kprogram, "ERROR:  object '%s' has %d vertices whose coordinates are not finite numbers\n",
                 object.name.narrow().c_str(), nonfinite);
    const int32_t ncorners = static_cast<int32_t>(object.corners.size());
    // Smoothing comes before the split, while the triangles of all materials are still together:
    // it is given neighbours of other materials too, and the triangles that the split drops.
    smoothnormals(object.corners.data(), ncorners, object.facet);

    if (object.nomaterialfaces > 0)
        logprint(false, kprogram, "ERROR:  %d faces of object '%s' have no material and are dropped\n",
                 object.nomaterialfaces, object.name.narrow().c_str());

    const int32_t nmaterials = materialcount(nmateriallines, materialmap, materialrecords);
    std::vector<int32_t> first;
    splitbymaterial(object, nmaterials, first);
    // The corners hold every triangle that is kept, part by part: the
    // object's other lists are not needed any more, and the corners go as
    // soon as the last part has read them.
    std::vector<int32_t>().swap(object.trianglematerials);
    std::vector<tmvector3f>().swap(object.positions);
    // The corners may be freed only during the last part that has triangles, since after each
    // earlier one there are runs still to be read. With counts 2, 3, 0 that is material 1, not the
    // highest number.
    int32_t lastpart = -1;
    for (int32_t m = 0; m < nmaterials; ++m)
        if (first[m + 1] > first[m]) lastpart = m;
    const std::function<void()> releasecorners = [&object] { std::vector<mqocorner>().swap(object.corners); };

    int32_t part = 0;
    int32_t open = 0;
    for (int32_t m = 0; m < nmaterials; ++m) {
        int32_t count = first[m + 1] - first[m];
        if (count == 0) continue;

        tmstring name = object.name;
        // The first part keeps the object's name and later ones get their number appended: door,
        // door01, door02.
        if (part > 0) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%02d", part);
            name.append(digits);
        }
        if (name.length() > kmaxpartname) name = name.left(kmaxpartname);
        object.partname = name;
        std::string narrowname = name.narrow();

        logprint(false, kprogram, "-------------------------------------------------------------------------------\n");
        logprint(false, kprogram, "%02d: (name=%s)", firstnumber + part, narrowname.c_str());

        int32_t id = materialmap[m];
        meshlayout layout;
        // Texture coordinates are asked for only when the material has a texture. The test of id
        // comes first because a negative id must not index the records.
        layout.texcoords = id >= 0 && !materialrecords[id].texture.empty();
        const int32_t before = geometry.count;
        tmreport record;
        const bool surfaceopen =
            preparemesh(geometry, &object.corners[static_cast<std::size_t>(first[m]) * 3], name, count, layout, id,
                        record, m == lastpart ? releasecorners : std::function<void()>());
        if (surfaceopen) ++open;
        printreport(record);

        tmvector3f pivot = {0, 0, 0};
        tmvector3f axis = {0, 0, 0};
        // The tail is this part's mesh only if the count has grown; otherwise it belongs to an
        // earlier part or object, and the figures and the pivot would come from the wrong mesh.
        tmxglgeometry* made = geometry.count > before && geometry.tail ? geometry.tail->object : nullptr;
        tmpolyhedra* polyhedron = made ? made->polyhedra() : nullptr;
        // A part without a polyhedron is treated like one for which no axis was found: the error
        // below is logged, and pivot and axis stay zero in its entry.
        const bool hinge = polyhedron && axisandpivot(*polyhedron, pivot, axis);
        if (parts) {
            mqopartentry entry;
            entry.number = firstnumber + part;
            entry.object = object.name.narrow();
            entry.name = narrowname;
            entry.material = id;
            if (made && made->npatches() > 0) {
                entry.vertices = made->patch(0).nverts;
                entry.triangles = made->patch(0).nfaces;
            }
            entry.open = surfaceopen;
            if (polyhedron) entry.edges = polyhedron->edgecounts;
            entry.hinge = hinge;
            entry.axis = axis;
            entry.pivot = pivot;
            parts->push_back(std::move(entry));
        }
        if (hinge) {
            logprint(false, kprogram, "<[tmvector3d][Axis][%s %s %s]>\n", fixedtext(axis.x, 3).c_str(),
                     fixedtext(axis.y, 3).c_str(), fixedtext(axis.z, 3).c_str());
            logprint(false, kprogram, "<[tmvector3d][Pivot][%s %s %s]>\n", fixedtext(pivot.x, 3).c_str(),
                     fixedtext(pivot.y, 3).c_str(), fixedtext(pivot.z, 3).c_str());
            logprint(false, kprogram, "\n");
        } else {
            logprint(false, kprogram, "ERROR:  no forward facing found: cannot compute axis and pivot for object %s\n",
                     narrowname.c_str());
        }
        // Counts only materials with triangles, so the numbers from firstnumber on have no gaps
        // and stop just before the number that countparts leads a caller to give the next object.
        ++part;
    }
    return open;
}
