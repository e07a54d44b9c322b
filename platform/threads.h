// A small fixed pool of worker threads and the loops it runs: a
// parallel-for over independent tasks, and ordered loops whose results are
// taken in input order while later tasks still run.
//
// A pool of n jobs starts n - 1 threads; the calling thread is the n-th and
// works on the tasks too, so a pool of one job starts no thread and runs
// every loop as a plain loop on the caller. One loop runs at a time: the
// loops are called from the thread that owns the pool, never from a task.
//
// A task or delivery that throws stops the loop: no further task starts,
// the running ones finish, and the first exception is rethrown to the
// caller of the loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tmplatform {

// The number of jobs a request means: 0 is the hardware's threads (at least 1).
unsigned resolvejobs(unsigned requested);

// Gives the allocator's free memory back to the system where the C library
// can (glibc keeps what every worker thread freed in that thread's own pool).
void releasefreememory();

class threadpool {
public:
    // jobs: 0 for the hardware's threads.
    explicit threadpool(unsigned jobs = 0);
    ~threadpool();
    threadpool(const threadpool&) = delete;
    threadpool& operator=(const threadpool&) = delete;

    // Threads that work on a loop, the caller included (at least 1).
    unsigned jobs() const { return m_jobs; }

    // task(i) for every i in [0, count), in any order and on any thread;
    // returns when all have run.
    void parallelfor(size_t count, const std::function<void(size_t)>& task);

    // task(i) for every i in [0, count) on any thread, and deliver(i) for
    // i = 0, 1, 2, ... in order and one at a time, each as soon as task(i)
    // and the deliveries before it are done. A delivery runs on whichever
    // thread of the loop finished the task it waited for (a worker or the
    // caller), so that no thread's task holds the deliveries up; deliveries
    // never overlap, and each one sees everything the earlier ones did.
    // At most window tasks are ahead of the deliveries (task(i) starts only
    // after deliver(i - window)), so a task's result may live in slot
    // i % window of a caller-sized ring. window 0 means jobs() * 2.
    void orderedfor(size_t count, size_t window, const std::function<void(size_t)>& task,
                    const std::function<void(size_t)>& deliver);

    // The ordered loop fed one index at a time, for work whose count is not
    // known ahead (items made as a file is read): after beginordered, every
    // pushordered adds the next index (0, 1, 2, ...), and endordered delivers
    // the rest and ends the loop. Deliveries run on the calling thread
    // inside pushordered and endordered, in order, as soon as their tasks
    // have run; a push that would put more than window tasks ahead of the
    // deliveries first delivers the oldest, working on tasks meanwhile. With
    // one job, pushordered runs the task and its delivery at once. task and
    // deliver must live until the loop ends; no other loop runs meanwhile.
    // Returns the window in effect (for the caller's ring). A failure ends
    // the loop (the later endordered does nothing); cancelordered ends it
    // without delivering, waiting for the tasks running (for unwinding).
    size_t beginordered(size_t window, const std::function<void(size_t)>& task,
                        const std::function<void(size_t)>& deliver);
    void pushordered();
    void endordered();
    void cancelordered();
    bool ordered() const { return m_ordered; }

    // Independent tasks beside the loops, posted from any thread: a worker
    // runs one whenever the loop in progress has no task for it (loop tasks
    // come first), the caller only in waitposted and helpposted. With one job, post runs
    // the task at once on the calling thread. A posted task must not throw
    // (what it throws is dropped); it may post more. waitposted runs posted
    // tasks on the calling thread until none is left or running; call it
    // before the pool or what the tasks use goes away.
    void post(std::function<void()> task);
    void waitposted();
    // Runs the oldest posted task on the calling thread, if there is one
    // waiting; false when there was none.
    bool helpposted();

private:
    void work();
    // With the lock held: a loop starts, no index handed out yet.
    void start(size_t window, const std::function<void(size_t)>& task, const std::function<void(size_t)>* deliver);
    // With the lock held: delivers in order, works on tasks and waits until
    // `delivered` deliveries are done (all tasks, for a loop without
    // deliveries) or a task failed.
    void pump(std::unique_lock<std::mutex>& lock, size_t delivered);
    // With the lock held: ends the loop once the running tasks are done;
    // rethrows its failure when rethrow is set.
    void stop(std::unique_lock<std::mutex>& lock, bool rethrow);
    // With the lock held: runs task `index` unlocked and records the outcome.
    void runone(std::unique_lock<std::mutex>& lock, size_t index);
    // With the lock held: makes every delivery whose task has run, in order,
    // unless another thread is delivering; true when one was made.
    bool deliverready(std::unique_lock<std::mutex>& lock);
    void fail(std::exception_ptr error);
    // With the lock held: runs the oldest posted task unlocked.
    void runposted(std::unique_lock<std::mutex>& lock);

    unsigned m_jobs = 1;
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;
    std::condition_variable m_wake;   // workers: a task may be taken, or stop
    std::condition_variable m_done;   // caller: a task finished
    bool m_stop = false;

    // The loop in progress (all under m_mutex).
    const std::function<void(size_t)>* m_task = nullptr;
    const std::function<void(size_t)>* m_deliver = nullptr;  // ordered loops
    size_t m_window = 0;              // ordered loops: tasks ahead of the deliveries at most
    size_t m_count = 0;               // indices in the loop so far
    size_t m_delivered = 0;           // ordered loops: deliveries done
    bool m_ordered = false;           // an ordered loop is open (caller only)
    bool m_anydeliverer = false;      // the loop's deliveries may run on any of its threads
    bool m_delivering = false;        // a delivery runs now
    size_t m_next = 0;                // next index to hand out
    size_t m_limit = 0;               // indices below it may be handed out
    size_t m_finished = 0;            // tasks that have run
    size_t m_running = 0;             // tasks running now
    std::vector<unsigned char> m_ready;  // ordered loops: slot i % window holds a finished task
    std::exception_ptr m_error;

    // Posted tasks (under m_mutex), oldest first, and how many run now.
    std::deque<std::function<void()>> m_posted;
    size_t m_postedrunning = 0;
};

}  // namespace tmplatform
