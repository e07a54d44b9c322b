#include "inspect/page.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "inspect/checkmodel.h"
#include "inspect/names.h"
#include "tmfile/types.h"
#include "inspect/pagetemplate.h"
#include "platform/files.h"
#include "tmfile/node.h"

namespace {

std::string htmltext(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Base64 of the model, in script elements of at most kpiece bytes each (the
// page's template opens the first and closes the last): a browser's longest
// string is about 2^29 characters.
constexpr size_t kpiece = size_t(48) << 20;   // a multiple of 3 (bytes of the model)
const char* const kpiecebreak = "</script>\n<script type=\"application/octet-stream\" class=\"tgc-model\">";

void appendbase64(std::string& out, const std::vector<uint8_t>& data, size_t piece) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        if (i > 0 && i % piece == 0) out += kpiecebreak;
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        const char quad[4] = {digits[v >> 18], digits[v >> 12 & 63], digits[v >> 6 & 63], digits[v & 63]};
        out.append(quad, 4);
    }
    if (i + 1 == data.size()) {
        const uint32_t v = uint32_t(data[i]) << 16;
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += digits[v >> 6 & 63];
        out += '=';
    }
}

int32_t documentversion(tmfile_file& file) {
    const uint64_t name = tmfile::nameid("version");
    for (const tmfilelink* c = file.rootlink ? file.rootlink->firstchild : nullptr; c; c = c->next)
        if (c->item && c->item->name == name && c->item->type == tmfile::type_int32) return tmxgl::itemint32(*c->item);
    return 0;
}

// What the panel shows, as JSON that is safe inside a script element.
std::string infojson(const tminspect::gltfsummary& s, const std::string& title, const std::string& version,
                     int32_t docversion) {
    nlohmann::ordered_json info;
    info["name"] = title;
    info["totals"] = tminspect::summaryline(s);
    info["version"] = "tgc-inspect " + version + ", document version " + std::to_string(docversion);
    info["triangles"] = s.triangles;
    info["open"] = s.openedges;
    info["nonmanifold"] = s.nonmanifoldedges;
    info["hinges"] = s.hinges;
    info["parts"] = nlohmann::ordered_json::array();
    for (const tminspect::gltfpart& p : s.parts)
        info["parts"].push_back({{"name", p.name},
                                 {"triangles", p.triangles},
                                 {"open", p.openedges},
                                 {"nonmanifold", p.nonmanifoldedges},
                                 {"hinge", p.hinge}});
    info["materials"] = nlohmann::ordered_json::array();
    for (const tminspect::gltfmaterial& m : s.materiallist) {
        nlohmann::ordered_json textures = nlohmann::ordered_json::array();
        for (const auto& t : m.textures) textures.push_back({{"channel", t.channel}, {"name", t.name}});
        info["materials"].push_back({{"id", m.id}, {"name", m.name}, {"textures", std::move(textures)}});
    }
    // Names are valid UTF-8 (decoded); anything else is replaced, never thrown.
    const std::string text = info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string safe;
    safe.reserve(text.size());
    for (char c : text) {   // '<' only occurs inside strings
        if (c == '<') safe += "\\u003c";
        else safe += c;
    }
    return safe;
}

}  // namespace

bool tminspect::buildpage(tmfile_file& file, const std::string& title, const std::string& version, std::string& html,
                          gltfsummary& summary, std::string& error, size_t piece) {
    piece = piece == 0 ? kpiece : (piece + 2) / 3 * 3;
    std::vector<uint8_t> glb;
    if (!buildgltf(file, title, glb, summary, error)) return false;
    const std::string name = decodename(std::string_view(title));
    const std::string info = infojson(summary, name, version, documentversion(file));
    const std::string heading = htmltext(name);
    html.clear();
    size_t size = info.size() + 2 * heading.size() + (glb.size() + 2) / 3 * 4 +
                  glb.size() / piece * std::strlen(kpiecebreak);
    for (const std::string_view piece : pagepieces) size += piece.size();
    html.reserve(size);
    html.append(pagepieces[0]);
    html.append(heading);
    html.append(pagepieces[1]);
    html.append(heading);
    html.append(pagepieces[2]);
    html.append(info);
    html.append(pagepieces[3]);
    appendbase64(html, glb, piece);
    html.append(pagepieces[4]);
    return true;
}

bool tminspect::savepage(tmfile_file& file, const std::string& path, const std::string& version,
                         gltfsummary& summary, std::string& error) {
    std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    std::string html;
    if (!buildpage(file, name, version, html, summary, error)) return false;
    if (!filewritesafe(tmstring(path.c_str()), html.data(), html.size())) {
        error = "cannot be written: " + filelastfailure().reason;
        return false;
    }
    return true;
}
