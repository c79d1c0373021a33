// Web Push wired into the program: its store loaded by the set-up hook, the desktop's test push, and
// the relay's attention notices handed to it.

#include "core/bind.h"
#include "core/bindings.h"
#include "core/projects.h"
#include "framework/app.h"
#include "framework/window.h"
#include "live/notice.h"
#include "push/push.h"
#include "remote/remote.h"

#include <cstdlib>

namespace core {
namespace {

constexpr std::string_view PRODUCT = "PellMorane";
constexpr std::string_view DESKTOP_TEST_BODY =
    "Prueba desde la PC: así te llega el aviso cuando el agente termina o te necesita.";

// In front of the user: shown, focused and not minimised. The headless stand-in never is.
bool main_window_focused(framework::AppHandle app) {
    auto* window = app.main_window();
    if (!window) return false;
    return window->in_front();
}

} // namespace

void init_push(framework::AppHandle app) {
    push::Environment environment;
    environment.app_file = [app](std::string_view name) { return app_file(app, name); };
    char const* loopback = std::getenv(push::ALLOW_LOOPBACK_VARIABLE);
    environment.allow_loopback = loopback && std::string_view(loopback) == "1";
    app.manage(push::init(std::move(environment)));
}

live::Environment::NoticeHook notice_hook(framework::AppHandle app) {
    live::NoticeEnvironment notices;
    notices.phone_access_on = [app] {
        auto state = app.state<remote::RemoteState>();
        return state && remote::is_enabled(*state);
    };
    notices.subscription_count = [app]() -> std::size_t {
        auto state = app.state<push::PushState>();
        return state ? push::subscription_count(*state) : 0;
    };
    notices.main_window_focused = [app] { return main_window_focused(app); };
    notices.send_in_background = [app](push::PushMessage message) {
        if (auto state = app.state<push::PushState>()) push::send_in_background(state, std::move(message));
    };
    return [app, notices](push::NoticeKind kind, std::string const& session_id, std::string const& directory,
                          std::string const& text, std::string const& permission_id) {
        if (auto state = app.state<live::LiveState>())
            live::raise_notice(state, notices, kind, session_id, directory, text, permission_id);
    };
}

void bind_push_commands(CommandBindings& bindings) {
    bind_args(bindings, "remote_push_test", [](CommandCall const& call) -> Result<std::size_t> {
        auto state = call.app().state<push::PushState>();
        if (!state) return 0;
        push::PushMessage message{std::string(PRODUCT), std::string(DESKTOP_TEST_BODY), "test", "/", push::NoticeKind::test};
        return push::send(*state, message);
    });
}

} // namespace core
