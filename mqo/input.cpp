/*
 * Turns a model name into the file to read, opens it as lines and says afterwards whether the read
 * was good. open resolves the name and sets up either a plain file or an archive entry; the caller
 * then reads through lines and must ask finish before trusting what it got. The same resolve
 * serves mqomodelfile, so the name reported follows the rule used for opening.
 */
#include "mqo/input.h"

#include <cstring>

#include "platform/log.h"

namespace {

const char* const kprogram = "tr5-mqo-to-tgc";

// Only text is folded to lower case, and only A to Z, so tail must be given in lower case.
bool endswithnocase(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

}  // namespace

std::string dropextension(const std::string& name, const char* extension) {
    if (!endswithnocase(name, extension)) return name;
    std::string base = name.substr(0, name.size() - std::strlen(extension));
    // "models/.mqo" would leave just "models/", so such a name is returned whole and counts as
    // having no extension.
    if (base.empty() || base.back() == '/' || base.back() == '\\') return name;
    return base;
}

// At most one extension is dropped: "car.mqo.mqoz" gives "car.mqo". A null name is treated as
// empty.
std::string mqomodelbase(const char* modelname) {
    const std::string given = modelname ? modelname : "";
    const std::string base = dropextension(given, ".mqoz");
    return base != given ? base : dropextension(given, ".mqo");
}

namespace {

// The file a model name reads, and whether it is an archive. named: the
// name carried its extension (else it was "car", read as car.mqo, or as
// car.mqoz when nothing is at car.mqo).
struct modelfile {
    tmstring path;
    bool archive = false;
    bool named = false;
};

modelfile resolve(const char* modelname) {
    const std::string given = modelname ? modelname : "";
    // A changed result is the sign that the name carried the extension.
    if (dropextension(given, ".mqoz") != given) return {tmstring(given.c_str()), true, true};
    const std::string base = dropextension(given, ".mqo");
    if (base != given) return {tmstring(given.c_str()), false, true};
    const tmstring mqo((base + ".mqo").c_str());
    const tmstring archive((base + ".mqoz").c_str());
    // With neither file present the .mqo path is returned, so that is the name the error shows.
    if (filemissing(mqo) && !filemissing(archive)) return {archive, true, false};
    return {mqo, false, false};
}

}  // namespace

tmstring mqomodelfile(const char* modelname) { return resolve(modelname).path; }

mqoinput::~mqoinput() {
    // The line reader works on m_file, so it goes before the file is closed.
    m_lines.reset();
    fileclose(m_file);
}

// Returns false so that callers can report and fail in one statement. It prints m_path, which must
// be set first.
bool mqoinput::cannotread(const std::string& reason) {
    logprint(false, kprogram, "ERROR:  cannot read '%s': %s\n", consolepath(m_path).c_str(), reason.c_str());
    return false;
}

bool mqoinput::open(const char* modelname) {
    const modelfile model = resolve(modelname);
    // "car" read as car.mqoz: should the archive be gone after all, car.mqo
    // is what was not found.
    if (model.archive)
        return openarchive(model.path,
                           model.named ? tmstring() : tmstring((mqomodelbase(modelname) + ".mqo").c_str()));
    m_path = model.path;
    m_file = fileopen(m_path, 0);
    if (m_file) {
        const int64_t bytes = filesize(m_file);
        // A size that is negative or zero is stored as 0, which stands for unknown.
        m_size = bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
        m_lines = std::make_unique<filelines>(m_file);
        return true;
    }
    const filefailure why = filelastfailure();
    if (why.missing) logprint(false, kprogram, "ERROR:  file >%s< not found.\n", consolepath(m_path).c_str());
    else cannotread(why.reason);
    return false;
}

bool mqoinput::openarchive(const tmstring& path, const tmstring& missingname) {
    m_path = path;
    m_archive = std::make_unique<archiveentry>();
    if (!m_archive->open(path)) {
        if (!m_archive->missing()) return cannotread(m_archive->reason());
        const tmstring& name = missingname.empty() ? path : missingname;
        logprint(false, kprogram, "ERROR:  file >%s< not found.\n", consolepath(name).c_str());
        return false;
    }
    m_size = m_archive->size();
    m_lines = std::make_unique<filelines>(*m_archive);
    return true;
}

// An archive answers for itself; a plain file fails only if its line reader met a read error. When
// the system gives no reason, "read error" is printed.
bool mqoinput::finish() {
    if (m_archive) {
        if (!m_archive->finish()) return cannotread(m_archive->reason());
        return true;
    }
    if (m_lines && m_lines->failed()) {
        const std::string& reason = filelastfailure().reason;
        return cannotread(reason.empty() ? "read error" : reason);
    }
    return true;
}
