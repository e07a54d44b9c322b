// The whole conversion of modelname.mqo into modelname.tgc.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mqo/materials.h"
#include "mqo/objectqueue.h"
#include "mqo/reader.h"  // mirrormode
#include "mqo/scene.h"
#include "mqo/summary.h"
#include "mqo/textures.h"

// How one conversion runs; the defaults are the plain command line's.
struct convertoptions {
    float scale = 1.0f;
    const char* output = nullptr;   // document path; null: modelname.tgc beside the input
                                    // (.tgb and .tgt, when written, go beside it)
    unsigned jobs = 0;              // worker threads; 0: the hardware's threads
    mirrormode mirrors = mirrormode::keep;
    bool wait = true;               // closing prompt and wait for Enter
    bool strict = false;            // status 2 when the verdict counted errors
    const char* log = nullptr;      // log file for the driver to start; null: tm.log
    hiddenmode hidden = hiddenmode::keep;
    const char* textures = nullptr; // --textures DIR: the model's images collected into DIR
    bool findtextures = false;      // find the model's images even without textures (for the page)
    const char* depfile = nullptr;  // --depfile FILE: what the outputs depend on, for the build
    const char* report = nullptr;   // --report FILE: the run as JSON
};

// One conversion: everything it keeps lives here, made fresh for every run,
// so that runs one after the other (or side by side) in one process give
// what separate processes give.
class mqorun {
public:
    explicit mqorun(const convertoptions& options);
    mqorun(const mqorun&) = delete;
    mqorun& operator=(const mqorun&) = delete;

    // Converts the model into the document: material listing, parts,
    // verdict, summary, save, closing prompt. modelname is the model's path
    // and name, with or without its .mqo (any case): "car" reads car.mqo,
    // "car.MQO" reads car.MQO; both write car.tgc. Returns the exit status:
    // 0; -1 when the input is missing, cannot be read or is no model file,
    // when the document would replace the model, or when the document
    // cannot be written; 2 with strict when the verdict counted errors (the
    // document is written all the same). While it runs, an interrupt
    // removes the save's temporary file and says so (platform/interrupt.h).
    // Call it once per run object.
    // The document is written as the model is read (each object's meshes
    // laid out and compressed while later objects are read); keepscene
    // false releases every mesh as soon as its records are laid out, for a
    // caller that does not look at the scene afterwards.
    [[nodiscard]] int convert(const char* modelname, bool keepscene = true);
    // Called after a successful save (see convertmqo).
    void setaftersave(std::function<int(const tmstring& document)> hook) { m_aftersave = std::move(hook); }
    // Called once when the run ends, whatever the outcome (a model that
    // could not be opened too), after the save and the page, before the
    // closing prompt; given the exit status so far, it returns the run's.
    void setatend(std::function<int(int status)> hook) { m_atend = std::move(hook); }

    // What the run found (for the report, the dependency file, the page).
    const mqosummary& summary() const { return m_summary; }

    // The model the run made (for tests and tools); without keepscene its
    // geometry list is empty after the run.
    const mqoscene& scene() const { return m_scene; }

private:
    void listmaterial(int32_t index, const mqomaterialline& line);
    void finish(mqoobject& object);

    convertoptions m_options;
    int run(const char* modelname, bool keepscene);

    std::function<int(const tmstring& document)> m_aftersave;
    std::function<int(int status)> m_atend;
    mqosummary m_summary;
    bool m_prompt = false;           // the run got as far as the closing prompt
    mqoscene m_scene;
    mqomaterialnumbers m_materials;  // the material lines, beside m_scene.materials
    mqocodepage m_codepage = mqocodepage::cp932;  // of the model file, as its CodePage lines say
    uint32_t m_codepagenumber = 932;              // its number, by which names decode
    // The material lines' textures (their line numbers and source paths),
    // kept while the model is read when its images are looked for.
    std::vector<std::pair<int32_t, mqotextureclaim>> m_texturelines;
    // The claims in the document's material order.
    std::vector<mqotextureclaim> textureclaims() const;
    int32_t m_errors = 0;            // the error messages of the run: the verdict
    std::unique_ptr<tmplatform::threadpool> m_pool;  // the run's threads: objects, then compression
    std::unique_ptr<objectqueue> m_objects;          // the objects being converted, while the model is read
};

// The document a run of modelname writes (the file it reads:
// mqomodelfile, mqo/input.h).
tmstring mqodocumentpath(const char* modelname, const convertoptions& options);

// The library entry point: one run of mqorun. Returns the exit status.
// aftersave, when given, is called after a successful save and before the
// closing prompt with the document's path (what it prints follows the
// summary); a status other than 0 it returns becomes the run's.
using aftersavefn = std::function<int(const tmstring& document)>;
[[nodiscard]] int convertmqo(const char* modelname, const convertoptions& options, const aftersavefn& aftersave = {});
