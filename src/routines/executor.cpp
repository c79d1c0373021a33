// One run of a routine as one opencode session, on its own thread; no lock is held across a request.
#include "routines/routines.h"

#include "base/log.h"
#include "base/text.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <system_error>
#include <thread>

namespace routines {
namespace {

using nlohmann::json;

std::string const* string_member(json const& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found != value.end() && found->is_string() ? &found->get_ref<std::string const&>() : nullptr;
}

json prompt_body(Routine const& routine, ModelChoice const& model) {
    json body = {{"parts", json::array({{{"type", "text"}, {"text", routine.prompt}}})},
                 {"model", {{"providerID", model.provider_id}, {"modelID", model.model_id}}}};
    if (routine.agent && !routine.agent->empty()) body["agent"] = *routine.agent;
    if (routine.variant && !routine.variant->empty()) body["variant"] = *routine.variant;
    return body;
}

// The session's own entry in GET /session/status: its "type" when it is a string.
std::optional<std::string> status_type(json const& reply, std::string const& session_id) {
    if (!reply.is_object()) return std::nullopt;
    auto entry = reply.find(session_id);
    if (entry == reply.end()) return std::nullopt;
    if (auto const* type = string_member(*entry, "type")) return *type;
    return std::nullopt;
}

// Whether the session or one of its children waits for a permission or an answer. Failed requests and
// replies of another shape count as not waiting.
bool is_waiting(opencode::Client const& client, std::string const& session_id) {
    std::vector<std::string> family{session_id};
    if (auto children = opencode::get(client, "/session/" + session_id + "/children"); children && children->is_array()) {
        for (auto const& child : *children)
            if (auto const* id = string_member(child, "id")) family.push_back(*id);
    }
    for (auto path : {"/permission", "/question"}) {
        auto pending = opencode::get(client, path);
        if (!pending || !pending->is_array()) continue;
        for (auto const& request : *pending) {
            auto const* owner = string_member(request, "sessionID");
            if (owner && std::find(family.begin(), family.end(), *owner) != family.end()) return true;
        }
    }
    return false;
}

// Whether the session's last message is a finished answer: an assistant message with a completion time.
// A session that answered before the first poll never shows as busy, and needs no grace once this holds.
bool finished_answer(opencode::Client const& client, std::string const& session_id) {
    auto messages = opencode::get(client, "/session/" + session_id + "/message");
    if (!messages || !messages->is_array() || messages->empty()) return false;
    auto const& last = messages->back();
    if (&last != last_assistant(*messages)) return false;
    auto info = last.find("info");
    if (info == last.end() || !info->is_object()) return false;
    auto time = info->find("time");
    return time != info->end() && time->is_object() && time->contains("completed") && time->at("completed").is_number();
}

RunOutcome outcome_of(Result<json> const& messages) {
    RunOutcome outcome{.summary = "", .error = std::nullopt, .status = "ok"};
    auto const* message = last_assistant(*messages);
    if (!message) return outcome;
    outcome.summary = std::string(base::cut_code_points(summary_text(*message), SUMMARY_CHARACTERS));
    outcome.error = message_error(*message);
    if (outcome.error) outcome.status = "error";
    return outcome;
}

} // namespace

Result<RunOutcome> execute(RoutinesState& state, Routine const& routine, std::string const& run_id) {
    auto const& environment = state.environment;
    auto const& clock = environment.clock;
    if (!environment.ensure_server) return fail(opencode::transport_error("no hay servidor"));
    auto server = environment.ensure_server();
    if (!server) return fail(server.error());
    auto client = opencode::client(*server, routine.project);
    // ensure_server answers at spawn, and a fresh opencode takes connections before it answers them. When
    // the wait runs out, the first request below reports why.
    (void)opencode::wait_ready(client, environment.ready_limit);

    auto providers = opencode::get(client, "/config/providers");
    if (!providers) return fail(providers.error());
    auto model = choose_model(available_models(*providers), routine.model);
    if (!model) return fail(model.error());

    auto session = opencode::post_json(client, "/session", json{{"title", session_title(routine.name, clock.utc_ms())}});
    if (!session) return fail(session.error());
    auto const* id = string_member(*session, "id");
    if (!id) return fail(std::string(NO_SESSION));
    std::string const session_id = *id;
    record_session(state, routine.id, run_id, session_id);

    auto prompted = opencode::post_json(client, "/session/" + session_id + "/prompt_async", prompt_body(routine, *model));
    if (!prompted) return fail(prompted.error());
    // Limits on the monotonic clock: a step of the wall clock neither ends a run early nor stretches it.
    auto const t0 = clock.monotonic_ms();

    bool seen_busy = false;
    bool notified = false;
    int failed_polls = 0;
    for (;;) {
        clock.sleep(POLL_INTERVAL);
        auto status = opencode::get(client, "/session/status");
        // One failed poll says nothing about the session: only several in a row count as it being gone.
        failed_polls = status ? 0 : failed_polls + 1;
        bool answered = status || failed_polls >= FAILED_POLLS_AS_ABSENT;
        auto type = status ? status_type(*status, session_id) : std::nullopt;
        auto elapsed = clock.monotonic_ms() - t0;
        if (type && *type != "idle") {
            if (!notified && is_waiting(client, session_id)) {
                mark_waiting(state, routine.id, run_id);
                notify(environment, fmt::format("La rutina «{}» espera tu respuesta", routine.name), WAITING_BODY);
                notified = true;
            }
            seen_busy = true;
        } else if (answered && (seen_busy || elapsed > IDLE_GRACE_MS || (status && finished_answer(client, session_id)))) {
            break;
        }
        if (elapsed > RUN_LIMIT_MS) {
            (void)opencode::post_json(client, "/session/" + session_id + "/abort", json::object());
            return RunOutcome{.summary = "", .error = std::string(TIMED_OUT), .status = "timeout"};
        }
    }

    auto messages = opencode::get(client, "/session/" + session_id + "/message");
    if (!messages) return fail(messages.error());
    return outcome_of(messages);
}

void run_thread(std::shared_ptr<RoutinesState> const& state, Routine const& routine, std::string const& run_id) {
    auto executed = execute(*state, routine, run_id);
    RunOutcome outcome = executed ? std::move(*executed)
                                  : RunOutcome{.summary = "", .error = executed.error(), .status = "error"};
    finish_run(*state, routine.id, run_id, outcome);
    auto title = outcome.status == "ok" ? fmt::format("Rutina lista: {}", routine.name)
                                        : fmt::format("La rutina «{}» falló", routine.name);
    notify(state->environment, title, outcome.error ? *outcome.error : outcome.summary);
}

void launch_thread(std::shared_ptr<RoutinesState> const& state, Routine routine, std::string run_id) {
    auto const routine_id = routine.id;
    auto const run = run_id;
    try {
        std::thread(
            [state, routine = std::move(routine), run_id = std::move(run_id)] { run_thread(state, routine, run_id); })
            .detach();
    } catch (std::system_error const& error) {
        // No thread, no run: end it here rather than leave it "corriendo" until the next start.
        logging::warn(logging::Target::ROUTINES, "[rutinas] no se pudo lanzar {}: {}", routine_id, error.what());
        finish_run(*state, routine_id, run, RunOutcome{.summary = "", .error = error.what(), .status = "error"});
    }
}

void notify(Environment const& environment, std::string const& title, std::string_view body) {
    if (!environment.notify) return;
    auto shown = base::cut_code_points(body, NOTIFICATION_CHARACTERS);
    std::string escaped;
    for (char c : shown) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else escaped += c;
    }
    if (escaped.empty()) escaped = " ";
    (void)environment.notify(title, escaped);
}

} // namespace routines
