#include "live/notice.h"

#include "base/log.h"
#include "opencode/opencode.h"
#include "base/text.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace live {
namespace {

// The prefix the desktop interface gives its own background sessions.
constexpr std::string_view OWN_SESSION_PREFIX = "pellmorane\xC2\xB7";
constexpr std::string_view REMOVED_MARKS = "#*`>|";

std::string text_member(nlohmann::json const& object, char const* key, std::string fallback) {
    if (!object.is_object()) return fallback;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return fallback;
    return found->get<std::string>();
}

std::string clean_text(std::vector<std::string> const& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += texts[i];
    }
    std::erase_if(joined, [](char c) { return REMOVED_MARKS.find(c) != std::string_view::npos; });
    return base::collapse_white_space(joined);
}

std::optional<opencode::Client> client_for(LiveState& state, std::string const& directory) {
    if (!state.environment.ensure_server) return std::nullopt;
    auto server = state.environment.ensure_server();
    if (!server) return std::nullopt;
    return opencode::client(*server, directory);
}

bool says_yes(std::function<bool()> const& hook) { return hook && hook(); }

} // namespace

bool raise_notice(std::shared_ptr<LiveState> state, NoticeEnvironment environment, push::NoticeKind kind,
                  std::string session_id, std::string directory, std::string body, std::string permission_id) {
    if (!state || !says_yes(environment.phone_access_on)) return false;
    if (!environment.subscription_count || environment.subscription_count() == 0) return false;
    PendingNotice notice{std::move(state), std::move(environment), std::move(session_id), std::move(directory),
                         std::move(body), kind, std::move(permission_id)};
    try {
        std::thread(
            [](PendingNotice pending) {
                // A throw on a detached thread would end the program; a notice is not worth that.
                try {
                    send_notice(std::move(pending));
                } catch (std::exception const& error) {
                    logging::warn(logging::Target::LIVE, "[notice] el aviso no se pudo armar: {}", error.what());
                }
            },
            std::move(notice))
            .detach();
    } catch (std::system_error const& error) {
        logging::warn(logging::Target::LIVE, "[notice] no se pudo empezar el hilo del aviso: {}", error.what());
        return false;
    }
    return true;
}

void send_notice(PendingNotice notice) {
    if (!notice.state || !notice.environment.send_in_background) return;
    if (says_yes(notice.environment.main_window_focused)) return;
    LiveState& state = *notice.state;

    auto meta = fetch_session(state, notice.session_id, notice.directory);
    if (!meta) return;
    if (meta->title.starts_with(OWN_SESSION_PREFIX)) return;

    std::string root_id = notice.session_id;
    SessionMeta root = *meta;
    if (meta->parent_id) {
        if (notice.kind == push::NoticeKind::done || notice.kind == push::NoticeKind::error) return;
        root_id = *meta->parent_id;
        if (auto parent = fetch_session(state, root_id, notice.directory)) root = std::move(*parent);
    }

    std::string const& folder = root.directory.empty() ? notice.directory : root.directory;
    push::PushMessage message;
    message.kind = notice.kind;
    if (notice.kind == push::NoticeKind::done) {
        auto last = fetch_last_text(state, notice.session_id, folder);
        message.body = last ? fmt::format("Terminó · {}", *last) : std::string("Terminó");
    } else {
        message.body = std::move(notice.body);
    }
    std::string name = folder_name(folder);
    message.title = root.title.empty() ? name : fmt::format("{} · {}", root.title, name);
    message.url = "/?p=";
    percent_encode_into(folder, message.url);
    message.url += "&s=";
    percent_encode_into(root_id, message.url);
    message.tag = root_id;
    message.permission = std::move(notice.permission_id);
    notice.environment.send_in_background(std::move(message));
}

std::optional<SessionMeta> fetch_session(LiveState& state, std::string const& session_id,
                                         std::string const& directory) {
    {
        std::lock_guard lock(state.meta_mutex);
        auto found = state.meta.find(session_id);
        if (found != state.meta.end()) return found->second;
    }
    auto client = client_for(state, directory);
    if (!client) return std::nullopt;
    // Ids are opencode's own; encoding keeps an odd one from reaching another path.
    auto answer = opencode::get(*client, "/session/" + percent_encode(session_id));
    if (!answer) return std::nullopt;

    SessionMeta meta;
    meta.title = text_member(*answer, "title", "");
    if (answer->is_object()) {
        auto parent = answer->find("parentID");
        if (parent != answer->end() && parent->is_string()) meta.parent_id = parent->get<std::string>();
    }
    meta.directory = text_member(*answer, "directory", directory);
    std::lock_guard lock(state.meta_mutex);
    state.meta[session_id] = meta;
    return meta;
}

std::optional<std::string> fetch_last_text(LiveState& state, std::string const& session_id,
                                           std::string const& directory) {
    auto client = client_for(state, directory);
    if (!client) return std::nullopt;
    auto answer = opencode::get(*client, fmt::format("/session/{}/message?limit=1", percent_encode(session_id)));
    if (!answer || !answer->is_array() || answer->empty()) return std::nullopt;
    auto const& last = answer->back();
    if (!last.is_object()) return std::nullopt;
    // A newer prompt already sent: its text is the user's own, not the answer the notice is about.
    if (auto info = last.find("info"); info != last.end() && text_member(*info, "role", "") == "user") return std::nullopt;
    auto parts = last.find("parts");
    if (parts == last.end() || !parts->is_array()) return std::nullopt;
    std::string text = clean_text(text_parts(*parts));
    if (text.empty()) return std::nullopt;
    return text;
}

std::vector<std::string> text_parts(nlohmann::json const& parts) {
    std::vector<std::string> texts;
    if (!parts.is_array()) return texts;
    for (auto const& part : parts) {
        if (!part.is_object()) continue;
        auto type = part.find("type");
        if (type == part.end() || *type != "text") continue;
        auto synthetic = part.find("synthetic");
        if (synthetic != part.end() && *synthetic == true) continue;
        auto text = part.find("text");
        if (text == part.end() || !text->is_string()) continue;
        texts.push_back(text->get<std::string>());
    }
    return texts;
}

std::string folder_name(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0) {
        std::size_t start = path.find_last_of("/\\", end - 1);
        std::size_t begin = start == std::string_view::npos ? 0 : start + 1;
        if (begin < end) return std::string(path.substr(begin, end - begin));
        if (start == std::string_view::npos) break;
        end = start;
    }
    return std::string(path);
}

std::string percent_encode(std::string_view text) {
    std::string out;
    percent_encode_into(text, out);
    return out;
}

void percent_encode_into(std::string_view bytes, std::string& out) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out.reserve(out.size() + bytes.size() * 3);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                    byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (kept) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
}

} // namespace live
