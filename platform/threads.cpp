// The pool: workers sleep on one condition until a loop hands out an index
// below its limit; the caller hands out and works too. Deliveries are made
// in order by the caller (the streamed loop) or by whichever thread is free
// (orderedfor), one at a time under the delivering flag.
#include "platform/threads.h"

#include <algorithm>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// More threads than this only cost memory and switching.
constexpr unsigned kmaxjobs = 256;

// f(index), and what it threw (null when nothing).
std::exception_ptr caught(const std::function<void(size_t)>& f, size_t index) {
    // An exception leaving a worker's thread function would end the process, so it is carried as a
    // value and rethrown on the caller's thread.
    try {
        f(index);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}
}  // namespace

unsigned tmplatform::resolvejobs(unsigned requested) {
    // hardware_concurrency() may return 0 when the number is not known; the clamp turns that into
    // 1.
    unsigned n = requested ? requested : std::thread::hardware_concurrency();
    return std::clamp(n, 1u, kmaxjobs);
}

void tmplatform::releasefreememory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

namespace {
// The allocator's policy for a process with a pool: a model's blocks are
// made on one thread and released on another, and blocks of a part's size
// come and go while the model is read. Two arenas shared by every thread
// reuse what another thread freed, and blocks of 8 MiB and more are mapped
// on their own and go back to the system when freed, so that the peak stays
// near what is alive (one arena per thread held about a third more).
void allocatorpolicy() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_ARENA_MAX, 2);
        mallopt(M_MMAP_THRESHOLD, 8 << 20);
    });
#endif
}
}  // namespace

tmplatform::threadpool::threadpool(unsigned jobs) {
    const unsigned wanted = resolvejobs(jobs);
    if (wanted > 1) allocatorpolicy();
    m_threads.reserve(wanted - 1);
    try {
        while (m_threads.size() + 1 < wanted) m_threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // The system gives no more threads: work with those that started.
    }
    m_jobs = static_cast<unsigned>(m_threads.size()) + 1;
}

tmplatform::threadpool::~threadpool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void tmplatform::threadpool::work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || (m_task && m_next < m_limit) || !m_posted.empty(); });
        if (m_stop) return;
        if (m_task && m_next < m_limit) runone(lock, m_next++);
        else runposted(lock);
    }
}

void tmplatform::threadpool::runposted(std::unique_lock<std::mutex>& lock) {
    std::function<void()> task = std::move(m_posted.front());
    m_posted.pop_front();
    ++m_postedrunning;
    lock.unlock();
    try {
        task();
    } catch (...) {
    }
    task = nullptr;  // what it holds goes before the count says it is done
    lock.lock();
    --m_postedrunning;
    m_done.notify_all();
}

void tmplatform::threadpool::post(std::function<void()> task) {
    if (m_threads.empty()) {
        try {
            task();
        } catch (...) {
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(std::move(task));
    }
    m_wake.notify_one();
}

bool tmplatform::threadpool::helpposted() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_posted.empty()) return false;
    runposted(lock);
    return true;
}

void tmplatform::threadpool::waitposted() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_posted.empty()) {
            runposted(lock);
            continue;
        }
        if (m_postedrunning == 0) return;
        m_done.wait(lock);
    }
}

void tmplatform::threadpool::fail(std::exception_ptr error) {
    // Later errors are dropped; stop() rethrows the first. The lock must be held.
    if (!m_error) m_error = error;
    m_limit = m_next;
}

// Enters and leaves with the lock held, releasing it only around the task. Counting the task as
// running before the release lets stop() wait for it.
void tmplatform::threadpool::runone(std::unique_lock<std::mutex>& lock, size_t index) {
    ++m_running;
    const std::function<void(size_t)>* task = m_task;
    lock.unlock();
    const std::exception_ptr error = caught(*task, index);
    lock.lock();
    // Success marks a slot instead: with a window of 8, index 10 marks slot 2. Indexes handed out
    // stay less than one window ahead of the deliveries, so two pending ones never share a slot.
    if (error) fail(error);
    else if (!m_ready.empty()) m_ready[index % m_ready.size()] = 1;
    // Still counted as running while it delivers, so that the loop's end
    // waits for the delivery.
    if (m_anydeliverer) deliverready(lock);
    --m_running;
    ++m_finished;
    m_done.notify_all();
}

bool tmplatform::threadpool::deliverready(std::unique_lock<std::mutex>& lock) {
    bool delivered = false;
    // A thread that finds a delivery under way can leave its marked slot behind: the delivering
    // thread tests the next slot again once it has the lock back.
    while (!m_delivering && !m_error && m_delivered < m_count && m_ready[m_delivered % m_window]) {
        // Cleared before the limit rises, as the index one window later uses the same slot.
        m_ready[m_delivered % m_window] = 0;
        m_delivering = true;
        const size_t index = m_delivered;
        lock.unlock();
        const std::exception_ptr error = caught(*m_deliver, index);
        lock.lock();
        m_delivering = false;
        delivered = true;
        if (error) {
            fail(error);
            break;
        }
        ++m_delivered;
        // Only a completed delivery makes room: with a window of 8 and 3 delivered, indexes below
        // 11 may start. This bounds the results waiting to be delivered.
        m_limit = std::min(m_count, m_delivered + m_window);
        m_wake.notify_all();
    }
    // Also wakes the caller after a failed delivery, so that pump() sees the error.
    if (delivered) m_done.notify_all();
    return delivered;
}

void tmplatform::threadpool::start(size_t window, const std::function<void(size_t)>& task,
                                   const std::function<void(size_t)>* deliver) {
    // Only the addresses are kept, so both functions must live until stop(). The limit of 0 holds
    // the workers back until the caller raises it. All loops share these counters, so a task must
    // not start another loop on the same pool.
    m_task = &task;
    m_deliver = deliver;
    m_next = 0;
    m_limit = 0;
    m_count = 0;
    m_delivered = 0;
    m_finished = 0;
    m_running = 0;
    m_error = nullptr;
    m_anydeliverer = false;
    m_delivering = false;
    // A window of 0 means twice the jobs: 8 for 4 jobs. Plain loops have no window and no slots.
    m_window = deliver ? (window ? window : size_t(2) * m_jobs) : 0;
    if (deliver) m_ready.assign(m_window, 0);
    else m_ready.clear();
}

// The caller's share of the work: deliver what is ready, check the goal, else run a task, else
// sleep. The goal is a number of deliveries, or all tasks finished when nothing is delivered.
void tmplatform::threadpool::pump(std::unique_lock<std::mutex>& lock, size_t delivered) {
    while (!m_error) {
        if (m_deliver && deliverready(lock)) continue;
        if (m_deliver ? m_delivered >= delivered : m_finished == m_count) break;
        if (m_next < m_limit) {
            runone(lock, m_next++);
            continue;
        }
        // Needs no condition of its own, since every wake goes round the loop and tests everything
        // again under the lock.
        m_done.wait(lock);
    }
}

void tmplatform::threadpool::stop(std::unique_lock<std::mutex>& lock, bool rethrow) {
    m_limit = m_next;
    // Running tasks still use the caller's functions, so leaving earlier, even on an error, would
    // pull these away from under them.
    m_done.wait(lock, [this] { return m_running == 0; });
    m_task = nullptr;
    m_deliver = nullptr;
    m_anydeliverer = false;
    m_ready.clear();
    std::exception_ptr error = m_error;
    m_error = nullptr;
    lock.unlock();
    if (error && rethrow) std::rethrow_exception(error);
}

void tmplatform::threadpool::parallelfor(size_t count, const std::function<void(size_t)>& task) {
    if (count == 0) return;
    if (m_threads.empty()) {
        // Inline, an exception goes straight to the caller and the remaining indexes are not run.
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    start(0, task, nullptr);
    m_count = m_limit = count;
    m_wake.notify_all();
    pump(lock, 0);
    stop(lock, true);
}

void tmplatform::threadpool::orderedfor(size_t count, size_t window, const std::function<void(size_t)>& task,
                                        const std::function<void(size_t)>& deliver) {
    if (count == 0) return;
    if (m_threads.empty()) {
        for (size_t i = 0; i < count; ++i) {
            task(i);
            deliver(i);
        }
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    start(window, task, &deliver);
    // Workers may deliver too, so the deliveries go on while the caller is busy with a long task.
    m_anydeliverer = true;
    m_count = count;
    m_limit = std::min(m_count, m_window);
    m_wake.notify_all();
    pump(lock, m_count);
    stop(lock, true);
}

size_t tmplatform::threadpool::beginordered(size_t window, const std::function<void(size_t)>& task,
                                            const std::function<void(size_t)>& deliver) {
    std::unique_lock<std::mutex> lock(m_mutex);
    start(window, task, &deliver);
    // m_anydeliverer stays false here: with workers, deliveries happen only on the thread that
    // calls pushordered() or endordered(). The count grows by one with each push.
    m_ordered = true;
    return m_window;
}

void tmplatform::threadpool::pushordered() {
    if (!m_ordered) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_threads.empty()) {
        const size_t index = m_count++;
        const std::function<void(size_t)>& task = *m_task;
        const std::function<void(size_t)>& deliver = *m_deliver;
        lock.unlock();
        try {
            task(index);
            deliver(index);
        } catch (...) {
            lock.lock();
            m_ordered = false;
            // The error is already in flight, so stop() only resets the loop and releases the
            // lock.
            stop(lock, false);
            throw;
        }
        return;
    }
    // Room for one more ahead of the deliveries; finished ones at the front
    // are delivered on the way.
    pump(lock, m_count >= m_window ? m_count - m_window + 1 : 0);
    if (m_error) {
        // Ends the loop before the error is thrown; later pushes and endordered() then return at
        // once.
        m_ordered = false;
        stop(lock, true);
        return;
    }
    // With a window of 8 and 8 pushed, the wait above ends after the first delivery; the count
    // becomes 9 and the limit 1 + 8 = 9, which lets index 8 start.
    ++m_count;
    m_limit = std::min(m_count, m_delivered + m_window);
    m_wake.notify_one();
}

void tmplatform::threadpool::endordered() {
    if (!m_ordered) return;
    m_ordered = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Without threads each push has already delivered its item and left m_delivered at 0, so
    // pumping here would wait forever.
    if (!m_threads.empty()) pump(lock, m_count);
    stop(lock, true);
}

void tmplatform::threadpool::cancelordered() {
    if (!m_ordered) return;
    m_ordered = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waits for the running tasks, then drops undelivered results and any stored error.
    stop(lock, false);
}
