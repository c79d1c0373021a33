// What the desktop's phone access page reads and does: the status, switching access on and off, a new
// token, the preferences kept in remote_prefs.json.

#include "remote/describe.h"
#include "remote/remote.h"

#include "base/token.h"
#include "fs/atomic.h"
#include "json/json.h"
#include "push/push.h"

#include <nlohmann/json.hpp>

namespace remote {
namespace {

constexpr std::string_view PREFS_FILE = "remote_prefs.json";

} // namespace

nlohmann::ordered_json status_json(RemoteStatus const& status) { return json::write(status); }

RemoteStatus tailscale_info(RemoteState& state, TailscaleRun const& run) {
    RemoteStatus status;
    {
        std::lock_guard lock(state.config_mutex);
        status.enabled = state.config.enabled;
        status.port = state.config.port;
        status.token = state.config.token;
    }
    {
        std::lock_guard lock(state.server_mutex);
        status.running = state.server != nullptr;
    }
    {
        std::lock_guard lock(state.error_mutex);
        status.error = state.error;
    }
    auto tailscale = tailscale_info(status.port, status.token, run);
    status.tailscale_ip = std::move(tailscale.ip);
    status.tailscale_name = std::move(tailscale.name);
    status.urls = std::move(tailscale.urls);
    std::vector<std::string> candidates;
    if (state.environment.pwa_candidates) candidates = state.environment.pwa_candidates();
    status.pwa_ready = pwa_dir(candidates).has_value();
    if (auto push_state = state.environment.push_state ? state.environment.push_state() : nullptr)
        status.push_devices = push::subscription_count(*push_state);
    if (auto path = state.environment.app_file ? state.environment.app_file(CONFIG_FILE) : std::nullopt) status.settings_file = *path;
    return status;
}

// A change that could not be saved is in force all the same (a switch-off and a new link must hold now);
// the command answers the write's error once every step has run.
Result<RemoteStatus> set_enabled(std::shared_ptr<RemoteState> const& state, bool enabled, TailscaleRun const& run) {
    {
        std::lock_guard lock(state->config_mutex);
        state->config.enabled = enabled;
    }
    Status saved;
    {
        std::lock_guard lock(state->config_mutex);
        saved = save_config(*state, state->config);
    }
    {
        std::lock_guard lock(state->error_mutex);
        state->error.reset();
    }
    if (enabled) {
        if (auto started = start_server(state); !started) {
            std::lock_guard lock(state->error_mutex);
            state->error = started.error();
        }
    } else {
        stop_server(*state);
    }
    if (state->environment.keep_awake) state->environment.keep_awake(enabled);
    if (!saved) return fail(saved.error());
    return tailscale_info(*state, run);
}

Result<RemoteStatus> regenerate_token(RemoteState& state, TailscaleRun const& run) {
    auto token = base::new_token();
    {
        std::lock_guard lock(state.config_mutex);
        state.config.token = token;
        ++state.link;
    }
    Status saved;
    {
        std::lock_guard lock(state.config_mutex);
        saved = save_config(state, state.config);
    }
    if (state.environment.drop_subscribers) state.environment.drop_subscribers();
    if (state.environment.stop_viewers) state.environment.stop_viewers();
    if (!saved) return fail(saved.error());
    return tailscale_info(state, run);
}

Status set_prefs(RemoteState& state, nlohmann::json const& prefs) {
    std::lock_guard lock(state.prefs_mutex);
    auto& stored = *state.prefs;
    if (stored.is_object() && prefs.is_object()) {
        for (auto const& [key, value] : prefs.items()) stored[key] = value;
    } else {
        stored = prefs;
    }
    if (!state.environment.app_file) return {};
    auto path = state.environment.app_file(PREFS_FILE);
    if (!path) return {};
    return fs::replace_file(*path, json::dump(stored, 2), fs::SETTINGS_MODE);
}

} // namespace remote
