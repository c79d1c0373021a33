#include "watch/watch.h"
#include "watch/watcher.h"

#include <fmt/core.h>

#include <sys/stat.h>

namespace watch {

WatchState::WatchState() = default;
WatchState::~WatchState() = default;

Status start(WatchState& state, std::string const& root, Sink sink, Timing timing) {
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return fail(fmt::format("la carpeta no existe: {}", root));
    std::string root_path = root;
    while (root_path.size() > 1 && root_path.back() == '/') root_path.pop_back();
    auto watcher = Watcher::create(timing, [root_path, root, sink = std::move(sink)](Batch const& batch) {
        if (auto change = on_events(root_path, root, batch)) sink(*change);
    });
    if (!watcher) return fail(fmt::format("no se pudo crear el watcher: {}", watcher.error()));
    if (auto watching = (*watcher)->watch(root_path); !watching)
        return fail(fmt::format("no se pudo observar {}: {}", root, watching.error()));
    std::unique_ptr<Watcher> earlier;
    {
        std::lock_guard lock(state.mutex);
        earlier = std::move(state.watcher);
        earlier.reset(); // released under the lock, before the new one is stored
        state.watcher = std::move(*watcher);
    }
    return {};
}

void stop(WatchState& state) {
    std::lock_guard lock(state.mutex);
    state.watcher.reset();
}

} // namespace watch
