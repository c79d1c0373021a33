#include "core/bind.h"
#include "core/bindings.h"
#include "core/projects.h"
#include "core/server.h"
#include "framework/plugins/plugins.h"

namespace core {
namespace {

Result<bool> autostart_get(CommandCall const& call) { return framework::autostart::is_enabled(call.app()); }

} // namespace

void bind_core_commands(CommandBindings& bindings) {
    bind_args(bindings, "recent_projects", [](CommandCall const& call) { return list_recent_projects(call.app()); });
    bind_args(bindings, "app_quit", [](CommandCall const& call) {
        call.app().exit(0);
        return Status{};
    });
    bind_args(bindings, "autostart_get", autostart_get);
    bind_args(bindings, "autostart_set", [](CommandCall const& call, bool enabled) -> Result<bool> {
        auto changed = enabled ? framework::autostart::enable(call.app()) : framework::autostart::disable(call.app());
        if (!changed) return fail(changed.error());
        return autostart_get(call);
    });
    bind_args(bindings, "server_config", [](CommandCall const& call) { return ensure_server(call.app()); });
    bind_args(bindings, "set_server_worktree", [](CommandCall const& call, std::string const& path) {
        return set_server_worktree(call.app(), path);
    });
}

} // namespace core
