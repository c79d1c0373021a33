// The live relay wired into the program: its state made and its follower started by the set-up hook,
// and the body of live_busy_sessions (answered at once on the bridge's thread from the relay's picture).

#include "core/bind.h"
#include "core/bindings.h"
#include "core/projects.h"
#include "core/server.h"
#include "framework/app.h"
#include "live/live.h"

namespace core {

void init_live(framework::AppHandle app) {
    live::Environment environment;
    environment.ensure_server = [app] { return ensure_server(app); };
    environment.raise_notice = notice_hook(app);
    environment.project_folders = [app] { return list_recent_projects(app); };
    auto state = live::make_state(std::move(environment));
    app.manage(state);
    live::start(state);
}

void bind_live_commands(CommandBindings& bindings) {
    bind_args(bindings, "live_busy_sessions", [](CommandCall const& call) {
        auto state = call.app().state<live::LiveState>();
        return state ? Answer(live::busy_sessions_list(*state)) : Answer::array();
    });
}

} // namespace core
