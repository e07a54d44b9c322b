// The pool: every index runs once, ordered deliveries come in input order
// and never more than the window ahead (and, in orderedfor, on whichever
// thread is free), one job starts no thread, and a failing task stops the
// loop and reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/threads.h"

TEST(threads, jobsresolve) {
    EXPECT_EQ(tmplatform::resolvejobs(1), 1u);
    EXPECT_EQ(tmplatform::resolvejobs(7), 7u);
    EXPECT_GE(tmplatform::resolvejobs(0), 1u);
    EXPECT_EQ(tmplatform::threadpool(3).jobs(), 3u);
}

TEST(threads, everyindexrunsonceforeveryjobcount) {
    for (unsigned jobs : {1u, 2u, 7u, 0u}) {
        tmplatform::threadpool pool(jobs);
        for (size_t count : {size_t(0), size_t(1), size_t(5), size_t(1000)}) {
            std::vector<std::atomic<int>> runs(count);
            pool.parallelfor(count, [&](size_t i) { runs[i].fetch_add(1); });
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << jobs << " jobs, " << count << " tasks";
        }
    }
}

TEST(threads, orderedloopdeliversinorderwithinitswindow) {
    for (unsigned jobs : {1u, 2u, 7u}) {
        tmplatform::threadpool pool(jobs);
        for (size_t window : {size_t(1), size_t(3), size_t(0)}) {
            const size_t count = 500;
            const size_t ring = window ? window : 2 * pool.jobs();
            std::vector<size_t> slots(ring, ~size_t(0));
            std::vector<size_t> order;
            std::atomic<size_t> delivered{0};
            std::atomic<bool> ahead{false};
            pool.orderedfor(
                count, window,
                [&](size_t i) {
                    if (i >= delivered.load() + ring) ahead = true;
                    slots[i % ring] = i * i;
                },
                [&](size_t i) {
                    EXPECT_EQ(slots[i % ring], i * i);
                    order.push_back(i);
                    delivered = i + 1;
                });
            EXPECT_FALSE(ahead) << jobs << " jobs, window " << window;
            ASSERT_EQ(order.size(), count);
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(order[i], i);
        }
    }
}

// A task of the calling thread does not hold the deliveries up: another
// thread delivers what finished before it. The first task the caller takes
// after index 0 waits until everything before it has been delivered, which
// a loop that delivers only on the caller never does.
TEST(threads, orderedloopdeliverswhilethecallerworks) {
    for (unsigned jobs : {2u, 7u}) {
        tmplatform::threadpool pool(jobs);
        const std::thread::id self = std::this_thread::get_id();
        std::atomic<size_t> delivered{0};
        std::atomic<bool> waited{false}, timedout{false};
        pool.orderedfor(
            200, 16,
            [&](size_t i) {
                if (std::this_thread::get_id() != self || i == 0 || waited.exchange(true)) {
                    // Tasks that take a moment, so that the caller gets some.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    return;
                }
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (delivered.load() < i)
                    if (std::chrono::steady_clock::now() > until) {
                        timedout = true;
                        return;
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
            },
            [&](size_t i) { delivered = i + 1; });
        EXPECT_TRUE(waited) << jobs << " jobs";
        EXPECT_FALSE(timedout) << jobs << " jobs";
        EXPECT_EQ(delivered.load(), 200u);
    }
}

TEST(threads, onejobrunsonthecaller) {
    tmplatform::threadpool pool(1);
    std::set<std::thread::id> ids;
    pool.parallelfor(50, [&](size_t) { ids.insert(std::this_thread::get_id()); });
    pool.orderedfor(50, 0, [&](size_t) { ids.insert(std::this_thread::get_id()); }, [](size_t) {});
    EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(threads, afailingtaskordeliverystopstheloop) {
    for (unsigned jobs : {1u, 4u}) {
        tmplatform::threadpool pool(jobs);
        std::atomic<size_t> ran{0};
        EXPECT_THROW(pool.parallelfor(10000,
                                      [&](size_t i) {
                                          ran.fetch_add(1);
                                          if (i == 10) throw std::runtime_error("task");
                                          // Later tasks take a moment, so that a loaded machine cannot run
                                          // them all before the failure is seen.
                                          if (i > 10) std::this_thread::sleep_for(std::chrono::microseconds(200));
                                      }),
                     std::runtime_error);
        EXPECT_LT(ran.load(), 10000u);
        size_t deliveries = 0;
        EXPECT_THROW(pool.orderedfor(
                         1000, 4, [](size_t) {},
                         [&](size_t i) {
                             ++deliveries;
                             if (i == 2) throw std::logic_error("delivery");
                         }),
                     std::logic_error);
        EXPECT_EQ(deliveries, 3u);
        // The pool stays usable.
        std::atomic<size_t> after{0};
        pool.parallelfor(100, [&](size_t) { after.fetch_add(1); });
        EXPECT_EQ(after.load(), 100u);
    }
}

// The loop fed one index at a time: later tasks finish first, deliveries
// still come in order on the caller, within the window, and items are taken
// while earlier ones still run; ending and beginning again restarts the
// indices; a failing task reaches the push or the end and closes the loop.
TEST(threads, streamedloopdeliversinorderasitemscome) {
    for (unsigned jobs : {1u, 2u, 7u}) {
        tmplatform::threadpool pool(jobs);
        const std::thread::id self = std::this_thread::get_id();
        std::vector<size_t> order;
        std::atomic<size_t> delivered{0};
        std::atomic<bool> ahead{false};
        size_t window = 0;
        const std::function<void(size_t)> task = [&](size_t i) {
            if (i >= delivered.load() + window) ahead = true;
            std::this_thread::sleep_for(std::chrono::microseconds(40 * ((60 - i) % 7)));
        };
        const std::function<void(size_t)> deliver = [&](size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), self);
            order.push_back(i);
            delivered = i + 1;
        };
        for (size_t round : {size_t(60), size_t(5)}) {
            order.clear();
            delivered = 0;
            window = pool.beginordered(0, task, deliver);
            EXPECT_EQ(window, 2 * pool.jobs());
            EXPECT_TRUE(pool.ordered());
            for (size_t i = 0; i < round; ++i) {
                pool.pushordered();
                EXPECT_LE(i + 1 - order.size(), window);
                if (jobs == 1) {
                    EXPECT_EQ(order.size(), i + 1);
                }
            }
            pool.endordered();
            EXPECT_FALSE(pool.ordered());
            EXPECT_FALSE(ahead) << jobs << " jobs";
            ASSERT_EQ(order.size(), round) << jobs << " jobs";
            for (size_t i = 0; i < round; ++i) ASSERT_EQ(order[i], i);
        }

        const std::function<void(size_t)> failing = [](size_t i) {
            if (i == 3) throw std::runtime_error("task 3");
        };
        size_t got = 0;
        const std::function<void(size_t)> count = [&](size_t) { ++got; };
        pool.beginordered(2, failing, count);
        bool thrown = false;
        try {
            for (size_t i = 0; i < 50 && pool.ordered(); ++i) pool.pushordered();
            pool.endordered();
        } catch (const std::runtime_error& e) {
            thrown = true;
            EXPECT_STREQ(e.what(), "task 3");
        }
        EXPECT_TRUE(thrown) << jobs << " jobs";
        EXPECT_LE(got, 3u) << jobs << " jobs";  // those before the failure, at most
        EXPECT_FALSE(pool.ordered());
        pool.endordered();  // nothing left to do
        // Cancelling waits for the tasks and delivers nothing.
        got = 0;
        pool.beginordered(0, task, count);
        pool.pushordered();
        pool.cancelordered();
        EXPECT_LE(got, 1u);
    }
}

// Posted tasks run beside a loop in progress (the loop's tasks first), may
// post more, and waitposted returns once every one of them has run; with
// one job each runs at once on the poster; helpposted runs one waiting task.
TEST(threads, postedtasksrunbesidetheloopsandarewaitedfor) {
    for (unsigned jobs : {1u, 2u, 5u}) {
        tmplatform::threadpool pool(jobs);
        std::atomic<int> ran{0};
        std::atomic<int> looped{0};
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> waiting{false};   // the caller is in waitposted
        std::atomic<int> oncaller{0};       // tasks the caller ran before it
        for (int i = 0; i < 40; ++i) {
            pool.post([&, i] {
                if (std::this_thread::get_id() == caller && !waiting) oncaller.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ran.fetch_add(1);
                if (i % 10 == 0) pool.post([&] { ran.fetch_add(1); });
                // A throw is dropped; the others still run.
                if (i == 3) throw std::runtime_error("dropped");
            });
            if (jobs == 1) {
                EXPECT_GE(ran.load(), i + 1);
            }
        }
        pool.parallelfor(100, [&](size_t) { looped.fetch_add(1); });
        EXPECT_EQ(looped.load(), 100);
        waiting = true;
        pool.waitposted();
        EXPECT_EQ(ran.load(), 44) << jobs << " jobs";
        // The loop's caller never takes a posted task; with one job each ran
        // at once.
        EXPECT_EQ(oncaller.load(), jobs > 1 ? 0 : 40) << jobs << " jobs";
        EXPECT_FALSE(pool.helpposted());
    }
}
