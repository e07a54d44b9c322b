#include "mqo/objectqueue.h"

#include <optional>
#include <utility>

#include "mqo/objects.h"

namespace {
// Triangles in flight at most: a larger object waits until those before it
// are handed over (and then runs alone), so the objects' working memory
// beside the scene stays bounded whatever the number of threads.
constexpr std::size_t ktrianglebudget = std::size_t(1) << 20;
}  // namespace

struct objectqueue::job {
    mqoobject object;
    int32_t nmateriallines = 0;
    const int32_t* materialmap = nullptr;
    const mqomaterial* materialrecords = nullptr;
    int32_t firstnumber = 0;
    std::size_t triangles = 0;
    logbuffer before;  // the submitting thread's text logged ahead of this object
    logbuffer log;     // the object's own text
    tmxgllist<tmxglgeometry> geometry;
    int32_t meshes = 0;
    tmxgl::documentstream::part part;  // the meshes laid out for the document
    std::vector<mqopartentry> parts;   // their figures, when the queue keeps them
};

objectqueue::objectqueue(tmplatform::threadpool& pool, mqoscene& scene, tmxgl::documentstream* document, bool keep,
                         std::vector<mqopartentry>* parts)
    : m_pool(pool), m_scene(scene), m_numbered(scene.geometry.count), m_document(document), m_keep(keep),
      m_parts(parts) {
    m_convert = [this](std::size_t index) { convert(index); };
    m_handover = [this](std::size_t index) { handover(index); };
}

objectqueue::~objectqueue() { m_pool.cancelordered(); }

void objectqueue::convert(std::size_t index) {
    job& work = m_ring[index % m_slots];
    // With one job the object is converted and handed over at once: its
    // text goes out as it is printed.
    std::optional<logdeferral> deferral;
    if (m_pool.jobs() > 1) deferral.emplace(work.log);
    finishobject(work.object, work.nmateriallines, work.materialmap, work.materialrecords,
                 work.geometry, work.firstnumber, m_parts ? &work.parts : nullptr);
    work.object = mqoobject();  // the object's data goes as soon as its meshes are made
    work.meshes = work.geometry.count;
    if (m_document) {
        tmxgl::documentstream::layout(work.geometry, work.part, m_keep);
    }
}

void objectqueue::handover(std::size_t index) {
    job& work = m_ring[index % m_slots];
    logreplay(work.before);
    logreplay(work.log);
    if (m_document) m_document->append(work.part);
    m_scene.geometry.splice(work.geometry);
    if (m_parts) {
        for (mqopartentry& entry : work.parts) m_parts->push_back(std::move(entry));
        work.parts.clear();
    }
    m_meshes += work.meshes;
    m_triangles -= work.triangles;
    progressobjects(++m_handed);
    // The workers' memory of the objects handed over goes back now and then.
    m_trimdebt += work.triangles;
    if (m_trimdebt >= ktrianglebudget && m_pool.jobs() > 1) {
        m_trimdebt = 0;
        tmplatform::releasefreememory();
    }
    if (index + 1 == m_pushed) {
        // None in flight: what this thread logged since goes out, and what
        // it logs next goes out at once.
        logreplay(m_between);
        m_deferral.reset();
    }
}

void objectqueue::submit(mqoobject& object, int32_t nmateriallines, const int32_t* materialmap,
                         const mqomaterial* materialrecords) {
    const std::size_t triangles = object.corners.size() / 3;
    if (m_pool.ordered() && m_triangles > 0 && triangles > ktrianglebudget - std::min(m_triangles, ktrianglebudget))
        drain();
    if (!m_pool.ordered()) {
        // The ring has one slot more than the window: the slot filled here
        // belongs to an object already handed over.
        const std::size_t slots = m_pool.beginordered(0, m_convert, m_handover) + 1;
        if (slots != m_slots) {
            m_ring = std::make_unique<job[]>(slots);
            m_slots = slots;
        }
        m_pushed = 0;
    }
    job& work = m_ring[m_pushed % m_slots];
    work.object = std::move(object);
    work.nmateriallines = nmateriallines;
    work.materialmap = materialmap;
    work.materialrecords = materialrecords;
    // The part records are numbered by the meshes made before this object:
    // every object before it has its count of parts fixed by now.
    work.firstnumber = m_numbered;
    work.triangles = triangles;
    m_numbered += countparts(work.object, nmateriallines, materialmap, materialrecords);
    m_triangles += triangles;
    work.before.messages = std::move(m_between.messages);
    m_between.clear();
    // While objects are in flight, this thread's text waits for theirs.
    if (m_pool.jobs() > 1 && !m_deferral) m_deferral = std::make_unique<logdeferral>(m_between);
    ++m_pushed;
    m_pool.pushordered();
}

void objectqueue::drain() {
    m_pool.endordered();
    m_deferral.reset();
    logreplay(m_between);
}

void objectqueue::finish() {
    drain();
    if (m_pool.jobs() > 1) tmplatform::releasefreememory();
}
