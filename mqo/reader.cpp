/*
 * Reads the lines of a Metasequoia text file into materials and objects. mqoclassify tells what a
 * line is; the caller then hands it to the matching reader, and the chunk readers take the lines
 * that belong to them from the same filelines, leaving it placed after the last one read. An
 * mqoobject gathers the results: vertices are converted to the model's axes and scale as they are
 * stored, and faces are cut into triangles whose corners hold copies of those positions. The
 * vertices must therefore be read before the faces. If the object has a mirror source, the
 * unconverted coordinates and face lines are kept there as well.
 */
#include "mqo/reader.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/files.h"
#include "platform/log.h"
#include "mesh/polygon.h"
#include "mqo/scanner.h"

// Buffers of one face line of up to kpolygonmaxcorners corners.
struct mqofacework {
    // A polygon of k corners is cut into at most k - 2 triangles, which sets the size of
    // triangles: 5 corners give 3 triangles, or 9 indices.
    int32_t index[kpolygonmaxcorners];
    float uv[2 * kpolygonmaxcorners];
    tmvector3f points[kpolygonmaxcorners];
    int32_t triangles[3 * (kpolygonmaxcorners - 2)];
    polygonwork polygon;
};

// These members are defined here, not in the header, because the object owns its mqofacework
// through a pointer and deleting one needs the complete type.
mqoobject::mqoobject() = default;
mqoobject::~mqoobject() = default;
mqoobject::mqoobject(mqoobject&&) noexcept = default;
mqoobject& mqoobject::operator=(mqoobject&&) noexcept = default;

namespace {

constexpr const char* kmodule = "tr5-mqo-to-tgc";
// Room made up front for a chunk; beyond it storage grows with the lines
// actually read, so an absurd announced count costs nothing.
constexpr int32_t kreservecap = 1 << 16;

// Only ASCII letters are folded. In a line shorter than word, the terminating zero matches no byte
// of word and ends the comparison, so nothing past the line is read.
bool startsnocase(const char* line, const char* word) {
    for (; *word; ++line, ++word) {
        unsigned char a = static_cast<unsigned char>(*line);
        unsigned char b = static_cast<unsigned char>(*word);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + ('a' - 'A'));
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + ('a' - 'A'));
        if (a != b) return false;
    }
    return true;
}

// The number after the first token of a line ("%s%d", "%s%f"); false when
// either is missing.
template <class T>
bool readnumberafterkeyword(const char* line, T& value) {
    mqoscanner s(line);
    std::string_view keyword;
    if (!s.readtoken(keyword)) return false;
    if constexpr (std::is_same_v<T, float>) return s.readfloat(value);
    else return s.readint(value);
}

// "%s%d" of a chunk header; 0 when the count is missing.
int32_t chunkcount(const char* header) {
    int32_t n = 0;
    // A negative count is passed on as it is; the loops of the chunk readers then run zero times.
    return readnumberafterkeyword(header, n) ? n : 0;
}

// The next line of a chunk, or null at the end of the file. The read that
// hits the end returns an empty text with the end flag set; a last line
// without a line feed comes with the flag set too, but is not empty.
const char* nextline(filelines& lines) {
    if (!lines.isopen() || lines.ateof()) return nullptr;
    const char* line = lines.next();
    // A blank line before the end of the file is returned like any other and uses up one of the
    // lines that the chunk announced.
    if (!line || (line[0] == 0 && lines.ateof())) return nullptr;
    return line;
}

// A name or texture: the text between the quotes when it is quoted,
// otherwise the token without its last and then without its first byte.
bool readquotedorstripped(mqoscanner& s, std::string_view& out) {
    if (s.readquoted(out)) return true;
    std::string_view token;
    if (!s.readtoken(token)) return false;
    // Relies on readtoken giving at least one byte. (abc) becomes abc; a token of one byte is
    // empty after the first cut, so the second one has to be skipped.
    token.remove_suffix(1);
    if (!token.empty()) token.remove_prefix(1);
    out = token;
    return true;
}

// The first run of non-blank bytes of a line.
std::string_view firsttoken(const char* line) {
    mqoscanner s(line);
    std::string_view token;
    if (!s.readtoken(token)) return {};
    return token;
}

// A whole decimal token: an optional sign and 1 to 36 digits, nothing else.
bool wholedecimal(std::string_view token, __int128& value) {
    bool negative = false;
    if (!token.empty() && (token[0] == '-' || token[0] == '+')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    // The limit keeps the arithmetic in range: a value below 10^36 fits in 127 bits, and so does
    // the 12 * n that readbvertexchunk computes from it. On failure value is left untouched.
    if (token.empty() || token.size() > 36) return false;
    __int128 v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Takes 1 off once and only above 1: 1.25 becomes 0.25, 2.5 becomes 1.5, while 1.0 and negative
// values stay as they are.
inline float wrapuv(float t) { return t > 1.0f ? t - 1.0f : t; }

// facenormal, inlined where the face lines store their triangles.
inline tmvector3f unitfacenormal(tmvector3f p0, tmvector3f p1, tmvector3f p2) {
    // Adds the cross products taken at each of the three corners, which are equal in exact
    // arithmetic. For (0,0,0), (1,0,0), (0,1,0) each is (0,0,1), the sum is (0,0,3) and the result
    // (0,0,1). A triangle without area gets the zero normal, as does one whose length is NaN,
    // because the test len > 0 fails for both.
    tmvector3f n = cross(p1 - p0, p2 - p0);
    n = n + cross(p2 - p1, p0 - p1);
    n = n + cross(p0 - p2, p1 - p2);
    const float len = length(n);
    if (len > 0) return {n.x / len, n.y / len, n.z / len};
    return {0, 0, 0};
}

void storetriangle(mqoobject& object, const int32_t* index, const float* uv, int a, int b, int c,
                   int32_t material) {
    // a, b and c are places in the face line, not vertex numbers: index turns them into positions,
    // while uv is read by place. The indices must already be known to be in range. Each call adds
    // one material and three corners, the pairing on which the split by material relies; all three
    // corners start with the flat face normal.
    const tmvector3f* positions = object.positions.data();
    const int slots[3] = {a, b, c};
    tmvector3f p[3];
    for (int i = 0; i < 3; ++i) p[i] = positions[index[slots[i]]];
    tmvector3f n = unitfacenormal(p[0], p[1], p[2]);
    object.trianglematerials.push_back(material);
    for (int i = 0; i < 3; ++i) {
        const int s = slots[i];
        object.corners.push_back(
            {wrapuv(uv[2 * s]), wrapuv(uv[2 * s + 1]), n.x, n.y, n.z, p[i].x, p[i].y, p[i].z});
    }
    ++object.trianglecount;
}

}  // namespace

// The order of the tests decides. Material and Object lines are recognised inside an open object
// too, CodePage only outside one.
mqolinekind mqoclassify(const char* line, bool objectopen) {
    if (!line) return mqolinekind::other;
    if (startsnocase(line, "Material ")) return mqolinekind::material;
    if (startsnocase(line, "Object ")) return mqolinekind::object;
    if (!objectopen) return firsttoken(line) == "CodePage" ? mqolinekind::codepage : mqolinekind::other;
    // These three are searched for anywhere in the line, so indentation does not matter, and case
    // counts: the capital V keeps a BVertex line from matching "vertex ". The words below are
    // compared as whole tokens, so mirror does not take a mirror_axis line.
    if (std::strstr(line, "facet ")) return mqolinekind::facet;
    if (std::strstr(line, "vertex ")) return mqolinekind::vertex;
    if (std::strstr(line, "face ")) return mqolinekind::face;
    const std::string_view first = firsttoken(line);
    if (first == "BVertex") return mqolinekind::bvertex;
    if (first == "mirror") return mqolinekind::mirror;
    if (first == "mirror_axis") return mqolinekind::mirroraxis;
    if (first == "mirror_dis") return mqolinekind::mirrordistance;
    if (first == "visible") return mqolinekind::visible;
    // The brace must be the very first byte. An indented one, which closes a chunk inside the
    // object, does not end the object.
    if (line[0] == '}') return mqolinekind::objectend;
    return mqolinekind::other;
}

namespace {
// The second token of a CodePage line (empty when there is none), within
// the line.
std::string_view codepagetoken(const char* line) {
    mqoscanner s(line ? line : "");
    std::string_view keyword, name;
    s.readtoken(keyword);
    if (!s.readtoken(name)) name = {};
    return name;
}
}  // namespace

mqocodepage readcodepage(const char* line) { return mqocodepagenamed(codepagetoken(line)); }

uint32_t readcodepagenumber(const char* line) { return mqocodepagenumber(codepagetoken(line)); }

void readmaterialline(const char* line, mqomaterialline& out, mqocodepage page) {
    // Every field is reset first because readmaterialchunk reuses one record for all its lines; a
    // group missing from this line would otherwise keep the value of the line before.
    out.nametoken.clear();
    std::fill(std::begin(out.col), std::end(out.col), 0.0f);
    out.dif = out.amb = out.emi = out.spc = out.power = 0;
    out.shader = 0;
    out.hastexturetoken = false;
    out.texture.clear();
    out.source.clear();

    // Parentheses outside quoted texts become blanks, in a copy.
    std::string work(line ? line : "");
    // With the parentheses blanked, col(0.8 0.5 0.2 1) reads as the word col and four plain
    // numbers. The scanner works on this copy, so whatever is kept must be copied out before the
    // function returns.
    mqoblankparens(work.data());
    mqoscanner s(work.c_str());

    std::string_view text;
    if (s.readquoted(text)) {
        // The quotes are put back round a quoted name, so nametoken shows whether the name was
        // quoted in the file.
        out.nametoken.reserve(text.size() + 2);
        out.nametoken.append(1, '"').append(text).append(1, '"');
    } else if (s.readtoken(text)) {
        out.nametoken.assign(text);
    }

    std::string_view word;
    while (!s.atend()) {
        // Quoted texts are passed over whole; otherwise a word such as dif inside one would be
        // taken for a group.
        if (s.readquoted(text)) continue;  // the text of a group we do not read
        s.readtoken(word);
        if (word == "col") {
            // All components are cleared before any is read, so a repeated col group replaces the
            // former one completely, and a shorter one leaves no old numbers behind.
            for (float& c : out.col) c = 0;
            for (float& c : out.col)
                if (!s.readfloat(c)) break;
        } else if (word == "dif" || word == "amb" || word == "emi" || word == "spc" || word == "power") {
            float& field = word == "dif" ? out.dif
                           : word == "amb" ? out.amb
                           : word == "emi" ? out.emi
                           : word == "spc" ? out.spc
                                           : out.power;
            field = 0;
            s.readfloat(field);
        } else if (word == "shader") {
            out.shader = 0;
            s.readint(out.shader);
        } else if (word == "tex") {
            if (readquotedorstripped(s, text)) {
                // texture gets only the file name, source the whole text as written. The code page
                // matters for finding the separator: in cp932 the second byte of a character can
                // have the value of a backslash.
                std::string_view name = mqoafterlastseparator(text, page);
                out.hastexturetoken = true;
                out.texture.assign(name.data(), static_cast<int>(name.size()));
                out.source.assign(text);
            }
        }
        // Any other word is a group we skip, numbers and all.
    }
}

void readmaterialchunk(const char* header, filelines& lines,
                       const std::function<void(int32_t, const mqomaterialline&)>& each, mqocodepage page) {
    const int32_t n = chunkcount(header);
    // One record serves all lines, so the reference given to each is good only until the next line
    // is parsed; a caller that needs the material longer has to copy it.
    mqomaterialline parsed;
    for (int32_t i = 0; i < n; ++i) {
        const char* line = nextline(lines);
        if (!line) break;
        readmaterialline(line, parsed, page);
        // Without a callback the lines are still read, which moves the file past the chunk.
        if (each) each(i, parsed);
    }
}

std::unique_ptr<mqoobject> readobjectheader(const char* line) {
    auto object = std::make_unique<mqoobject>();
    mqoscanner s(line);
    std::string_view keyword, name;
    // A header without a readable name still gives an object, with its name left as constructed;
    // the result is not null.
    if (s.readtoken(keyword) && readquotedorstripped(s, name))
        object->name.assign(name.data(), static_cast<int>(name.size()));
    return object;
}

void readfacet(const char* line, mqoobject& object) {
    float degrees = 0;
    // Degrees become radians: 45 gives about 0.785. A line without a number leaves the former
    // angle in place.
    if (readnumberafterkeyword(line, degrees)) object.facet = degrees * 0.0174532924f;
}

namespace {
// Metasequoia's y axis (up) becomes z, its z axis -y; a = scale * 0.01 and
// b = scale * -0.01.
inline void storevertex(mqoobject& object, tmvector3f c, float a, float b) {
    // With scale 1, the file's (100, 200, 300) is stored as (1, -3, 2). This change of axes is a
    // rotation, so it does not alter the winding of the faces.
    object.positions.push_back({a * c.x, b * c.z, a * c.y});
    // The mirror source gets the coordinates before scaling and change of axes, because mirroring
    // negates them along the file's own axes.
    if (object.mirror) object.mirror->coordinates.push_back(c);
}
}  // namespace

void storevertex(mqoobject& object, tmvector3f c) {
    // Forms the same two factors as the chunk readers, from the scale that startvertices left in
    // the object, so a vertex added later is converted just like one that was read.
    storevertex(object, c, object.scale * 0.01f, object.scale * -0.01f);
}

namespace {
// A new vertex list replaces the object's.
void startvertices(mqoobject& object, float scale, int64_t announced) {
    object.scale = scale;
    object.positions.clear();
    // The announced count is only a hint: -5 reserves nothing and 1000000 reserves 65536.
    object.positions.reserve(static_cast<size_t>(std::clamp<int64_t>(announced, 0, kreservecap)));
    object.vertexcount = 0;
    if (object.mirror) object.mirror->coordinates.clear();
}
}  // namespace

void readvertexchunk(const char* header, filelines& lines, float scale, mqoobject& object) {
    const int32_t n = chunkcount(header);
    startvertices(object, scale, n);
    const float a = scale * 0.01f, b = scale * -0.01f;
    for (int32_t i = 0; i < n; ++i) {
        const char* line = nextline(lines);
        if (!line) break;
        mqoscanner s(line);
        float x = 0, y = 0, z = 0;
        // A line with too few numbers still adds a vertex. Skipping it would shift the number of
        // every later vertex, and the faces refer to vertices by number.
        if (s.readfloat(x) && s.readfloat(y)) s.readfloat(z);
        storevertex(object, {x, y, z}, a, b);
    }
    // Taken from what was stored, not from the announced count, which is larger when the file ends
    // early.
    object.vertexcount = static_cast<int32_t>(object.positions.size());
}

// Returns a line only when the one after the header is not a Vector line, so that the caller can
// treat it as the next line of the file. In all other cases the result is null, and reading goes
// on after what was consumed here.
const char* readbvertexchunk(const char* header, filelines& lines, float scale, mqoobject& object) {
    // BVertex n: no count reads 0.
    __int128 n = 0;
    bool wellformed = true;
    {
        mqoscanner s(header);
        std::string_view keyword, count;
        s.readtoken(keyword);
        if (s.readtoken(count)) {
            // A second token that does not begin like a number, such as the brace of a header
            // without a count, leaves n at 0. One that does must be a whole number: 12x makes the
            // chunk malformed.
            const char c = count[0];
            const bool number = (c >= '0' && c <= '9') || c == '-' || c == '+';
            if (number) wellformed = wholedecimal(count, n);
        }
    }
    // The old vertices go before anything is checked, so a malformed chunk leaves the object with
    // none, and face lines that refer to them are then refused.
    startvertices(object, scale, 0);
    const std::string name = object.name.narrow();
    auto malformed = [&name]() {
        logprint(false, kmodule, "ERROR:  binary vertex chunk of object '%s' is malformed: no vertices read\n",
                 name.c_str());
    };

    // Vector n [B], exactly three tokens.
    const char* line = nextline(lines);
    if (!line || firsttoken(line) != "Vector") {
        malformed();
        return line;
    }
    {
        mqoscanner s(line);
        std::string_view keyword, count, bytes, extra;
        s.readtoken(keyword);
        __int128 m = 0, b = 0;
        if (!s.readtoken(count) || !s.readtoken(bytes) || s.readtoken(extra)) wellformed = false;
        if (wellformed && !wholedecimal(count, m)) wellformed = false;
        if (wellformed && (bytes.size() < 3 || bytes.front() != '[' || bytes.back() != ']' ||
                           bytes[1] == '-' || bytes[1] == '+' ||
                           !wholedecimal(bytes.substr(1, bytes.size() - 2), b)))
            wellformed = false;
        // The three figures must agree: BVertex 3 needs Vector 3 [36], at 12 bytes a vertex. The
        // test comes before any data is read, since a wrong size would leave the reader in the
        // middle of the binary bytes.
        if (wellformed && (n < 0 || m != n || b != 12 * n)) wellformed = false;
    }
    if (!wellformed) {
        malformed();
        return nullptr;
    }

    // n little-endian float triples, straight from the file: bytes are
    // data, whatever their value. Storage grows with what the file holds.
    object.positions.reserve(static_cast<size_t>(std::min<__int128>(n, kreservecap)));
    constexpr size_t ktriples = 4096;
    // The buffer holds at most 4096 vertices, 49152 bytes, and is used again for each block: 10000
    // vertices are read as 4096, 4096 and 1808.
    std::vector<unsigned char> room(12 * static_cast<size_t>(std::min<__int128>(n, ktriples)));
    unsigned char* buffer = room.data();
    __int128 left = n;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<__int128>(left, ktriples));
        // The division drops a vertex of which only some bytes are left at the end of the file;
        // the short count then ends the loop below.
        const size_t got = lines.readbytes(buffer, 12 * want) / 12;
        for (size_t t = 0; t < got; ++t) {
            float xyz[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned char* q = buffer + 12 * t + 4 * c;
                // Putting the value together by shifts gives the same number whatever the byte
                // order of the machine; memcpy then takes the bits over as a float.
                const uint32_t bits = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
                std::memcpy(&xyz[c], &bits, sizeof bits);
            }
            storevertex(object, {xyz[0], xyz[1], xyz[2]}, scale * 0.01f, scale * -0.01f);
        }
        if (got < want) break;
        left -= static_cast<__int128>(got);
    }
    object.vertexcount = static_cast<int32_t>(object.positions.size());
    return nullptr;
}

void readmirror(const char* line, mqoobject& object) {
    int32_t number = 0;
    // A mode of 0 means not mirrored and is ignored like a missing number, so mirrored is set only
    // together with a mode other than 0.
    if (!readnumberafterkeyword(line, number) || number == 0) return;
    object.mirrored = true;
    object.mirrormodenumber = number;
}

void readmirroraxis(const char* line, mqoobject& object) {
    int32_t number = 0;
    // Stored unmasked; applymirror itself takes just the lowest three bits.
    if (readnumberafterkeyword(line, number)) object.mirroraxis = number;
}

void readmirrordistance(const char* line, mqoobject& object) {
    float distance = 0;
    if (readnumberafterkeyword(line, distance)) {
        object.mirrordistance = distance;
        // The flag tells a distance given as 0 from no distance at all.
        object.hasmirrordistance = true;
    }
}

void readvisible(const char* line, mqoobject& object) {
    int32_t number = 0;
    if (readnumberafterkeyword(line, number)) object.hidden = number == 0;
}

namespace {
// Reads the V, M and UV groups of a face line of k corners into the
// caller's buffers (k indices, 2k coordinates, cleared first).
void readfacegroups(mqoscanner& s, int32_t k, int32_t* index, float* uv, int32_t& material, bool& hasv,
                    bool& hasm) {
    std::fill(index, index + k, 0);
    std::fill(uv, uv + 2 * k, 0.0f);
    // The -1 stands for a line without an M group. It lies outside the material numbers, so the
    // split by material leaves such triangles out.
    material = -1;
    hasv = hasm = false;
    std::string_view word;
    while (s.readtoken(word)) {
        if (word == "V") {
            hasv = true;
            // Cleared again because a second V group replaces the first as a whole, even when it
            // holds fewer numbers.
            std::fill(index, index + k, 0);
            for (int32_t j = 0; j < k; ++j)
                if (!s.readint(index[j])) break;
        } else if (word == "M") {
            hasm = true;
            material = 0;
            s.readint(material);
        } else if (word == "UV") {
            std::fill(uv, uv + 2 * k, 0.0f);
            for (int32_t j = 0; j < 2 * k; ++j)
                if (!s.readfloat(uv[j])) break;
        }
        // Other groups (UID, COL, N, ...) and stray numbers are skipped.
    }
}
}  // namespace

// Stores one face line as triangles and, if there is a mirror source, also as it stands. The
// vertex numbers are not checked here: the caller must have made sure that each lies within the
// object's positions.
void storefaceline(mqoobject& object, int32_t k, const int32_t* index, const float* uv, int32_t material,
                   bool hasmaterial) {
    if (k < 3 || k > static_cast<int32_t>(kpolygonmaxcorners)) return;
    if (!hasmaterial) ++object.nomaterialfaces;
    if (object.mirror) {
        mqomirrorsource& m = *object.mirror;
        // A line records only where its vertex numbers start; its texture coordinates start at
        // twice that place, since uvs grows by two for each number. After a single quad the next
        // line starts at 4 in indices and at 8 in uvs.
        m.lines.push_back({static_cast<int32_t>(m.indices.size()), k, material, hasmaterial});
        m.indices.insert(m.indices.end(), index, index + k);
        m.uvs.insert(m.uvs.end(), uv, uv + 2 * k);
    }
    if (k == 3) {
        // Corners are taken from last to first, which reverses the winding and with it the face
        // normal. The quads and larger polygons below do the same and must stay consistent with
        // this.
        storetriangle(object, index, uv, 2, 1, 0, material);
        return;
    }
    if (k == 4) {
        // A quad is cut along the diagonal from corner 1 to corner 3; both triangles run in the
        // reversed direction.
        storetriangle(object, index, uv, 3, 2, 1, material);
        storetriangle(object, index, uv, 0, 3, 1, material);
        return;
    }
    if (!object.facework) object.facework = std::make_unique<mqofacework>();
    // index and uv may point into this very buffer, as they do when readfaceline calls with more
    // than 4 corners. Only points, triangles and polygon may be written here; touching w.index or
    // w.uv would spoil the input.
    mqofacework& w = *object.facework;
    const tmvector3f* positions = object.positions.data();
    for (int32_t j = 0; j < k; ++j) w.points[j] = positions[index[j]];
    const size_t n = earclip(w.triangles, w.points, static_cast<size_t>(k), w.polygon);
    for (size_t t = 0; t < n; ++t) {
        const int32_t* pvn = &w.triangles[3 * t];
        storetriangle(object, index, uv, pvn[2], pvn[1], pvn[0], material);
    }
}

// Checks everything before it stores anything, so a refused line leaves no trace in the triangles,
// the mirror source or the count of faces without material.
void readfaceline(const char* line, mqoobject& object) {
    mqoscanner s(line, true);
    int32_t k = 0;
    if (!s.readint(k) || k < 3) return;
    if (k > static_cast<int32_t>(kpolygonmaxcorners)) {
        logprint(false, kmodule, "ERROR:  face of object '%s' has %d vertices (more than 1024): skipped\n",
                 object.name.narrow().c_str(), k);
        return;
    }

    // Triangles and quads use these small arrays, and the large buffers are made only when the
    // first bigger polygon comes. The corner limit above has to be tested first, as the buffers
    // have no room beyond it.
    int32_t smallindex[4];
    float smalluv[8];
    int32_t* index = smallindex;
    float* uv = smalluv;
    if (k > 4) {
        if (!object.facework) object.facework = std::make_unique<mqofacework>();
        index = object.facework->index;
        uv = object.facework->uv;
    }
    int32_t material = -1;
    bool hasv = false, hasm = false;
    readfacegroups(s, k, index, uv, material, hasv, hasm);
    // Without a V group all numbers would be 0, which is a valid vertex, so the line is dropped
    // here instead of becoming a face with all corners in one point.
    if (!hasv) return;

    // The limit is the number of vertices stored so far, which is why a face chunk ahead of its
    // vertex chunk has its lines refused. One bad number drops the whole face.
    const int32_t count = static_cast<int32_t>(object.positions.size());
    for (int32_t j = 0; j < k; ++j) {
        if (index[j] < 0 || index[j] >= count) {
            logprint(false, kmodule, "ERROR:  face of object '%s' refers to vertex %d of %d: skipped\n",
                     object.name.narrow().c_str(), index[j], count);
            return;
        }
    }
    storefaceline(object, k, index, uv, material, hasm);
}

void readfacechunk(const char* header, filelines& lines, mqoobject& object) {
    const int32_t n = chunkcount(header);
    // A new face chunk replaces the former one, including the lines kept for mirroring; otherwise
    // the mirror images would be made from faces that the object no longer has.
    object.trianglecount = 0;
    object.nomaterialfaces = 0;
    object.corners.clear();
    object.trianglematerials.clear();
    if (object.mirror) {
        object.mirror->lines.clear();
        object.mirror->indices.clear();
        object.mirror->uvs.clear();
    }
    const size_t room = static_cast<size_t>(std::clamp(n, 0, kreservecap));
    // Room for two triangles, or six corners, per line, which is what a quad needs; larger
    // polygons make the arrays grow.
    object.corners.reserve(6 * room);
    object.trianglematerials.reserve(2 * room);
    for (int32_t i = 0; i < n; ++i) {
        const char* line = nextline(lines);
        if (!line) break;
        readfaceline(line, object);
    }
}

tmvector3f facenormal(tmvector3f p0, tmvector3f p1, tmvector3f p2) { return unitfacenormal(p0, p1, p2); }
