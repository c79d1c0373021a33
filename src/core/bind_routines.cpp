// Routines wired into the program: their environment built from the core's pieces (set-up step 5) and
// the bodies of the five routines rows (all synchronous: they only touch the list and its file).

#include "core/bind.h"
#include "core/bindings.h"
#include "core/projects.h"
#include "core/server.h"
#include "framework/app.h"
#include "framework/plugins/plugins.h"
#include "routines/routines.h"

namespace core {
namespace {

constexpr std::string_view CHANGED = "routines://changed";
constexpr std::string_view NOT_READY = "las rutinas no están listas";

Result<std::shared_ptr<routines::RoutinesState>> routines_state(CommandCall const& call) {
    auto state = call.app().state<routines::RoutinesState>();
    if (!state) return fail(std::string(NOT_READY));
    return state;
}

} // namespace

void init_routines(framework::AppHandle app) {
    routines::Environment environment;
    environment.app_file = [app](std::string_view name) { return app_file(app, name); };
    environment.ensure_server = [app] { return ensure_server(app); };
    environment.changed = [app] { app.emit(CHANGED, Answer(nullptr)); };
    environment.notify = [](std::string const& title, std::string const& body) { return framework::notify(title, body); };
    environment.launch = routines::launch_thread;
    auto state = routines::init(std::move(environment));
    app.manage(state);
    routines::start_scheduler(state);
}

void bind_routines_commands(CommandBindings& bindings) {
    bind_args(bindings, "routines_list", [](CommandCall const& call) -> Result<std::vector<routines::RoutineView>> {
        auto state = routines_state(call);
        if (!state) return fail(state.error());
        return routines::list(**state);
    });
    bind_args(bindings, "routines_save", [](CommandCall const& call, routines::Routine const& routine) -> Result<routines::RoutineView> {
        auto state = routines_state(call);
        if (!state) return fail(state.error());
        return routines::save_routine(**state, routine);
    });
    bind_args(bindings, "routines_delete", [](CommandCall const& call, std::string const& id) -> Status {
        auto state = routines_state(call);
        if (!state) return fail(state.error());
        return routines::delete_routine(**state, id);
    });
    bind_args(bindings, "routines_set_enabled", [](CommandCall const& call, std::string const& id, bool enabled) -> Status {
        auto state = routines_state(call);
        if (!state) return fail(state.error());
        return routines::set_enabled(**state, id, enabled);
    });
    bind_args(bindings, "routines_run_now", [](CommandCall const& call, std::string const& id) -> Status {
        auto state = routines_state(call);
        if (!state) return fail(state.error());
        return routines::start_run(*state, id, routines::RunTrigger::manual);
    });
}

} // namespace core
