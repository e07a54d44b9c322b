// Mesh preparation on a closed torus of about one million triangles: the
// strip generator alone, processmesh (welding, clean-up, layout, strips) and
// the whole preparemesh (with the polyhedron and its edge check). Logging
// stays off.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "mesh/preparemesh.h"
#include "mesh/stripe.h"

namespace {

constexpr int ksegments = 500;

// rings x ksegments quads, two triangles each; every corner carries the
// smooth normal of its position, so the corners weld into one vertex per
// grid point.
std::vector<mqocorner> torus(int rings) {
    auto corner = [&](int i, int j) {
        const double a = 2 * M_PI * (i % rings) / rings, b = 2 * M_PI * (j % ksegments) / ksegments;
        const double r = 3 + std::cos(b);
        return mqocorner{0, 0, static_cast<float>(std::cos(b) * std::cos(a)), static_cast<float>(std::cos(b) * std::sin(a)),
                         static_cast<float>(std::sin(b)), static_cast<float>(r * std::cos(a)),
                         static_cast<float>(r * std::sin(a)), static_cast<float>(std::sin(b))};
    };
    std::vector<mqocorner> c;
    c.reserve(size_t(rings) * ksegments * 6);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < ksegments; ++j) {
            for (const mqocorner& k : {corner(i, j), corner(i + 1, j), corner(i + 1, j + 1)}) c.push_back(k);
            for (const mqocorner& k : {corner(i, j), corner(i + 1, j + 1), corner(i, j + 1)}) c.push_back(k);
        }
    return c;
}

// The same torus as a welded triangle list over rings * ksegments vertices.
std::vector<int32_t> torusfaces(int rings) {
    auto id = [&](int i, int j) { return (i % rings) * ksegments + (j % ksegments); };
    std::vector<int32_t> f;
    f.reserve(size_t(rings) * ksegments * 6);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < ksegments; ++j)
            for (int32_t v : {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)})
                f.push_back(v);
    return f;
}

void BM_stripe(benchmark::State& state) {
    const int rings = static_cast<int>(state.range(0));
    const std::vector<int32_t> faces = torusfaces(rings);
    const int32_t nfaces = static_cast<int32_t>(faces.size() / 3);
    std::vector<int32_t> out(5 * faces.size() / 3);
    int32_t nstrips = 0, nindices = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stripe(rings * ksegments, nfaces, faces.data(), nstrips, nindices, out.data()));
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["triangles"] = nfaces;
    state.counters["strips"] = nstrips;
    state.counters["stripids"] = nindices;
}
BENCHMARK(BM_stripe)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Welding with the degenerate and repeated-triangle steps alone.
void BM_weldandclean(benchmark::State& state) {
    const std::vector<mqocorner> corners = torus(static_cast<int>(state.range(0)));
    weldedmesh welded;
    for (auto _ : state) {
        weldandclean(corners.data(), static_cast<int32_t>(corners.size()), nullptr, 0, welded);
        benchmark::DoNotOptimize(welded.triangles.data());
    }
    state.counters["triangles"] = static_cast<double>(corners.size() / 3);
    state.counters["vertices"] = static_cast<double>(welded.firstcorner.size());
}
BENCHMARK(BM_weldandclean)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_processmesh(benchmark::State& state) {
    const std::vector<mqocorner> corners = torus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tmxglpatch patch;
        tmreport record;
        processmesh(patch, corners.data(), static_cast<int32_t>(corners.size()), nullptr, 0, meshlayout{}, record);
        benchmark::DoNotOptimize(patch.stripindices);
    }
    state.counters["triangles"] = static_cast<double>(corners.size() / 3);
}
BENCHMARK(BM_processmesh)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_preparemesh(benchmark::State& state) {
    const std::vector<mqocorner> corners = torus(static_cast<int>(state.range(0)));
    const tmstring name("torus");
    for (auto _ : state) {
        tmxgllist<tmxglgeometry> list;
        tmreport record;
        bool open =
            preparemesh(list, corners.data(), name, static_cast<int32_t>(corners.size() / 3), meshlayout{}, 0, record);
        benchmark::DoNotOptimize(open);
    }
    state.counters["triangles"] = static_cast<double>(corners.size() / 3);
}
BENCHMARK(BM_preparemesh)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
