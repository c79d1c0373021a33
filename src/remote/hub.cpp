// The hub API under "/hub/": the route table and each route's handler (info, routines, desktop control,
// the screen stream, the event stream, Web Push, usage, speech to text).

#include "remote/remote.h"

#include "http/http.h"
#include "json/json.h"
#include "live/live.h"
#include "push/push.h"
#include "routines/routines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace remote {
namespace {

constexpr std::string_view NOT_FOUND = "no existe";
constexpr std::string_view BATCH_TOO_LARGE = "Lote demasiado grande";
constexpr std::string_view BAD_JSON = "JSON inválido";
constexpr std::string_view NO_RELAY = "el relay de eventos todavía no arrancó";
constexpr std::string_view NOT_SUBSCRIBED = "este celular no está suscripto: volvé a activar las notificaciones";
constexpr std::string_view AUDIO_TOO_LARGE = "El audio es demasiado grande: el máximo es 25 MiB";
constexpr std::string_view VOICE_NOT_SET_UP = "Falta configurar la transcripción en la PC: PellMorane → «Conectar el celular» → Audios";
constexpr std::size_t AUDIO_BODY_LIMIT = 26'214'400;
constexpr std::string_view PHONE_TEST_BODY = "Así te va a llegar el aviso cuando el agente termine o te necesite.";

void info(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto const& environment = state.environment;
    std::string current;
    if (environment.ensure_server) {
        // Starts opencode when it isn't running; a failure only leaves the current folder unknown.
        if (auto server = environment.ensure_server()) current = server->worktree;
    }
    std::vector<std::string> projects{current};
    if (environment.recent_projects) {
        // Exact comparison: two folders that differ only in letter case are two projects on Linux.
        for (auto& folder : environment.recent_projects())
            if (std::find(projects.begin(), projects.end(), folder) == projects.end()) projects.push_back(std::move(folder));
    }
    std::erase_if(projects, [](std::string const& folder) { return folder.empty(); });

    auto live_state = environment.live_state ? environment.live_state() : nullptr;
    nlohmann::json errors = live_state ? live::session_errors(*live_state) : nlohmann::json::object();

    nlohmann::json prefs;
    {
        std::lock_guard lock(state.prefs_mutex);
        if (state.prefs) prefs = *state.prefs;
    }
    nlohmann::json reply{{"current", current}, {"errors", std::move(errors)}, {"prefs", std::move(prefs)}, {"projects", projects}};
    // A document tree, so every object's keys come sorted.
    reply["voice"] = environment.voice_configured && environment.voice_configured();
    if (auto routines_state = environment.routines_state ? environment.routines_state() : nullptr)
        reply["routines"] = nlohmann::json(json::write(routines::list(*routines_state)));
    if (environment.desktop_status) reply["desktop"] = environment.desktop_status();
    json_reply(exchange, 200, reply);
}

constexpr std::string_view ROUTINES_PREFIX = "/hub/routines/";
constexpr std::string_view RUN_SUFFIX = "/run";

bool is_routine_run(std::string_view method, std::string_view path) {
    return method == "POST" && path.size() >= ROUTINES_PREFIX.size() && path.starts_with(ROUTINES_PREFIX) &&
           path.ends_with(RUN_SUFFIX);
}

// The path without every leading "/hub/routines/" and every trailing "/run".
std::string routine_id(std::string_view path) {
    while (path.starts_with(ROUTINES_PREFIX)) path.remove_prefix(ROUTINES_PREFIX.size());
    while (path.ends_with(RUN_SUFFIX)) path.remove_suffix(RUN_SUFFIX.size());
    return std::string(path);
}

void run_routine(RemoteState& state, http::Exchange& exchange, std::string_view path) {
    auto routines_state = state.environment.routines_state ? state.environment.routines_state() : nullptr;
    if (!routines_state) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    auto started = routines::start_run(routines_state, routine_id(path), routines::RunTrigger::manual);
    if (!started) return json_reply(exchange, 409, {{"error", started.error()}});
    json_reply(exchange, 200, {{"ok", true}});
}

void desktop_get(RemoteState& state, http::Exchange& exchange, std::string_view) {
    if (!state.environment.desktop_status) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    json_reply(exchange, 200, state.environment.desktop_status());
}

void desktop_post(RemoteState& state, http::Exchange& exchange, std::string_view) {
    if (!state.environment.desktop_update) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    // A body that is not JSON reads as null, which changes nothing and still answers the status.
    auto body = read_json_body(exchange);
    if (!body) return;
    json_reply(exchange, 200, state.environment.desktop_update(*body));
}

void desktop_stop(RemoteState& state, http::Exchange& exchange, std::string_view) {
    if (!state.environment.desktop_stop) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    json_reply(exchange, 200, state.environment.desktop_stop());
}

void desktop_windows(RemoteState& state, http::Exchange& exchange, std::string_view) {
    if (!state.environment.desktop_windows) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    json_reply(exchange, 200, state.environment.desktop_windows());
}

void desktop_screen(RemoteState& state, http::Exchange& exchange, std::string_view target) {
    auto const& screen = state.environment.desktop_screen;
    if (!screen) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    // Query values are never percent-decoded, but a title's spaces arrive as %20.
    auto window = query_param(target, "window");
    if (window) {
        std::string spaced;
        std::string_view rest = *window;
        for (auto at = rest.find("%20"); at != std::string_view::npos; at = rest.find("%20")) {
            spaced.append(rest.substr(0, at)).push_back(' ');
            rest.remove_prefix(at + 3);
        }
        window = spaced.append(rest);
    }
    auto jpeg = screen(window, query_number(target, "max", 1600));
    if (!jpeg) return json_reply(exchange, 409, {{"error", jpeg.error()}});
    http::Response response;
    response.headers = {{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}};
    response.body.assign(jpeg->begin(), jpeg->end());
    (void)exchange.respond(std::move(response));
}

void events(RemoteState& state, http::Exchange& exchange, std::string_view target) {
    auto live_state = state.environment.live_state ? state.environment.live_state() : nullptr;
    if (!live_state) return json_reply(exchange, 503, {{"error", NO_RELAY}});
    auto session = query_param(target, "session");
    if (session && session->empty()) session.reset();
    live::subscribe(*live_state, exchange, std::move(session));
}

// Web Push is set up before phone access, so the state is there for every request; without it the
// push rows don't exist.
std::shared_ptr<push::PushState> push_state(RemoteState& state, http::Exchange& exchange) {
    auto found = state.environment.push_state ? state.environment.push_state() : nullptr;
    if (!found) json_reply(exchange, 404, {{"error", NOT_FOUND}});
    return found;
}

// The body's "endpoint" when it is a text, else the empty text (which matches no subscription).
std::optional<std::string> body_endpoint(http::Exchange& exchange) {
    auto body = read_json_body(exchange);
    if (!body) return std::nullopt;
    if (body->is_object()) {
        if (auto found = body->find("endpoint"); found != body->end() && found->is_string())
            return found->get<std::string>();
    }
    return std::string();
}

void push_key(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto push = push_state(state, exchange);
    if (!push) return;
    json_reply(exchange, 200, {{"key", push::public_key(*push)}});
}

void push_subscribe(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto push = push_state(state, exchange);
    if (!push) return;
    auto body = read_json_body(exchange);
    if (!body) return;
    auto answer = push::subscribe(*push, *body);
    if (!answer) return json_reply(exchange, 400, {{"error", answer.error()}});
    json_reply(exchange, 200, *answer);
}

void push_unsubscribe(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto push = push_state(state, exchange);
    if (!push) return;
    auto endpoint = body_endpoint(exchange);
    if (!endpoint) return;
    if (auto saved = push::unsubscribe(*push, *endpoint); !saved)
        return json_reply(exchange, 500, {{"error", saved.error()}});
    json_reply(exchange, 200, {{"ok", true}});
}

void push_test(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto push = push_state(state, exchange);
    if (!push) return;
    auto endpoint = body_endpoint(exchange);
    if (!endpoint) return;
    push::PushMessage message{"PellMorane", std::string(PHONE_TEST_BODY), "test", "/", push::NoticeKind::test};
    auto sent = push::send(*push, message, *endpoint);
    if (!sent) return json_reply(exchange, 502, {{"error", sent.error()}});
    if (*sent == 0) return json_reply(exchange, 404, {{"error", NOT_SUBSCRIBED}});
    json_reply(exchange, 200, {{"ok", true}});
}

void usage_go(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto const& go_usage = state.environment.go_usage;
    if (!go_usage) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    nlohmann::json limits;
    {
        std::lock_guard lock(state.prefs_mutex);
        if (state.prefs && state.prefs->is_object()) {
            if (auto found = state.prefs->find("usageLimits"); found != state.prefs->end()) limits = *found;
        }
    }
    auto usage = go_usage();
    if (!usage)
        return json_reply(exchange, 200, {{"error", usage.error()}, {"go", nullptr}, {"limits", std::move(limits)}, {"provider", "opencode-go"}});
    json_reply(exchange, 200, {{"go", std::move(*usage)}, {"limits", std::move(limits)}, {"provider", "opencode-go"}});
}

void usage_chatgpt(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto const& chatgpt_usage = state.environment.chatgpt_usage;
    if (!chatgpt_usage) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    auto usage = chatgpt_usage();
    if (!usage) return json_reply(exchange, 200, {{"error", usage.error()}, {"usage", nullptr}});
    json_reply(exchange, 200, {{"usage", std::move(*usage)}});
}

// A body over the largest audio the service takes is refused whole rather than sent on cut short.
void transcribe(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto const& environment = state.environment;
    std::string content_type(exchange.request().header("Content-Type").value_or(""));
    auto audio = exchange.read_body(AUDIO_BODY_LIMIT);
    if (!audio) return body_refusal(exchange, audio.error(), AUDIO_TOO_LARGE);
    if (!environment.voice_configured || !environment.transcribe || !environment.voice_configured())
        return json_reply(exchange, 409, {{"error", VOICE_NOT_SET_UP}});
    auto text = environment.transcribe(*audio, content_type);
    if (!text) return json_reply(exchange, 502, {{"error", text.error()}});
    json_reply(exchange, 200, {{"text", *text}});
}

void desktop_stream(RemoteState& state, http::Exchange& exchange, std::string_view target) {
    auto const& stream = state.environment.stream;
    if (!stream) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    StreamRequest request;
    request.target = query_param(target, "target");
    if (request.target && request.target->empty()) request.target.reset();
    request.jpeg = query_param(target, "mode") == "jpeg";
    request.max = query_number(target, "max", 1600);
    request.fps = query_number(target, "fps", 30);
    stream(exchange, request);
}

void reply_result(http::Exchange& exchange, Result<nlohmann::json> const& result) {
    if (!result) return json_reply(exchange, 409, {{"error", result.error()}});
    json_reply(exchange, 200, *result);
}

void desktop_stream_ack(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto const& ack = state.environment.stream_ack;
    if (!ack) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    auto body = read_batch_body(exchange);
    if (!body) return;
    reply_result(exchange, ack(*body));
}

void desktop_stream_input(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto const& input = state.environment.stream_input;
    if (!input) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    auto body = read_batch_body(exchange);
    if (!body) return;
    reply_result(exchange, input(*body, http::presented_token(exchange.request())));
}

void desktop_stream_displays(RemoteState& state, http::Exchange& exchange, std::string_view) {
    auto const& displays = state.environment.stream_displays;
    if (!displays) return json_reply(exchange, 404, {{"error", NOT_FOUND}});
    json_reply(exchange, 200, displays());
}

struct Route {
    std::string_view method;
    std::string_view path;
    void (*serve)(RemoteState&, http::Exchange&, std::string_view target);
};

constexpr Route ROUTES[] = {
    {"GET", "/hub/info", info},
    {"GET", "/hub/events", events},
    {"POST", "/hub/push/subscribe", push_subscribe},
    {"POST", "/hub/push/unsubscribe", push_unsubscribe},
    {"POST", "/hub/push/test", push_test},
    {"GET", "/hub/push/key", push_key},
    {"POST", "/hub/transcribe", transcribe},
    {"GET", "/hub/usage", usage_go},
    {"GET", "/hub/usage/chatgpt", usage_chatgpt},
    {"GET", "/hub/desktop", desktop_get},
    {"POST", "/hub/desktop", desktop_post},
    {"POST", "/hub/desktop/stop", desktop_stop},
    {"GET", "/hub/desktop/windows", desktop_windows},
    {"GET", "/hub/desktop/screen", desktop_screen},
    {"GET", "/hub/desktop/stream", desktop_stream},
    {"POST", "/hub/desktop/stream/ack", desktop_stream_ack},
    {"POST", "/hub/desktop/stream/input", desktop_stream_input},
    {"GET", "/hub/desktop/stream/displays", desktop_stream_displays},
};

} // namespace

void hub(RemoteState& state, http::Exchange& exchange, std::string_view target, std::string_view path) {
    auto method = exchange.request().method();
    for (auto const& route : ROUTES) {
        if (route.method == method && route.path == path) return route.serve(state, exchange, target);
    }
    if (is_routine_run(method, path)) return run_routine(state, exchange, path);
    json_reply(exchange, 404, {{"error", NOT_FOUND}});
}

std::uint32_t query_number(std::string_view target, std::string_view key, std::uint32_t fallback) {
    auto value = query_param(target, key);
    if (!value) return fallback;
    std::string_view text = *value;
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return fallback;
    std::uint64_t number = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return fallback;
        number = number * 10 + static_cast<std::uint64_t>(digit - '0');
        if (number > std::numeric_limits<std::uint32_t>::max()) return fallback;
    }
    return static_cast<std::uint32_t>(number);
}

Result<nlohmann::json> read_batch_body(http::Exchange& exchange) {
    auto body = exchange.read_body(BATCH_BODY_LIMIT);
    if (!body) {
        body_refusal(exchange, body.error(), BATCH_TOO_LARGE);
        return fail(body.error().text);
    }
    auto value = json::parse(*body);
    if (!value) {
        json_reply(exchange, 400, {{"error", BAD_JSON}});
        return fail(value.error());
    }
    return std::move(*value);
}

} // namespace remote
