#pragma once

// The project folder watcher behind watch_start / watch_stop: one folder at a time, changes folded
// into batches and reported as FsChange through a sink (core turns them into "fs://changed").

#include "base/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace watch {

struct FsChange {
    std::string root;               // the root watch_start received, in the page's text form (base/path_text.h)
    std::vector<std::string> paths; // full paths in that form, each once, in first-report order
    bool git = false;               // the repository's state under ".git" changed
};

// One delivery of the watcher: full paths of changed entries (any kind of change), and whether
// events were lost (queue overflow, the root itself gone), which means "anything may have changed".
struct Batch {
    std::vector<std::string> paths;
    bool overflow = false;
};

// The event of one batch, or nothing when it holds nothing to report. `root_path` is the watched
// folder, `root_text` what the interface sent. Paths below ".git" only set `git` (HEAD, index,
// ORIG_HEAD, FETCH_HEAD, MERGE_HEAD directly below it, or anything below its refs/); paths below
// node_modules, target, .next, .venv, .turbo, .cache, .gradle, coverage, __pycache__ and the save's
// temporary files are left out. An overflow reports the root's own path with `git` true.
std::optional<FsChange> on_events(std::string const& root_path, std::string const& root_text, Batch const& batch);

// Delivery times of a batch: `quiet` after its last report, at the latest `longest` after its first.
struct Timing {
    std::chrono::milliseconds quiet{220};
    std::chrono::milliseconds longest{1000};
};

using Sink = std::function<void(FsChange const&)>;

class Watcher;

// The managed state: at most one watcher, guarded by the mutex.
struct WatchState {
    WatchState();
    ~WatchState();
    std::mutex mutex;
    std::unique_ptr<Watcher> watcher;
};

// Watches `root` (a folder, links followed) and replaces the earlier watcher under the state's lock.
// The sink runs on the watcher's thread and must not block or take the state's lock. Fails, keeping
// the earlier watcher, with "la carpeta no existe: {}", "no se pudo crear el watcher: {}" or
// "no se pudo observar {}: {}".
Status start(WatchState& state, std::string const& root, Sink sink, Timing timing = {});

// Releases the watcher, if any: its thread is stopped and joined, nothing more is reported.
// The body of watch_stop, and what the exit handler calls.
void stop(WatchState& state);

} // namespace watch
