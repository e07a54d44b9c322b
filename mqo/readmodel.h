// The one line dispatcher of a model file: which kind each line is, whether
// an object is open, and which reader takes it. The conversion, the
// benchmarks and the fuzzers all read models through it.
#pragma once

#include <cstdint>
#include <functional>

#include "mqo/reader.h"
#include "platform/files.h"

// How a model is read.
struct mqoreadoptions {
    float scale = 1.0f;
    mirrormode mirrors = mirrormode::keep;
};

// What the dispatcher hands on; an empty function is not called.
struct modelevents {
    // Each material line of a material chunk, with its index in the chunk.
    std::function<void(int32_t, const mqomaterialline&)> material;
    // An object complete at its closing brace (a mirror applied when the
    // options ask for it); it is dropped afterwards.
    std::function<void(mqoobject&)> object;
    // Each CodePage line: the file's code page from there on, and its
    // number (mqocodepagenumber).
    std::function<void(mqocodepage, uint32_t)> codepage;
    // A line of no kind the dispatcher reads.
    std::function<void(const char*)> other;
};

// True when a model file's first line (as the line reader gives it) begins
// with "Metasequoia Document" (exact case), after an optional UTF-8
// byte-order mark.
bool mqoisdocumentstart(const char* line);

// Reads the model to the end of the file; false, after its first line and
// with nothing handed on, when that line shows it is no model file (an empty
// file is none either). A read error (a folder given as
// the model, for instance) ends it like the end of the file. The positions
// of the vertex chunks are scaled by options.scale. A new object header
// abandons an open object, as does the end of the file. Texture names are
// cut at their folders by the characters of the file's code page (CP932
// until a CodePage line names another). The progress line's
// count follows the position reached in the file.
bool readmodel(filelines& lines, const mqoreadoptions& options, const modelevents& on);
