/*
 * Runs tasks on worker threads while the submitting thread takes them back in submission order.
 * m_order owns the items and is touched by the submitting thread alone; workers reach them through
 * raw pointers in m_waiting. The lock covers m_waiting, m_stop and an item's error and done, so
 * m_order and m_weight need none.
 */
#include "platform/workqueue.h"

#include <algorithm>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tmplatform {

unsigned resolvejobs(unsigned jobs) {
    if (jobs > 0) return jobs;
    return std::max(1u, std::thread::hardware_concurrency());
}

void releasefreememory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

orderedqueue::orderedqueue(unsigned workers, std::size_t window, std::size_t budget)
    : m_window(std::max<std::size_t>(window, 1)), m_budget(budget) {
    m_threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) m_threads.emplace_back([this] { work(); });
}

orderedqueue::~orderedqueue() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        m_waiting.clear();
    }
    m_haswork.notify_all();
    // Running tasks finish before join returns, and m_order still owns their items until then.
    for (std::thread& t : m_threads) t.join();
}

void orderedqueue::work() {
    for (;;) {
        item* next = nullptr;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_haswork.wait(guard, [this] { return m_stop || !m_waiting.empty(); });
            if (m_stop) return;
            next = m_waiting.front();
            m_waiting.pop_front();
        }
        std::exception_ptr error;
        try {
            next->task();
        } catch (...) {
            error = std::current_exception();
        }
        {
            // Setting done under the lock keeps a waiter from missing the wake-up between its test
            // and its sleep.
            std::lock_guard<std::mutex> guard(m_lock);
            next->error = error;
            next->done = true;
        }
        m_finished.notify_all();
    }
}

bool orderedqueue::handoverfront(bool wait) {
    if (m_order.empty()) return false;
    item& front = *m_order.front();
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!front.done && !wait) return false;
        m_finished.wait(guard, [&front] { return front.done; });
    }
    // The item and its weight leave the queue before anything can throw, so a later call continues
    // with the next item.
    std::unique_ptr<item> taken = std::move(m_order.front());
    m_order.pop_front();
    m_weight -= taken->weight;
    if (taken->error) std::rethrow_exception(taken->error);
    if (taken->handover) taken->handover();
    return true;
}

void orderedqueue::submit(std::function<void()> task, std::function<void()> handover, std::size_t weight) {
    if (m_threads.empty()) {
        if (task) task();
        if (handover) handover();
        return;
    }
    while (handoverfront(false)) {}
    // Subtracting avoids overflow in m_weight + weight, and min stops the difference wrapping
    // below zero. With budget 100 and 70 in flight, weight 40 exceeds the 30 left, so the oldest
    // goes first.
    while (m_order.size() >= m_window || (!m_order.empty() && weight > m_budget - std::min(m_weight, m_budget)))
        handoverfront(true);

    auto entry = std::make_unique<item>();
    entry->task = task ? std::move(task) : [] {};
    entry->handover = std::move(handover);
    entry->weight = weight;
    m_weight += weight;
    item* raw = entry.get();
    m_order.push_back(std::move(entry));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_waiting.push_back(raw);
    }
    m_haswork.notify_one();
}

void orderedqueue::drain() {
    while (handoverfront(true)) {}
}

}  // namespace tmplatform
