#include "mqo/convert.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "mqo/materials.h"
#include "mqo/objects.h"
#include "mqo/readmodel.h"
#include "tmsettings.h"
#include "xgl/savemodel.h"

namespace {

const char* const kprogram = "tr5-mqo-to-tgc";

tmstring withextension(const char* modelname, const char* extension) {
    tmstring path(modelname);
    path.append(extension);
    return path;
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
    m_objects->submit(object, m_materials.nlines(), m_materials.map(), m_materials.records());
}

int mqorun::convert(const char* modelname) {
    const convertoptions& options = m_options;
    if (!modelname) modelname = "";
    mqoscene& scene = m_scene;

    tmstring inputpath = withextension(modelname, ".mqo");
    std::FILE* file = fileopen(inputpath, 0);
    if (!file) {
        logprint(false, kprogram, "ERROR:  file >%s< not found.\n", inputpath.narrow().c_str());
        return -1;
    }

    modelevents on;
    on.material = [this](int32_t index, const mqomaterialline& line) { listmaterial(index, line); };
    on.object = [this](mqoobject& object) { finish(object); };
    {
        filelines lines(file);
        m_objects = std::make_unique<objectqueue>(options.jobs, scene);
        readmodel(lines, options.scale, on);
        m_objects->finish();
        m_errors += m_objects->openparts();
        m_objects.reset();
    }
    fileclose(file);

    tmstring binarypath = withextension(modelname, ".tgb");
    tmstring textpath = withextension(modelname, ".tgt");
    tmstring sealedpath = withextension(modelname, ".tgc");
    tmstring owner(TM_COPYRIGHT_OWNER);
    tmstring filekey(TM_FILE_KEY);

    if (m_errors > 0)
        logprint(false, kprogram, "ERROR:  %d ERRORs found. please fix them.\n", m_errors);
    else
        logprint(false, kprogram, "no errors found. good job.\n");
    logprint(false, kprogram, "writing '%s' -> saving %d objects and %d materials\n", sealedpath.narrow().c_str(),
             scene.geometry.count, scene.materials.count);

    bool saved = tmxgl::savemodel(scene.geometry, nullptr, scene.materials, tmxgl::documentforms{}, binarypath,
                                  textpath, sealedpath, filekey, owner);

    logprint(false, kprogram, "\n");
    logprint(false, kprogram, "press enter to close window\n");
    platformflushstdout();
    if (options.wait) platformreadchar();
    return saved ? 0 : -1;
}

int convertmqo(const char* modelname, const convertoptions& options) {
    mqorun run(options);
    return run.convert(modelname);
}
