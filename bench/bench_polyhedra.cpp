// Polyhedron completion and hinge finding on a closed mesh of about one
// million triangles, almost all of them on its front (+x) face.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mesh/makepolyhedron.h"
#include "mqo/axispivot.h"
#include "xgl/model.h"

namespace {

// A long, thin box: the front face at x = 1 is a grid of n x n quads, the
// back face at x = 0 two triangles, each side a fan joining the front's
// border to the back's edge. Returned as a triangle soup of corners.
std::vector<mqocorner> longbox(int n) {
    const float ly = 100.0f / float(n), lz = 1.0f / float(n);
    auto front = [&](int i, int j) { return mqocorner{0, 0, 1, 0, 0, 1, float(i) * ly, float(j) * lz}; };
    auto back = [&](int i, int j) { return mqocorner{0, 0, -1, 0, 0, 0, float(i) * ly, float(j) * lz}; };
    std::vector<mqocorner> c;
    c.reserve(size_t(2 * n * n + 4 * (n + 1) + 2) * 3);
    auto add = [&c](const mqocorner& a, const mqocorner& b, const mqocorner& d) {
        c.push_back(a);
        c.push_back(b);
        c.push_back(d);
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            add(front(i, j), front(i + 1, j), front(i + 1, j + 1));
            add(front(i, j), front(i + 1, j + 1), front(i, j + 1));
        }
    add(back(0, 0), back(0, n), back(n, n));
    add(back(0, 0), back(n, n), back(n, 0));
    // Sides: t(k) walks the front border against the front's own winding;
    // b0 lies behind t(0), b1 behind t(n).
    struct side {
        int i0, di, j0, dj;  // t(k) = front(i0 + di k, j0 + dj k)
    } sides[] = {{0, 0, 0, 1}, {n, 0, n, -1}, {n, -1, 0, 0}, {0, 1, n, 0}};
    for (const side& s : sides) {
        mqocorner b0 = back(s.i0, s.j0), b1 = back(s.i0 + s.di * n, s.j0 + s.dj * n);
        for (int k = 0; k < n; ++k)
            add(b0, front(s.i0 + s.di * k, s.j0 + s.dj * k), front(s.i0 + s.di * (k + 1), s.j0 + s.dj * (k + 1)));
        add(b0, front(s.i0 + s.di * n, s.j0 + s.dj * n), b1);
    }
    return c;
}

const std::vector<mqocorner>& corners() {
    static const std::vector<mqocorner> c = longbox(707);
    return c;
}

const tmpolyhedra& built() {
    static tmpolyhedra p;
    static bool done = false;
    if (!done) {
        tmreport report;
        if (makepolyhedron(p, corners().data(), int32_t(corners().size()), tmstring("longbox"), report)) {
            std::fprintf(stderr, "the benchmark mesh is not closed\n");
            std::abort();
        }
        done = true;
    }
    return p;
}

void makepolyhedronbench(benchmark::State& state) {
    const std::vector<mqocorner>& c = corners();
    for (auto _ : state) {
        tmpolyhedra p;
        tmreport report;
        bool open = makepolyhedron(p, c.data(), int32_t(c.size()), tmstring("longbox"), report);
        benchmark::DoNotOptimize(open);
    }
    state.counters["triangles"] = double(c.size() / 3);
}
BENCHMARK(makepolyhedronbench)->Unit(benchmark::kMillisecond);

// The build alone (clean-up, position welding, face normals) on the soup
// of corner positions, as makepolyhedron hands it over.
void buildbench(benchmark::State& state) {
    const std::vector<mqocorner>& c = corners();
    std::vector<tmvector3f> points(c.size());
    std::vector<uint32_t> indices(c.size());
    for (size_t i = 0; i < c.size(); ++i) {
        points[i] = {c[i].px, c[i].py, c[i].pz};
        indices[i] = uint32_t(i);
    }
    for (auto _ : state) {
        tmpolyhedra p;
        p.build(points.data(), int32_t(points.size()), indices.data(), int32_t(c.size() / 3), 4);
        benchmark::DoNotOptimize(p.points);
    }
    state.counters["triangles"] = double(c.size() / 3);
}
BENCHMARK(buildbench)->Unit(benchmark::kMillisecond);

void edgesbench(benchmark::State& state) {
    tmpolyhedra& p = const_cast<tmpolyhedra&>(built());
    for (auto _ : state) {
        tmreport report;
        benchmark::DoNotOptimize(p.edges(tmstring("longbox"), report));
    }
    state.counters["triangles"] = double(p.nfaces);
}
BENCHMARK(edgesbench)->Unit(benchmark::kMillisecond);

void axisandpivotbench(benchmark::State& state) {
    const tmpolyhedra& p = built();
    tmvector3f pivot = {0, 0, 0}, axis = {0, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(axisandpivot(p, pivot, axis));
        benchmark::ClobberMemory();
    }
    state.counters["triangles"] = double(p.nfaces);
}
BENCHMARK(axisandpivotbench)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
