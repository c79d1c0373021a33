#include "core/bindings.h"

#include "core/projects.h"
#include "core/server.h"
#include "framework/command.h"
#include "framework/plugins/plugins.h"

namespace core {
namespace {

using framework::Answer;
using framework::CommandCall;

Result<Answer> recent_projects(CommandCall const& call) { return Answer(list_recent_projects(call.app())); }

Result<Answer> app_quit(CommandCall const& call) {
    call.app().exit(0);
    return Answer(nullptr);
}

Result<Answer> autostart_get(CommandCall const& call) {
    auto enabled = framework::autostart::is_enabled(call.app());
    if (!enabled) return fail(enabled.error());
    return Answer(*enabled);
}

Result<Answer> autostart_set(CommandCall const& call) {
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) return fail(enabled.error());
    auto changed = *enabled ? framework::autostart::enable(call.app()) : framework::autostart::disable(call.app());
    if (!changed) return fail(changed.error());
    return autostart_get(call);
}

Result<Answer> server_config(CommandCall const& call) {
    auto server = ensure_server(call.app());
    if (!server) return fail(server.error());
    return json::write(*server);
}

Result<Answer> set_worktree(CommandCall const& call) {
    auto path = call.arg<std::string>("path");
    if (!path) return fail(path.error());
    auto server = set_server_worktree(call.app(), *path);
    if (!server) return fail(server.error());
    return json::write(*server);
}

} // namespace

void bind_core_commands(CommandBindings& bindings) {
    bindings.bind("recent_projects", recent_projects);
    bindings.bind("app_quit", app_quit);
    bindings.bind("autostart_get", autostart_get);
    bindings.bind("autostart_set", autostart_set);
    bindings.bind("server_config", server_config);
    bindings.bind("set_server_worktree", set_worktree);
}

} // namespace core
