#include "proc/blocking_pool.h"
#include "proc/proc.h"

#include "test_home.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

class BlockingPool : public proc_test::TempHome {};

// A counter the test can wait on, with a generous bound so a fault fails instead of hanging.
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int value = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++value;
        changed.notify_all();
    }
    bool wait_for_value(int wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return value >= wanted; });
    }
};

TEST_F(BlockingPool, RunsManyBlockedTasksAtOnce) {
    constexpr int TASKS = 64;
    Counter started, finished;
    std::atomic<int> saw_all{0};
    for (int i = 0; i < TASKS; ++i) {
        proc::run_blocking([&] {
            started.add();
            // Each task blocks until every task has started: this only ends if all run together.
            if (started.wait_for_value(TASKS)) ++saw_all;
            finished.add();
        });
    }
    ASSERT_TRUE(finished.wait_for_value(TASKS));
    EXPECT_EQ(saw_all.load(), TASKS);
}

TEST_F(BlockingPool, SurvivesThrowingTasks) {
    proc::run_blocking([] { throw std::runtime_error("task failed"); });
    proc::run_blocking([] { throw 42; });
    Counter done;
    for (int i = 0; i < 4; ++i) proc::run_blocking([&] { done.add(); });
    EXPECT_TRUE(done.wait_for_value(4));
}

TEST_F(BlockingPool, QueuesBeyondTheLimitAndIdleThreadsEnd) {
    proc::BlockingPool pool(2, 20ms);
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool open = false;
    Counter started, finished;
    for (int i = 0; i < 3; ++i) {
        pool.run([&] {
            started.add();
            std::unique_lock lock(gate_mutex);
            gate_changed.wait(lock, [&] { return open; });
            lock.unlock();
            finished.add();
        });
    }
    ASSERT_TRUE(started.wait_for_value(2));
    EXPECT_EQ(pool.thread_count(), 2u);
    {
        // Both threads are held at the gate, so the third task cannot have begun.
        std::lock_guard lock(started.mutex);
        EXPECT_EQ(started.value, 2);
    }
    {
        std::lock_guard lock(gate_mutex);
        open = true;
        gate_changed.notify_all();
    }
    ASSERT_TRUE(finished.wait_for_value(3));

    auto const give_up = std::chrono::steady_clock::now() + 60s;
    while (pool.thread_count() != 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST_F(BlockingPool, DestructorFinishesQueuedTasks) {
    Counter done;
    {
        proc::BlockingPool pool(1, std::chrono::hours(1));
        for (int i = 0; i < 5; ++i) pool.run([&] { done.add(); });
    }
    std::lock_guard lock(done.mutex);
    EXPECT_EQ(done.value, 5);
}

} // namespace
