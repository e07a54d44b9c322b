// Smoothing of one position group of n corners (a fan of n triangles around
// one vertex) with face normals pointing every way: every corner its own
// cluster (facet 0), clusters of every size (facet 30), one cluster (facet
// 180), and facet 0 with half the normals of the lengths that tiny triangles
// get (0.72 to 1.45). The cost per corner should stay nearly flat in n.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/vectors.h"
#include "mesh/smoothing.h"

namespace {

std::vector<mqocorner> fan(int n, bool mixedlengths) {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(-1, 1), length(0.72, 1.45);
    std::vector<mqocorner> corners;
    corners.reserve(3 * static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) {
        const double x = unit(random), y = unit(random), z = unit(random) + 1e-9;
        const double l = std::sqrt(x * x + y * y + z * z) / (mixedlengths && t % 2 ? length(random) : 1.0);
        const float nx = static_cast<float>(x / l), ny = static_cast<float>(y / l), nz = static_cast<float>(z / l);
        const float a = static_cast<float>(t) * 1e-3f;
        const tmvector3f p[3] = {{0, 0, 0},
                                 {std::cos(a), std::sin(a), 1.0f + static_cast<float>(t) * 1e-3f},
                                 {std::cos(a), std::sin(a), -1.0f}};
        for (int i = 0; i < 3; ++i) corners.push_back({0, 0, nx, ny, nz, p[i].x, p[i].y, p[i].z});
    }
    return corners;
}

void run(benchmark::State& state, float degrees, bool mixedlengths) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<mqocorner> source = fan(n, mixedlengths);
    std::vector<mqocorner> corners;
    for (auto _ : state) {
        state.PauseTiming();
        corners = source;
        state.ResumeTiming();
        smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), degrees * 0.0174532924f);
        benchmark::DoNotOptimize(corners.data());
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_fanfacet0(benchmark::State& state) { run(state, 0.0f, false); }
void BM_fanfacet30(benchmark::State& state) { run(state, 30.0f, false); }
void BM_fanfacet180(benchmark::State& state) { run(state, 180.0f, false); }
void BM_fanfacet0mixedlengths(benchmark::State& state) { run(state, 0.0f, true); }

}  // namespace

BENCHMARK(BM_fanfacet0)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_fanfacet30)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_fanfacet180)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_fanfacet0mixedlengths)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_MAIN();
