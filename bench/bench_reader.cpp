// Reading a generated model of about one million faces (a grid of quads and
// triangle pairs with materials and texture coordinates, written the way the
// modeller writes them) through the keyword tests and the chunk readers, as
// the conversion run does. For comparison, the same face lines read with the
// C library's sscanf and the literal face format.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/files.h"
#include "mqo/readmodel.h"

namespace {

constexpr int kcells = 817;  // 817 x 817 cells, half quads, half two triangles: 1,001,233 faces

struct generatedmodel {
    std::string path;
    long faces = 0;
    long bytes = 0;

    generatedmodel() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tmbench-reader-XXXXXX").string();
        int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        path = pattern;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        std::fprintf(f, "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 2 {\n");
        std::fprintf(f, "\t\"skin\" shader(3) col(1.000 0.800 0.600 1.000) dif(0.800) amb(0.600) emi(0.000) "
                        "spc(0.000) power(5.00) tex(\"C:\\textures\\skin_color.png\")\n");
        std::fprintf(f, "\t\"cloth\" col(0.200 0.300 0.900 1.000) dif(0.800) amb(0.600) emi(0.000) "
                        "spc(0.250) power(10.00)\n}\n");
        std::fprintf(f, "Object \"grid\" {\n\tdepth 0\n\tvisible 15\n\tfacet 59.5\n");
        const int side = kcells + 1;
        std::fprintf(f, "\tvertex %d {\n", side * side);
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j)
                std::fprintf(f, "\t\t%.4f %.4f %.4f\n", j * 1.25 - 500.0, ((i * 31 + j * 17) % 97) * 0.5,
                             i * -1.25 + 500.0);
        const long cells = long(kcells) * kcells;
        faces = cells + cells / 2;
        std::fprintf(f, "\t}\n\tface %ld {\n", faces);
        for (int i = 0; i < kcells; ++i)
            for (int j = 0; j < kcells; ++j) {
                int a = i * side + j, b = a + 1, c = a + side + 1, d = a + side;
                double u0 = double(j) / kcells, u1 = double(j + 1) / kcells;
                double v0 = double(i) / kcells, v1 = double(i + 1) / kcells;
                int m = (i + j) % 2;
                if ((long(i) * kcells + j) % 2 == 0) {
                    std::fprintf(f, "\t\t4 V(%d %d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f %.5f %.5f)\n", a,
                                 b, c, d, m, u0, v0, u1, v0, u1, v1, u0, v1);
                } else {
                    std::fprintf(f, "\t\t3 V(%d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f)\n", a, b, c, m, u0,
                                 v0, u1, v0, u1, v1);
                    std::fprintf(f, "\t\t3 V(%d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f)\n", a, c, d, m, u0,
                                 v0, u1, v1, u0, v1);
                }
            }
        std::fprintf(f, "\t}\n}\nEof\n");
        bytes = std::ftell(f);
        std::fclose(f);
    }
    ~generatedmodel() { std::remove(path.c_str()); }
};

const generatedmodel& model() {
    static generatedmodel m;
    return m;
}

void BM_readmodel(benchmark::State& state) {
    const generatedmodel& m = model();
    size_t corners = 0;
    for (auto _ : state) {
        std::FILE* file = fileopen(tmstring(m.path.c_str()), 0);
        int materials = 0;
        modelevents on;
        on.material = [&](int32_t, const mqomaterialline&) { ++materials; };
        on.object = [&](mqoobject& object) {
            corners = object.corners.size();
            benchmark::DoNotOptimize(object.corners.data());
        };
        {
            filelines lines(file);
            readmodel(lines, 1.0f, on);
        }
        fileclose(file);
        benchmark::DoNotOptimize(materials);
    }
    state.SetItemsProcessed(state.iterations() * m.faces);
    state.SetBytesProcessed(state.iterations() * m.bytes);
    state.counters["faces"] = static_cast<double>(m.faces);
    state.counters["corners"] = static_cast<double>(corners);
}

// The face lines alone through sscanf with the literal formats, parentheses
// blanked first: the cost the scanner avoids.
void BM_sscanffacelines(benchmark::State& state) {
    const generatedmodel& m = model();
    static char work[64000];
    for (auto _ : state) {
        std::FILE* file = fileopen(tmstring(m.path.c_str()), 0);
        long read = 0;
        filelines lines(file);
        while (!lines.ateof()) {
            const char* line = lines.next();
            if (line[0] != '\t' || line[1] != '\t' || (line[2] != '3' && line[2] != '4')) continue;
            size_t n = 0;
            for (; line[n]; ++n) work[n] = (line[n] == '(' || line[n] == ')') ? ' ' : line[n];
            work[n] = 0;
            int k = 0, i[4], mat;
            float uv[8];
            std::sscanf(work, "%d", &k);
            if (k == 4)
                read += std::sscanf(work, "%d V %d%d%d%d M %d UV %f%f%f%f%f%f%f%f", &k, &i[0], &i[1], &i[2], &i[3],
                                    &mat, &uv[0], &uv[1], &uv[2], &uv[3], &uv[4], &uv[5], &uv[6], &uv[7]);
            else if (k == 3)
                read += std::sscanf(work, "%d V %d%d%d M %d UV %f%f%f%f%f%f", &k, &i[0], &i[1], &i[2], &mat, &uv[0],
                                    &uv[1], &uv[2], &uv[3], &uv[4], &uv[5]);
        }
        fileclose(file);
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(state.iterations() * m.faces);
}

}  // namespace

BENCHMARK(BM_readmodel)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_sscanffacelines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
