#include "proc/blocking_pool.h"

#include "base/log.h"
#include "proc/proc.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace proc {

struct BlockingPool::State {
    std::size_t max_threads;
    std::chrono::milliseconds idle_timeout;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_ended;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;  // alive or about to start
    std::size_t starting = 0; // started for a task but not yet looking at the queue
    std::size_t idle = 0;     // waiting for work
    bool stopping = false;
};

namespace {

void run_task(std::function<void()>& task) {
    try {
        task();
    } catch (std::exception const& e) {
        logging::warn(logging::Target::PROC, "[blocking] a task failed: {}", e.what());
    } catch (...) {
        logging::warn(logging::Target::PROC, "[blocking] a task failed with an unknown exception");
    }
}

void work(std::shared_ptr<BlockingPool::State> state) {
    pthread_setname_np(pthread_self(), "pm-blocking");
    std::unique_lock lock(state->mutex);
    --state->starting;
    while (true) {
        if (!state->queue.empty()) {
            auto task = std::move(state->queue.front());
            state->queue.pop_front();
            lock.unlock();
            run_task(task);
            task = nullptr; // whatever the task holds is released outside the lock
            lock.lock();
            continue;
        }
        if (state->stopping) break;
        ++state->idle;
        bool woken = state->work_ready.wait_for(lock, state->idle_timeout,
                                                [&] { return !state->queue.empty() || state->stopping; });
        --state->idle;
        if (!woken) break;
    }
    if (--state->threads == 0) state->all_ended.notify_all();
}

} // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : m_state(std::make_shared<State>()) {
    m_state->max_threads = max_threads;
    m_state->idle_timeout = idle_timeout;
}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->work_ready.notify_all();
    m_state->all_ended.wait(lock, [&] { return m_state->threads == 0; });
}

void BlockingPool::run(std::function<void()> task) {
    auto& state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        state.queue.push_back(std::move(task));
        // Every queued task needs a thread of its own that is idle or on its way.
        if (state.queue.size() <= state.idle + state.starting) {
            state.work_ready.notify_one();
            return;
        }
        if (state.threads >= state.max_threads) return;
        ++state.threads;
        ++state.starting;
    }
    try {
        std::thread(work, m_state).detach();
    } catch (std::system_error const& e) {
        // The task stays queued for the next free thread.
        logging::warn(logging::Target::PROC, "[blocking] cannot start a thread: {}", e.what());
        std::lock_guard lock(state.mutex);
        --state.starting;
        if (--state.threads == 0) state.all_ended.notify_all();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->threads;
}

void run_blocking(std::function<void()> task) {
    // Never destroyed: detached threads may still be finishing while the program exits.
    static auto* pool = new BlockingPool(512, std::chrono::seconds(10));
    pool->run(std::move(task));
}

} // namespace proc
