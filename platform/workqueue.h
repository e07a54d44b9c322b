// An ordered work queue: tasks run on worker threads, and each task's
// hand-over runs afterwards on the thread that submitted it, in submission
// order. At most a window of tasks, and at most a budget of their weights
// (memory, say), is in flight (submitted, not yet handed over): a submit
// that would exceed either first hands over the oldest, waiting for it when
// it is still running. A task heavier than the budget runs alone. With no workers, submit runs the task and
// its hand-over at once on the calling thread.
//
// Only std::thread, so the same code serves every operating system.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tmplatform {

// The worker threads for a jobs setting: jobs itself, or the hardware's
// threads for 0 (at least 1).
unsigned resolvejobs(unsigned jobs);

// Gives free memory the allocator keeps back to the operating system. Worker
// threads allocate from pools of their own; after a parallel stage the
// memory freed in them would otherwise stay part of the process's footprint
// while the next stage allocates anew.
void releasefreememory();

class orderedqueue {
public:
    // workers threads (0: none), at most window tasks in flight (at least 1)
    // whose weights add up to at most budget.
    orderedqueue(unsigned workers, std::size_t window, std::size_t budget = SIZE_MAX);
    // Stops the workers; tasks not yet started are dropped and nothing more
    // is handed over (call drain first to keep the results).
    ~orderedqueue();
    orderedqueue(const orderedqueue&) = delete;
    orderedqueue& operator=(const orderedqueue&) = delete;

    // Queues task; handover runs on this thread once task has finished and
    // every earlier task has been handed over. Finished tasks at the front
    // are handed over on the way. An exception a task throws is thrown again
    // here (or in drain) when its turn to be handed over comes.
    void submit(std::function<void()> task, std::function<void()> handover, std::size_t weight = 0);
    // Hands over every task submitted, waiting for those still running.
    void drain();

    unsigned workers() const { return static_cast<unsigned>(m_threads.size()); }
    std::size_t inflight() const { return m_order.size(); }
    std::size_t weightinflight() const { return m_weight; }

private:
    struct item {
        std::function<void()> task;
        std::function<void()> handover;
        std::exception_ptr error;
        std::size_t weight = 0;
        bool done = false;
    };
    void work();
    // Hands over the oldest item, waiting for it when wait is set; false when
    // there is none or (without wait) it has not finished.
    bool handoverfront(bool wait);

    std::size_t m_window;
    std::size_t m_budget;
    std::size_t m_weight = 0;                   // of the items in flight
    std::deque<std::unique_ptr<item>> m_order;  // in flight, oldest first (submitting thread only)
    std::deque<item*> m_waiting;                // not started yet, guarded by m_lock
    std::mutex m_lock;
    std::condition_variable m_haswork;
    std::condition_variable m_finished;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace tmplatform
