// Reading a generated model of about one million faces (a grid of quads and
// triangle pairs with materials and texture coordinates, written the way the
// modeller writes them) through the keyword tests and the chunk readers, as
// the conversion run does. For comparison, the same face lines read with the
// C library's sscanf and the literal face format. The same model read from
// a .mqoz archive (inflated as it is read), and an archive of 300 KB that
// inflates to 300 MiB of blank lines, with the growth of the peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/archive.h"
#include "platform/files.h"
#include "mqo/readmodel.h"
#include "tests/archives.h"

namespace {

// An odd count makes the numbering in the face loop a checkerboard: i * 817 + j has the same
// parity as i + j, so a quad's neighbours across an edge are triangle pairs.
constexpr int kcells = 817;  // 817 x 817 cells, half quads, half two triangles: 1,001,233 faces

// Owns a temporary file: the constructor writes the whole model, the destructor deletes it. The
// face and byte counts are kept for the throughput figures.
struct generatedmodel {
    std::string path;
    long faces = 0;
    long bytes = 0;

    generatedmodel() {
        // mkstemp overwrites the six X's in place, hence the writable string, and creates the file
        // itself. Only the name is needed, so the descriptor is closed and the path reopened as a
        // stream.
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
        // Vertices go out row by row, so grid point (i, j) gets index i * side + j, which the face
        // loop relies on. The height runs from 0 to 48 in steps of 0.5.
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j)
                std::fprintf(f, "\t\t%.4f %.4f %.4f\n", j * 1.25 - 500.0, ((i * 31 + j * 17) % 97) * 0.5,
                             i * -1.25 + 500.0);
        const long cells = long(kcells) * kcells;
        // This must match the number of lines written below. Of the 667,489 cells, the
        // even-numbered 333,745 give one quad each and the other 333,744 two triangles each, so
        // the truncating division yields exactly 1,001,233.
        faces = cells + cells / 2;
        std::fprintf(f, "\t}\n\tface %ld {\n", faces);
        for (int i = 0; i < kcells; ++i)
            for (int j = 0; j < kcells; ++j) {
                // The corners run around the cell: a and b on row i, c and d on row i + 1. For i =
                // 1, j = 2 and side = 818 they are 820, 821, 1639 and 1638.
                int a = i * side + j, b = a + 1, c = a + side + 1, d = a + side;
                double u0 = double(j) / kcells, u1 = double(j + 1) / kcells;
                double v0 = double(i) / kcells, v1 = double(i + 1) / kcells;
                // With an odd kcells this parity equals that of the cell number tested next, so
                // all quads carry material 0 and all triangles material 1.
                int m = (i + j) % 2;
                if ((long(i) * kcells + j) % 2 == 0) {
                    std::fprintf(f, "\t\t4 V(%d %d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f %.5f %.5f)\n", a,
                                 b, c, d, m, u0, v0, u1, v0, u1, v1, u0, v1);
                } else {
                    // The cell is cut along the diagonal a-c; both triangles keep the quad's
                    // direction of travel.
                    std::fprintf(f, "\t\t3 V(%d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f)\n", a, b, c, m, u0,
                                 v0, u1, v0, u1, v1);
                    std::fprintf(f, "\t\t3 V(%d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f)\n", a, c, d, m, u0,
                                 v0, u1, v1, u0, v1);
                }
            }
        std::fprintf(f, "\t}\n}\nEof\n");
        // Taken before the close, while the position still stands at the end of the text, so it is
        // the file's size.
        bytes = std::ftell(f);
        std::fclose(f);
    }
    ~generatedmodel() { std::remove(path.c_str()); }
};

// Built on first use and then shared, so the benchmarks that never call it do not pay for it in
// time or memory. The file goes when the static is destroyed at exit.
const generatedmodel& model() {
    static generatedmodel m;
    return m;
}

void BM_readmodel(benchmark::State& state) {
    const generatedmodel& m = model();
    size_t corners = 0;
    // Opening and closing the file are part of the timed work, as is setting up the callbacks.
    for (auto _ : state) {
        std::FILE* file = fileopen(tmstring(m.path.c_str()), 0);
        int materials = 0;
        modelevents on;
        on.material = [&](int32_t, const mqomaterialline&) { ++materials; };
        on.object = [&](mqoobject& object) {
            // A plain assignment is enough because the generated model holds a single object; with
            // several, only the last would be counted.
            corners = object.corners.size();
            benchmark::DoNotOptimize(object.corners.data());
        };
        {
            // The inner braces end the line reader's life before the file it reads from is closed.
            filelines lines(file);
            readmodel(lines, mqoreadoptions(), on);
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
            // The tests run left to right and stop at the first mismatch, so a blank line or a
            // lone closing brace is left before any character past its terminator is looked at.
            if (line[0] != '\t' || line[1] != '\t' || (line[2] != '3' && line[2] != '4')) continue;
            size_t n = 0;
            // With blanks for parentheses, "4 V(0 1 819 818) M(0)" becomes "4 V 0 1 819 818  M 0
            // ", which the formats below match, since a blank in a format accepts any run of white
            // space.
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

// A model of many large faces: `faces` faces of `corners` corners each,
// convex rings (shape 0) or simple spirals (shape 1, the ear scan's hard
// case), on 16 rings of vertices that the faces take in turn.
struct ngonmodel {
    std::string path;
    long faces = 0;
    ngonmodel(int nfaces, int corners, int shape) {
        // The process id and all three parameters go into the name, so models of different shape
        // or size never share a file.
        path = (std::filesystem::temp_directory_path() /
                ("tmbench-ngons-" + std::to_string(getpid()) + "-" + std::to_string(nfaces) + "-" + std::to_string(corners) + "-" +
                 std::to_string(shape) + ".mqo"))
                   .string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        // The vertex count depends on the rings and not on the faces: 10,000 faces of 1000 corners
        // use just 16,000 vertices, each ring serving 625 faces.
        constexpr int krings = 16;
        std::fprintf(f, "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 1 {\n\t\"m\" col(1 1 1 1) dif(0.8) "
                        "amb(0.6) emi(0) spc(0) power(5)\n}\nObject \"ngons\" {\n\tfacet 59.5\n");
        std::fprintf(f, "\tvertex %d {\n", krings * corners);
        const int half = corners / 2;
        for (int r = 0; r < krings; ++r)
            for (int i = 0; i < corners; ++i) {
                double x, z;
                if (shape == 0) {
                    const double t = 6.283185307179586 * i / corners;
                    x = 100 * std::cos(t);
                    z = 100 * std::sin(t);
                } else {
                    // The first half of the corners winds outward and the second half returns
                    // along the same angles, 5 units further out. With 1024 corners, i = 511 and i
                    // = 512 both give j = 511, and i = 1023 gives j = 0. A full turn adds about
                    // 18.8 to the radius, more than the band's 5, so the outline never crosses
                    // itself.
                    const int j = i < half ? i : corners - 1 - i;
                    const double t = 0.05 * j, rr = 10 * (1.0 + 0.3 * t + (i < half ? 0.0 : 0.5));
                    x = rr * std::cos(t);
                    z = rr * std::sin(t);
                }
                // Each ring is flat, at its own height of 10 times its number.
                std::fprintf(f, "\t\t%.4f %d %.4f\n", x, r * 10, z);
            }
        std::fprintf(f, "\t}\n\tface %d {\n", nfaces);
        for (int n = 0; n < nfaces; ++n) {
            const int base = (n % krings) * corners;
            std::fprintf(f, "\t\t%d V(", corners);
            for (int i = 0; i < corners; ++i) std::fprintf(f, i ? " %d" : "%d", base + i);
            std::fprintf(f, ") M(0)\n");
        }
        std::fprintf(f, "\t}\n}\nEof\n");
        std::fclose(f);
        faces = nfaces;
    }
    ~ngonmodel() { std::remove(path.c_str()); }
};

void BM_readngons(benchmark::State& state) {
    // The model is written before the timed loop starts and deleted when the function returns, so
    // neither is measured.
    const ngonmodel m(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                      static_cast<int>(state.range(2)));
    size_t triangles = 0;
    for (auto _ : state) {
        std::FILE* file = fileopen(tmstring(m.path.c_str()), 0);
        modelevents on;
        on.object = [&](mqoobject& object) { triangles = static_cast<size_t>(object.trianglecount); };
        {
            filelines lines(file);
            readmodel(lines, mqoreadoptions(), on);
        }
        fileclose(file);
    }
    state.SetItemsProcessed(state.iterations() * m.faces);
    state.counters["triangles"] = static_cast<double>(triangles);
}

// An archive beside the benchmark, removed at the end.
struct archivefile {
    std::string path;
    long bytes = 0;
    explicit archivefile(const std::string& archive) {
        // The process id tells concurrent runs apart, and the archive's size tells apart the
        // archives of one run.
        path = (std::filesystem::temp_directory_path() / ("tmbench-archive-" + std::to_string(getpid()) + "-" +
                                                         std::to_string(archive.size()) + ".mqoz"))
                   .string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // A short write aborts, since a truncated archive would make the timings meaningless.
        if (!f || std::fwrite(archive.data(), 1, archive.size(), f) != archive.size()) std::abort();
        std::fclose(f);
        bytes = static_cast<long>(archive.size());
    }
    ~archivefile() { std::remove(path.c_str()); }
};

// Reads the archive's model through the model reader; the objects' corners.
size_t readarchive(const std::string& path) {
    // The order is open, read to the end, let the line reader go, then finish. A failure at either
    // end aborts the run, so no failed read is timed.
    archiveentry entry;
    if (!entry.open(tmstring(path.c_str()))) std::abort();
    size_t corners = 0;
    modelevents on;
    on.object = [&](mqoobject& object) { corners += object.corners.size(); };
    {
        filelines lines(entry);
        readmodel(lines, mqoreadoptions(), on);
    }
    if (!entry.finish()) std::abort();
    return corners;
}

void BM_readarchive(benchmark::State& state) {
    const generatedmodel& m = model();
    // The library may call this function several times while it settles on an iteration count; the
    // static builds the archive on the first call only.
    static const archivefile archive = [&] {
        archives::writer zip;
        zip.begin("grid.mqo");
        std::FILE* f = std::fopen(m.path.c_str(), "rb");
        if (!f) std::abort();
        std::string block(size_t(1) << 20, '\0');
        for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;) zip.write(block.substr(0, n));
        std::fclose(f);
        zip.end();
        // The returned object is constructed directly in the static, with no temporary whose
        // destructor would delete the file.
        return archivefile(zip.finish());
    }();
    size_t corners = 0;
    for (auto _ : state) corners = readarchive(archive.path);
    state.SetItemsProcessed(state.iterations() * m.faces);
    // These are the bytes of the inflated text, so the rate compares directly with that of
    // BM_readmodel.
    state.SetBytesProcessed(state.iterations() * m.bytes);
    state.counters["archive MB"] = static_cast<double>(archive.bytes) / 1e6;
    state.counters["corners"] = static_cast<double>(corners);
}

// The high-water mark of resident memory, which never falls during the process. Linux reports it
// in units of 1024 bytes.
uint64_t peakmemory() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// Run first: the peak memory of the process is still that of its start.
void BM_readblankarchive(benchmark::State& state) {
    const size_t blank = size_t(300) << 20;
    static const archivefile archive = [&] {
        archives::writer zip;
        zip.begin("blank.mqo");
        zip.write("Metasequoia Document\nFormat Text Ver 1.0\n");
        // One block of 1 MiB is written 300 times, so the full text never has to exist as a single
        // string here.
        const std::string mib(size_t(1) << 20, '\n');
        for (size_t at = 0; at < blank; at += mib.size()) zip.write(mib);
        zip.end();
        return archivefile(zip.finish());
    }();
    // Sampled after the archive is built, so the cost of building it is in the baseline. The
    // growth is only what reading adds above that peak, and 0 if it stays below.
    const uint64_t before = peakmemory();
    for (auto _ : state) benchmark::DoNotOptimize(readarchive(archive.path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blank));
    state.counters["archive MB"] = static_cast<double>(archive.bytes) / 1e6;
    state.counters["peak growth MB"] = static_cast<double>(peakmemory() - before) / 1e6;
    state.counters["peak MB"] = static_cast<double>(peakmemory()) / 1e6;
}

}  // namespace

// Benchmarks run in the order of registration, so they are gathered here to put this one ahead of
// those that raise the peak. One iteration suffices, as the peak is a maximum and not a sum.
BENCHMARK(BM_readblankarchive)->Unit(benchmark::kMillisecond)->Iterations(1);
// The arguments are face count, corners per face and shape: 10 million corners in convex rings,
// then about one million in spirals.
BENCHMARK(BM_readngons)->Args({10000, 1000, 0})->Args({1000, 1024, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_readmodel)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_readarchive)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_sscanffacelines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
