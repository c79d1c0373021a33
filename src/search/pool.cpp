#include "search/pool.h"

#include "proc/proc.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>

namespace search {
namespace {

// Files queued or searched ahead of the oldest one not merged: bounds what is read past the match limit
// and what waits in memory behind one slow file.
constexpr std::size_t WINDOW = 1024;
// Files handed over at a time once the search is under way: one lock and one wake-up per file cost more
// than reading a small file.
constexpr std::size_t MAX_BATCH = 32;

} // namespace

struct FileBatch {
    std::uint64_t first = 0; // the walk index of its first file
    std::vector<FileJob> jobs;
};

struct FilePool::State {
    std::shared_ptr<Pattern const> pattern;
    std::mutex mutex;
    std::condition_variable job_ready, outcome_ready;
    std::deque<FileBatch> queue;
    std::deque<std::optional<FileOutcome>> outcomes; // from `merged` on, in walk order
    std::uint64_t merged = 0;
    std::uint64_t added = 0;
    std::size_t busy = 0; // batches being searched on other threads
    bool owner_waits = false; // the pool's own thread waits on `outcome_ready`
    bool closed = false;
    std::atomic<bool> stopping{false}; // read between the files of a batch

    void store(std::uint64_t first, std::vector<FileOutcome>& done) {
        for (std::size_t i = 0; i < done.size(); ++i)
            if (first + i >= merged) outcomes[static_cast<std::size_t>(first + i - merged)] = std::move(done[i]);
    }
};

namespace {

// The outcomes of a batch's files in order; short when the search stopped meanwhile.
void search_batch(FilePool::State const& state, Searcher& searcher, FileBatch& batch, std::vector<FileOutcome>& done) {
    done.clear();
    for (auto& job : batch.jobs) {
        if (state.stopping.load(std::memory_order_relaxed)) return;
        done.push_back(searcher.file(job.path, std::move(job.relative)));
    }
}

void serve(std::shared_ptr<FilePool::State> const& state) {
    Searcher searcher(state->pattern);
    std::vector<FileOutcome> done;
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->job_ready.wait(lock, [&] { return state->closed || !state->queue.empty(); });
        if (state->queue.empty()) return;
        FileBatch batch = std::move(state->queue.front());
        state->queue.pop_front();
        ++state->busy;
        lock.unlock();
        search_batch(*state, searcher, batch, done);
        lock.lock();
        --state->busy;
        if (!state->closed) state->store(batch.first, done);
        if (state->owner_waits) state->outcome_ready.notify_one();
    }
}

} // namespace

FilePool::FilePool(std::shared_ptr<Pattern const> pattern, std::size_t threads, Merge merge)
    : m_state(std::make_shared<State>()), m_merge(std::move(merge)), m_threads(std::max<std::size_t>(threads, 1)),
      m_helpers_left(m_threads - 1) {
    m_state->pattern = std::move(pattern);
}

FilePool::~FilePool() {
    std::unique_lock lock(m_state->mutex);
    stop(lock);
}

void FilePool::wait_for_outcome(std::unique_lock<std::mutex>& lock) {
    m_state->owner_waits = true;
    m_state->outcome_ready.wait(lock);
    m_state->owner_waits = false;
}

void FilePool::stop(std::unique_lock<std::mutex>& lock) {
    m_stopped = true;
    m_state->closed = true;
    m_state->stopping = true;
    m_state->queue.clear();
    m_state->job_ready.notify_all();
    // Helpers the blocking pool has not started yet find the queue closed and end at once.
    while (m_state->busy > 0) wait_for_outcome(lock);
}

bool FilePool::merge_ready(std::unique_lock<std::mutex>& lock) {
    auto& state = *m_state;
    // Outcomes stored while the lock was let go are merged too: no thread wakes this one for them.
    while (!state.outcomes.empty() && state.outcomes.front()) {
        m_ready.clear();
        while (!state.outcomes.empty() && state.outcomes.front()) {
            m_ready.push_back(std::move(*state.outcomes.front()));
            state.outcomes.pop_front();
            ++state.merged;
        }
        lock.unlock();
        bool more = true;
        for (auto& outcome : m_ready)
            if (!(more = m_merge(std::move(outcome)))) break;
        lock.lock();
        if (!more) {
            stop(lock);
            return false;
        }
    }
    return true;
}

void FilePool::help(std::unique_lock<std::mutex>& lock) {
    auto& state = *m_state;
    if (state.queue.empty()) {
        wait_for_outcome(lock);
        return;
    }
    FileBatch batch = std::move(state.queue.front());
    state.queue.pop_front();
    lock.unlock();
    if (!m_own) m_own = std::make_unique<Searcher>(state.pattern);
    std::vector<FileOutcome> done;
    search_batch(state, *m_own, batch, done);
    lock.lock();
    state.store(batch.first, done);
}

bool FilePool::flush(std::unique_lock<std::mutex>& lock) {
    auto& state = *m_state;
    std::size_t const count = m_pending.size();
    state.queue.push_back({state.added, std::move(m_pending)});
    m_pending = {};
    state.added += count;
    state.outcomes.resize(state.outcomes.size() + count);
    state.job_ready.notify_one();
    if (!merge_ready(lock)) return false;
    while (state.added - state.merged >= WINDOW) {
        help(lock);
        if (!merge_ready(lock)) return false;
    }
    return true;
}

bool FilePool::add(FileJob job) {
    if (m_stopped) return false;
    // One more thread for each file until all are there: a small tree starts no more than it has files.
    if (m_helpers_left > 0) {
        --m_helpers_left;
        proc::run_blocking([shared = m_state] { serve(shared); });
    }
    m_pending.push_back(std::move(job));
    // File by file while the threads start, then in growing batches.
    std::size_t const batch = std::clamp<std::size_t>(m_state->added / (2 * m_threads), 1, MAX_BATCH);
    if (m_pending.size() < batch) return true;
    std::unique_lock lock(m_state->mutex);
    return flush(lock);
}

bool FilePool::finish() {
    if (m_stopped) return false;
    std::unique_lock lock(m_state->mutex);
    if (!m_pending.empty() && !flush(lock)) return false;
    for (;;) {
        if (!merge_ready(lock)) return false;
        if (m_state->merged == m_state->added) break;
        help(lock);
    }
    stop(lock);
    return true;
}

} // namespace search
