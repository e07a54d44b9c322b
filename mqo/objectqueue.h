// The objects of one run, converted side by side: each object's conversion
// (finishobject) is one task on the run's thread pool; its meshes and its
// console text are kept with it and handed over in the file's order, so the scene and the console come out as a one-thread
// run makes them. The objects come one at a time as the file is read, and
// only a bounded window of them is in flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mqo/reader.h"
#include "mqo/scene.h"
#include "mqo/summary.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "xgl/savemodel.h"

class objectqueue {
public:
    // With a pool of one job every object is converted on the calling
    // thread as it is submitted. Meshes go to scene. While objects are in
    // flight, what the calling thread logs is kept back and comes out after
    // their text, as a one-thread run prints it. With a document, each
    // object's meshes are laid out in its task and handed over to the
    // document in the file's order; without keep they are then released in
    // the task and never reach the scene. With parts, the figures of every
    // part are appended to it as the part is handed over.
    objectqueue(tmplatform::threadpool& pool, mqoscene& scene, tmxgl::documentstream* document = nullptr,
                bool keep = true, std::vector<mqopartentry>* parts = nullptr);
    // Without finish (unwinding): waits for the running tasks, drops the rest.
    ~objectqueue();
    objectqueue(const objectqueue&) = delete;
    objectqueue& operator=(const objectqueue&) = delete;

    // Takes over the object's data and converts it with the material lines
    // given; they must stay unchanged until the next drain.
    void submit(mqoobject& object, int32_t nmateriallines, const int32_t* materialmap,
                const mqomaterial* materialrecords);
    // Hands over every object submitted and writes what the calling thread
    // logged meanwhile.
    void drain();
    // The same, at the end of the model.
    void finish();
    // The meshes handed over so far (to the scene or the document).
    int32_t meshes() const { return m_meshes; }

private:
    struct job;
    void convert(std::size_t index);
    void handover(std::size_t index);

    tmplatform::threadpool& m_pool;
    mqoscene& m_scene;
    std::unique_ptr<job[]> m_ring;  // slot index % m_slots for the object of index in the loop
    std::size_t m_slots = 0;
    std::function<void(std::size_t)> m_convert, m_handover;
    std::size_t m_pushed = 0;      // objects in the pool's loop so far
    std::size_t m_triangles = 0;   // triangles of the objects in flight
    std::size_t m_trimdebt = 0;    // triangles handed over since memory was last given back
    int32_t m_numbered = 0;        // meshes numbered: those in the scene and those in flight
    uint64_t m_handed = 0;         // objects handed over
    int32_t m_meshes = 0;          // meshes handed over
    tmxgl::documentstream* m_document = nullptr;
    bool m_keep = true;
    std::vector<mqopartentry>* m_parts = nullptr;
    logbuffer m_between;           // the calling thread's text since the last submit
    std::unique_ptr<logdeferral> m_deferral;
};
