// Phone access wired into the program: its environment built from the core's pieces, and the bodies
// of its rows of the command table (all but remote_qr run on the blocking pool: they may run the
// Tailscale tool or bind a port).

#include "core/bind.h"
#include "core/bindings.h"
#include "core/projects.h"
#include "core/server.h"
#include "desktop/desktop.h"
#include "desktop/stream/hub.h"
#include "desktop/stream/remote_input.h"
#include "desktop/stream/stream.h"
#include "desktop/stream/viewer.h"
#include "desktop/tools/tools.h"
#include "framework/app.h"
#include "framework/command.h"
#include "live/live.h"
#include "machine/machine.h"
#include "push/push.h"
#include "remote/remote.h"
#include "routines/routines.h"
#include "usage/usage.h"

#include <nlohmann/json.hpp>

namespace core {
namespace {

#ifndef PM_SOURCE_DIR
#define PM_SOURCE_DIR ""
#endif

std::vector<std::string> pwa_candidates() {
    std::vector<std::string> candidates;
    if (auto folder = program_folder()) {
        // The installed layout: <prefix>/bin/pellmorane beside <prefix>/share/pellmorane.
        candidates.push_back(*folder + "/../share/pellmorane/dist-pwa");
        candidates.push_back(*folder + "/dist-pwa");
    }
    if (std::string_view(PM_SOURCE_DIR).size() > 0) candidates.push_back(std::string(PM_SOURCE_DIR) + "/dist-pwa");
    return candidates;
}

// The screen stream re-checks the phone's token on every pass and every input event.
desktop::stream::TokenCheck token_check(framework::AppHandle app) {
    return [app](std::string_view token) {
        auto state = app.state<remote::RemoteState>();
        return state && remote::token_is_valid(*state, token);
    };
}

desktop::stream::Access stream_access(framework::AppHandle app) {
    desktop::stream::Access access;
    access.token_is_valid = token_check(app);
    access.control_refusal = [app]() -> std::optional<std::string> {
        auto state = app.state<desktop::DesktopState>();
        if (!state) {
            // Set up before phone access; without it control is off.
            desktop::DesktopState off;
            off.settings.enabled = false;
            return desktop::control_refusal(off);
        }
        return desktop::control_refusal(*state);
    };
    return access;
}

void bind_stream(framework::AppHandle app, remote::Environment& environment) {
    environment.stream = [app](http::Exchange& exchange, remote::StreamRequest const& request) {
        desktop::stream::serve(exchange, {request.target, request.jpeg, request.max, request.fps}, token_check(app));
    };
    environment.stream_ack = [](nlohmann::json const& body) { return desktop::stream::ack(body); };
    environment.stream_input = [app](nlohmann::json const& body, std::string_view token) {
        return desktop::stream::handle_input(stream_access(app), body, token);
    };
    environment.stream_displays = [] { return nlohmann::json(desktop::stream::displays()); };
    environment.stop_viewers = [] { desktop::stream::stop_all(); };
}

Result<std::shared_ptr<remote::RemoteState>> remote_state(CommandCall const& call) {
    auto state = call.app().state<remote::RemoteState>();
    if (!state) return fail("el acceso remoto no está listo");
    return state;
}

// The phone access state's status as the rows answer it.
template <class Body>
Result<Answer> with_status(CommandCall const& call, Body body) {
    auto state = remote_state(call);
    if (!state) return fail(state.error());
    Result<remote::RemoteStatus> status = body(*state);
    if (!status) return fail(status.error());
    return Answer(remote::status_json(*status));
}

} // namespace

void init_remote(framework::AppHandle app) {
    remote::Environment environment;
    environment.app_file = [app](std::string_view name) { return app_file(app, name); };
    environment.ensure_server = [app] { return ensure_server(app); };
    environment.pwa_candidates = pwa_candidates;
    environment.recent_projects = [app] { return list_recent_projects(app); };
    // The relay is set up after phone access, so its state is looked up when asked for.
    environment.live_state = [app] { return app.state<live::LiveState>(); };
    environment.push_state = [app] { return app.state<push::PushState>(); };
    environment.go_usage = []() -> Result<nlohmann::json> {
        auto usage = usage::go_usage();
        if (!usage) return fail(usage.error());
        return usage::go_to_json(*usage);
    };
    environment.chatgpt_usage = []() -> Result<nlohmann::json> {
        auto usage = usage::chatgpt_usage();
        if (!usage) return fail(usage.error());
        return usage::chatgpt_to_json(*usage);
    };
    environment.routines_state = [app] { return app.state<routines::RoutinesState>(); };
    environment.voice_configured = [app] { return voice::is_configured(voice_app_file(app)); };
    environment.transcribe = [app](std::string_view audio, std::string_view content_type) {
        return voice::transcribe(voice_app_file(app), audio, content_type);
    };
    environment.keep_awake = machine::keep_awake;
    environment.desktop_status = [app]() -> nlohmann::json {
        auto state = app.state<desktop::DesktopState>();
        if (!state) return nullptr;
        return desktop::status_value(desktop::status(*state));
    };
    environment.desktop_update = [app](nlohmann::json const& body) -> nlohmann::json {
        auto state = app.state<desktop::DesktopState>();
        if (!state) return nullptr;
        return desktop::status_value(desktop::apply_patch(*state, desktop::phone_patch(body)));
    };
    environment.desktop_stop = [app]() -> nlohmann::json {
        auto state = app.state<desktop::DesktopState>();
        if (!state) return nullptr;
        auto aborted = desktop::stop_all(*state);
        return {{"aborted", aborted}, {"desktop", desktop::status_value(desktop::status(*state))}};
    };
    environment.desktop_windows = [] { return desktop::tools::windows_json(); };
    environment.desktop_screen = [](std::optional<std::string> const& window,
                                    std::uint32_t max) -> Result<std::vector<std::uint8_t>> {
        auto picture = desktop::tools::screen_window(window, max);
        if (!picture) return fail(picture.error());
        return std::move(picture->jpeg);
    };
    bind_stream(app, environment);
    environment.drop_subscribers = [app] {
        if (auto live_state = app.state<live::LiveState>()) live::clear_subscribers(*live_state);
    };
    app.manage(remote::init(std::move(environment)));
}

void bind_remote_commands(CommandBindings& bindings) {
    bind_args(bindings, "remote_status", [](CommandCall const& call) {
        return with_status(call, [](auto const& state) { return remote::tailscale_info(*state); });
    });
    bind_args(bindings, "remote_set_enabled", [](CommandCall const& call, bool enabled) {
        return with_status(call, [enabled](auto const& state) { return remote::set_enabled(state, enabled); });
    });
    bind_args(bindings, "remote_regenerate_token", [](CommandCall const& call) {
        return with_status(call, [](auto const& state) { return remote::regenerate_token(*state); });
    });
    bindings.bind("remote_set_prefs", [](CommandCall const& call) -> Result<Answer> {
        // Any JSON value is taken, null included; only a missing key is refused.
        auto const& args = call.args();
        auto found = args.is_object() ? args.find("prefs") : args.end();
        if (found == args.end()) return fail(call.arg<framework::Value>("prefs").error());
        auto state = remote_state(call);
        if (!state) return fail(state.error());
        if (auto saved = remote::set_prefs(**state, *found); !saved) return fail(saved.error());
        return Answer(nullptr);
    });
    bind_args(bindings, "remote_qr", [](std::string const& text) { return remote::qr_svg(text); });
    // The relay serves phone access; its one row is bound here with the others.
    bind_live_commands(bindings);
    bind_push_commands(bindings);
}

} // namespace core
