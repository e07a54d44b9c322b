#include "mqo/readmodel.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "mqo/mirror.h"
#include "platform/log.h"

bool mqoisdocumentstart(const char* line) {
    static const char kbom[] = "\xEF\xBB\xBF";
    static const char kheader[] = "Metasequoia Document";
    if (!line) return false;
    if (std::strncmp(line, kbom, 3) == 0) line += 3;
    return std::strncmp(line, kheader, sizeof kheader - 1) == 0;
}

bool readmodel(filelines& lines, const mqoreadoptions& options, const modelevents& on) {
    if (!lines.isopen()) return true;
    std::unique_ptr<mqoobject> object;  // the object being read, or none
    // The first line says whether the file is a model at all; it is then
    // dispatched like any other (it is of no kind the dispatcher reads).
    const char* line = lines.next();
    if (!mqoisdocumentstart(line)) return false;
    mqocodepage page = mqocodepage::cp932;  // of the file, until a CodePage line
    bool pending = true;  // line holds a line read ahead that is still to be handled
    uint64_t count = 0;
    while (pending || (!lines.ateof() && !lines.failed())) {
        if (!pending) line = lines.next();
        pending = false;
        if (!line) break;
        if ((++count & 1023) == 0) progressdone(lines.position());
        switch (mqoclassify(line, object != nullptr)) {
        case mqolinekind::material:
            readmaterialchunk(line, lines, on.material, page);
            break;
        case mqolinekind::codepage:
            page = readcodepage(line);
            if (on.codepage) on.codepage(page, readcodepagenumber(line));
            break;
        case mqolinekind::object:
            object = readobjectheader(line);  // an open object is abandoned
            object->scale = options.scale;
            break;
        case mqolinekind::facet:
            if (object) readfacet(line, *object);
            break;
        case mqolinekind::vertex:
            if (object) readvertexchunk(line, lines, options.scale, *object);
            break;
        case mqolinekind::face:
            if (object) readfacechunk(line, lines, *object);
            break;
        case mqolinekind::bvertex:
            if (!object) break;
            if (const char* next = readbvertexchunk(line, lines, options.scale, *object)) {
                line = next;
                pending = true;
            }
            break;
        case mqolinekind::mirror: {
            if (!object) break;
            const bool before = object->mirrored;
            readmirror(line, *object);
            // What the other half is made from is kept from the mark on; an
            // object marked after its geometry keeps its modelled half only.
            if (!before && object->mirrored && options.mirrors == mirrormode::apply && object->positions.empty() &&
                object->trianglecount == 0)
                object->mirror = std::make_unique<mqomirrorsource>();
            break;
        }
        case mqolinekind::mirroraxis:
            if (object) readmirroraxis(line, *object);
            break;
        case mqolinekind::mirrordistance:
            if (object) readmirrordistance(line, *object);
            break;
        case mqolinekind::objectend:
            if (object) {
                if (object->mirror) {
                    applymirror(*object);
                    object->mirrorapplied = true;
                    object->mirror.reset();
                }
                if (on.object) on.object(*object);
                object.reset();
            }
            break;
        case mqolinekind::other:
            if (on.other) on.other(line);
            break;
        }
    }
    return true;
}
