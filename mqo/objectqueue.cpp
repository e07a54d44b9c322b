#include "mqo/objectqueue.h"

#include <utility>

#include "mqo/objects.h"

namespace {
// Objects in flight per worker: enough that a worker finds the next object
// while the oldest one is still being finished, few enough that the memory
// of the objects in flight stays a small multiple of one object's.
constexpr std::size_t kwindowperworker = 2;
// Triangles in flight at most (an object larger than that runs alone): the
// objects' working memory beside the scene stays bounded, whatever the
// number of threads.
constexpr std::size_t ktrianglebudget = std::size_t(1) << 20;

unsigned workersfor(unsigned jobs) {
    const unsigned n = tmplatform::resolvejobs(jobs);
    return n > 1 ? n : 0;
}
}  // namespace

struct objectqueue::job {
    mqoobject object;
    int32_t nmateriallines = 0;
    const int32_t* materialmap = nullptr;
    const mqomaterial* materialrecords = nullptr;
    int32_t firstnumber = 0;
    logbuffer before;  // the submitting thread's text logged ahead of this object
    logbuffer log;     // the object's own text
    tmxgllist<tmxglgeometry> geometry;
    int32_t open = 0;
};

objectqueue::objectqueue(unsigned jobs, mqoscene& scene)
    : m_scene(scene), m_queue(workersfor(jobs), kwindowperworker * workersfor(jobs), ktrianglebudget) {
    m_numbered = scene.geometry.count;
    if (m_queue.workers() > 0) m_deferral = std::make_unique<logdeferral>(m_between);
}

objectqueue::~objectqueue() = default;

void objectqueue::submit(mqoobject& object, int32_t nmateriallines, const int32_t* materialmap,
                         const mqomaterial* materialrecords) {
    if (m_queue.workers() == 0) {
        m_open += finishobject(object, nmateriallines, materialmap, materialrecords, m_scene.geometry,
                               m_scene.geometry.count);
        m_numbered = m_scene.geometry.count;
        return;
    }
    // The part records are numbered by the meshes made before this object:
    // every object before it has its count of parts fixed by now.
    auto work = std::make_shared<job>();
    work->object = std::move(object);
    work->nmateriallines = nmateriallines;
    work->materialmap = materialmap;
    work->materialrecords = materialrecords;
    work->firstnumber = m_numbered;
    const std::size_t triangles = work->object.corners.size() / 3;
    m_numbered += countparts(work->object, nmateriallines, materialmap, materialrecords);
    work->before.messages = std::move(m_between.messages);
    m_between.clear();

    m_queue.submit(
        [work] {
            logdeferral deferral(work->log);
            work->open = finishobject(work->object, work->nmateriallines, work->materialmap,
                                      work->materialrecords, work->geometry, work->firstnumber);
            work->object = mqoobject();  // the object's data goes as soon as its meshes are made
        },
        [this, work, triangles] {
            logreplay(work->before);
            logreplay(work->log);
            m_scene.geometry.splice(work->geometry);
            m_open += work->open;
            // The working memory of the objects handed over goes back now and
            // then, so that the pools of the workers do not each keep some.
            m_trimdebt += triangles;
            if (m_trimdebt >= ktrianglebudget) {
                m_trimdebt = 0;
                tmplatform::releasefreememory();
            }
        },
        triangles);
}

void objectqueue::drain() {
    m_queue.drain();
    logreplay(m_between);
}

void objectqueue::finish() {
    drain();
    m_deferral.reset();
    if (m_queue.workers() > 0) tmplatform::releasefreememory();
}
