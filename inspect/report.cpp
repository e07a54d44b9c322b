/*
 * Turns the summary of a conversion run into indented JSON text and, on request, writes that text
 * to a file. Small helpers build the arrays and single values, and reporttext joins them into one
 * object, its keys in the order listed there. Names, messages and paths are decoded on the way,
 * and values such as a hinge axis or a failure are written as null when there is none, so the key
 * stays present. savereport has the whole text in memory before it touches the file. The summary
 * is only read.
 */
#include "inspect/report.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/tmstring.h"
#include "inspect/names.h"
#include "platform/files.h"

namespace {

// Keys in the order written; numbers of the run are floats, written as the
// shortest text that reads back as the same float (1.0, 0.005), a NaN or an
// infinity as null.
using json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, float>;

// Stored bytes (names, messages, paths) as UTF-8; empty: null.
json text(const std::string& bytes) { return tminspect::decodename(bytes); }
// The test is on the stored bytes, before decoding. Used where an empty string means that there is
// no value, so a reader can tell that from a name.
json textornull(const std::string& bytes) { return bytes.empty() ? json(nullptr) : text(bytes); }

json vector3(const tmvector3f& v) { return json::array({v.x, v.y, v.z}); }

json messages(const mqosummary& s) {
    json out = json::array();
    // A braced list whose elements are all pairs starting with a string becomes an object; a pair
    // written otherwise would turn the entry into an array.
    for (const mqomessage& m : s.messages)
        out.push_back({{"kind", m.error ? "error" : "warning"}, {"text", text(m.text)}});
    return out;
}

json materials(const mqosummary& s) {
    json out = json::array();
    for (size_t i = 0; i < s.materials.size(); ++i) {
        const mqomaterialentry& m = s.materials[i];
        json names = json::array();
        for (const std::string& name : m.texturenames) names.push_back(text(name));
        // The index is the position in the summary, from 0; a negative id means none and becomes
        // null, while id 0 is kept as a number.
        out.push_back({{"index", static_cast<std::int64_t>(i)},
                       {"name", text(m.name)},
                       {"texture", textornull(m.texture)},
                       {"id", m.id >= 0 ? json(m.id) : json(nullptr)},
                       {"textures", std::move(names)}});
    }
    return out;
}

json parts(const mqosummary& s) {
    json out = json::array();
    for (const mqopartentry& p : s.parts) {
        // Axis and pivot hold meaningful values only for a hinge, so both are null together for
        // other parts.
        out.push_back({{"index", p.number},
                       {"object", text(p.object)},
                       {"name", text(p.name)},
                       {"material", p.material},
                       {"triangles", p.triangles},
                       {"vertices", p.vertices},
                       {"open", p.open},
                       {"edges",
                        {{"expected", p.edges.expected},
                         {"found", p.edges.found},
                         {"open", p.edges.open},
                         {"repeated", p.edges.repeated}}},
                       {"axis", p.hinge ? vector3(p.axis) : json(nullptr)},
                       {"pivot", p.hinge ? vector3(p.pivot) : json(nullptr)}});
    }
    return out;
}

json textures(const mqosummary& s) {
    json out = json::array();
    for (const mqotextureentry& t : s.textures)
        out.push_back({{"name", text(t.name)},
                       {"normalmap", t.normalmap},
                       {"source", textornull(t.source)},
                       {"found", textornull(t.found)},
                       {"archiveentry", textornull(t.archiveentry)},
                       {"collected", textornull(t.collected)},
                       {"state", t.state.empty() ? json(nullptr) : json(t.state)}});
    return out;
}

// The error that ended a failed run: the last one it printed.
json failure(const mqosummary& s, int status) {
    // Errors of a run with another status stay in the messages list alone; failure is then null.
    if (status != -1) return nullptr;
    // Searched from the end: with error A, error B, warning C the result is B. Without an error
    // among the messages it is null.
    for (auto m = s.messages.rbegin(); m != s.messages.rend(); ++m)
        if (m->error) return text(m->text);
    return nullptr;
}

}  // namespace

std::string tminspect::reporttext(const mqosummary& s, const std::string& version, int status) {
    json hidden = json::array();
    for (const std::string& name : s.hiddenskipped) hidden.push_back(text(name));
    // The status keeps its low eight bits, so -1 becomes 255, but failure gets the unmasked value
    // because it compares with -1. The error count is null without a verdict, which keeps "not
    // checked" apart from 0 errors.
    json report = {{"version", version},
                   {"model", text(s.model)},
                   {"document", text(s.document)},
                   {"scale", s.scale},
                   {"status", status & 0xFF},
                   {"saved", s.saved},
                   {"failure", failure(s, status)},
                   {"errors", s.verdict ? json(s.errors) : json(nullptr)},
                   {"messages", messages(s)},
                   {"materials", materials(s)},
                   {"parts", parts(s)},
                   {"textures", textures(s)},
                   {"hiddenskipped", std::move(hidden)}};
    // Version and texture state go in without decoding; with the replace handler a byte that is
    // not valid UTF-8 becomes the replacement character, where the default handler would throw.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool tminspect::savereport(const mqosummary& summary, const std::string& version, int status,
                           const std::string& path, std::string& error) {
    const std::string bytes = reporttext(summary, version, status);
    // The reason is fetched straight after the failed write, before another file operation can
    // replace it. On success error is left as it was.
    if (!filewritesafe(tmstring(path.c_str()), bytes.data(), bytes.size())) {
        error = filelastfailure().reason;
        return false;
    }
    return true;
}
