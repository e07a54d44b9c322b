/*
 * Builds the viewer as one HTML text: the model goes in as base64 and the panel's data as JSON,
 * between the pieces of a fixed template. The glTF is built first, because it fills the summary
 * from which the JSON is made. Textures are numbered by their place in the JSON list, and
 * materials and parts refer to them by that number, so the list has to be made before either.
 * Saving derives the title from the file name, builds the page in memory and writes it in one go.
 */
#include "inspect/page.h"

#include <nlohmann/json.hpp>

#include <algorithm>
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

// Escapes text for element content and double-quoted attributes. A single quote is left as it is.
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
// Closes one script element and opens the next, between two runs of base64.
const char* const kpiecebreak = "</script>\n<script type=\"application/octet-stream\" class=\"tgc-model\">";

// piece counts bytes of data and must be a multiple of 3. i moves in threes, so otherwise the
// breaks would fall in other places than asked for.
void appendbase64(std::string& out, const std::vector<uint8_t>& data, size_t piece) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // Placed before a further group of three and not after the last, so no empty element
        // arises. One or two bytes left at the end stay in the element before them.
        if (i > 0 && i % piece == 0) out += kpiecebreak;
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        // v has 24 bits, so its top six need no mask.
        const char quad[4] = {digits[v >> 18], digits[v >> 12 & 63], digits[v >> 6 & 63], digits[v & 63]};
        out.append(quad, 4);
    }
    // One byte left gives two digits and "==", two bytes give three digits and "=". With nothing
    // left neither branch runs.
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

// Looks among the direct children of the root for an int32 named "version"; 0 when there is no
// root or no such child.
int32_t documentversion(tmfile_file& file) {
    const uint64_t name = tmfile::nameid("version");
    for (const tmfilelink* c = file.rootlink ? file.rootlink->firstchild : nullptr; c; c = c->next)
        if (c->item && c->item->name == name && c->item->type == tmfile::type_int32) return tmxgl::itemint32(*c->item);
    return 0;
}

const char* statename(tminspect::texturestate state) {
    switch (state) {
    case tminspect::texturestate::found: return "found";
    case tminspect::texturestate::unreadable: return "unreadable";
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumeration.
    case tminspect::texturestate::missing: break;
    }
    return "missing";
}

// The panel's list of textures: every name the document holds, with what
// its lookup found (or that none was made). Their indices by stored name.
nlohmann::ordered_json texturelist(tmfile_file& file, const tminspect::textureset* textures,
                                   std::vector<std::string>& order) {
    // Each name is added to order and to list in the same step, so a position in order is also the
    // index in the JSON array. Both branches must keep to that.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (!textures) {
        for (const std::string& stored : tminspect::documenttexturenames(file)) {
            order.push_back(stored);
            list.push_back({{"name", tminspect::decodename(std::string_view(stored))}, {"state", "not looked up"}});
        }
        return list;
    }
    for (const tminspect::documenttexture& t : textures->textures) {
        order.push_back(t.stored);
        nlohmann::ordered_json entry = {{"name", t.name}, {"state", statename(t.state)}, {"source", t.source}};
        if (t.lettercase) entry["lettercase"] = true;
        if (t.state == tminspect::texturestate::unreadable) entry["reason"] = t.reason;
        if (t.state == tminspect::texturestate::found) {
            entry["format"] = t.image.format;
            entry["width"] = t.image.width;
            entry["height"] = t.image.height;
            // Present when the page has an image of its own for this texture; width and height
            // above remain those of the full image.
            if (!t.pageimage.bytes.empty()) entry["shown"] = {t.pageimage.width, t.pageimage.height};
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// The first match, or -1, which the JSON uses for no texture.
int indexof(const std::vector<std::string>& order, const std::string& stored) {
    const auto it = std::find(order.begin(), order.end(), stored);
    return it == order.end() ? -1 : int(it - order.begin());
}

// What the panel shows, as JSON that is safe inside a script element.
std::string infojson(tmfile_file& file, const tminspect::gltfsummary& s, const std::string& title,
                     const std::string& version, int32_t docversion, const tminspect::textureset* textures) {
    nlohmann::ordered_json info;
    info["name"] = title;
    info["totals"] = tminspect::summaryline(s) + (textures ? tminspect::texturesummary(*textures) : std::string());
    info["version"] = "tgc-inspect " + version + ", document version " + std::to_string(docversion);
    info["triangles"] = s.triangles;
    info["open"] = s.openedges;
    info["nonmanifold"] = s.nonmanifoldedges;
    info["hinges"] = s.hinges;
    std::vector<std::string> order;
    info["textureslookedup"] = textures != nullptr && !textures->textures.empty();
    // Has to run before the materials, as it fills order, in which indexof searches.
    info["textures"] = texturelist(file, textures, order);
    // The texture each material's faces are drawn with, by document id.
    std::vector<std::pair<int32_t, int>> drawn;
    info["materials"] = nlohmann::ordered_json::array();
    for (const tminspect::gltfmaterial& m : s.materiallist) {
        nlohmann::ordered_json slots = nlohmann::ordered_json::array();
        for (const auto& t : m.textures)
            slots.push_back({{"channel", t.channel}, {"name", t.name}, {"texture", indexof(order, t.stored)}});
        // A negative m.drawn means that no texture is drawn; otherwise it is an index into
        // m.textures.
        const int texture = m.drawn >= 0 ? indexof(order, m.textures[size_t(m.drawn)].stored) : -1;
        drawn.emplace_back(m.id, texture);
        info["materials"].push_back(
            {{"id", m.id}, {"name", m.name}, {"textures", std::move(slots)}, {"drawn", texture}});
    }
    info["parts"] = nlohmann::ordered_json::array();
    for (const tminspect::gltfpart& p : s.parts) {
        // The textures the part shows, each index once and in the order first met, even when
        // several materials share one.
        nlohmann::ordered_json used = nlohmann::ordered_json::array();
        for (const int32_t id : p.texturedmaterials)
            for (const auto& [material, texture] : drawn)
                if (material == id && texture >= 0 &&
                    std::find(used.begin(), used.end(), nlohmann::ordered_json(texture)) == used.end())
                    used.push_back(texture);
        info["parts"].push_back({{"name", p.name},
                                 {"triangles", p.triangles},
                                 {"open", p.openedges},
                                 {"nonmanifold", p.nonmanifoldedges},
                                 {"hinge", p.hinge},
                                 {"textures", std::move(used)}});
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
                          gltfsummary& summary, std::string& error, size_t piece, const textureset* textures) {
    // 0 asks for the default; other sizes are rounded up to a multiple of 3, as appendbase64
    // needs: 4 becomes 6.
    piece = piece == 0 ? kpiece : (piece + 2) / 3 * 3;
    std::vector<uint8_t> glb;
    // On failure html is still as the caller passed it, since it is cleared further down.
    if (!buildgltf(file, title, glb, summary, error, textures ? textures->forpage() : gltfimages())) return false;
    const std::string name = decodename(std::string_view(title));
    const std::string info = infojson(file, summary, name, version, documentversion(file), textures);
    const std::string heading = htmltext(name);
    html.clear();
    // The length is worked out beforehand so that a large page is not copied again and again as it
    // grows. Base64 takes four characters for each three bytes begun, and the heading goes in
    // twice.
    size_t size = info.size() + 2 * heading.size() + (glb.size() + 2) / 3 * 4 +
                  glb.size() / piece * std::strlen(kpiecebreak);
    // This piece is a part of the template and hides the parameter of the same name inside the
    // loop.
    for (const std::string_view piece : pagepieces) size += piece.size();
    html.reserve(size);
    // The order is fixed by the template: the heading goes after the first and the second piece,
    // the JSON after the third, the model after the fourth.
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
                         gltfsummary& summary, std::string& error, const textureset* textures) {
    // The part after the last slash or backslash, or the whole path when it has neither.
    std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    // Drops the last extension: "b.tgc.html" becomes "b.tgc". A dot at the very start is no
    // extension, so ".html" stays whole.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    std::string html;
    if (!buildpage(file, name, version, html, summary, error, 0, textures)) return false;
    // Reached with a complete page, so a model that cannot be built leaves the file at path alone.
    if (!filewritesafe(tmstring(path.c_str()), html.data(), html.size())) {
        error = "cannot be written: " + filelastfailure().reason;
        return false;
    }
    return true;
}
