#pragma once

// A clock that moves only when the test moves it: sleep blocks until the test has advanced the clock past
// the sleeper's wake-up time, so polls, graces, limits and scheduler passes run in test time.

#include "routines/routines.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace routines_test {

class ManualClock : public std::enable_shared_from_this<ManualClock> {
public:
    explicit ManualClock(std::int64_t utc_ms) : m_utc(utc_ms) {}

    // Shares ownership with the threads that sleep on it, which may outlive the test's own reference.
    routines::Clock clock() {
        auto self = shared_from_this();
        return routines::Clock{
            [self] {
                std::lock_guard lock(self->m_mutex);
                return self->m_utc;
            },
            [self] {
                std::lock_guard lock(self->m_mutex);
                return self->m_monotonic;
            },
            [self](std::chrono::milliseconds duration) { self->sleep(duration); },
        };
    }

    // Moves both clocks forward and wakes the sleepers that are due.
    void advance(std::chrono::milliseconds duration) {
        std::lock_guard lock(m_mutex);
        m_utc += duration.count();
        m_monotonic += duration.count();
        m_changed.notify_all();
    }

    // Steps the wall clock alone, as an NTP correction or the user would.
    void step_wall_clock(std::chrono::milliseconds by) {
        std::lock_guard lock(m_mutex);
        m_utc += by.count();
    }

    // Waits (real time, at most `limit`) until `count` sleeps have begun since the clock was made, and
    // says whether they have.
    bool wait_for_sleeps(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_sleeps >= count; });
    }

    std::size_t sleeps() {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

    std::int64_t utc_ms() {
        std::lock_guard lock(m_mutex);
        return m_utc;
    }

private:
    void sleep(std::chrono::milliseconds duration) {
        std::unique_lock lock(m_mutex);
        auto until = m_monotonic + duration.count();
        ++m_sleeps;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_monotonic >= until; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_utc;
    std::int64_t m_monotonic = 1'000'000;
    std::size_t m_sleeps = 0;
};

} // namespace routines_test
