// tr5-mqo-to-tgc modelname scale
//
// Start-up: type list, log, banner, arguments, scene, conversion run.
#include <cstdlib>

#include "app/banner.h"
#include "app/files.h"
#include "app/log.h"
#include "core/tmtypeinfo.h"
#include "mqo/convert.h"
#include "mqo/scene.h"
#include "tmfile/file.h"

namespace {
const char* const kprogram = "tr5-mqo-to-tgc";
}

int main(int argc, char** argv) {
    platformarguments(argc, argv);
    // The type registry fills itself during static initialisation; this
    // keeps its registrations in the program.
    tmtypeinfo::linkregistrations();
    float scale = 1.0f;
    tmfile::buildtypeidlist();
    loginit();
    lognoprefix();
    logenable(true);
    for (const char* line : kbanner) logprint(false, kprogram, "%s", line);

    if (argc < 2) {
        logprint(false, kprogram, "ERROR:  no mqo input file specified.\n");
        logprint(false, kprogram, "  usage:\n");
        logprint(false, kprogram, "     tr5-mqo-to-tgc modelname scale\n");
        logprint(false, kprogram, "     modelname = name of model without .mqo extension\n");
        logprint(false, kprogram, "     scale = a scale factor (1 metaseqoia unit is equal to 1m)\n");
        platformflushstdout();
        return 0;
    }
    if (argc > 2) scale = static_cast<float>(std::atof(argv[2]));
    logprint(false, kprogram, "scale = %f\n", static_cast<double>(scale));

    mqoscenecreate();
    convertoptions options;
    options.scale = scale;
    int status = convertmqo(argv[1], options);
    platformflushstdout();
    return status;
}
