#include "mqo/convert.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/files.h"
#include "app/log.h"
#include "mqo/materials.h"
#include "mqo/objects.h"
#include "mqo/reader.h"
#include "mqo/scene.h"
#include "tmsettings.h"
#include "xgl/savemodel.h"

namespace {

const char* const kprogram = "tr5-mqo-to-tgc";
constexpr int32_t kmaxmaterials = 4096;

// Everything one run keeps; made fresh for every run.
struct runstate {
    std::vector<mqomaterial> records = std::vector<mqomaterial>(kmaxmaterials);
    std::vector<int32_t> materialmap = std::vector<int32_t>(kmaxmaterials, 0);
    int32_t materialnumber = 0;                  // material lines so far, all chunks
    int32_t keptmaterials = 0;                   // distinct model materials so far
    int32_t errors = 0;
};

tmstring withextension(const char* modelname, const char* extension) {
    tmstring path(modelname);
    path.append(extension);
    return path;
}

void listmaterial(runstate& run, mqoscene& scene, int32_t index, const mqomaterialline& line) {
    if (line.hastexturetoken)
        logprint(false, kprogram, "%d: %s (%.2f,%.2f,%.2f) (t=%s)\n", index, line.nametoken.c_str(),
                 static_cast<double>(line.col[0]), static_cast<double>(line.col[1]),
                 static_cast<double>(line.col[2]), line.texture.narrow().c_str());
    else
        logprint(false, kprogram, "%d: %s (%.2f,%.2f,%.2f) (t=none)\n", index, line.nametoken.c_str(),
                 static_cast<double>(line.col[0]), static_cast<double>(line.col[1]),
                 static_cast<double>(line.col[2]));

    if (run.materialnumber < kmaxmaterials) {
        mqomaterial& record = run.records[run.keptmaterials];
        record.texture = line.texture;
        record.specular = {line.spc, line.spc, line.spc, line.power};
        int32_t id = findoraddmaterial(record, run.keptmaterials, scene.materials);
        run.materialmap[run.materialnumber] = id;
        if (id == run.keptmaterials) ++run.keptmaterials;
    } else {
        logprint(false, kprogram, "ERROR:  too many materials, material %d ignored\n", run.materialnumber);
    }
    if (run.materialnumber < INT32_MAX) ++run.materialnumber;
}

}  // namespace

int convertmqo(const char* modelname, const convertoptions& options) {
    const float scale = options.scale;
    if (!modelname) modelname = "";
    mqoscene& scene = mqoscenecreate();
    mqoscenereset();
    findoraddmaterialreset();

    tmstring inputpath = withextension(modelname, ".mqo");
    std::FILE* file = fileopen(inputpath, 0);
    if (!file) {
        logprint(false, kprogram, "ERROR:  file >%s< not found.\n", inputpath.narrow().c_str());
        return -1;
    }

    runstate run;
    auto onmaterial = [&run, &scene](int32_t index, const mqomaterialline& line) {
        listmaterial(run, scene, index, line);
    };

    // The verdict counts every error message of the conversion.
    const int64_t errorsbefore = logerrorcount();
    mqoreadoptions readoptions;
    readoptions.scale = scale;
    readoptions.mirrors = options.mirrors;
    mqoreadhandlers handlers;
    handlers.material = onmaterial;
    handlers.objectend = [&run, &scene](mqoobject& object) {
        int32_t nlines = run.materialnumber < kmaxmaterials ? run.materialnumber : kmaxmaterials;
        finishobject(object, nlines, run.materialmap.data(), run.records.data(), scene);
    };
    readmodel(file, readoptions, handlers);
    fileclose(file);

    tmstring binarypath = withextension(modelname, ".tgb");
    tmstring textpath = withextension(modelname, ".tgt");
    tmstring sealedpath = withextension(modelname, ".tgc");
    tmstring owner(TM_COPYRIGHT_OWNER);
    tmstring filekey(TM_FILE_KEY);

    run.errors = static_cast<int32_t>(std::min<int64_t>(logerrorcount() - errorsbefore, INT32_MAX));
    if (run.errors > 0)
        logprint(false, kprogram, "ERROR:  %d ERRORs found. please fix them.\n", run.errors);
    else
        logprint(false, kprogram, "no errors found. good job.\n");
    logprint(false, kprogram, "writing '%s' -> saving %d objects and %d materials\n", sealedpath.narrow().c_str(),
             scene.geometry.count, scene.materials.count);

    bool saved = tmxgl::savemodel(scene.geometry, nullptr, scene.materials, false, false, true, binarypath,
                                  textpath, sealedpath, filekey, owner);

    logprint(false, kprogram, "\n");
    logprint(false, kprogram, "press enter to close window\n");
    platformflushstdout();
    if (options.wait) platformreadchar();
    return saved ? 0 : -1;
}
