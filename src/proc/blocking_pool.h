#pragma once

// The pool behind run_blocking, with its limits as parameters so they can be tried small.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace proc {

class BlockingPool {
public:
    // Starts threads on demand up to `max_threads`; beyond, tasks queue. A thread idle for
    // `idle_timeout` ends.
    BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout);
    // Lets running and queued tasks finish and waits for every thread to end; never call it from a task.
    ~BlockingPool();
    BlockingPool(BlockingPool const&) = delete;
    BlockingPool& operator=(BlockingPool const&) = delete;

    // A free thread takes the task at once, or a new one is started for it while under the limit.
    void run(std::function<void()> task);
    std::size_t thread_count() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace proc
