// The objects of one run, converted side by side: each object's conversion
// (finishobject) is one task on worker threads; its meshes, its open-part
// count and its console text are kept with it and handed over in the
// file's order, so the scene and the console come out as a one-thread run
// makes them. The objects come one at a time as the file is read, and only a
// bounded window of them is in flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mqo/reader.h"
#include "mqo/scene.h"
#include "platform/log.h"
#include "platform/workqueue.h"

class objectqueue {
public:
    // jobs: worker threads, 0 for the hardware's; with 1 no thread starts and
    // every object is converted on the calling thread as it is submitted.
    // Meshes go to scene. While it lives, what the calling thread logs is
    // kept in order with the objects' text (until finish).
    objectqueue(unsigned jobs, mqoscene& scene);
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
    // drain, then the calling thread logs directly again.
    void finish();

    // Parts with an open surface among the objects handed over.
    int32_t openparts() const { return m_open; }
    unsigned workers() const { return m_queue.workers(); }

private:
    struct job;
    mqoscene& m_scene;
    tmplatform::orderedqueue m_queue;
    int32_t m_numbered = 0;  // meshes numbered: those in the scene and those in flight
    int32_t m_open = 0;
    std::size_t m_trimdebt = 0;  // triangles handed over since free memory last went back
    logbuffer m_between;     // the calling thread's text since the last submit
    std::unique_ptr<logdeferral> m_deferral;
};
