// Object conversion of a closed torus: smoothing alone, and the whole
// finishobject (smoothing, the split by material, mesh preparation with
// strips, edge check, axis and pivot). Logging stays off.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "mesh/smoothing.h"
#include "mqo/objects.h"

namespace {

// A torus of rings x segments quads, two triangles each, with face normals.
mqoobject torus(int rings, int segments, int nmaterials) {
    mqoobject object;
    object.name = tmstring("torus");
    // The facet angle in radians: 59.5 degrees is about 1.0385.
    object.facet = 59.5f * 0.0174532924f;
    // The modulo makes point(rings, j) the very same floats as point(0, j). Without it the sine of
    // a full turn would come out slightly off zero, and the seam would not close exactly.
    auto point = [&](int i, int j) {
        double a = 2 * M_PI * (i % rings) / rings, b = 2 * M_PI * (j % segments) / segments;
        double r = 3 + std::cos(b);
        return tmvector3f{static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                          static_cast<float>(std::sin(b))};
    };
    auto add = [&](tmvector3f p0, tmvector3f p1, tmvector3f p2, int32_t material) {
        tmvector3f n = cross(p1 - p0, p2 - p0);
        float l = length(n);
        // A triangle without area keeps its zero normal instead of dividing by zero.
        if (l > 0) n = {n.x / l, n.y / l, n.z / l};
        for (tmvector3f p : {p0, p1, p2}) object.corners.push_back({0, 0, n.x, n.y, n.z, p.x, p.y, p.z});
        object.trianglematerials.push_back(material);
        ++object.trianglecount;
    };
    object.corners.reserve(static_cast<size_t>(rings) * segments * 6);
    object.trianglematerials.reserve(static_cast<size_t>(rings) * segments * 2);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            // Materials lie in bands of whole rings. With 1000 rings and 4000 materials ring i
            // gets number 4i, so 1000 numbers from 0 to 3996 are used and the rest stay empty.
            int32_t m = (i * nmaterials) / rings;
            // The two triangles run along their shared diagonal in opposite directions, which
            // gives them the same winding.
            add(point(i, j), point(i + 1, j), point(i + 1, j + 1), m);
            add(point(i, j), point(i + 1, j + 1), point(i, j + 1), m);
        }
    return object;
}

void BM_smoothnormals(benchmark::State& state) {
    const mqoobject source = torus(static_cast<int>(state.range(0)), 500, 1);
    std::vector<mqocorner> corners;
    for (auto _ : state) {
        state.PauseTiming();
        // smoothnormals works in place, so every iteration needs the unsmoothed corners again; the
        // copy is made with the clock stopped.
        corners = source.corners;
        state.ResumeTiming();
        smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), source.facet);
        benchmark::DoNotOptimize(corners.data());
    }
    state.counters["triangles"] = static_cast<double>(source.trianglecount);
}

void BM_finishobject(benchmark::State& state) {
    const int nmaterials = static_cast<int>(state.range(1));
    const mqoobject source = torus(static_cast<int>(state.range(0)), 500, nmaterials);
    // Every material number looks up entry 0. The 4096 entries match the count passed to
    // finishobject and cover the largest number torus makes here, 3999 at most.
    std::vector<int32_t> map(4096, 0);
    std::vector<mqomaterial> records(4096);
    for (auto _ : state) {
        state.PauseTiming();
        mqoscene scene;
        // The tiny torus supplies the name; its 6 triangles are replaced below. Corners, materials
        // and count must be replaced together, as there are three corners and one material per
        // triangle.
        mqoobject object = torus(1, 3, 1);
        object.corners = source.corners;
        object.trianglematerials = source.trianglematerials;
        object.trianglecount = source.trianglecount;
        object.facet = source.facet;
        state.ResumeTiming();
        benchmark::DoNotOptimize(finishobject(object, 4096, map.data(), records.data(), scene));
        state.PauseTiming();
        scene.geometry.clear();
        state.ResumeTiming();
    }
    state.counters["triangles"] = static_cast<double>(source.trianglecount);
}

}  // namespace

// 1000 x 500 quads: one million triangles.
BENCHMARK(BM_smoothnormals)->Arg(1000)->Unit(benchmark::kMillisecond);
// The second argument is the number of materials: one part of a million triangles, or 1000 parts
// of 1000 triangles each.
BENCHMARK(BM_finishobject)->Args({1000, 1})->Args({1000, 4000})->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
