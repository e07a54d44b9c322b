// mqogen: writes a deterministic Metasequoia text model for tests and
// benchmarks.
//
//   mqogen OUT.mqo --quads N [--tris-fraction F] [--objects O] [--materials M]
//          [--textured K] [--shells S] [--open] [--seed X]
//
// Every object holds S separate shells (default 2); shell p of object o uses
// material (o * S + p) mod M, so every per-material part of a closed object
// is itself a closed surface. Shells are spheres (a subdivided cube pushed
// onto a sphere), tori and boxes: grids of quads, a fraction F of them
// written as two triangles. Faces are written the way the modeller writes
// them: clockwise seen from outside (an outward normal by the left-hand
// rule). With --open every fourth object (named "holeN" instead of "objN")
// is made of open tubes. The first K materials carry a texture. About N
// quads are written in total; the counts actually written go to stdout.
#include <boost/unordered/unordered_flat_map.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <algorithm>
#include <vector>

#include "platform/files.h"

namespace {

// ---- deterministic random numbers (splitmix64) -------------------------------
struct rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// ---- buffered output without a formatting call per number --------------------
class output {
public:
    explicit output(std::FILE* f) : m_file(f), m_buffer(1 << 22) {}
    ~output() { flush(); }
    bool failed() const { return m_failed; }

    void text(const char* s) { bytes(s, std::strlen(s)); }
    void bytes(const char* s, size_t n) {
        if (m_used + n > m_buffer.size()) flush();
        if (n > m_buffer.size()) {
            write(s, n);
            return;
        }
        std::memcpy(m_buffer.data() + m_used, s, n);
        m_used += n;
    }
    void ch(char c) {
        if (m_used == m_buffer.size()) flush();
        m_buffer[m_used++] = c;
    }
    void integer(long long v) {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        unsigned long long u = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (negative) ch('-');
        while (n) ch(digits[--n]);
    }
    // Fixed-point text with the given number of decimals (rounded half away
    // from zero; a value that rounds to zero prints without a sign).
    void fixed(double v, int decimals) {
        static const long long powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
        long long scale = powers[decimals];
        long long q = std::llround(v * static_cast<double>(scale));
        if (q < 0) {
            ch('-');
            q = -q;
        }
        integer(q / scale);
        if (decimals == 0) return;
        ch('.');
        long long frac = q % scale;
        char digits[8];
        for (int i = decimals - 1; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        bytes(digits, static_cast<size_t>(decimals));
    }
    void flush() {
        if (m_used) write(m_buffer.data(), m_used);
        m_used = 0;
    }

private:
    void write(const char* s, size_t n) {
        if (std::fwrite(s, 1, n, m_file) != n) m_failed = true;
    }
    std::FILE* m_file;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    bool m_failed = false;
};

// ---- shapes ------------------------------------------------------------------
struct vec3 {
    double x, y, z;
};
vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct face {
    int n;         // 3 or 4
    int v[4];      // vertex indices within the object
    float uv[8];   // u, v per corner
    int material;
};

struct objectdata {
    std::vector<vec3> vertices;
    std::vector<face> faces;
};

struct settings {
    double trisfraction = 0.1;
};

// Appends quad (a, b, c, d), given in the file's order (clockwise seen from
// outside), either as a quad or split into two triangles.
void addquad(objectdata& o, rng& r, const settings& s, int material, const int (&v)[4], const float (&uv)[8]) {
    if (s.trisfraction > 0 && r.uniform() < s.trisfraction) {
        // Either diagonal keeps the winding of the quad.
        static const int splits[2][2][3] = {{{0, 1, 2}, {0, 2, 3}}, {{0, 1, 3}, {1, 2, 3}}};
        const auto& split = splits[r.next() & 1];
        for (const auto& tri : split) {
            face f{3, {0, 0, 0, 0}, {}, material};
            for (int k = 0; k < 3; ++k) {
                f.v[k] = v[tri[k]];
                f.uv[2 * k] = uv[2 * tri[k]];
                f.uv[2 * k + 1] = uv[2 * tri[k] + 1];
            }
            o.faces.push_back(f);
        }
        return;
    }
    face f{4, {v[0], v[1], v[2], v[3]}, {}, material};
    std::memcpy(f.uv, uv, sizeof f.uv);
    o.faces.push_back(f);
}

// A lattice of nx x ny x nz cells; only its surface points become vertices.
// With radius > 0 the points are pushed onto a sphere (a cube sphere).
void addlatticeshell(objectdata& o, rng& r, const settings& s, int material, const int (&n)[3], double step,
                     double radius, vec3 centre) {
    boost::unordered_flat_map<uint64_t, int> index;
    const uint64_t sy = static_cast<uint64_t>(n[2]) + 1, sx = sy * (static_cast<uint64_t>(n[1]) + 1);
    auto vertex = [&](const int (&p)[3]) {
        uint64_t key = p[0] * sx + p[1] * sy + p[2];
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        vec3 q{(p[0] - n[0] * 0.5) * step, (p[1] - n[1] * 0.5) * step, (p[2] - n[2] * 0.5) * step};
        if (radius > 0) {
            double l = std::sqrt(dot(q, q));
            q = {q.x / l * radius, q.y / l * radius, q.z / l * radius};
        }
        int id = static_cast<int>(o.vertices.size());
        o.vertices.push_back({q.x + centre.x, q.y + centre.y, q.z + centre.z});
        index.emplace(key, id);
        return id;
    };
    for (int a = 0; a < 3; ++a) {
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < n[b]; ++i) {
                for (int j = 0; j < n[c]; ++j) {
                    int p[4][3];
                    const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
                    for (int k = 0; k < 4; ++k) {
                        p[k][a] = side ? n[a] : 0;
                        p[k][b] = i + di[k];
                        p[k][c] = j + dj[k];
                    }
                    // (p0 p1 p2 p3) has the normal +e_a by the right-hand
                    // rule; the file wants it inward.
                    const int order[2][4] = {{0, 1, 2, 3}, {0, 3, 2, 1}};
                    int v[4];
                    float uv[8];
                    for (int k = 0; k < 4; ++k) {
                        int q = order[side][k];
                        v[k] = vertex(p[q]);
                        uv[2 * k] = static_cast<float>(p[q][b]) / static_cast<float>(n[b]);
                        uv[2 * k + 1] = static_cast<float>(p[q][c]) / static_cast<float>(n[c]);
                    }
                    addquad(o, r, s, material, v, uv);
                }
            }
        }
    }
}

// A torus (closed) or a tube (open at both ends) around the y axis: nu
// steps around the axis, nv steps around (torus) or along (tube).
void addringshell(objectdata& o, rng& r, const settings& s, int material, int nu, int nv, double big, double small,
                  bool tube, vec3 centre) {
    const double pi = 3.14159265358979323846;
    const int rows = tube ? nv + 1 : nv;
    const int base = static_cast<int>(o.vertices.size());
    auto point = [&](int i, int j) -> vec3 {
        double u = 2 * pi * i / nu;
        if (tube) return {big * std::cos(u), (j - nv * 0.5) * small, big * std::sin(u)};
        double w = 2 * pi * j / nv;
        double d = big + small * std::cos(w);
        return {d * std::cos(u), small * std::sin(w), d * std::sin(u)};
    };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < rows; ++j) {
            vec3 p = point(i, j);
            o.vertices.push_back({p.x + centre.x, p.y + centre.y, p.z + centre.z});
        }
    // Orientation from the first cell: does (p00 p10 p11 p01) face outward?
    vec3 p00 = point(0, 0), p10 = point(1, 0), p11 = point(1, 1);
    vec3 outward = tube ? vec3{p00.x, 0, p00.z} : p00 - vec3{big, 0, 0};
    bool righthandoutward = dot(cross(p10 - p00, p11 - p00), outward) > 0;
    for (int i = 0; i < nu; ++i) {
        for (int j = 0; j < nv; ++j) {
            const int ci[4] = {i, i + 1, i + 1, i}, cj[4] = {j, j, j + 1, j + 1};
            const int order[2][4] = {{0, 1, 2, 3}, {0, 3, 2, 1}};
            int v[4];
            float uv[8];
            for (int k = 0; k < 4; ++k) {
                int q = order[righthandoutward][k];
                int vi = ci[q] % nu, vj = tube ? cj[q] : cj[q] % nv;
                v[k] = base + vi * rows + vj;
                uv[2 * k] = static_cast<float>(ci[q]) / static_cast<float>(nu);
                uv[2 * k + 1] = static_cast<float>(cj[q]) / static_cast<float>(nv);
            }
            addquad(o, r, s, material, v, uv);
        }
    }
}

int roundpositive(double v, int minimum) {
    int n = static_cast<int>(std::lround(v));
    return n < minimum ? minimum : n;
}

// One shell of about q quads.
void addshell(objectdata& o, rng& r, const settings& s, int material, long long q, bool open, vec3 centre) {
    double dq = static_cast<double>(q);
    if (open) {
        int nv = roundpositive(std::sqrt(dq / 3), 1);
        int nu = roundpositive(dq / nv, 3);
        addringshell(o, r, s, material, nu, nv, 2.0 * nu + 20, 4.0, true, centre);
        return;
    }
    switch (r.next() % 3) {
        case 0: {  // sphere
            int k = roundpositive(std::sqrt(dq / 6), 1);
            const int n[3] = {k, k, k};
            addlatticeshell(o, r, s, material, n, 1.0, 3.0 * k + 20, centre);
            break;
        }
        case 1: {  // torus
            int nv = roundpositive(std::sqrt(dq / 3), 3);
            int nu = roundpositive(dq / nv, 3);
            double big = 1.0 * nu + 30;
            addringshell(o, r, s, material, nu, nv, big, big * 0.35, false, centre);
            break;
        }
        default: {  // box with sides 1 : 2 : 3
            int t = roundpositive(std::sqrt(dq / 22), 1);
            const int n[3] = {t, 3 * t, 2 * t};
            addlatticeshell(o, r, s, material, n, 5.0, 0, centre);
            break;
        }
    }
}

double& component(vec3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Smallest and largest coordinate on one axis of the vertices from first on.
std::pair<double, double> extent(objectdata& o, size_t first, int axis) {
    double lo = 0, hi = 0;
    for (size_t i = first; i < o.vertices.size(); ++i) {
        double c = component(o.vertices[i], axis);
        if (i == first || c < lo) lo = c;
        if (i == first || c > hi) hi = c;
    }
    return {lo, hi};
}

// Moves the vertices from first on so that their smallest coordinate on the
// axis becomes start.
void shift(objectdata& o, size_t first, int axis, double start) {
    double d = start - extent(o, first, axis).first;
    for (size_t i = first; i < o.vertices.size(); ++i) component(o.vertices[i], axis) += d;
}

void writeobject(output& out, const char* name, const objectdata& o) {
    out.text("Object \"");
    out.text(name);
    out.text("\" {\n\tdepth 0\n\tfolding 0\n\tscale 1.000000 1.000000 1.000000\n"
             "\trotation 0.000000 0.000000 0.000000\n\ttranslation 0.000000 0.000000 0.000000\n"
             "\tvisible 15\n\tlocking 0\n\tshading 1\n\tfacet 59.5\n\tcolor 0.898 0.498 0.698\n\tcolor_type 0\n");
    out.text("\tvertex ");
    out.integer(static_cast<long long>(o.vertices.size()));
    out.text(" {\n");
    for (const vec3& v : o.vertices) {
        out.text("\t\t");
        out.fixed(v.x, 4);
        out.ch(' ');
        out.fixed(v.y, 4);
        out.ch(' ');
        out.fixed(v.z, 4);
        out.ch('\n');
    }
    out.text("\t}\n\tface ");
    out.integer(static_cast<long long>(o.faces.size()));
    out.text(" {\n");
    for (const face& f : o.faces) {
        out.text("\t\t");
        out.integer(f.n);
        out.text(" V(");
        for (int k = 0; k < f.n; ++k) {
            if (k) out.ch(' ');
            out.integer(f.v[k]);
        }
        out.text(") M(");
        out.integer(f.material);
        out.text(") UV(");
        for (int k = 0; k < 2 * f.n; ++k) {
            if (k) out.ch(' ');
            out.fixed(f.uv[k], 5);
        }
        out.text(")\n");
    }
    out.text("\t}\n}\n");
}

void usage() {
    std::fprintf(stderr,
                 "usage: mqogen OUT.mqo --quads N [--tris-fraction F] [--objects O] [--materials M]\n"
                 "              [--textured K] [--shells S] [--open] [--seed X]\n");
}

bool parsenumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
    platformarguments(argc, argv);
    const char* path = nullptr;
    double quads = -1, trisfraction = 0.1, objects = 16, materials = 8, textured = 0, shells = 2, seed = 1;
    bool open = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        double* target = nullptr;
        if (a == "--open") {
            open = true;
            continue;
        }
        if (a == "--quads") target = &quads;
        else if (a == "--tris-fraction") target = &trisfraction;
        else if (a == "--objects") target = &objects;
        else if (a == "--materials") target = &materials;
        else if (a == "--textured") target = &textured;
        else if (a == "--shells") target = &shells;
        else if (a == "--seed") target = &seed;
        else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "mqogen: unknown option %s\n", a.c_str());
            usage();
            return 2;
        } else if (!path) {
            path = argv[i];
            continue;
        } else {
            usage();
            return 2;
        }
        if (i + 1 >= argc || !parsenumber(argv[i + 1], *target)) {
            std::fprintf(stderr, "mqogen: %s needs a number\n", a.c_str());
            return 2;
        }
        ++i;
    }
    if (!path || quads < 1 || objects < 1 || materials < 1 || shells < 1 || textured < 0 || trisfraction < 0 ||
        trisfraction > 1 || quads > 2e9) {
        usage();
        return 2;
    }
    const int nobjects = static_cast<int>(objects), nmaterials = static_cast<int>(materials),
              nshells = static_cast<int>(shells);
    std::FILE* f = platformfopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "mqogen: cannot create %s\n", path);
        return 1;
    }
    settings s;
    s.trisfraction = trisfraction;
    rng r{static_cast<uint64_t>(seed)};
    long long nquads = static_cast<long long>(quads), nvertices = 0, nfaces = 0, ntriangles = 0, nquadfaces = 0;
    {
        output out(f);
        out.text("Metasequoia Document\nFormat Text Ver 1.0\n\n");
        out.text("Scene {\n\tpos 0.0000 0.0000 1500.0000\n\tlookat 0.0000 0.0000 0.0000\n\thead -0.5236\n"
                 "\tpich 0.5236\n\tortho 0\n\tzoom2 5.0000\n\tamb 0.250 0.250 0.250\n}\n");
        out.text("Material ");
        out.integer(nmaterials);
        out.text(" {\n");
        for (int m = 0; m < nmaterials; ++m) {
            // Distinct colours for viewers.
            out.text("\t\"m");
            out.integer(m);
            out.text("\" shader(3) col(");
            out.fixed((m * 97 % 1000) / 1000.0, 3);
            out.ch(' ');
            out.fixed(((m * 61 + 300) % 1000) / 1000.0, 3);
            out.ch(' ');
            out.fixed(((m * 13 + 700) % 1000) / 1000.0, 3);
            // The converter merges materials with equal texture, spc and
            // power: a power of its own keeps every material apart.
            out.text(" 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(");
            out.fixed(5.0 + 0.5 * m, 2);
            out.ch(')');
            if (m < textured) {
                out.text(" tex(\"tex");
                out.integer(m);
                out.text("_color.png\")");
            }
            out.ch('\n');
        }
        out.text("}\n");
        double zcursor = 0;
        const long long pershell = std::max(1LL, nquads / (static_cast<long long>(nobjects) * nshells));
        for (int o = 0; o < nobjects; ++o) {
            bool isopen = open && o % 4 == 3;
            objectdata data;
            // Shells side by side along x, objects one behind the other along
            // z, with a gap, so that no two shells touch.
            double xcursor = 0;
            for (int p = 0; p < nshells; ++p) {
                size_t first = data.vertices.size();
                addshell(data, r, s, (o * nshells + p) % nmaterials, pershell, isopen, vec3{0, 0, 0});
                shift(data, first, 0, xcursor);
                xcursor = extent(data, first, 0).second + 50;
            }
            shift(data, 0, 2, zcursor);
            zcursor = extent(data, 0, 2).second + 100;
            std::string name = (isopen ? "hole" : "obj") + std::to_string(o);
            writeobject(out, name.c_str(), data);
            nvertices += static_cast<long long>(data.vertices.size());
            nfaces += static_cast<long long>(data.faces.size());
            for (const face& fc : data.faces) (fc.n == 3 ? ntriangles : nquadfaces) += 1;
        }
        out.text("Eof\n");
        out.flush();
        if (out.failed()) {
            std::fprintf(stderr, "mqogen: cannot write %s\n", path);
            std::fclose(f);
            return 1;
        }
    }
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "mqogen: cannot write %s\n", path);
        return 1;
    }
    std::printf("%s: %d objects, %d materials, %lld vertices, %lld faces (%lld quads, %lld triangles)\n", path,
                nobjects, nmaterials, nvertices, nfaces, nquadfaces, ntriangles);
    return 0;
}
