// Phone access settings: remote.json (enabled, port, token) read strictly and written atomically,
// remote_prefs.json read at start, the token check behind the gate (token_is_valid), and init.

#include "remote/describe.h"
#include "remote/remote.h"

#include "base/log.h"
#include "base/token.h"
#include "fs/atomic.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>

namespace remote {
namespace {

constexpr std::string_view PREFS_FILE = "remote_prefs.json";

// remote.json's path, creating the application folder; none without one.
std::optional<std::string> config_path(Environment const& environment) {
    if (!environment.app_file) return std::nullopt;
    return environment.app_file(CONFIG_FILE);
}

RemoteConfig load_config(Environment const& environment) {
    auto fresh = [] { return RemoteConfig{false, DEFAULT_PORT, base::new_token()}; };
    auto path = config_path(environment);
    if (!path) return fresh();
    auto text = fs::read_settings(*path);
    if (!text) return fresh();
    auto config = parse_config(*text);
    if (config) return *config;
    // Kept aside rather than overwritten: the token inside may still be wanted.
    auto aside = fs::keep_aside(*path);
    if (!aside) {
        logging::warn(logging::Target::REMOTE, "[config] {}", aside.error());
        return fresh();
    }
    return fresh();
}

std::shared_ptr<nlohmann::json> load_prefs(Environment const& environment) {
    auto none = std::make_shared<nlohmann::json>(nullptr);
    if (!environment.app_file) return none;
    auto path = environment.app_file(PREFS_FILE);
    if (!path) return none;
    auto text = fs::read_settings(*path);
    if (!text) return none;
    auto value = json::parse(*text);
    if (!value) return none;
    return std::make_shared<nlohmann::json>(std::move(*value));
}

Status write_config(std::optional<std::string> const& path, RemoteConfig const& config) {
    if (!path) return {};
    return fs::replace_file(*path, config_text(config), fs::SETTINGS_MODE);
}

} // namespace

Result<RemoteConfig> parse_config(std::string_view text) { return json::read_text<RemoteConfig>(text); }

std::string config_text(RemoteConfig const& config) { return json::dump(json::write(config), 2); }

Status save_config(RemoteState& state, RemoteConfig const& config) {
    auto path = config_path(state.environment);
    auto written = write_config(path, config);
    if (written) return {};
    // The old file would bring back at the next start a token the user replaced or access they switched
    // off; without one the next start makes a fresh configuration, switched off.
    if (auto removed = fs::remove_settings(*path); !removed)
        return fail(fmt::format("{}; {}, así que al volver a abrir PellMorane puede volver la configuración anterior",
                                written.error(), removed.error()));
    return fail(fmt::format("{} (se borró remote.json: al volver a abrir PellMorane, el acceso desde el celular "
                            "arranca apagado y con un link nuevo)",
                            written.error()));
}

bool is_enabled(RemoteState& state) {
    std::lock_guard lock(state.config_mutex);
    return state.config.enabled;
}

bool token_is_valid(RemoteState& state, std::string_view token) {
    RemoteConfig config;
    {
        std::lock_guard lock(state.config_mutex);
        config = state.config;
    }
    return config.enabled && base::token_matches(config.token, token);
}

std::shared_ptr<RemoteState> init(Environment environment) {
    auto state = std::make_shared<RemoteState>();
    state->environment = std::move(environment);
    auto config = load_config(state->environment);
    {
        std::lock_guard lock(state->config_mutex);
        state->config = config;
        // Not save_config: the file holds this same configuration, or none that reads (which the next start
        // replaces alike), so removing it would only cost the user their pairing on a full disk.
        if (auto written = write_config(config_path(state->environment), config); !written)
            logging::warn(logging::Target::REMOTE, "[config] {}", written.error());
    }
    state->prefs = load_prefs(state->environment);
    // The PC stays awake while the phone may need it.
    if (state->environment.keep_awake) state->environment.keep_awake(config.enabled);
    if (config.enabled) {
        if (auto started = start_server(state); !started) {
            std::lock_guard lock(state->error_mutex);
            state->error = started.error();
        }
    }
    return state;
}

} // namespace remote
