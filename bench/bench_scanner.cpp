// The line scanner on the lines that make up the bulk of a model file: face
// lines of quads and triangles (read by readfaceline, as the face chunk does)
// and vertex lines (three floats), and the scanner's number directives alone;
// the keyword tests of the line dispatcher on the lines around the chunks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "mqo/reader.h"
#include "mqo/scanner.h"

namespace {

// Every tenth line is a triangle, so 10,000 lines hold 9000 quads and 1000 triangles. Vertex
// numbers stay below 900, the size of the vertex list that BM_readfaceline sets up.
std::vector<std::string> facelines(int n) {
    std::vector<std::string> lines;
    char line[256];
    for (int i = 0; i < n; ++i) {
        // 97 and 89 have no common factor, so a pair of u and v comes back only after 8633 lines.
        const double u = (i % 97) / 97.0, v = (i % 89) / 89.0;
        if (i % 10 == 9)
            std::snprintf(line, sizeof line, "\t\t3 V(%d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f)", i % 900,
                          (i + 1) % 900, (i + 31) % 900, i % 8, u, v, u + 0.01, v, u, v + 0.01);
        else
            std::snprintf(line, sizeof line, "\t\t4 V(%d %d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f %.5f %.5f)",
                          i % 900, (i + 1) % 900, (i + 31) % 900, (i + 30) % 900, i % 8, u, v, u + 0.01, v, u + 0.01,
                          v + 0.01, u, v + 0.01);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> vertexlines(int n) {
    std::vector<std::string> lines;
    char line[128];
    for (int i = 0; i < n; ++i) {
        // The three periods differ, so the numbers vary in sign and length: x runs from -300 to
        // 430.269, z from 12 to 289.
        std::snprintf(line, sizeof line, "\t\t%.4f %.4f %.4f", (i % 1000) * 0.731 - 300.0, (i % 777) * -1.25,
                      (i % 555) * 0.5 + 12.0);
        lines.push_back(line);
    }
    return lines;
}

void BM_readfaceline(benchmark::State& state) {
    const std::vector<std::string> lines = facelines(10000);
    mqoobject object;
    // The face lines name vertices 0 to 899, so that many positions must exist and vertexcount
    // must agree with them.
    for (int i = 0; i < 900; ++i) object.positions.push_back({float(i), float(i % 30), float(i % 7)});
    object.vertexcount = 900;
    for (auto _ : state) {
        // Corners, materials and count are reset together, or the object would grow with every
        // iteration. clear keeps the vectors' capacity, so later passes can append without
        // allocating.
        object.corners.clear();
        object.trianglematerials.clear();
        object.trianglecount = 0;
        for (const std::string& l : lines) readfaceline(l.c_str(), object);
        benchmark::DoNotOptimize(object.corners.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(BM_readfaceline);

void BM_scanvertexline(benchmark::State& state) {
    const std::vector<std::string> lines = vertexlines(10000);
    float sum = 0;
    for (auto _ : state) {
        for (const std::string& l : lines) {
            mqoscanner s(l.c_str());
            float x = 0, y = 0, z = 0;
            // The order matters, as each read goes on where the last one stopped; a failed read
            // skips the rest of the line.
            if (s.readfloat(x) && s.readfloat(y) && s.readfloat(z)) sum += x + y + z;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(BM_scanvertexline);

bool readnumber(mqoscanner& s, float& v) { return s.readfloat(v); }
bool readnumber(mqoscanner& s, int32_t& v) { return s.readint(v); }

// The numbers of a line of 2000 read one by one, summed as Sum.
template <class T, class Sum>
void readnumbers(benchmark::State& state, const std::string& line) {
    Sum sum = 0;
    for (auto _ : state) {
        mqoscanner s(line.c_str());
        T v = 0;
        while (readnumber(s, v)) sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}

// Numbers in the forms the scanner meets: short decimals take the quick
// way, exponents and long digit strings the general one.
void BM_readfloat(benchmark::State& state) {
    const std::string kinds[] = {"0.08333 0.12500 -50.0000 1500.0000 ",
                                 "1.5e3 2.25E-2 3.14159265358979 0x1.8p1 "};
    std::string line;
    for (int i = 0; i < 500; ++i) line += kinds[state.range(0)];
    readnumbers<float, float>(state, line);
}
BENCHMARK(BM_readfloat)->Arg(0)->Arg(1);

void BM_readint(benchmark::State& state) {
    std::string line;
    for (int i = 0; i < 2000; ++i) line += std::to_string(i * 7919 % 1000003) + " ";
    readnumbers<int32_t, int64_t>(state, line);
}
BENCHMARK(BM_readint);

// The lines the dispatcher tests one by one: an object's attribute lines
// as the modeller writes them, its chunk headers and braces, and the lines
// between objects.
void BM_classify(benchmark::State& state) {
    struct line {
        const char* text;
        bool open;
    };
    const line object[] = {
        {"Object \"exterior\" {", false}, {"\tdepth 0", true},          {"\tfolding 1", true},
        {"\tscale 1 1 1", true},          {"\trotation 0 0 0", true},    {"\ttranslation 0 0 0", true},
        {"\tvisible 15", true},           {"\tlocking 1", true},         {"\tshading 1", true},
        {"\tfacet 59.5", true},           {"\tnormal_weight 1", true},   {"\tcolor 0.596 0.255 0.337", true},
        {"\tcolor_type 0", true},         {"\tmirror 1", true},          {"\tmirror_axis 1", true},
        {"\tvertex 927 {", true},         {"\t}", true},                 {"\tface 1220 {", true},
        {"\t}", true},                    {"}", true},                    {"Eof", false},
        {"", false},
    };
    int64_t sum = 0;
    for (auto _ : state) {
        for (const line& l : object) sum += static_cast<int64_t>(mqoclassify(l.text, l.open));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(object)));
}
BENCHMARK(BM_classify);

}  // namespace

BENCHMARK_MAIN();
