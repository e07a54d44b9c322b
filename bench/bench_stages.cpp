// The stages of one conversion, run one after another on the same model with
// the library functions the converter uses, each stage timed on its own:
//
//   bench_stages MODEL.mqo [--scale S] [--mirrors keep|apply] [--repeat N] [--out FILE.tgc] [--no-document]
//                [--jobs N] [--compare]
//   bench_stages MODEL.mqo --trace [--jobs N] [--out FILE.tgc]
//
// The model is read object by object as the conversion run reads it; every
// object is smoothed and split by material at its closing brace, and every
// part becomes a mesh (polyhedron and edges, welding and clean-up, strips,
// vertex layout) whose hinge is then found. After the last line the document
// tree is built, laid out as the binary stream and saved sealed as the
// converter saves it (compression on the pool, each chunk enciphered,
// digested and written as it is handed on). With --out the document goes to
// that file (by default to a temporary file that is removed), so it can be
// compared with the converter's own. --no-document stops after the meshes
// (for quick measurements of the stages before the document). Logging stays
// off. --jobs N: the threads of the pool, as the converter's -j (default 0,
// the hardware's threads).
//
// After the sealed save its parts are timed alone, one after another on
// whole buffers ("part NAME SECONDS": sha1, compression, encipherment,
// write), and with --compare the same stream is also compressed with zlib's
// one-call compress2 at level 9 ("stage compress2 SECONDS", "size compress2
// BYTES"); neither is part of the total.
//
// --trace runs the converter itself once (convertmqo, log off) and prints
// its timeline instead: "trace EVENT SECONDS" from the start for read (the
// last line read), objects (the last object handed over), compressed (the
// last chunk compressed and written), committed (the document in place) and
// total.
//
// Prints one line per stage, "stage NAME SECONDS" (the median of N runs), the
// minor page faults of each stage in the last run ("faults NAME N"), the
// sizes ("size stream BYTES", "size zlib BYTES", "size output BYTES"), the
// jobs ("jobs N") and the counts.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/files.h"
#include "core/tmalloc.h"
#include "core/tmtypeinfo.h"
#include "mesh/makepolyhedron.h"
#include "mesh/preparemesh.h"
#include "mesh/smoothing.h"
#include "mesh/stitch.h"
#include "mesh/stripe.h"
#include "mqo/axispivot.h"
#include "mqo/convert.h"
#include "mqo/materials.h"
#include "mqo/objects.h"
#include "mqo/readmodel.h"
#include "mqo/scene.h"
#include "platform/progress.h"
#include "platform/threads.h"
#include "tmfile/deflate.h"
#include "tmfile/file.h"
#include "tmfile/types.h"
#include "tmfile/sealed.h"
#include "tmfile/tmzlib.h"
#include "tmsettings.h"
#include "xgl/savemodel.h"

namespace {

enum stage {
    sread,
    ssmooth,
    sweld,
    sstrips,
    slayout,
    spolyhedron,
    sedges,
    saxis,
    stree,
    sstream,
    ssealed,
    nstages
};

const char* const stagenames[nstages] = {
    "read",     "smooth+split",  "weld+clean",  "strips", "layout", "polyhedron", "edges", "axis+pivot",
    "doc-tree", "binary-stream", "sealed-save",
};

// The sealed save's parts, timed alone after it.
enum part { psha1, pcompress, pencipher, pwrite, nparts };
const char* const partnames[nparts] = {"sha1", "compression", "encipherment", "write"};

using clock = std::chrono::steady_clock;

long minorfaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

struct timings {
    double seconds[nstages] = {};
    long faults[nstages] = {};
    clock::time_point started;
    long startfaults = 0;
    void start() {
        started = clock::now();
        startfaults = minorfaults();
    }
    void stop(stage s) {
        clock::time_point now = clock::now();
        long f = minorfaults();
        seconds[s] += std::chrono::duration<double>(now - started).count();
        faults[s] += f - startfaults;
        started = now;
        startfaults = f;
    }
};

struct counts {
    int64_t objects = 0, parts = 0, triangles = 0, vertices = 0, stripids = 0;
    uint64_t streambytes = 0, zlibbytes = 0, outputbytes = 0, compress2bytes = 0;
    double compress2seconds = 0;
    double outsideseconds = 0;   // the parts and the comparison, which the total leaves out
    double partseconds[nparts] = {};
    int32_t open = 0;
};

// The parts of the sealed save one after another, as they would run without
// the streaming: digest, compression, (compress2), both encipherments and
// header, one safe write of the whole file.
bool measureparts(const uint8_t* stream, uint32_t length, size_t front, const uint8_t key[8], const std::string& path,
                  bool compare, tmplatform::threadpool& pool, counts& n) {
    clock::time_point at = clock::now();
    auto lap = [&](part p) {
        const clock::time_point now = clock::now();
        n.partseconds[p] = std::chrono::duration<double>(now - at).count();
        at = now;
    };
    const uint32_t h = tmfile::sealedheaderlength;
    std::vector<uint8_t> file(size_t(h) + tmdeflate::bound(length) + 8);
    uint8_t digest[20] = {};
    if (!tmfile::sha1(stream, length, digest)) return false;
    lap(psha1);
    uint32_t zlength = static_cast<uint32_t>(file.size() - h);
    if (!tmfile::sealcompress(file.data() + h, zlength, stream, length, &pool, front)) return false;
    lap(pcompress);
    n.zlibbytes = zlength;
    if (compare) {
        std::vector<uint8_t> other(tmdeflate::bound(length));
        uint32_t olength = static_cast<uint32_t>(other.size());
        const clock::time_point begin = clock::now();
        if (tmzlib::compress(other.data(), olength, stream, length, 9)) n.compress2bytes = olength;
        n.compress2seconds = std::chrono::duration<double>(clock::now() - begin).count();
        at = clock::now();
    }
    const uint32_t b = (zlength + 7) & ~7u;
    std::fill(file.begin() + h + zlength, file.begin() + h + b, 0);
    tmfile::sealbody(file.data() + h, b, key, &pool);
    tmfile::sealheader(file.data(), length, b, digest);
    lap(pencipher);
    const bool written = filewritesafe(tmstring(path.c_str()), file.data(), size_t(h) + b);
    std::remove(path.c_str());
    lap(pwrite);
    return written;
}

// One part as preparemesh and finishobject treat it, stage by stage.
void convertpart(mqoobject& object, const mqocorner* corners, int32_t ntriangles, int32_t part,
                 bool hastexture, int32_t materialid, mqoscene& scene, timings& t, counts& n) {
    tmstring name = object.name;
    if (part > 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%02d", part);
        name.append(digits);
    }
    if (name.length() > 254) name = name.left(254);
    object.partname = name;

    const int32_t ncorners = 3 * ntriangles;
    auto mesh = std::make_unique<tmxglmesh>();
    mesh->name = name;
    mesh->setpatches(1);
    mesh->patches[0].materialid = materialid;
    t.stop(sweld);

    // makepolyhedron: the build, then the edges.
    buildpolyhedron(mesh->polyhedron, corners, ncorners);
    t.stop(spolyhedron);
    tmreport record;  // the messages of the part, not printed here
    if (mesh->polyhedron.edges(name, record)) ++n.open;
    t.stop(sedges);

    // processmesh, step by step.
    weldedmesh welded;
    weldandclean(corners, ncorners, nullptr, 0, welded);
    t.stop(sweld);
    std::unique_ptr<int32_t[]> strip;
    const int32_t striplength = stitchedstrip(static_cast<int32_t>(welded.firstcorner.size()),
                                              static_cast<int32_t>(welded.triangles.size() / 3),
                                              welded.triangles.data(), strip, record);
    t.stop(sstrips);
    meshlayout layout;
    layout.texcoords = hastexture;
    layoutpatch(mesh->patches[0], corners, nullptr, 0, layout, welded, strip.get(), striplength, record);
    t.stop(slayout);

    n.vertices += mesh->patches[0].nverts;
    n.stripids += mesh->patches[0].nstripindices;
    tmxglmesh* kept = mesh.release();
    scene.geometry.append(kept);

    tmvector3f pivot = {0, 0, 0}, axis = {0, 0, 0};
    axisandpivot(kept->polyhedron, pivot, axis);
    t.stop(saxis);
    ++n.parts;
}

void finish(mqoobject& object, const mqomaterialnumbers& materials, mqoscene& scene, timings& t, counts& n) {
    t.stop(sread);
    ++n.objects;
    if (object.corners.empty()) return;
    smoothnormals(object.corners.data(), static_cast<int32_t>(object.corners.size()), object.facet);
    const int32_t nmaterials = materials.nlines();
    std::vector<int32_t> first;
    splitbymaterial(object, nmaterials, first);
    t.stop(ssmooth);
    n.triangles += first[nmaterials];

    int32_t part = 0;
    for (int32_t m = 0; m < nmaterials; ++m) {
        const int32_t count = first[m + 1] - first[m];
        if (count == 0) continue;
        const int32_t id = materials.map()[m];
        const bool hastexture = id >= 0 && !materials.records()[id].texture.empty();
        convertpart(object, &object.corners[static_cast<size_t>(first[m]) * 3], count, part, hastexture, id,
                    scene, t, n);
        ++part;
    }
}

bool convert(const char* inputpath, float scale, mirrormode mirrors, const tmstring& outputpath, bool document,
             bool compare, tmplatform::threadpool& pool, timings& t, counts& n) {
    mqoscene scene;

    t.start();
    std::FILE* file = fileopen(tmstring(inputpath), 0);
    if (!file) {
        std::fprintf(stderr, "bench_stages: cannot open %s\n", inputpath);
        return false;
    }
    mqomaterialnumbers materials;  // the listing itself is console text, which stays off here
    modelevents on;
    on.material = [&materials, &scene](int32_t, const mqomaterialline& line) { materials.add(line, scene.materials); };
    on.object = [&](mqoobject& object) { finish(object, materials, scene, t, n); };
    mqoreadoptions options;
    options.scale = scale;
    options.mirrors = mirrors;
    {
        filelines lines(file);
        readmodel(lines, options, on);
    }
    fileclose(file);
    t.stop(sread);

    // The document, as savemodel and savesealed make it.
    bool ok = true;
    if (document) {
        tmfile_file document;
        const size_t frontchildren =
            tmxgl::buildmodel(document, scene.geometry, nullptr, scene.materials, tmstring(TM_COPYRIGHT_OWNER), &pool);
        t.stop(stree);

        uint8_t* stream = nullptr;
        uint32_t length = 0;
        uint64_t front = 0;
        ok = document.buildsavebuffer(stream, length, &pool, 0, frontchildren, &front);
        document.clear();
        t.stop(sstream);
        if (!ok) return false;
        n.streambytes = length;

        uint8_t key[8];
        if (!tmfile::sealedkey(tmstring(TM_FILE_KEY), key)) {
            tmfree(stream);
            return false;
        }
        // The converter's sealed save: the compression with the encipherment,
        // the digest and the write riding along.
        ok = static_cast<bool>(tmfile::sealstream(outputpath, stream, length, size_t(front), key, &pool));
        t.stop(ssealed);
        if (ok) n.outputbytes = std::filesystem::file_size(outputpath.narrow());

        // Its parts, each alone on whole buffers, outside the total.
        const clock::time_point outside = clock::now();
        if (ok) ok = measureparts(stream, length, size_t(front), key, outputpath.narrow() + ".parts", compare, pool, n);
        n.outsideseconds += std::chrono::duration<double>(clock::now() - outside).count();
        t.start();
        tmfree(stream);
    }
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

int usage() {
    std::fprintf(stderr, "usage: bench_stages MODEL.mqo [--scale S] [--mirrors keep|apply] [--repeat N] [--out FILE.tgc] "
                         "[--no-document] [--jobs N] [--compare]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tmtypeinfo::linkregistrations();
    tmfile::buildtypeidlist();

    const char* input = nullptr;
    const char* out = nullptr;
    float scale = 1.0f;
    int repeat = 1;
    bool document = true;
    bool compare = false;
    bool trace = false;
    unsigned jobs = 0;
    mirrormode mirrors = mirrormode::keep;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc) scale = static_cast<float>(std::atof(argv[++i]));
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--mirrors" && i + 1 < argc && std::strcmp(argv[i + 1], "keep") == 0) mirrors = mirrormode::keep, ++i;
        else if (a == "--mirrors" && i + 1 < argc && std::strcmp(argv[i + 1], "apply") == 0) mirrors = mirrormode::apply, ++i;
        else if (a == "--no-document") document = false;
        else if (a == "--compare") compare = true;
        else if (a == "--trace") trace = true;
        else if (a == "--jobs" && i + 1 < argc) jobs = static_cast<unsigned>(std::max(0, std::atoi(argv[++i])));
        else if (!input && a.size() && a[0] != '-') input = argv[i];
        else return usage();
    }
    if (!input) return usage();

    std::string outputpath;
    if (out) {
        outputpath = out;
    } else {
        outputpath = (std::filesystem::temp_directory_path() / ("bench_stages." + std::to_string(getpid()) + ".tgc"))
                         .string();
    }

    if (trace) {
        convertoptions options;
        options.jobs = jobs;
        options.wait = false;
        options.scale = scale;
        options.mirrors = mirrors;
        options.output = outputpath.c_str();
        progressbegin();
        const clock::time_point begin = clock::now();
        const int status = convertmqo(input, options);
        const double all = std::chrono::duration<double>(clock::now() - begin).count();
        const std::pair<const char*, progressevent> events[] = {{"read", progressevent::readdone},
                                                                {"objects", progressevent::objectsdone},
                                                                {"compressed", progressevent::compressed},
                                                                {"committed", progressevent::committed}};
        for (const auto& [name, event] : events) std::printf("trace %s %.4f\n", name, progressmarked(event));
        std::printf("trace total %.4f\n", all);
        progressend();
        if (!out) std::remove(outputpath.c_str());
        return status == 0 ? 0 : 1;
    }

    std::vector<std::vector<double>> samples(nstages + 1);
    std::vector<long> faults(nstages, 0);
    std::vector<std::vector<double>> partsamples(nparts);
    counts n;
    tmplatform::threadpool pool(jobs);
    for (int r = 0; r < repeat; ++r) {
        timings t;
        n = counts{};
        const clock::time_point begin = clock::now();
        if (!convert(input, scale, mirrors, tmstring(outputpath.c_str()), document, compare, pool, t, n)) {
            std::fprintf(stderr, "bench_stages: the conversion failed\n");
            return 1;
        }
        const double all = std::chrono::duration<double>(clock::now() - begin).count() - n.outsideseconds;
        for (int s = 0; s < nstages; ++s) samples[s].push_back(t.seconds[s]);
        for (int p = 0; p < nparts; ++p) partsamples[p].push_back(n.partseconds[p]);
        for (int s = 0; s < nstages; ++s) faults[s] = t.faults[s];
        samples[nstages].push_back(all);
    }
    if (!out) std::remove(outputpath.c_str());

    std::printf("count objects %lld\n", static_cast<long long>(n.objects));
    std::printf("count parts %lld\n", static_cast<long long>(n.parts));
    std::printf("count triangles %lld\n", static_cast<long long>(n.triangles));
    std::printf("count vertices %lld\n", static_cast<long long>(n.vertices));
    std::printf("count stripids %lld\n", static_cast<long long>(n.stripids));
    std::printf("count open %d\n", n.open);
    std::printf("size stream %llu\n", static_cast<unsigned long long>(n.streambytes));
    std::printf("size zlib %llu\n", static_cast<unsigned long long>(n.zlibbytes));
    std::printf("size output %llu\n", static_cast<unsigned long long>(n.outputbytes));
    std::printf("jobs jobs %u\n", pool.jobs());
    if (compare) {
        std::printf("size compress2 %llu\n", static_cast<unsigned long long>(n.compress2bytes));
        std::printf("stage compress2 %.4f\n", n.compress2seconds);
    }
    for (int s = 0; s < nstages; ++s) std::printf("stage %s %.4f\n", stagenames[s], median(samples[s]));
    std::printf("stage total %.4f\n", median(samples[nstages]));
    for (int p = 0; p < nparts; ++p) std::printf("part %s %.4f\n", partnames[p], median(partsamples[p]));
    for (int s = 0; s < nstages; ++s) std::printf("faults %s %ld\n", stagenames[s], faults[s]);
    return 0;
}
