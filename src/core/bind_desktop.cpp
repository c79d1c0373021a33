// Desktop control wired into the program: its environment built from the core's pieces, and the bodies
// of its rows of the command table (all run on the blocking pool: they may start opencode or the
// browser bridge).

#include "core/bind.h"
#include "core/bindings.h"
#include "core/projects.h"
#include "core/server.h"
#include "desktop/browser/describe.h"
#include "desktop/control/describe.h"
#include "desktop/desktop.h"
#include "desktop/stream/hub.h"
#include "framework/app.h"
#include "framework/command.h"
#include "live/live.h"

#include <nlohmann/json.hpp>

namespace core {
namespace {

Result<std::shared_ptr<desktop::DesktopState>> desktop_state(CommandCall const& call) {
    auto state = call.app().state<desktop::DesktopState>();
    if (!state) return fail("el control del escritorio no está listo");
    return state;
}

} // namespace

void init_desktop(framework::AppHandle app) {
    desktop::Environment environment;
    environment.app_file = [app](std::string_view name) { return app_file(app, name); };
    environment.emit = [app](std::string_view event, nlohmann::ordered_json const& payload) { app.emit(event, payload); };
    environment.release_control = [] { desktop::stream::release_control(); };
    environment.ensure_server = [app] { return ensure_server(app); };
    // The relay is set up after desktop control, so its state is looked up when asked for.
    environment.busy_sessions = [app] {
        auto live_state = app.state<live::LiveState>();
        return live_state ? live::busy_sessions(*live_state) : std::vector<std::pair<std::string, std::string>>{};
    };
    environment.recent_projects = [app] { return list_recent_projects(app); };
    environment.same_project = same_project;
    app.manage(desktop::init(std::move(environment)));
}

void bind_desktop_commands(CommandBindings& bindings) {
    bind_args(bindings, "desktop_status", [](CommandCall const& call) -> Result<desktop::DesktopStatus> {
        auto state = desktop_state(call);
        if (!state) return fail(state.error());
        return desktop::status(**state);
    });
    bind_args(bindings, "desktop_update",
              [](CommandCall const& call, desktop::DesktopPatch const& patch) -> Result<desktop::DesktopStatus> {
                  auto state = desktop_state(call);
                  if (!state) return fail(state.error());
                  return desktop::apply_patch(**state, patch);
              });
    bind_args(bindings, "desktop_stop_all", [](CommandCall const& call) -> Result<std::uint64_t> {
        auto state = desktop_state(call);
        if (!state) return fail(state.error());
        return desktop::stop_all(**state);
    });
    bind_args(bindings, "desktop_browser_restart", [] {
        desktop::browser::stop();
        // Starts the bridge again and waits for that start; a failure is logged there, the list unused.
        (void)desktop::browser::list_tools();
        return desktop::browser::bridge_state();
    });
}

} // namespace core
