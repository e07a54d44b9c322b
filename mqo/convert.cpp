#include "mqo/convert.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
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

// The name without a trailing extension (any case); the name itself when
// nothing but a folder would be left.
std::string dropextension(const std::string& name, const char* extension) {
    if (!endswithnocase(name, extension)) return name;
    std::string base = name.substr(0, name.size() - std::strlen(extension));
    if (base.empty() || base.back() == '/' || base.back() == '\\') return name;
    return base;
}

}  // namespace

mqorun::mqorun(const convertoptions& options) : m_options(options) {}

void mqorun::listmaterial(int32_t index, const mqomaterialline& line) {
    // Objects read so far are converted with the material lines before this one.
    if (m_objects) m_objects->drain();
    if (line.hastexturetoken)
        logprint(false, kprogram, "%d: %s (%.2f,%.2f,%.2f) (t=%s)\n", index, line.nametoken.c_str(),
                 static_cast<double>(line.col[0]), static_cast<double>(line.col[1]),
                 static_cast<double>(line.col[2]), line.texture.narrow().c_str());
    else
        logprint(false, kprogram, "%d: %s (%.2f,%.2f,%.2f) (t=none)\n", index, line.nametoken.c_str(),
                 static_cast<double>(line.col[0]), static_cast<double>(line.col[1]),
                 static_cast<double>(line.col[2]));

    const int32_t number = m_materials.number();
    if (!m_materials.add(line, m_scene.materials))
        logprint(false, kprogram, "ERROR:  too many materials, material %d ignored\n", number);
}

void mqorun::finish(mqoobject& object) {
    // Its errors reach the verdict through the log's error count.
    m_objects->submit(object, m_materials.nlines(), m_materials.map(), m_materials.records());
}

int mqorun::convert(const char* modelname, bool keepscene) {
    const convertoptions& options = m_options;
    const std::string given = modelname ? modelname : "";
    const std::string base = dropextension(given, ".mqo");
    mqoscene& scene = m_scene;

    const tmstring inputpath = base == given ? withextension(base, ".mqo") : tmstring(given.c_str());
    std::FILE* file = fileopen(inputpath, 0);
    if (!file) {
        const filefailure& why = filelastfailure();
        if (why.missing)
            logprint(false, kprogram, "ERROR:  file >%s< not found.\n", inputpath.narrow().c_str());
        else
            logprint(false, kprogram, "ERROR:  cannot read '%s': %s\n", inputpath.narrow().c_str(), why.reason.c_str());
        return -1;
    }
    const int64_t inputsize = filesize(file);
    progressset(progressstage::reading, inputsize > 0 ? static_cast<uint64_t>(inputsize) : 0);

    modelevents on;
    on.material = [this](int32_t index, const mqomaterialline& line) { listmaterial(index, line); };
    on.object = [this](mqoobject& object) { finish(object); };

    // The verdict counts every error message of the conversion.
    const int64_t errorsbefore = logerrorcount();
    mqoreadoptions readoptions;
    readoptions.scale = options.scale;
    readoptions.mirrors = options.mirrors;
    // The document is written as the model is read: each object's meshes
    // are laid out and compressed while later objects are read and
    // converted; the records that wait for the end follow the last object.
    m_pool = std::make_unique<tmplatform::threadpool>(options.jobs);
    tmxgl::documentstream document(m_pool.get());
    int32_t meshes = 0;
    {
        filelines lines(file);
        m_objects = std::make_unique<objectqueue>(*m_pool, scene, &document, keepscene);
        readmodel(lines, readoptions, on);
        progressmark(progressevent::readdone);
        m_objects->finish();
        progressmark(progressevent::objectsdone);
        meshes = m_objects->meshes();
        m_objects.reset();
    }
    const bool readfailed = std::ferror(file) != 0;
    fileclose(file);
    if (readfailed) {
        const std::string& reason = filelastfailure().reason;
        logprint(false, kprogram, "ERROR:  cannot read '%s': %s\n", inputpath.narrow().c_str(),
                 reason.empty() ? "read error" : reason.c_str());
        progressend();
        return -1;
    }

    tmstring sealedpath = options.output ? tmstring(options.output) : withextension(base, ".tgc");
    tmstring owner(TM_COPYRIGHT_OWNER);
    tmstring filekey(TM_FILE_KEY);

    m_errors = static_cast<int32_t>(std::min<int64_t>(logerrorcount() - errorsbefore, INT32_MAX));
    if (m_errors > 0)
        logprint(false, kprogram, "ERROR:  %d ERRORs found. please fix them.\n", m_errors);
    else
        logprint(false, kprogram, "no errors found. good job.\n");
    logprint(false, kprogram, "writing '%s' -> saving %d objects and %d materials\n", sealedpath.narrow().c_str(),
             meshes, scene.materials.count);

    const tmresult saved = document.finish(scene.materials, owner, sealedpath, filekey);
    printreport(saved.report);
    progressend();

    if (options.wait) {
        logprint(false, kprogram, "\n");
        logprint(false, kprogram, "press enter to close window\n");
        platformflushstdout();
        platformreadchar();
    }
    if (!saved) return -1;
    return options.strict && m_errors > 0 ? 2 : 0;
}

int convertmqo(const char* modelname, const convertoptions& options) {
    mqorun run(options);
    return run.convert(modelname, false);
}
