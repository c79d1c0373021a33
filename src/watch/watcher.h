#pragma once

// The debounced recursive folder watcher (inotify): one watch per folder, new folders watched and
// scanned as they appear, batches delivered on the watcher's own thread.

#include "base/result.h"
#include "watch/watch.h"

#include <functional>
#include <memory>
#include <string>

namespace watch {

class Watcher {
public:
    using Handler = std::function<void(Batch const&)>;

    // Fails with the cause alone (no inotify instance left, no eventfd).
    static Result<std::unique_ptr<Watcher>> create(Timing timing, Handler handler);
    // Stops the thread through its eventfd and joins it; no handler call runs after this returns.
    ~Watcher();
    Watcher(Watcher const&) = delete;
    Watcher& operator=(Watcher const&) = delete;

    // Watches every folder below `root` except inside .git/objects and the skipped names, then starts
    // reporting. Fails with the cause alone (the system's watch limit names fs.inotify.max_user_watches).
    Status watch(std::string const& root);

    struct Impl;

private:
    explicit Watcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace watch
