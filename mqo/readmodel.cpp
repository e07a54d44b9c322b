#include "mqo/readmodel.h"

#include <cstdio>
#include <memory>

#include "platform/log.h"

void readmodel(filelines& lines, float scale, const modelevents& on) {
    std::unique_ptr<mqoobject> object;  // the object being read, or none
    while (!lines.ateof() && !std::ferror(lines.file())) {
        const char* line = lines.next();
        if (!line) break;
        progressdone(fileposition(lines.file()));
        switch (mqoclassify(line, object != nullptr)) {
        case mqolinekind::material:
            readmaterialchunk(line, lines, on.material);
            break;
        case mqolinekind::object:
            object = readobjectheader(line);  // an open object is abandoned
            break;
        case mqolinekind::facet:
            if (object) readfacet(line, *object);
            break;
        case mqolinekind::vertex:
            if (object) readvertexchunk(line, lines, scale, *object);
            break;
        case mqolinekind::face:
            if (object) readfacechunk(line, lines, *object);
            break;
        case mqolinekind::objectend:
            if (object) {
                if (on.object) on.object(*object);
                object.reset();
            }
            break;
        case mqolinekind::other:
            if (on.other) on.other(line);
            break;
        }
    }
}
