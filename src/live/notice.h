#pragma once

// Attention notices for the phone: when a session finishes, fails or asks something, decide whether a
// notice is worth sending, compose it in Spanish from the session's title, project folder and last
// answer, and hand it to Web Push. Everything slow runs on a detached thread per notice.

#include "live/live.h"
#include "push/push.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace live {

// What the core provides besides the LiveState's ensure_server. An unset hook reads as false, zero or
// "drop the notice".
struct NoticeEnvironment {
    std::function<bool()> phone_access_on;
    std::function<std::size_t()> subscription_count;
    // The main window is visible, focused and not minimised; no window (headless) is false.
    std::function<bool()> main_window_focused;
    // Sends on a thread of its own; must return at once.
    std::function<void(push::PushMessage)> send_in_background;
};

// What one notice thread works on.
struct PendingNotice {
    std::shared_ptr<LiveState> state;
    NoticeEnvironment environment;
    std::string session_id;
    std::string directory; // the event's project folder, possibly empty
    std::string body;      // the relay's text; empty for done
    push::NoticeKind kind = push::NoticeKind::attention;
    std::string permission_id; // the permission request asked about; empty otherwise
};

// Starts a detached thread running send_notice, unless phone access is off or no phone is subscribed
// (both read only here). Returns at once: true when the thread was started.
bool raise_notice(std::shared_ptr<LiveState> state, NoticeEnvironment environment, push::NoticeKind kind,
                  std::string session_id, std::string directory, std::string body, std::string permission_id = {});

// Composes the notice and hands it to send_in_background, or drops it: main window in front, session
// unknown to opencode, one of the program's own background sessions, or a child that finished or failed.
void send_notice(PendingNotice notice);

// The session's title, parent and folder: from the cache, else from opencode (stored in the cache).
// None when opencode can't be started or doesn't answer; failures are not cached.
std::optional<SessionMeta> fetch_session(LiveState& state, std::string const& session_id,
                                         std::string const& directory);

// The cleaned plain text of the session's last message; none when opencode doesn't answer or the
// message holds no visible text.
std::optional<std::string> fetch_last_text(LiveState& state, std::string const& session_id,
                                           std::string const& directory);

// The texts of the visible text parts of a message, in order.
std::vector<std::string> text_parts(nlohmann::json const& parts);

// The last non-empty component between slashes and backslashes; the path itself when there is none.
std::string folder_name(std::string_view path);

// Every byte but the unreserved ones (letters, digits, - . _ ~) as %XX with upper-case digits.
std::string percent_encode(std::string_view text);
void percent_encode_into(std::string_view bytes, std::string& out);

} // namespace live
