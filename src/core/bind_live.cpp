// The live relay wired into the program: its state made and its follower started by the set-up hook,
// and the body of live_busy_sessions (answered at once on the bridge's thread from the relay's picture).

#include "core/bindings.h"
#include "core/server.h"
#include "framework/app.h"
#include "framework/command.h"
#include "live/live.h"

namespace core {

void init_live(framework::AppHandle app) {
    live::Environment environment;
    environment.ensure_server = [app] { return ensure_server(app); };
    environment.raise_notice = notice_hook(app);
    auto state = live::make_state(std::move(environment));
    app.manage(state);
    live::start(state);
}

void bind_live_commands(CommandBindings& bindings) {
    bindings.bind("live_busy_sessions", [](framework::CommandCall const& call) -> Result<framework::Answer> {
        auto state = call.app().state<live::LiveState>();
        if (!state) return framework::Answer(framework::Answer::array());
        return framework::Answer(live::busy_sessions_list(*state));
    });
}

} // namespace core
