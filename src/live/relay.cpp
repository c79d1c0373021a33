#include "live/live.h"

#include "live/detail/lines.h"

#include "base/log.h"
#include "fetch/fetch.h"
#include "json/json.h"
#include "base/text.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>
#include <thread>

namespace live {
namespace {

constexpr std::string_view RESYNC = R"({"type":"resync"})";
constexpr std::string_view CLOSED = "opencode cerró la conexión";
constexpr std::string_view NOT_UTF8 = "el stream de opencode no es UTF-8 válido";
// An error answer needs only its start for the message.
constexpr std::size_t ERROR_BODY_CAP = 64 * 1024;

constexpr std::array<std::string_view, 17> FORWARDED = {
    "session.idle",        "session.error",        "session.status",       "session.created",
    "session.updated",     "session.deleted",      "question.asked",       "question.replied",
    "question.rejected",   "permission.asked",     "permission.replied",   "message.updated",
    "message.removed",     "message.part.updated", "message.part.removed", "message.part.delta",
    "server.connected",
};

struct Notice {
    push::NoticeKind kind;
    std::string session_id;
    std::string directory;
    std::string text;
    std::string permission_id;
};

void raise(LiveState& state, std::optional<Notice> const& notice) {
    if (!notice || !state.environment.raise_notice) return;
    state.environment.raise_notice(notice->kind, notice->session_id, notice->directory, notice->text, notice->permission_id);
}

nlohmann::json const* member(nlohmann::json const& value, char const* key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(nlohmann::json const* value, char const* key) {
    if (!value) return std::nullopt;
    auto const* found = member(*value, key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool is_utf8(std::string_view line) {
    bool const ascii = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii || base::lossy_utf8(line) == line;
}

// Returns the notice to raise once the lock is gone.
std::optional<Notice> apply_error(LiveState& state, std::string const& session_id, std::string const& directory,
                                  nlohmann::json const* properties) {
    auto const* error = properties ? member(*properties, "error") : nullptr;
    if (text_member(error, "name") == "MessageAbortedError") return std::nullopt;
    std::string message = text_member(error ? member(*error, "data") : nullptr, "message")
                              .or_else([&] { return text_member(error, "name"); })
                              .value_or("error desconocido");
    {
        std::lock_guard lock(state.sessions_mutex);
        state.sessions[session_id].error = message;
    }
    return Notice{push::NoticeKind::error, session_id, directory, fmt::format("Falló: {}", message)};
}

void apply_working(LiveState& state, std::string const& session_id, std::string const& directory) {
    std::lock_guard lock(state.sessions_mutex);
    auto& session = state.sessions[session_id];
    if (!session.busy) session.error.reset();
    session.busy = true;
    if (!directory.empty()) session.directory = directory;
}

Notice question_notice(std::string const& session_id, std::string const& directory, nlohmann::json const* properties) {
    std::string question = "Tiene una pregunta";
    auto const* questions = properties ? member(*properties, "questions") : nullptr;
    if (questions && questions->is_array() && !questions->empty())
        question = text_member(&questions->front(), "question").value_or(question);
    return Notice{push::NoticeKind::attention, session_id, directory, fmt::format("Te pregunta: {}", question)};
}

Notice permission_notice(std::string const& session_id, std::string const& directory,
                         nlohmann::json const* properties) {
    std::string permission = text_member(properties, "permission").value_or("una acción");
    std::string pattern;
    auto const* patterns = properties ? member(*properties, "patterns") : nullptr;
    if (patterns && patterns->is_array() && !patterns->empty() && patterns->front().is_string())
        pattern = patterns->front().get<std::string>();
    std::string text = pattern.empty() ? fmt::format("Pide permiso: {}", permission)
                                       : fmt::format("Pide permiso: {} · {}", permission, pattern);
    // Its id lets the phone answer from the notice itself.
    return Notice{push::NoticeKind::attention, session_id, directory, std::move(text),
                  text_member(properties, "id").value_or("")};
}

void write_meta(LiveState& state, std::string const& directory, nlohmann::json const* properties) {
    auto const* info = properties ? member(*properties, "info") : nullptr;
    auto id = text_member(info, "id");
    if (!id) return;
    SessionMeta meta{text_member(info, "title").value_or(""), text_member(info, "parentID"),
                     text_member(info, "directory").value_or(directory)};
    std::lock_guard lock(state.meta_mutex);
    state.meta[*id] = std::move(meta);
}

void forget(LiveState& state, nlohmann::json const* properties) {
    auto id = text_member(properties ? member(*properties, "info") : nullptr, "id");
    if (!id) return;
    {
        std::lock_guard lock(state.meta_mutex);
        state.meta.erase(*id);
    }
    std::lock_guard lock(state.sessions_mutex);
    state.sessions.erase(*id);
}

// The session picture's part of an event; answers the notice it calls for.
std::optional<Notice> apply(LiveState& state, std::string_view type, std::string const& directory,
                            nlohmann::json const* properties) {
    if (type == "session.created" || type == "session.updated") {
        write_meta(state, directory, properties);
        return std::nullopt;
    }
    if (type == "session.deleted") {
        forget(state, properties);
        return std::nullopt;
    }
    auto session_id = text_member(properties, "sessionID");
    if (!session_id) return std::nullopt;
    if (type == "session.idle") {
        mark_idle(state, *session_id, directory);
        return std::nullopt;
    }
    if (type == "session.status") {
        auto const* status = properties ? member(*properties, "status") : nullptr;
        if (text_member(status, "type") == "idle") {
            mark_idle(state, *session_id, directory);
        } else {
            apply_working(state, *session_id, directory);
        }
        return std::nullopt;
    }
    if (type == "session.error") return apply_error(state, *session_id, directory, properties);
    if (type == "question.asked") return question_notice(*session_id, directory, properties);
    if (type == "permission.asked") return permission_notice(*session_id, directory, properties);
    return std::nullopt;
}

// Message events reach only the phones following their session; one found nowhere reaches nobody.
std::string message_session(nlohmann::json const* properties) {
    if (auto id = text_member(properties, "sessionID")) return *id;
    if (auto id = text_member(properties ? member(*properties, "info") : nullptr, "sessionID")) return *id;
    if (auto id = text_member(properties ? member(*properties, "part") : nullptr, "sessionID")) return *id;
    return {};
}

std::string event_object_text(std::string_view directory, nlohmann::json properties, std::string_view type) {
    nlohmann::json event = nlohmann::json::object();
    event["directory"] = std::string(directory);
    event["properties"] = std::move(properties);
    event["type"] = std::string(type);
    return json::dump(event);
}

// Hands each line of the body on; stops at the first line that isn't UTF-8.
class LineReader {
public:
    explicit LineReader(LiveState& state)
        : m_state(state), m_splitter([this](std::string_view line) { return take(line); }) {}

    // False once the stream must end.
    bool feed(std::string_view piece) { return m_splitter.feed(piece); }
    // The last line when the body ended without a line feed.
    bool finish() { return m_splitter.finish(); }

    std::optional<std::string> const& failure() const { return m_failure; }

private:
    bool take(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!is_utf8(line)) {
            m_failure = std::string(NOT_UTF8);
            return false;
        }
        handle_line(m_state, line);
        return true;
    }

    LiveState& m_state;
    detail::LineSplitter m_splitter;
    std::optional<std::string> m_failure;
};

} // namespace

std::shared_ptr<LiveState> make_state(Environment environment, Limits limits) {
    auto state = std::make_shared<LiveState>();
    state->environment = std::move(environment);
    state->limits = limits;
    return state;
}

void start(std::shared_ptr<LiveState> state) {
    try {
        std::thread(follow_loop, std::move(state)).detach();
    } catch (std::system_error const& e) {
        logging::warn(logging::Target::LIVE, "[live] no se pudo iniciar el relay: {}", e.what());
    }
}

void follow_loop(std::shared_ptr<LiveState> state) {
    for (;;) {
        std::string reason = follow_events(*state);
        logging::warn(logging::Target::LIVE, "[live] se cortó el stream de opencode: {}", reason);
        broadcast(*state, std::nullopt, std::string(RESYNC));
        std::this_thread::sleep_for(state->limits.reconnect_delay);
    }
}

std::string follow_events(LiveState& state) {
    if (!state.environment.ensure_server) return opencode::transport_error("no hay servidor");
    auto server = state.environment.ensure_server();
    if (!server) return server.error();

    fetch::Request request;
    request.url = server->url + "/global/event";
    request.headers.push_back({"Authorization", opencode::basic_auth(*server)});
    request.headers.push_back({"Accept", "text/event-stream"});
    request.head_timeout = state.limits.answer_timeout;

    LineReader reader(state);
    int status = 0;
    std::string error_body;
    std::optional<std::string> thrown;
    auto on_head = [&](int answered, std::vector<fetch::Header> const&) {
        status = answered;
        return true;
    };
    auto on_data = [&](std::string_view piece) {
        if (status >= 400) {
            error_body.append(piece.substr(0, ERROR_BODY_CAP - std::min(ERROR_BODY_CAP, error_body.size())));
            return error_body.size() < ERROR_BODY_CAP;
        }
        // Nothing may be thrown back through the HTTP client's C callbacks.
        try {
            return reader.feed(piece);
        } catch (std::exception const& e) {
            thrown = e.what();
            return false;
        }
    };
    auto answer = fetch::stream(request, on_head, on_data);

    if (status >= 400) return opencode::status_error(status, error_body);
    if (reader.failure()) return *reader.failure();
    if (thrown) return *thrown;
    if (!answer) return opencode::transport_error(answer.error().message);
    try {
        if (!reader.finish()) return *reader.failure();
    } catch (std::exception const& e) {
        return e.what();
    }
    return std::string(CLOSED);
}

void handle_line(LiveState& state, std::string_view line) {
    if (line.size() < 5 || !line.starts_with("data:")) return;
    auto parsed = json::parse(base::trim(line.substr(5)));
    if (!parsed) return;
    nlohmann::json& event = *parsed;

    nlohmann::json payload = nullptr;
    if (member(event, "payload")) payload = std::move(event["payload"]);
    auto const* type_value = member(payload, "type");
    std::string type = type_value && type_value->is_string() ? type_value->get<std::string>() : std::string();
    if (std::find(FORWARDED.begin(), FORWARDED.end(), type) == FORWARDED.end()) return;
    if (type == "server.connected") {
        broadcast(state, std::nullopt, std::string(RESYNC));
        return;
    }
    std::string directory = text_member(&event, "directory").value_or("");
    nlohmann::json properties = nullptr;
    if (member(payload, "properties")) properties = std::move(payload["properties"]);
    nlohmann::json const* present = properties.is_null() ? nullptr : &properties;

    raise(state, apply(state, type, directory, present));

    std::optional<std::string> session;
    if (type.starts_with("message.")) session = message_session(present);
    broadcast(state, session, event_object_text(directory, std::move(properties), type));
}

std::string event_text(std::string_view directory, nlohmann::json const& properties, std::string_view type) {
    return event_object_text(directory, properties, type);
}

void mark_idle(LiveState& state, std::string const& session_id, std::string const& directory) {
    bool had_error = false;
    {
        std::lock_guard lock(state.sessions_mutex);
        auto& session = state.sessions[session_id];
        if (!session.busy) return;
        session.busy = false;
        had_error = session.error.has_value();
    }
    if (!had_error) raise(state, Notice{push::NoticeKind::done, session_id, directory, ""});
}

std::vector<std::pair<std::string, std::string>> busy_sessions(LiveState& state) {
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard lock(state.sessions_mutex);
    for (auto const& [id, session] : state.sessions)
        if (session.busy && !session.directory.empty()) out.emplace_back(id, session.directory);
    return out;
}

std::vector<std::string> busy_sessions_list(LiveState& state) {
    std::vector<std::string> out;
    std::lock_guard lock(state.sessions_mutex);
    for (auto const& [id, session] : state.sessions)
        if (session.busy) out.push_back(id);
    return out;
}

nlohmann::json session_errors(LiveState& state) {
    nlohmann::json out = nlohmann::json::object();
    std::lock_guard lock(state.sessions_mutex);
    for (auto const& [id, session] : state.sessions)
        if (session.error) out[id] = *session.error;
    return out;
}

} // namespace live
