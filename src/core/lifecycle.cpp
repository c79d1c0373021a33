#include "core/lifecycle.h"

#include "base/log.h"
#include "core/bindings.h"
#include "core/proc_log.h"
#include "core/server.h"
#include "core/tray.h"
#include "desktop/browser/browser.h"
#include "desktop/stream/hub.h"
#include "desktop/win/clipboard.h"
#include "fs/app_folder.h"
#include "fs/atomic.h"
#include "machine/machine.h"
#include "term/term.h"
#include "watch/watch.h"

#include <atomic>

namespace core {
namespace {

// A handle is only its runtime's address: the once-cell is one atomic pointer, set by the first set-up.
std::atomic<framework::Runtime*> g_app_runtime{nullptr};

// Temporary files of settings writes that a kill cut short; a settings file written before this could lose
// its own temporary file to it.
void remove_leftover_temporaries(framework::AppHandle app) {
    auto folder = fs::app_folder_path(app.config().identifier);
    if (!folder) return;
    auto leftovers = fs::remove_leftover_temporaries(*folder);
    for (auto const& name : leftovers.removed)
        logging::info(logging::Target::CORE, "[inicio] borré {}, que dejó una escritura cortada", name);
    for (auto const& failure : leftovers.failures) logging::warn(logging::Target::CORE, "[inicio] {}", failure);
}

} // namespace

std::optional<framework::AppHandle> app_handle() {
    auto* runtime = g_app_runtime.load(std::memory_order_acquire);
    if (!runtime) return std::nullopt;
    return framework::AppHandle(runtime);
}

Status setup(framework::AppHandle app) {
    // 1. The application handle, for code that runs without one of its own (the process log).
    framework::Runtime* empty = nullptr;
    g_app_runtime.compare_exchange_strong(empty, app.runtime(), std::memory_order_acq_rel);
    attach_proc_log(app);
    // 2. The application folder cleared of what killed writes left, before any area writes there.
    remove_leftover_temporaries(app);
    // 3. The opencode server's state, before any subsystem can ask for it.
    app.manage(std::make_shared<ServerState>());
    // 4. Desktop control: its endpoint listens before the live relay (step 8) first starts opencode.
    init_desktop(app);
    // 5. Routines: routines.json, with the runs a previous process left unfinished marked interrupted.
    init_routines(app);
    // 6. Web Push: its key and the phones' subscriptions.
    init_push(app);
    // 7. Phone access: its settings, and its server when enabled.
    init_remote(app);
    // 8. The live relay: its follower's first ensure_server is what starts opencode right after set-up.
    init_live(app);
    // 9. The tray, which shows the main window unless started hidden. Headless mode has neither.
    if (!app.config().headless) {
        if (auto tray = build_tray(app); !tray) return tray;
    }
    // 10. The terminals' state, then the folder watcher's.
    app.manage(std::make_shared<term::TermState>());
    app.manage(std::make_shared<watch::WatchState>());
    return {};
}

void shutdown(framework::AppHandle app) {
    // 1. opencode and its whole process group.
    stop_server(app);
    // 2. Every terminal, hung up and released.
    if (auto terminals = app.state<term::TermState>()) term::kill_all(*terminals);
    // 3. The folder watcher, taken out under its own lock and stopped.
    if (auto watching = app.state<watch::WatchState>()) watch::stop(*watching);
    // 4. The screen stream: every viewer ends at its next pass, held input is released; a loop still closing its
    //    capture when the process exits would call into an X library already unloaded.
    desktop::stream::stop_all();
    if (!desktop::stream::wait_loops_ended(std::chrono::seconds(2)))
        logging::warn(logging::Target::CORE, "screen stream viewers still running at exit");
    // 5. The browser bridge: its child's whole tree, the browser included.
    desktop::browser::stop();
    // 6. keep-awake.
    machine::keep_awake(false);
    // 7. A text we put on the clipboard goes to a clipboard manager: X11 loses it with its owner.
    clipboard::shutdown();
}

} // namespace core
