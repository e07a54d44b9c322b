/*
 * Resolves the texture claims of a model's material lines to images, and copies the images found
 * into a folder. mqofindtextures turns every named claim into a location (a file on the disk or an
 * entry of the model's archive), groups the locations by document name, and keeps the first one
 * found for each name together with a later one whose bytes differ. mqocollecttextures works on
 * the entries this yields, so the finding must come first; it fills in state, collected and error.
 * Image bytes are read through readlocation on both paths, so the rest need not care where an
 * image lies. Raw name bytes are the keys, and their decoded UTF-8 form makes the file names.
 */
#include "mqo/textures.h"

#include <unordered_map>

#include "platform/archive.h"
#include "platform/codepages.h"
#include "platform/files.h"
#include "platform/findfile.h"
#include "platform/log.h"

namespace {

const char* const kprogram = "tr5-mqo-to-tgc";
const char* const kreplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isseparator(char c) { return c == '\\' || c == '/'; }

bool isletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The bytes of a UTF-8 character its first byte announces (1 for a byte
// that begins none).
size_t utf8length(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 1;
}

// A source path taken apart by the characters of its code page: its root
// ("C:", "C:/", "//" before a share's name, "/", or none for a relative
// path) and its names; only a '\' or '/' that begins a character separates.
struct sourcepath {
    std::string root;
    std::vector<std::string> names;
};

// The root tests run from the most specific to the least: "//" has to be tried before a single
// separator, which it also begins with. "C:\tex\a.bmp" gives the root "C:/" and the names "tex"
// and "a.bmp"; "C:a.bmp" gives the root "C:" without a slash.
sourcepath splitsource(std::string_view source, mqocodepage page) {
    sourcepath path;
    size_t i = 0;
    if (source.size() >= 2 && isletter(source[0]) && source[1] == ':') {
        path.root.assign(source.substr(0, 2));
        i = 2;
        if (i < source.size() && isseparator(source[i])) {
            path.root += '/';
            ++i;
        }
    } else if (source.size() >= 2 && isseparator(source[0]) && isseparator(source[1])) {
        path.root = "//";
        i = 2;
    } else if (!source.empty() && isseparator(source[0])) {
        path.root = "/";
        i = 1;
    }
    std::string name;
    while (i < source.size()) {
        // Steps by whole characters, since the second byte of a double-byte character can have the
        // value of '\' (in code page 932 the pair 83 5C is one character). A bytewise search would
        // cut such a name in two.
        const size_t n = mqocharacterlength(source, i, page);
        if (n == 1 && isseparator(source[i])) {
            // Empty names are dropped, so doubled and trailing separators vanish: "a//b/" gives
            // "a" and "b".
            if (!name.empty()) path.names.push_back(name);
            name.clear();
        } else {
            // substr stops at the end of the text, so a last character cut short is kept with the
            // bytes it has.
            name.append(source.substr(i, n));
        }
        i += n;
    }
    if (!name.empty()) path.names.push_back(name);
    return path;
}

// No separator goes between the root and the first name, because the root already carries its own:
// "C:/" with "tex" and "a.bmp" makes "C:/tex/a.bmp", while "C:" with "a.bmp" stays "C:a.bmp".
std::string joinnames(const std::string& root, const std::vector<std::string>& names) {
    std::string path = root;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) path += '/';
        path += names[i];
    }
    return path;
}

// Where a claim's image was found: a file, or an entry of the model's
// archive.
struct location {
    bool found = false;
    std::string file;   // the file, or the archive, as the run names paths
    std::string entry;  // the archive's entry, when the image is there
    bool casefolded = false;
};

location infile(const tmstring& path, bool casefolded) {
    location at;
    at.found = true;
    at.file = platformpath(path);
    at.casefolded = casefolded;
    return at;
}

location inarchive(const mqotexturemodel& model, const std::string& entry) {
    location at;
    at.found = true;
    at.file = platformpath(model.path);
    at.entry = entry;
    return at;
}

// A file and an archive entry are never the same place. Entries are compared by archive and name
// alone; files whose paths differ as text are still put to filesamefile.
bool samelocation(const location& a, const location& b) {
    if (a.entry.empty() != b.entry.empty()) return false;
    if (!a.entry.empty()) return a.file == b.file && a.entry == b.entry;
    return a.file == b.file || filesamefile(tmstring(a.file.c_str()), tmstring(b.file.c_str()));
}

bool readlocation(const location& at, std::vector<uint8_t>& bytes, std::string& error) {
    if (!at.found) {
        error = "not found";
        return false;
    }
    // For an entry, at.file is the archive, not the image.
    if (!at.entry.empty()) return archivereadentry(tmstring(at.file.c_str()), at.entry, bytes, error);
    if (filereadall(tmstring(at.file.c_str()), bytes)) return true;
    error = filelastfailure().reason;
    return false;
}

// The finding rule for one material line's texture.
location findclaim(const mqotexturemodel& model, const tmstring& modelfolder, const mqotextureclaim& claim) {
    // The path is split while it is still in the bytes of its code page, which mqocharacterlength
    // needs, and only then decoded name by name.
    const sourcepath path = splitsource(claim.source, claim.page);
    std::vector<std::string> decoded;
    for (const std::string& name : path.names) decoded.push_back(mqodecodename(name, claim.page, claim.codepage));
    const std::string decodedpath = joinnames(path.root, decoded);
    const std::string decodedname = mqodecodename(claim.name, claim.page, claim.codepage);
    if (model.archive) {
        std::string entry, reason;
        // Entry names are compared as the bytes the archive holds, so both the decoded and the raw
        // spelling are offered. The reason is dropped on purpose of the rule: whatever the archive
        // does not give is looked for on the disk next.
        if (archivefindentry(model.path, {decodedpath, joinnames(path.root, path.names)}, {decodedname, claim.name},
                             entry, reason))
            return inarchive(model, entry);
    }
    tmstring found;
    bool folded = false;
    // A path with a root is looked up without a base folder and is not tried again below the
    // model's folder; from there both kinds fall back to the bare file name.
    if (!path.root.empty()) {
        if (findfile(tmstring(), decodedpath, found, &folded)) return infile(found, folded);
    } else if (findfile(modelfolder, decodedpath, found, &folded)) {
        return infile(found, folded);
    }
    if (findfile(modelfolder, decodedname, found, &folded)) return infile(found, folded);
    return location();
}

// A normal map, by its document name where its texture was found.
location findbeside(const mqotexturemodel& model, const location& texture, const mqotextureclaim& claim) {
    // A normal map has no source path of its own, so without its texture's location there is no
    // place to look.
    if (!texture.found) return location();
    const std::string decoded = mqodecodename(claim.normal, claim.page, claim.codepage);
    if (!texture.entry.empty()) {
        // The slash stays on the folder: "tex/wing.bmp" gives "tex/", and an entry at the top of
        // the archive gives an empty folder. Either way the name can simply be appended.
        const size_t slash = texture.entry.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : texture.entry.substr(0, slash + 1);
        std::string entry, reason;
        // The empty second list switches off the match by last name, so a normal map of the same
        // name in another folder of the archive is not taken.
        if (archivefindentry(model.path, {folder + decoded, folder + claim.normal}, {}, entry, reason))
            return inarchive(model, entry);
        return location();
    }
    tmstring found;
    bool folded = false;
    if (findfile(tmstring(findfilefolder(texture.file).c_str()), decoded, found, &folded))
        return infile(found, folded);
    return location();
}

// A name's claims: where each line that gives it finds its image.
struct resolution {
    location at;
    std::string source;
};

// Two found images under one name with different bytes (two paths that
// find one file, or files of the same bytes, do not collide).
bool differ(const location& a, const location& b) {
    // Only different places are read and compared in full. If either image cannot be read the
    // answer is false, so a collision is recorded only for bytes actually seen to differ.
    if (samelocation(a, b)) return false;
    std::vector<uint8_t> x, y;
    std::string error;
    if (!readlocation(a, x, error) || !readlocation(b, y, error)) return false;
    return x != y;
}

std::string quotedfrom(const mqotextureentry& t) {
    std::string text = "'" + consolepath(tmstring(t.found.c_str())) + "'";
    if (!t.archiveentry.empty()) text += " entry '" + t.archiveentry + "'";
    return text;
}

// The decoded name is joined to the texture folder, so it has to be one plain name: "a/b.bmp"
// would point into a subfolder and ".." at a folder.
bool isfilename(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

std::string mqodecodename(std::string_view bytes, mqocodepage page, uint32_t codepage) {
    std::string out;
    // The whole name is tried at once; the loop below runs only when some part of it does not
    // decode.
    if (platformdecode(codepage, bytes, out)) return out;
    // Drops whatever the failed attempt may have left, since the loop builds the name from its
    // start.
    out.clear();
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        size_t n = codepage == kcodepageutf8 ? utf8length(b) : mqocharacterlength(bytes, i, page);
        // A lead byte at the end of the name may announce more bytes than are left.
        if (n > bytes.size() - i) n = bytes.size() - i;
        if (b < 0x80 && n == 1 && codepage == 0) {
            out += static_cast<char>(b);
        } else if (!platformdecode(codepage, bytes.substr(i, n), out)) {
            out += kreplacement;
            // In UTF-8 only the offending byte is given up, so that the bytes after it get their
            // own chance: E3 41 42 becomes U+FFFD, "A", "B", although E3 announces three bytes. In
            // the other code pages the whole character is skipped.
            if (codepage == kcodepageutf8) n = 1;
        }
        i += n;
    }
    return out;
}

std::vector<mqotextureentry> mqofindtextures(const mqotexturemodel& model, const std::vector<mqotextureclaim>& claims) {
    std::vector<mqotextureentry> entries;
    // Runs parallel to entries: resolutions[i] holds the locations of entries[i], and index maps a
    // name to that i. Both vectors must grow together.
    std::vector<std::vector<resolution>> resolutions;
    std::unordered_map<std::string, size_t> index;
    const tmstring modelfolder(findfilefolder(platformpath(model.path)).c_str());

    // The first claim of a name creates its entry and settles whether it counts as a normal map;
    // later claims only add a location. emplace leaves an existing index alone, so entries.size()
    // is used just for a new name.
    const auto add = [&](const std::string& name, const mqotextureclaim& claim, bool normal, const location& at) {
        auto [it, fresh] = index.emplace(name, entries.size());
        if (fresh) {
            mqotextureentry entry;
            entry.name = name;
            entry.normalmap = normal;
            if (normal) entry.texture = claim.name;
            entry.filename = mqodecodename(name, claim.page, claim.codepage);
            entry.source = claim.source;
            entries.push_back(std::move(entry));
            resolutions.emplace_back();
        }
        resolutions[it->second].push_back({at, claim.source});
    };
    for (const mqotextureclaim& claim : claims) {
        if (claim.name.empty()) continue;
        const location texture = findclaim(model, modelfolder, claim);
        add(claim.name, claim, false, texture);
        if (!claim.normal.empty()) add(claim.normal, claim, true, findbeside(model, texture, claim));
    }

    // Colliding can be judged only now that every claim of a name is known. If "x/a.bmp" is
    // missing while "y/a.bmp" and "z/a.bmp" are found with different bytes, the entry takes y's
    // image and z becomes collidingsource.
    for (size_t i = 0; i < entries.size(); ++i) {
        mqotextureentry& entry = entries[i];
        const resolution* first = nullptr;
        for (const resolution& r : resolutions[i]) {
            if (!r.at.found) continue;
            if (!first) {
                first = &r;
                // Replaces the source of the first claim, which may have found nothing, so that
                // source and found belong together.
                entry.source = r.source;
                entry.found = r.at.file;
                entry.archiveentry = r.at.entry;
                entry.casefolded = r.at.casefolded;
            } else if (r.source != first->source && differ(first->at, r.at)) {
                entry.collidingsource = r.source;
                break;
            }
        }
    }
    return entries;
}

mqocollection mqocollecttextures(const std::string& dir, std::vector<mqotextureentry>& textures) {
    mqocollection counts;
    const tmstring folder(dir.c_str());
    const std::string shown = consolepath(folder);
    // A failure here does not end the run: the loop still gives every entry its state and its
    // line.
    const bool made = filemakefolders(folder);
    if (!made)
        logprint(false, kprogram, "ERROR:  cannot make the texture folder '%s': %s\n", shown.c_str(),
                 filelastfailure().reason.c_str());
    for (mqotextureentry& t : textures) {
        const char* name = t.name.c_str();
        if (t.found.empty()) {
            t.state = "missing";
            ++counts.missing;
            if (!t.normalmap)
                logprint(false, kprogram, "WARNING:  texture '%s' not found (%s)\n", name, t.source.c_str());
            else {
                // Where its texture was found, if it was.
                const mqotextureentry* of = nullptr;
                // The message depends on the texture the normal map was derived from, which is
                // looked up among the entries by its document name.
                for (const mqotextureentry& other : textures)
                    if (!other.normalmap && other.name == t.texture) {
                        of = &other;
                        break;
                    }
                if (of && !of->found.empty())
                    logprint(false, kprogram,
                             "WARNING:  normal map '%s' not found beside %s: the engine will have none\n", name,
                             quotedfrom(*of).c_str());
                else
                    logprint(false, kprogram,
                             "WARNING:  normal map '%s' not found: its texture '%s' is not found either\n", name,
                             t.texture.c_str());
            }
            continue;
        }
        // Neither image is written, as one file cannot stand for both.
        if (!t.collidingsource.empty()) {
            t.state = "collision";
            ++counts.colliding;
            logprint(false, kprogram, "ERROR:  textures '%s' and '%s' both become '%s' in the document\n",
                     t.source.c_str(), t.collidingsource.c_str(), name);
            continue;
        }
        const std::string target = findfilejoin(dir, t.filename);
        const tmstring targetpath(target.c_str());
        // An image the folder does not get: its state, the reason and the
        // line that says so.
        const auto fail = [&](const char* state, const std::string& reason, const std::string& line) {
            t.state = state;
            t.error = reason;
            ++counts.failed;
            logprint(false, kprogram, "ERROR:  texture '%s'%s\n", name, line.c_str());
        };
        const std::string from = " from " + quotedfrom(t);
        if (!isfilename(t.filename)) {
            fail("unwritable", "not a file name", from + ": cannot write it into '" + shown + "': not a file name");
            continue;
        }
        if (!made) {
            fail("unwritable", "the texture folder cannot be made",
                 from + ": not written, the texture folder cannot be made");
            continue;
        }
        std::vector<uint8_t> bytes;
        std::string error;
        if (!mqoreadtexture(t, bytes, error)) {
            fail("unreadable", error, ": cannot read " + quotedfrom(t) + ": " + error);
            continue;
        }
        std::vector<uint8_t> held;
        // Taken before the write, because afterwards the file exists in any case; it decides
        // between "replaced" and "copied". An existing file that cannot be read for the comparison
        // goes on to the write as well.
        const bool there = !filemissing(targetpath);
        if (there && filereadall(targetpath, held) && held == bytes) {
            t.state = "unchanged";
            t.collected = target;
            ++counts.unchanged;
            logprint(false, kprogram, "texture '%s'%s: unchanged\n", name, from.c_str());
            continue;
        }
        if (!filewritesafe(targetpath, bytes.data(), bytes.size())) {
            const std::string reason = filelastfailure().reason;
            fail("unwritable", reason, from + ": cannot write '" + consolepath(targetpath) + "': " + reason);
            continue;
        }
        t.state = there ? "replaced" : "copied";
        t.collected = target;
        ++(there ? counts.replaced : counts.copied);
        logprint(false, kprogram, "texture '%s'%s: %s\n", name, from.c_str(), t.state.c_str());
    }
    // Each entry passes exactly one of the six counters, so this sum and the missing, colliding
    // and failed ones add up to the number of textures.
    const int32_t in = counts.copied + counts.unchanged + counts.replaced;
    logprint(false, kprogram,
             "textures: %d of %d in '%s' (%d copied, %d unchanged, %d replaced), %d missing, %d colliding, %d failed\n",
             in, static_cast<int32_t>(textures.size()), shown.c_str(), counts.copied, counts.unchanged, counts.replaced,
             counts.missing, counts.colliding, counts.failed);
    return counts;
}

// Rebuilds the location from found and archiveentry, so it works on any entry mqofindtextures
// made, whether or not the images were collected.
bool mqoreadtexture(const mqotextureentry& texture, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    location at;
    at.found = !texture.found.empty();
    at.file = texture.found;
    at.entry = texture.archiveentry;
    return readlocation(at, bytes, error);
}
