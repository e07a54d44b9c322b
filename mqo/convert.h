// The whole conversion of modelname.mqo into modelname.tgc.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mqo/materials.h"
#include "mqo/objectqueue.h"
#include "mqo/reader.h"
#include "mqo/scene.h"

// What a mirrored object becomes: the modelled half as stored, or the whole.
enum class mirrormode { keep, apply };

// How one conversion runs; the defaults are the plain command line's.
struct convertoptions {
    float scale = 1.0f;
    const char* output = nullptr;   // document path; null: modelname.tgc beside the input
    unsigned jobs = 0;              // worker threads; 0: the hardware's threads
    mirrormode mirrors = mirrormode::keep;
    bool wait = true;               // closing prompt and wait for Enter
};

// One conversion: everything it keeps lives here, made fresh for every run,
// so that runs one after the other (or side by side) in one process give
// what separate processes give.
class mqorun {
public:
    explicit mqorun(const convertoptions& options);
    mqorun(const mqorun&) = delete;
    mqorun& operator=(const mqorun&) = delete;

    // Converts modelname.mqo into the document: material listing, parts,
    // verdict, summary, save, closing prompt. Returns the exit status: 0,
    // or -1 when the input cannot be opened or the document cannot be
    // written. Call it once per run object.
    [[nodiscard]] int convert(const char* modelname);

    // The model the run made (for tests and tools).
    const mqoscene& scene() const { return m_scene; }

private:
    void listmaterial(int32_t index, const mqomaterialline& line);
    void finish(mqoobject& object);

    convertoptions m_options;
    mqoscene m_scene;
    mqomaterialnumbers m_materials;  // the material lines, beside m_scene.materials
    int32_t m_errors = 0;            // parts whose surface is open
    std::unique_ptr<objectqueue> m_objects;  // the objects being converted, while the model is read
};

// The library entry point: one run of mqorun. Returns the exit status.
[[nodiscard]] int convertmqo(const char* modelname, const convertoptions& options);
