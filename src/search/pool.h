#pragma once

// The files of one search, searched on a few threads while the walk goes on, their outcomes handed back
// in the order the walk gave the files. Private to the search.

#include "search/searcher.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace search {

struct FileJob {
    std::string path;
    std::string relative;
};

class FilePool {
public:
    // Answers false to stop: files not yet merged are dropped, and those not yet started never are.
    using Merge = std::function<bool(FileOutcome&&)>;

    // Up to `threads` threads search (this one among them when the others fall behind), each with a
    // Searcher of its own.
    FilePool(std::shared_ptr<Pattern const> pattern, std::size_t threads, Merge merge);
    // Stops, and waits for the files being searched.
    ~FilePool();
    FilePool(FilePool const&) = delete;
    FilePool& operator=(FilePool const&) = delete;

    // Queues a file (handed to the threads in batches) and merges the outcomes that are ready; false once
    // the merge stopped.
    bool add(FileJob job);
    // Merges everything queued; false when the merge stopped.
    bool finish();

    struct State;

private:
    // Queues the pending files as one batch and merges what is ready.
    bool flush(std::unique_lock<std::mutex>& lock);
    bool merge_ready(std::unique_lock<std::mutex>& lock);
    // Searches a queued batch here, or waits for another thread's outcomes.
    void help(std::unique_lock<std::mutex>& lock);
    void wait_for_outcome(std::unique_lock<std::mutex>& lock);
    void stop(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<State> m_state;
    Merge m_merge;
    std::size_t m_threads;
    std::size_t m_helpers_left;
    std::vector<FileJob> m_pending;     // walked, not queued yet
    std::vector<FileOutcome> m_ready;   // being merged
    std::unique_ptr<Searcher> m_own;
    bool m_stopped = false;
};

} // namespace search
