/*
 * Runs one conversion from a model file to a .tgc document. convert wraps run: it records messages
 * for a report, completes the material entries, calls the at-end hook and shows the closing
 * prompt. Inside run, readmodel drives everything through callbacks: material lines go to
 * listmaterial, shown objects to finish, which hands them to the object queue, and hidden ones
 * left out to skiphidden. The document stream takes in meshes during the read, but the document is
 * finished only after the input has passed its own check. The members gathered on the way
 * (summary, material map, texture lines, code page) join these steps.
 */
#include "mqo/convert.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fixedtext.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "mqo/input.h"
#include "mqo/materials.h"
#include "mqo/objects.h"
#include "mqo/readmodel.h"
#include "mqo/report.h"
#include "platform/threads.h"
#include "tmsettings.h"
#include "xgl/savemodel.h"

namespace {

const char* const kprogram = "tr5-mqo-to-tgc";

tmstring withextension(const std::string& base, const char* extension) {
    tmstring path(base.c_str());
    path.append(extension);
    return path;
}

}  // namespace

// An output option is taken as it stands, with no extension added. Otherwise the model's own
// extension is replaced: "car.MQO" and "car.mqoz" both give "car.tgc".
tmstring mqodocumentpath(const char* modelname, const convertoptions& options) {
    if (options.output) return tmstring(options.output);
    return withextension(mqomodelbase(modelname), ".tgc");
}

// The options are copied, but their paths are plain char pointers, so the caller's strings must
// outlive the run.
mqorun::mqorun(const convertoptions& options) : m_options(options) {}

// Prints the line first, then numbers it, so a material over the limit is still listed before its
// error. The report entry is made for ignored lines too, while texture lines are kept only for
// numbered ones.
void mqorun::listmaterial(int32_t index, const mqomaterialline& line) {
    // Objects read so far are converted with the material lines before this one.
    if (m_objects) m_objects->drain();
    // The colour as glibc's "%.2f" writes it, on every system (a "-nan" too).
    const std::string r = fixedtext(line.col[0], 2), g = fixedtext(line.col[1], 2), b = fixedtext(line.col[2], 2);
    if (line.hastexturetoken)
        logprint(false, kprogram, "%d: %s (%s,%s,%s) (t=%s)\n", index, line.nametoken.c_str(), r.c_str(), g.c_str(),
                 b.c_str(), line.texture.narrow().c_str());
    else
        logprint(false, kprogram, "%d: %s (%s,%s,%s) (t=none)\n", index, line.nametoken.c_str(), r.c_str(), g.c_str(),
                 b.c_str());

    // Read before add, which moves the count on. This is the line's index in the material map.
    const int32_t number = m_materials.number();
    const bool kept = m_materials.add(line, m_scene.materials, m_codepage);
    if (m_options.report) {
        mqomaterialentry entry;
        const std::string& token = line.nametoken;
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        // A quoted token of six characters, "body" with its quotes, gives the four characters
        // between them.
        const bool quoted = token.size() >= 2 && token.front() == '"' && token.back() == '"';
        entry.name = quoted ? token.substr(1, token.size() - 2) : token;
        entry.texture = line.texture.narrow();
        // Lines with equal materials share one id here; -1 marks a line that was ignored.
        entry.id = kept ? m_materials.map()[number] : -1;
        m_summary.materials.push_back(std::move(entry));
    }
    if (!kept) {
        logprint(false, kprogram, "ERROR:  too many materials, material %d ignored\n", number);
        return;
    }
    // The claim takes the code page in force now, since a later CodePage line may change it for
    // the materials that follow. Names are filled in by textureclaims once the model is complete.
    if ((m_options.textures || m_options.findtextures) && !line.texture.empty()) {
        mqotextureclaim claim;
        claim.source = line.source;
        claim.page = m_codepage;
        claim.codepage = m_codepagenumber;
        m_texturelines.emplace_back(number, std::move(claim));
    }
}

std::vector<mqotextureclaim> mqorun::textureclaims() const {
    // The lines of each model material, in line order.
    std::vector<std::vector<size_t>> lines(static_cast<size_t>(m_materials.nlines()));
    const int32_t* map = m_materials.map();
    for (size_t i = 0; i < m_texturelines.size(); ++i) {
        const int32_t id = map[m_texturelines[i].first];
        if (id >= 0 && static_cast<size_t>(id) < lines.size()) lines[static_cast<size_t>(id)].push_back(i);
    }
    std::vector<mqotextureclaim> claims;
    for (const auto* n = m_scene.materials.head; n; n = n->next) {
        const tmxglmaterial* m = n->object;
        if (!m || m->id < 0 || static_cast<size_t>(m->id) >= lines.size()) continue;
        for (const size_t i : lines[static_cast<size_t>(m->id)]) {
            mqotextureclaim claim = m_texturelines[i].second;
            // Slot 0 holds the texture and slot 1 the normal map derived from it, which is empty
            // when the texture's name gave none.
            claim.name = m->texturenames[0].narrow();
            claim.normal = m->texturenames[1].narrow();
            claims.push_back(std::move(claim));
        }
    }
    return claims;
}

// Keeps a message only if it starts with one of the two prefixes, and stores it without prefix and
// line end. The error prefix includes its two spaces; after the warning prefix any number of
// spaces is dropped. "WARNING:  3 hidden objects skipped\n" is stored as "3 hidden objects
// skipped".
void mqorun::keepmessage(std::string_view message) {
    constexpr std::string_view error = "ERROR:  ", warning = "WARNING:";
    mqomessage kept;
    if (message.substr(0, error.size()) == error) {
        kept.error = true;
        message.remove_prefix(error.size());
    } else if (message.substr(0, warning.size()) == warning) {
        message.remove_prefix(warning.size());
        while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
    } else {
        return;
    }
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    kept.text = std::string(message);
    m_summary.messages.push_back(std::move(kept));
}

// Entries are made while lines are read; this adds the texture names of the finished materials,
// the derived normal map included. It runs after failed runs too, on whatever the scene holds by
// then.
void mqorun::completematerials() {
    std::vector<const tmxglmaterial*> byid;
    for (auto* n = m_scene.materials.head; n; n = n->next) {
        const tmxglmaterial* m = n->object;
        if (!m || m->id < 0) continue;
        // Grows the table to reach this id: id 4 makes five slots, and ids not met stay null.
        if (byid.size() <= static_cast<size_t>(m->id)) byid.resize(static_cast<size_t>(m->id) + 1, nullptr);
        if (!byid[static_cast<size_t>(m->id)]) byid[static_cast<size_t>(m->id)] = m;
    }
    // Several entries may point to one material. An entry without one (id -1) is left with an
    // empty list.
    for (mqomaterialentry& entry : m_summary.materials) {
        const tmxglmaterial* m =
            entry.id >= 0 && static_cast<size_t>(entry.id) < byid.size() ? byid[static_cast<size_t>(entry.id)] : nullptr;
        entry.texturenames.clear();
        if (!m) continue;
        for (const tmstring& name : m->texturenames)
            if (!name.empty()) entry.texturenames.push_back(name.narrow());
    }
}

// The queue gets the material map as it stands after the lines read so far, which is why
// listmaterial drains the queue before it adds another line.
void mqorun::finish(mqoobject& object) {
    // warnhidden words its warning by this flag; an object without corners does not set it.
    if (!object.corners.empty()) m_shownfaces = true;
    // Its errors reach the verdict through the log's error count.
    m_objects->submit(object, m_materials.nlines(), m_materials.map(), m_materials.records());
}

// A hidden object left out (--hidden skip): nothing of it is converted or
// printed; one with faces is named in the summary and counted in the warning.
void mqorun::skiphidden(const mqoobject& object) {
    if (!object.corners.empty()) m_summary.hiddenskipped.push_back(object.name.narrow());
}

// After the last part: what --hidden skip left out, when it held faces.
void mqorun::warnhidden() {
    // Clamped so that the count fits the int that is printed.
    const int skipped = static_cast<int>(std::min<std::size_t>(m_summary.hiddenskipped.size(), INT32_MAX));
    if (skipped == 0) return;
    if (m_shownfaces)
        logprint(false, kprogram, "WARNING:  %d hidden objects skipped (--hidden keep converts them)\n", skipped);
    else
        logprint(false, kprogram,
                 "WARNING:  every object is hidden: the document holds no geometry (--hidden keep converts them)\n");
}

int mqorun::convert(const char* modelname, bool keepscene) {
    // A report keeps every error and warning the run prints, as the
    // console shows them, up to its own writing.
    std::optional<logobserver> observer;
    if (m_options.report) observer.emplace([this](std::string_view message) { keepmessage(message); });
    int status = run(modelname, keepscene);
    if (m_options.report) completematerials();
    // The hook runs while messages are still being recorded and after the material entries are
    // complete, so it sees the whole summary. Its return value replaces the status.
    if (m_atend) status = m_atend(status);
    observer.reset();
    if (m_prompt) {
        logprint(false, kprogram, "\n");
        logprint(false, kprogram, "press enter to close window\n");
        // A log cut short says so before the wait: the last line shown.
        logreportincomplete();
        // The prompt must reach the screen before the read blocks for a key.
        platformflushstdout();
        platformreadchar();
    }
    return status;
}

int mqorun::run(const char* modelname, bool keepscene) {
    const convertoptions& options = m_options;
    m_summary.scale = options.scale;
    mqoscene& scene = m_scene;

    // Both names are set before the model is opened, so a run that fails there still has them in
    // its summary.
    m_summary.model = platformpath(mqomodelfile(modelname));
    m_summary.document = platformpath(mqodocumentpath(modelname, options));
    mqoinput input;
    if (!input.open(modelname)) return -1;
    const tmstring& inputpath = input.path();
    const tmstring sealedpath = mqodocumentpath(modelname, options);
    m_summary.model = platformpath(inputpath);
    // An interrupt from here on removes the temporary file of the save and
    // says that the document was not written.
    std::string logpath;
    bool console = false;
    logdestinations(logpath, console);
    // The guard lives until run returns, so it covers the read, the save and the texture search,
    // but not the at-end hook or the prompt.
    const interruptguard interrupt(sealedpath.narrow(),
                                   "ERROR:  interrupted: '" + consolepath(sealedpath) + "' was not written\n", logpath,
                                   console);
    if (filesamefile(sealedpath, inputpath)) {
        logprint(false, kprogram, "ERROR:  the document '%s' would replace the model '%s'\n",
                 consolepath(sealedpath).c_str(), consolepath(inputpath).c_str());
        return -1;
    }
    // From here on, each way out of run must pass through progressend.
    progressset(progressstage::reading, input.size());

    // The callbacks run inside readmodel. finish uses m_objects without a test, so the queue has
    // to exist before reading starts.
    modelevents on;
    on.material = [this](int32_t index, const mqomaterialline& line) { listmaterial(index, line); };
    on.object = [this](mqoobject& object) { finish(object); };
    on.hidden = [this](mqoobject& object) { skiphidden(object); };
    on.codepage = [this](mqocodepage page, uint32_t number) {
        m_codepage = page;
        m_codepagenumber = number;
    };

    // The verdict counts every error message of the conversion.
    const int64_t errorsbefore = logerrorcount();
    mqoreadoptions readoptions;
    readoptions.scale = options.scale;
    readoptions.mirrors = options.mirrors;
    readoptions.hidden = options.hidden;
    // The document is written as the model is read: each object's meshes
    // are laid out and compressed while later objects are read and
    // converted; the records that wait for the end follow the last object.
    bool ismodel = true;
    // The document stream and the queue both use this pool, so it is made before them; as a member
    // it also outlives them.
    m_pool = std::make_unique<tmplatform::threadpool>(options.jobs);
    tmxgl::documentstream document(m_pool.get());
    int32_t meshes = 0;
    {
        // The mesh count is read after the queue's finish and before reset destroys the queue.
        m_objects = std::make_unique<objectqueue>(*m_pool, scene, &document, keepscene,
                                                  m_options.report ? &m_summary.parts : nullptr);
        ismodel = readmodel(input.lines(), readoptions, on);
        progressmark(progressevent::readdone);
        m_objects->finish();
        progressmark(progressevent::objectsdone);
        meshes = m_objects->meshes();
        m_objects.reset();
    }
    // A failed read, or an archive whose model does not match its CRC: no
    // document.
    if (!input.finish()) {
        progressend();
        return -1;
    }
    // Tested only after input.finish, so a failed read or a damaged archive is reported as that
    // and not as the wrong kind of file.
    if (!ismodel) {
        logprint(false, kprogram,
                 "ERROR:  cannot read '%s': not a Metasequoia document (it does not begin with \"Metasequoia "
                 "Document\")\n",
                 consolepath(inputpath).c_str());
        progressend();
        return -1;
    }

    tmstring owner(TM_COPYRIGHT_OWNER);
    tmstring filekey(TM_FILE_KEY);

    warnhidden();
    // Only errors logged since the read began count: with 3 before and 5 now, the verdict is 2.
    m_errors = static_cast<int32_t>(std::min<int64_t>(logerrorcount() - errorsbefore, INT32_MAX));
    m_summary.errors = m_errors;
    m_summary.verdict = true;
    if (m_errors > 0)
        logprint(false, kprogram, "ERROR:  %d ERRORs found. please fix them.\n", m_errors);
    else
        logprint(false, kprogram, "no errors found. good job.\n");
    logprint(false, kprogram, "writing '%s' -> saving %d objects and %d materials\n", consolepath(sealedpath).c_str(),
             meshes, scene.materials.count);

    // Errors in the verdict do not stop the save. The result's report is printed whether or not it
    // succeeded.
    const tmresult saved = document.finish(scene.materials, owner, sealedpath, filekey);
    printreport(saved.report);
    progressend();
    m_summary.saved = static_cast<bool>(saved);
    // The model's images: found for the files written about the run, and
    // collected for --textures.
    mqocollection collected;
    // Not tied to the save: images are looked for even when the document could not be written. The
    // findings go into the summary, and copying them needs the textures option.
    if (options.textures || options.findtextures) {
        mqotexturemodel model;
        model.path = inputpath;
        model.archive = input.isarchive();
        m_summary.textures = mqofindtextures(model, textureclaims());
        if (options.textures) collected = mqocollecttextures(options.textures, m_summary.textures);
    }
    const int after = saved && m_aftersave ? m_aftersave(sealedpath) : 0;

    // Set only here, so the early returns above end without a prompt.
    m_prompt = options.wait;
    // A failed save outranks the hook's status, and that outranks strict's 2 for lacking images or
    // counted errors. Without strict, a saved document with 3 errors gives 0.
    if (!saved) return -1;
    if (after != 0) return after;
    if (options.strict && collected.lacking() > 0) return 2;
    return options.strict && m_errors > 0 ? 2 : 0;
}

// The run object ends with this call, so nobody can look at its scene and the meshes need not be
// kept.
int convertmqo(const char* modelname, const convertoptions& options, const aftersavefn& aftersave) {
    mqorun run(options);
    run.setaftersave(aftersave);
    return run.convert(modelname, false);
}
