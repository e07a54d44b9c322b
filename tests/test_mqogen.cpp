// The model generator: its files are well formed, its closed shells are
// closed and consistently oriented outward, and its output depends only on
// its arguments.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/testutil.h"

namespace {

// Runs the mqogen program and checks the model text it writes. parse reads that text into
// materials, objects and faces, records format errors as non-fatal expectations and still returns
// what it read, so a test can go on to the geometry. The geometry helpers look at one material of
// one object at a time, because that is the unit the converter turns into a mesh and the unit
// whose edges have to close. The remaining tests feed generated files to the converter, compare
// runs byte by byte and try argument lists that must fail.
struct face {
    std::vector<int> v;
    int material = -1;
    // Texture coordinates as a flat list of u, v pairs in corner order, so a quad holds eight
    // numbers.
    std::vector<double> uv;
};
struct object {
    std::string name;
    std::vector<std::array<double, 3>> vertices;
    std::vector<face> faces;
};
struct model {
    std::vector<std::string> materials;  // material lines
    std::vector<object> objects;
    // Stays false when the text ends before its "Eof" line, which is how a cut-off file shows.
    bool eof = false;
};

std::string trim(const std::string& s) {
    // Only the tail search drops '\r'. For a line holding just "\r", a is 0 and b is npos, so b -
    // a + 1 wraps to 0 and the result is still empty.
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Numbers between "KEY(" and ")".
std::vector<double> group(const std::string& line, const std::string& key) {
    std::vector<double> out;
    // The leading blank is part of the match: without it, key "V" would also be found inside
    // "UV(".
    size_t at = line.find(" " + key + "(");
    if (at == std::string::npos) return out;
    // Skips the blank, the key and the parenthesis: with "UV" found at 10, the numbers start at
    // 14.
    size_t open = at + key.size() + 2, close = line.find(')', open);
    std::istringstream in(line.substr(open, close - open));
    double d;
    while (in >> d) out.push_back(d);
    return out;
}

// A strict reader of the generator's subset of the format; every problem is
// a test failure.
model parse(const std::string& text) {
    model m;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Metasequoia Document");
    std::getline(in, line);
    EXPECT_EQ(line, "Format Text Ver 1.0");
    // Lines that start no known chunk, such as blank ones, are passed over.
    while (std::getline(in, line)) {
        if (line.rfind("Material ", 0) == 0) {
            int n = std::atoi(line.c_str() + 9);
            for (int i = 0; i < n && std::getline(in, line); ++i) m.materials.push_back(trim(line));
            // The announced count has to be exact: with one material too many, this reads a
            // material line instead of the brace.
            std::getline(in, line);
            EXPECT_EQ(line, "}");
        } else if (line.rfind("Object \"", 0) == 0) {
            object o;
            // 8 is the length of the text up to and including the opening quote, so the search
            // finds the closing one.
            size_t close = line.find('"', 8);
            o.name = line.substr(8, close - 8);
            EXPECT_EQ(line.substr(close), "\" {");
            bool facet = false, closed = false;
            // Running out of text also ends the loop; closed is then still false and is reported
            // below.
            while (!closed && std::getline(in, line)) {
                std::string t = trim(line);
                if (t == "facet 59.5") facet = true;
                if (t.rfind("vertex ", 0) == 0) {
                    int n = std::atoi(t.c_str() + 7);
                    for (int i = 0; i < n && std::getline(in, line); ++i) {
                        // The raw line is tested here, since trimming would hide wrong
                        // indentation.
                        EXPECT_EQ(line.rfind("\t\t", 0), 0u) << line;
                        std::array<double, 3> p{};
                        EXPECT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]), 3) << line;
                        o.vertices.push_back(p);
                    }
                    std::getline(in, line);
                    EXPECT_EQ(line, "\t}");
                } else if (t.rfind("face ", 0) == 0) {
                    int n = std::atoi(t.c_str() + 5);
                    for (int i = 0; i < n && std::getline(in, line); ++i) {
                        face f;
                        std::vector<double> v = group(line, "V"), mat = group(line, "M");
                        f.uv = group(line, "UV");
                        for (double d : v) f.v.push_back(static_cast<int>(d));
                        // atoi skips the tabs and reads the corner count in front of " V(", which
                        // has to agree with the indexes listed.
                        EXPECT_EQ(std::atoi(line.c_str()), static_cast<int>(f.v.size())) << line;
                        EXPECT_TRUE(f.v.size() == 3 || f.v.size() == 4) << line;
                        EXPECT_EQ(mat.size(), 1u) << line;
                        // A face without M(...) becomes -1, which the range check in the test
                        // rejects again.
                        f.material = mat.empty() ? -1 : static_cast<int>(mat[0]);
                        EXPECT_EQ(f.uv.size(), 2 * f.v.size()) << line;
                        o.faces.push_back(f);
                    }
                    std::getline(in, line);
                    EXPECT_EQ(line, "\t}");
                } else if (line == "}") {
                    // The match is on the untrimmed line, so the indented "\t}" of an inner block
                    // cannot end the object.
                    closed = true;
                }
            }
            EXPECT_TRUE(facet) << o.name;
            EXPECT_TRUE(closed) << o.name;
            m.objects.push_back(std::move(o));
        } else if (line == "Eof") {
            m.eof = true;
        }
    }
    return m;
}

// The generator with blank-separated arguments (none of them holds a blank).
int rungenerator(const std::string& line) {
    std::vector<std::string> args;
    std::istringstream words(line);
    for (std::string w; words >> w;) args.push_back(w);
    const testutil::tempdir dir("mqogen-run");
    const int rc = testutil::runprogram(dir.path(), testutil::binarypath("mqogen"), args, dir.file("out.txt"));
    // -1000 is folded into -1; callers only compare the result with 0.
    return rc == -1000 ? -1 : rc;
}

using edge = std::pair<int, int>;

// Directed edges of the faces of one material, in the file's order.
std::map<edge, int> directededges(const object& o, int material) {
    std::map<edge, int> edges;
    for (const face& f : o.faces) {
        if (f.material != material) continue;
        // The modulo closes the loop: face 0 3 2 1 gives 0->3, 3->2, 2->1 and 1->0. A count of 2
        // means that two faces run along an edge in the same direction.
        for (size_t k = 0; k < f.v.size(); ++k) ++edges[{f.v[k], f.v[(k + 1) % f.v.size()]}];
    }
    return edges;
}

// Six times the enclosed volume, taking faces clockwise seen from outside
// (the modeller's order): positive for an outward-facing closed shell.
double orientedvolume(const object& o, int material) {
    double sum = 0;
    for (const face& f : o.faces) {
        if (f.material != material) continue;
        // Faces are cut into a fan around their first corner. Quad 0 1 2 3 is summed as (0, 2, 1)
        // and (0, 3, 2).
        const auto& a = o.vertices[f.v[0]];
        for (size_t k = 1; k + 1 < f.v.size(); ++k) {
            const auto& b = o.vertices[f.v[k + 1]];  // reversed: counter-clockwise from outside
            const auto& c = o.vertices[f.v[k]];
            // The triple product a . (b x c) is six times the signed volume of the tetrahedron
            // between the triangle and the origin. The sum is independent of the origin's place
            // only for a closed shell, so open ones are not tested with it.
            sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0]);
        }
    }
    return sum;
}

// Faces of a material whose outward normal lies within 45 degrees of +x.
int forwardfaces(const object& o, int material) {
    int n = 0;
    for (const face& f : o.faces) {
        if (f.material != material) continue;
        // Three corners settle the direction; the fourth corner of a quad is not looked at.
        const auto &p0 = o.vertices[f.v[0]], &p1 = o.vertices[f.v[1]], &p2 = o.vertices[f.v[2]];
        double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        double nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
        // 0.707 is about cos 45. Corners (0,0,0), (0,0,1), (0,1,0) give the normal (-1,0,0), which
        // is negated to +1 and counted. The length test keeps a zero-area face from dividing by
        // zero.
        if (len > 0 && -nrm[0] / len > 0.707) ++n;  // the file's order gives the inward normal
    }
    return n;
}

TEST(mqogen, writeswellformedclosedshells) {
    struct gencase {
        const char* args;
        int objects, materials, textured;
        bool open, triangles;
        long long quads;
    };
    // The counts after the arguments are what the parsed file must show; triangles tells whether
    // split quads are expected at all.
    const gencase cases[] = {
        {"--quads 3000 --objects 5 --materials 3 --textured 2 --open --seed 7 --tris-fraction 0.2", 5, 3, 2, true, true,
         3000},
        {"--quads 600 --objects 2 --materials 1 --tris-fraction 0", 2, 1, 0, false, false, 600},
        {"--quads 20000 --objects 3 --materials 8 --shells 3 --seed 11", 3, 8, 0, false, true, 20000},
        {"--quads 10 --objects 4 --materials 2 --tris-fraction 1 --seed 2", 4, 2, 0, false, true, 10},
    };
    const testutil::tempdir tmp("mqogen");
    const std::string dir = tmp.path();
    for (const gencase& c : cases) {
        SCOPED_TRACE(c.args);
        std::string path = dir + "/gen.mqo";
        ASSERT_EQ(rungenerator(path + " " + c.args), 0);
        model m = parse(testutil::readfile(path));
        EXPECT_TRUE(m.eof);
        ASSERT_EQ(static_cast<int>(m.materials.size()), c.materials);
        for (int i = 0; i < c.materials; ++i) {
            EXPECT_EQ(m.materials[i].rfind("\"m" + std::to_string(i) + "\" shader(3) col(", 0), 0u) << m.materials[i];
            bool textured = m.materials[i].find(" tex(\"tex" + std::to_string(i) + "_color.png\")") != std::string::npos;
            // Textures go to the lowest-numbered materials: with --textured 2 of 3, m0 and m1 have
            // one and m2 has none.
            EXPECT_EQ(textured, i < c.textured) << m.materials[i];
        }
        ASSERT_EQ(static_cast<int>(m.objects.size()), c.objects);
        long long quads = 0, triangles = 0;
        for (size_t oi = 0; oi < m.objects.size(); ++oi) {
            const object& o = m.objects[oi];
            SCOPED_TRACE(o.name);
            // With --open, indexes 3, 7, 11 and so on are open shells. The five objects of the
            // first case contain one, number 3.
            const bool open = c.open && oi % 4 == 3;
            EXPECT_EQ(o.name, (open ? "hole" : "obj") + std::to_string(oi));
            std::set<int> used;
            for (const face& f : o.faces) {
                for (int v : f.v) EXPECT_TRUE(v >= 0 && v < static_cast<int>(o.vertices.size())) << v;
                // A set drops duplicates, so a smaller size means that the face uses a vertex
                // twice.
                EXPECT_EQ(std::set<int>(f.v.begin(), f.v.end()).size(), f.v.size()) << "repeated corner";
                EXPECT_TRUE(f.material >= 0 && f.material < c.materials);
                for (double t : f.uv) EXPECT_TRUE(t >= 0 && t <= 1) << t;
                used.insert(f.material);
                (f.v.size() == 4 ? quads : triangles) += 1;
            }
            for (int mat : used) {
                SCOPED_TRACE("material " + std::to_string(mat));
                std::map<edge, int> edges = directededges(o, mat);
                int boundary = 0;
                for (const auto& [e, count] : edges) {
                    EXPECT_EQ(count, 1) << "edge " << e.first << "->" << e.second << " runs twice the same way";
                    // Neighbouring faces with the same orientation run along their shared edge in
                    // opposite directions, so a missing reverse edge lies on a border.
                    auto back = edges.find({e.second, e.first});
                    if (back == edges.end()) ++boundary;
                    else EXPECT_EQ(back->second, 1);
                }
                if (open) {
                    EXPECT_GT(boundary, 0) << "an open shell has a border";
                } else {
                    EXPECT_EQ(boundary, 0) << "a closed shell has no border";
                    EXPECT_GT(orientedvolume(o, mat), 0) << "faces point outward";
                }
                // The converter takes axis and pivot from a forward-facing face and logs an error
                // for a part without one, so open shells need one too.
                EXPECT_GT(forwardfaces(o, mat), 0);
            }
        }
        EXPECT_EQ(triangles > 0, c.triangles);
        // A split quad leaves two triangles, so an odd number would mean that half a quad is
        // missing.
        EXPECT_EQ(triangles % 2, 0);
        // About the number of quads asked for (split quads counted once);
        // tiny requests still give one small shell per object and shell.
        long long written = quads + triangles / 2;
        // For 3000 quads the total must lie strictly between 2250 and 3750. The requests for 600
        // and 10 are exempt.
        if (c.quads >= 1000) {
            EXPECT_GT(written, c.quads * 3 / 4);
            EXPECT_LT(written, c.quads * 5 / 4);
        }
    }
}

TEST(mqogen, closedshellsconvertasclosedmeshes) {
    struct convcase {
        const char* args;
        int parts, open;
    };
    // In the first case objects 3 and 7 of the eight are holes, and the 4 open parts must come
    // from them. The second case has three objects of three shells, hence 9 parts, none open.
    const convcase cases[] = {
        {"--quads 4000 --objects 8 --materials 3 --textured 1 --open --seed 9", 16, 4},
        {"--quads 3000 --objects 3 --materials 4 --shells 3 --tris-fraction 0.5 --seed 3", 9, 0},
    };
    for (const convcase& c : cases) {
        SCOPED_TRACE(c.args);
        const testutil::tempdir tmp("mqogenconvert");
        const std::string dir = tmp.path();
        ASSERT_EQ(rungenerator(dir + "/gen.mqo " + c.args), 0);
        std::string console;
        // The status is 0 in both cases: open parts show up in the console text and not in the
        // exit status.
        EXPECT_EQ(testutil::runconverter(dir, {"gen", "1"}, console), 0);
        int parts = 0, open = 0;
        std::istringstream in(console);
        std::string line;
        while (std::getline(in, line)) {
            // This text marks the line that reports a part; other console lines are not counted.
            if (line.find(": (name=") == std::string::npos) continue;
            ++parts;
            bool hole = line.find("(name=hole") != std::string::npos;
            bool reported = line.find("is open!") != std::string::npos;
            // Checked in both directions: a hole that goes unreported fails just like a closed
            // part reported as open.
            EXPECT_EQ(reported, hole) << line;
            open += reported;
        }
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(open, c.open);
        // The total in the closing line equals the number of open parts, so any further error
        // would change it and fail the search.
        const std::string verdict = c.open ? "ERROR:  " + std::to_string(c.open) + " ERRORs found. please fix them.\n"
                                           : std::string("no errors found. good job.\n");
        EXPECT_NE(console.find(verdict), std::string::npos);
        EXPECT_TRUE(testutil::exists(dir + "/gen.tgc"));
    }
}

TEST(mqogen, dependsonlyonitsarguments) {
    const testutil::tempdir tmp("mqogenseed");
    const std::string dir = tmp.path();
    const std::string args = " --quads 2000 --objects 3 --textured 1 --open";
    // The first two runs differ only in the output path, so a path written into the model would
    // break their equality.
    ASSERT_EQ(rungenerator(dir + "/a.mqo" + args + " --seed 4"), 0);
    ASSERT_EQ(rungenerator(dir + "/b.mqo" + args + " --seed 4"), 0);
    ASSERT_EQ(rungenerator(dir + "/c.mqo" + args + " --seed 5"), 0);
    std::string a = testutil::readfile(dir + "/a.mqo");
    // Without this, two empty files would pass as equal.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, testutil::readfile(dir + "/b.mqo"));
    // Shows that the seed has an effect; a generator that ignored it would pass the comparison
    // above.
    EXPECT_NE(a, testutil::readfile(dir + "/c.mqo"));
}

TEST(mqogen, rejectsbadarguments) {
    const testutil::tempdir tmp("mqogenargs");
    const std::string dir = tmp.path();
    const std::string out = dir + "/x.mqo";
    // One mistake per entry: a missing, zero or non-numeric count, an option without its value, an
    // unknown option, a fraction above 1, no output path, and a folder that does not exist.
    const std::string bad[] = {
        out,  // no --quads
        out + " --quads 0",
        out + " --quads 10 --objects",
        out + " --quads ten",
        out + " --quads 10 --colour 3",
        out + " --quads 10 --tris-fraction 1.5",
        "--quads 10",  // no output
        dir + "/missing/folder/x.mqo --quads 10",
    };
    for (const std::string& args : bad) EXPECT_NE(rungenerator(args), 0) << args;
}

}  // namespace
