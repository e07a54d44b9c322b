#include "mqo/reader.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <string_view>

#include "platform/files.h"
#include "platform/log.h"
#include "mqo/scanner.h"

namespace {

constexpr const char* kmodule = "tr5-mqo-to-tgc";
// Room made up front for a chunk; beyond it storage grows with the lines
// actually read, so an absurd announced count costs nothing.
constexpr int32_t kreservecap = 1 << 16;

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

// "%s%d" of a chunk header; 0 when the count is missing.
int32_t chunkcount(const char* header) {
    mqoscanner s(header);
    std::string_view keyword;
    int32_t n = 0;
    if (!s.readtoken(keyword) || !s.readint(n)) return 0;
    return n;
}

// The next line of a chunk, or null at the end of the file. The read that
// hits the end returns an empty text with the end flag set; a last line
// without a line feed comes with the flag set too, but is not empty.
const char* nextline(filelines& lines) {
    if (!lines.file() || lines.ateof()) return nullptr;
    const char* line = lines.next();
    if (!line || (line[0] == 0 && lines.ateof())) return nullptr;
    return line;
}

// A name or texture: the text between the quotes when it is quoted,
// otherwise the token without its last and then without its first byte.
bool readquotedorstripped(mqoscanner& s, std::string_view& out) {
    if (s.readquoted(out)) return true;
    std::string_view token;
    if (!s.readtoken(token)) return false;
    token.remove_suffix(1);
    if (!token.empty()) token.remove_prefix(1);
    out = token;
    return true;
}

std::string_view afterlastslash(std::string_view path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

inline float wrapuv(float t) { return t > 1.0f ? t - 1.0f : t; }

// facenormal, inlined where the face lines store their triangles.
inline tmvector3f unitfacenormal(tmvector3f p0, tmvector3f p1, tmvector3f p2) {
    tmvector3f n = cross(p1 - p0, p2 - p0);
    n = n + cross(p2 - p1, p0 - p1);
    n = n + cross(p0 - p2, p1 - p2);
    const float len = length(n);
    if (len > 0) return {n.x / len, n.y / len, n.z / len};
    return {0, 0, 0};
}

void storetriangle(mqoobject& object, const int32_t* index, const float* uv, int a, int b, int c,
                   int32_t material) {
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

mqolinekind mqoclassify(const char* line, bool objectopen) {
    if (!line) return mqolinekind::other;
    if (startsnocase(line, "Material ")) return mqolinekind::material;
    if (startsnocase(line, "Object ")) return mqolinekind::object;
    if (!objectopen) return mqolinekind::other;
    if (std::strstr(line, "facet ")) return mqolinekind::facet;
    if (std::strstr(line, "vertex ")) return mqolinekind::vertex;
    if (std::strstr(line, "face ")) return mqolinekind::face;
    if (line[0] == '}') return mqolinekind::objectend;
    return mqolinekind::other;
}

void readmaterialline(const char* line, mqomaterialline& out) {
    out.nametoken.clear();
    std::fill(std::begin(out.col), std::end(out.col), 0.0f);
    out.dif = out.amb = out.emi = out.spc = out.power = 0;
    out.shader = 0;
    out.hastexturetoken = false;
    out.texture.clear();

    // Parentheses outside quoted texts become blanks, in a copy.
    std::string work(line ? line : "");
    mqoblankparens(work.data());
    mqoscanner s(work.c_str());

    std::string_view text;
    if (s.readquoted(text)) {
        out.nametoken.reserve(text.size() + 2);
        out.nametoken.append(1, '"').append(text).append(1, '"');
    } else if (s.readtoken(text)) {
        out.nametoken.assign(text);
    }

    std::string_view word;
    while (!s.atend()) {
        if (s.readquoted(text)) continue;  // the text of a group we do not read
        s.readtoken(word);
        if (word == "col") {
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
                std::string_view name = afterlastslash(text);
                out.hastexturetoken = true;
                out.texture.assign(name.data(), static_cast<int>(name.size()));
            }
        }
        // Any other word is a group we skip, numbers and all.
    }
}

void readmaterialchunk(const char* header, filelines& lines,
                       const std::function<void(int32_t, const mqomaterialline&)>& each) {
    const int32_t n = chunkcount(header);
    mqomaterialline parsed;
    for (int32_t i = 0; i < n; ++i) {
        const char* line = nextline(lines);
        if (!line) break;
        readmaterialline(line, parsed);
        if (each) each(i, parsed);
    }
}

std::unique_ptr<mqoobject> readobjectheader(const char* line) {
    auto object = std::make_unique<mqoobject>();
    mqoscanner s(line);
    std::string_view keyword, name;
    if (s.readtoken(keyword) && readquotedorstripped(s, name))
        object->name.assign(name.data(), static_cast<int>(name.size()));
    return object;
}

void readfacet(const char* line, mqoobject& object) {
    mqoscanner s(line);
    std::string_view keyword;
    float degrees = 0;
    if (s.readtoken(keyword) && s.readfloat(degrees)) object.facet = degrees * 0.0174532924f;
}

void readvertexchunk(const char* header, filelines& lines, float scale, mqoobject& object) {
    const int32_t n = chunkcount(header);
    object.positions.clear();
    object.positions.reserve(static_cast<size_t>(std::clamp(n, 0, kreservecap)));
    const float a = scale * 0.01f;
    const float b = scale * -0.01f;
    for (int32_t i = 0; i < n; ++i) {
        const char* line = nextline(lines);
        if (!line) break;
        mqoscanner s(line);
        float x = 0, y = 0, z = 0;
        if (s.readfloat(x) && s.readfloat(y)) s.readfloat(z);
        object.positions.push_back({a * x, b * z, a * y});
    }
    object.vertexcount = static_cast<int32_t>(object.positions.size());
}

void readfaceline(const char* line, mqoobject& object) {
    mqoscanner s(line, true);
    int32_t k = 0;
    if (!s.readint(k) || (k != 3 && k != 4)) return;

    int32_t index[4] = {0, 0, 0, 0};
    float uv[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t material = -1;
    bool hasv = false, hasm = false;
    std::string_view word;
    while (s.readtoken(word)) {
        if (word == "V") {
            hasv = true;
            std::fill(index, index + 4, 0);
            for (int j = 0; j < k; ++j)
                if (!s.readint(index[j])) break;
        } else if (word == "M") {
            hasm = true;
            material = 0;
            s.readint(material);
        } else if (word == "UV") {
            std::fill(uv, uv + 8, 0.0f);
            for (int j = 0; j < 2 * k; ++j)
                if (!s.readfloat(uv[j])) break;
        }
        // Other groups (UID, COL, N, ...) and stray numbers are skipped.
    }
    if (!hasv) return;

    const int32_t count = static_cast<int32_t>(object.positions.size());
    for (int j = 0; j < k; ++j) {
        if (index[j] < 0 || index[j] >= count) {
            logprint(false, kmodule, "ERROR:  face of object '%s' refers to vertex %d of %d: skipped\n",
                     object.name.narrow().c_str(), index[j], count);
            return;
        }
    }
    if (!hasm) ++object.nomaterialfaces;
    if (k == 4) {
        storetriangle(object, index, uv, 3, 2, 1, material);
        storetriangle(object, index, uv, 0, 3, 1, material);
    } else {
        storetriangle(object, index, uv, 2, 1, 0, material);
    }
}

void readfacechunk(const char* header, filelines& lines, mqoobject& object) {
    const int32_t n = chunkcount(header);
    object.trianglecount = 0;
    object.nomaterialfaces = 0;
    object.corners.clear();
    object.trianglematerials.clear();
    const size_t room = static_cast<size_t>(std::clamp(n, 0, kreservecap));
    object.corners.reserve(6 * room);
    object.trianglematerials.reserve(2 * room);
    for (int32_t i = 0; i < n; ++i) {
        const char* line = nextline(lines);
        if (!line) break;
        readfaceline(line, object);
    }
}

tmvector3f facenormal(tmvector3f p0, tmvector3f p1, tmvector3f p2) { return unitfacenormal(p0, p1, p2); }
