// The pool: workers sleep on one condition until a loop hands out an index
// below its limit; the caller hands out, delivers in order and works too.
#include "platform/threads.h"

#include <algorithm>
#include <system_error>

namespace {
// More threads than this only cost memory and switching.
constexpr unsigned kmaxjobs = 256;
}  // namespace

unsigned tmplatform::resolvejobs(unsigned requested) {
    unsigned n = requested ? requested : std::thread::hardware_concurrency();
    return std::clamp(n, 1u, kmaxjobs);
}

tmplatform::threadpool::threadpool(unsigned jobs) {
    const unsigned wanted = resolvejobs(jobs);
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
        m_wake.wait(lock, [this] { return m_stop || (m_task && m_next < m_limit); });
        if (m_stop) return;
        runone(lock, m_next++);
    }
}

void tmplatform::threadpool::fail(std::exception_ptr error) {
    if (!m_error) m_error = error;
    m_limit = m_next;
}

void tmplatform::threadpool::runone(std::unique_lock<std::mutex>& lock, size_t index) {
    ++m_running;
    const std::function<void(size_t)>* task = m_task;
    lock.unlock();
    std::exception_ptr error;
    try {
        (*task)(index);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    --m_running;
    ++m_finished;
    if (error) fail(error);
    else if (!m_ready.empty()) m_ready[index % m_ready.size()] = 1;
    m_done.notify_all();
}

void tmplatform::threadpool::run(size_t count, size_t window, const std::function<void(size_t)>& task,
                                 const std::function<void(size_t)>* deliver) {
    if (count == 0) return;
    if (m_threads.empty()) {
        for (size_t i = 0; i < count; ++i) {
            task(i);
            if (deliver) (*deliver)(i);
        }
        return;
    }

    std::unique_lock<std::mutex> lock(m_mutex);
    m_task = &task;
    m_next = 0;
    m_finished = 0;
    m_running = 0;
    m_error = nullptr;
    if (deliver) {
        if (window == 0) window = size_t(2) * m_jobs;
        m_ready.assign(window, 0);
        m_limit = std::min(count, window);
    } else {
        m_ready.clear();
        m_limit = count;
    }
    m_wake.notify_all();

    size_t delivered = 0;
    while (!m_error) {
        if (deliver && delivered < count && m_ready[delivered % window]) {
            m_ready[delivered % window] = 0;
            lock.unlock();
            try {
                (*deliver)(delivered);
            } catch (...) {
                lock.lock();
                fail(std::current_exception());
                break;
            }
            lock.lock();
            ++delivered;
            m_limit = std::min(count, delivered + window);
            m_wake.notify_all();
            continue;
        }
        if (deliver ? delivered == count : m_finished == count) break;
        if (m_next < m_limit) {
            runone(lock, m_next++);
            continue;
        }
        m_done.wait(lock);
    }

    m_limit = m_next;
    m_done.wait(lock, [this] { return m_running == 0; });
    m_task = nullptr;
    m_ready.clear();
    std::exception_ptr error = m_error;
    m_error = nullptr;
    lock.unlock();
    if (error) std::rethrow_exception(error);
}

void tmplatform::threadpool::parallelfor(size_t count, const std::function<void(size_t)>& task) {
    run(count, 0, task, nullptr);
}

void tmplatform::threadpool::orderedfor(size_t count, size_t window, const std::function<void(size_t)>& task,
                                        const std::function<void(size_t)>& deliver) {
    run(count, window, task, &deliver);
}
