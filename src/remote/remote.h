#pragma once

// Phone access: the settings in remote.json and remote_prefs.json, the phone server on the LAN port with
// its peer filter and bearer-token gate, the reverse proxy to opencode under "/oc/", the hub API under
// "/hub/", the phone app's files, Tailscale pairing URLs, the QR picture and the status the desktop page
// shows. This area knows nothing of the framework: the core hands it what it needs in an Environment.

#include "base/result.h"
#include "opencode/opencode.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {
class Exchange;
class Server;
struct BodyError;
struct Response;
} // namespace http

namespace live {
struct LiveState;
}

namespace push {
struct PushState;
}

namespace routines {
struct RoutinesState;
}

namespace remote {

inline constexpr std::uint16_t DEFAULT_PORT = 7430;
inline constexpr std::chrono::milliseconds PROXY_TIMEOUT = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds TAILSCALE_TIMEOUT = std::chrono::seconds(10);
// Room for photos attached to prompts.
inline constexpr std::size_t PROXY_BODY_LIMIT = 64 * 1024 * 1024;
inline constexpr std::size_t JSON_BODY_LIMIT = 1024 * 1024;
// Bodies of the hub's batched posts (screen-stream acknowledgements and input).
inline constexpr std::size_t BATCH_BODY_LIMIT = 64 * 1024;
// The refusal of a body over PROXY_BODY_LIMIT or JSON_BODY_LIMIT.
inline constexpr std::string_view REQUEST_TOO_LARGE = "El pedido es demasiado grande";

struct RemoteConfig {
    bool enabled = false;
    std::uint16_t port = DEFAULT_PORT;
    std::string token;
    bool operator==(RemoteConfig const&) const = default;
};

// GET "/hub/desktop/stream"'s query as read: "mode" exactly "jpeg" asks for JPEG only.
struct StreamRequest {
    std::optional<std::string> target; // none when absent or empty
    bool jpeg = false;
    std::uint32_t max = 1600;
    std::uint32_t fps = 30;
};

// What phone access needs from the program around it.
struct Environment {
    // The path of a settings file in the application folder, creating the folder; none when it can't be.
    std::function<std::optional<std::string>(std::string_view name)> app_file;
    // The running opencode server, starting it when needed (the core's ensure_server).
    std::function<Result<opencode::ServerInfo>()> ensure_server;
    // Folders that may hold the phone app, in order of preference; asked on every request.
    std::function<std::vector<std::string>()> pwa_candidates;
    // Called by stop_server: first ends the screen-stream viewers, last drops the phone event subscribers.
    std::function<void()> stop_viewers;
    std::function<void()> drop_subscribers;
    // The recent project folders as the desktop interface lists them, newest first.
    std::function<std::vector<std::string>()> recent_projects;
    // The live relay's state; asked per request because the relay is set up after phone access. Null
    // while there is none.
    std::function<std::shared_ptr<live::LiveState>()> live_state;
    // Web Push's state (set up before phone access); null while there is none.
    std::function<std::shared_ptr<push::PushState>()> push_state;
    // The accounts' usage for "/hub/usage" and "/hub/usage/chatgpt", as values for the phone, or the error
    // text; unset, those routes do not exist.
    std::function<Result<nlohmann::json>()> go_usage;
    std::function<Result<nlohmann::json>()> chatgpt_usage;
    // The routines (set up before phone access); null while there are none.
    std::function<std::shared_ptr<routines::RoutinesState>()> routines_state;
    // Speech to text for "/hub/transcribe" and the "voice" member of "/hub/info": whether it is set up,
    // and the text of the audio or the error text. Unset, transcription is never set up.
    std::function<bool()> voice_configured;
    std::function<Result<std::string>(std::string_view audio, std::string_view content_type)> transcribe;
    // The PC's keep-awake request, held while phone access is enabled; unset, nothing is held.
    std::function<void(bool on)> keep_awake;
    // Desktop control for GET and POST "/hub/desktop" and the `desktop` member of "/hub/info": its status
    // as the phone's value, and the body of a POST applied (only `enabled` and `paused`) then the status.
    // Unset, those routes answer 404 and "/hub/info" has no `desktop`.
    std::function<nlohmann::json()> desktop_status;
    std::function<nlohmann::json(nlohmann::json const& body)> desktop_update;
    // POST "/hub/desktop/stop": {"aborted": count, "desktop": the status after it}. Unset, it answers 404.
    std::function<nlohmann::json()> desktop_stop;
    // GET "/hub/desktop/windows" (the window list as the phone shows it) and GET "/hub/desktop/screen" (a
    // JPEG of a window, or of the whole screen without one, its longer side asked as `max`). Unset, they
    // answer 404.
    std::function<nlohmann::json()> desktop_windows;
    std::function<Result<std::vector<std::uint8_t>>(std::optional<std::string> const& window, std::uint32_t max)> desktop_screen;
    // The screen stream's four routes; unset, they do not exist. `stream` keeps the calling thread until
    // the stream ends and answers on the connection itself.
    std::function<void(http::Exchange& exchange, StreamRequest const& request)> stream;
    std::function<Result<nlohmann::json>(nlohmann::json const& body)> stream_ack;
    std::function<Result<nlohmann::json>(nlohmann::json const& body, std::string_view token)> stream_input;
    std::function<nlohmann::json()> stream_displays;
    std::chrono::milliseconds proxy_timeout = PROXY_TIMEOUT;
};

// The managed state of phone access. Each member has its own lock and no code holds two at once.
struct RemoteState {
    Environment environment;

    std::mutex config_mutex; // also held while remote.json is written, so writes follow the changes
    RemoteConfig config;
    // Changed under config_mutex with every new token and every stop of the server. A request carries the
    // value it passed the gate with; a proxied stream ends once it no longer matches.
    std::atomic<std::uint64_t> link{0};
    std::mutex prefs_mutex;  // also held while remote_prefs.json is written
    std::shared_ptr<nlohmann::json> prefs; // null value when none are stored; never a null pointer
    std::mutex server_mutex;
    std::shared_ptr<http::Server> server;
    std::mutex error_mutex;
    std::optional<std::string> error;
};

// --- settings (config.cpp) ---

inline constexpr std::string_view CONFIG_FILE = "remote.json";

// Loads remote.json (an unreadable file is kept aside as remote.json.broken-<time> and replaced by a
// fresh configuration), writes it back normalised (a failed write is only logged), loads remote_prefs.json
// (null when missing or not JSON) and starts the server when enabled (a failed start lands in `error`).
// Never fails.
std::shared_ptr<RemoteState> init(Environment environment);

// The strict reader of remote.json: all three keys, no repeats, `port` an integer 0-65535 written
// without fraction or exponent, `token` a string, nothing after the object. Fails with a text.
Result<RemoteConfig> parse_config(std::string_view text);
// Pretty two-space form, keys enabled, port, token, no final newline.
std::string config_text(RemoteConfig const& config);
// Writes remote.json (0600). When it can't be replaced it is removed, so that the next start comes up
// switched off with a new token rather than with what the user changed since; fails with replace_file's
// text and what became of the file. Without an application folder nothing is written, and that is no failure.
Status save_config(RemoteState& state, RemoteConfig const& config);

bool is_enabled(RemoteState& state);
// Enabled, `token` not empty and equal to the configured token, compared in constant time.
bool token_is_valid(RemoteState& state, std::string_view token);

// --- server and gate (server.cpp, gate.cpp) ---

// Starts the server on 0.0.0.0:<port> unless one runs. Fails with "no se pudo abrir el puerto {}: {}".
Status start_server(std::shared_ptr<RemoteState> const& state);
// Ends the viewers, the accept loop and the proxied streams (other requests in flight go on), then the event
// subscribers.
void stop_server(RemoteState& state);

void handle_request(RemoteState& state, http::Exchange& exchange);
// The answer to a peer outside the allowed ranges; the server gives it right after the accept.
http::Response peer_refusal();

// 127/8, 100.64/10, ::1, fd7a:115c:a1e0::/48 and IPv4-mapped forms of the IPv4 ranges.
bool peer_allowed(std::string_view address);
// The peer rule for both ends of the connection: the LAN address of the PC never reaches the gate.
bool connection_allowed(std::string_view peer_address, std::string_view local_address);

// Compact JSON with "application/json" and "no-store"; a send failure is ignored.
void json_reply(http::Exchange& exchange, int status, nlohmann::json const& value);
// The raw value of the first `key=` pair after "?"; none without "?" or without the key.
std::optional<std::string> query_param(std::string_view target, std::string_view key);
// The answer to a body that could not be read: 413 with `too_large` past the cap; otherwise the failure's
// own status (400 for bad framing or a cut body, 408 for a client that stopped sending) and text.
void body_refusal(http::Exchange& exchange, http::BodyError const& error, std::string_view too_large);
// The body parsed as JSON, null when it is not JSON; fails (413 already sent) past JSON_BODY_LIMIT, or
// with the refusal of body_refusal sent when the body could not be read.
Result<nlohmann::json> read_json_body(http::Exchange& exchange);

// --- hub API (hub.cpp) ---

// Answers one request whose path begins with "/hub/" (the gate has passed it). The method and the path
// are matched exactly, but for POST "/hub/routines/{id}/run"; anything else gets 404 {"error":"no existe"}. "/hub/events" keeps the calling
// thread until its stream ends.
void hub(RemoteState& state, http::Exchange& exchange, std::string_view target, std::string_view path);

// An unsigned number from the query: an optional "+" and one or more decimal digits that fit 32 bits.
// Anything else (absent, empty, "-", other characters, overflow) gives `fallback`.
std::uint32_t query_number(std::string_view target, std::string_view key, std::uint32_t fallback);
// The body, at most BATCH_BODY_LIMIT bytes, parsed as one JSON value. Fails after answering 413
// {"error":"Lote demasiado grande"}, the refusal of body_refusal (unreadable) or 400 {"error":"JSON inválido"}.
Result<nlohmann::json> read_batch_body(http::Exchange& exchange);

// --- proxy (proxy.cpp) ---

// `link`: the state's link the request passed the gate with; the answer ends once the link changes.
void proxy(RemoteState& state, http::Exchange& exchange, std::uint64_t link);

// --- phone app files (files.cpp) ---

// The first candidate folder holding a file "pwa.html".
std::optional<std::string> pwa_dir(std::vector<std::string> const& candidates);
void serve_pwa(std::vector<std::string> const& candidates, http::Exchange& exchange, std::string_view path);
// The file name served for a path: "pwa.html" for an empty path or any non-plain component.
std::string pwa_relative_path(std::string_view path);
std::string_view content_type(std::string_view file_name);

// --- Tailscale and pairing (tailscale.cpp, qr.cpp) ---

// "tailscale" from PATH, then the install location (a session autostart may have a reduced PATH).
std::vector<std::string> tailscale_candidates();

struct TailscaleRun {
    std::vector<std::string> candidates = tailscale_candidates();
    // A stuck tailscaled must not hang a status query: the run's group is killed and it counts as failed.
    std::chrono::milliseconds timeout = TAILSCALE_TIMEOUT;
};

// The trimmed output of the first candidate that exits with 0; none when every candidate fails.
std::optional<std::string> find_tailscale(std::vector<std::string> const& args, TailscaleRun const& run = {});

struct TailscaleInfo {
    std::optional<std::string> ip;
    std::optional<std::string> name;
    std::vector<std::string> urls; // one to three; the localhost URL always last
};

// Address, name, HTTPS serving and the pairing URLs (token unencoded in `t`). Never fails.
TailscaleInfo tailscale_info(std::uint16_t port, std::string const& token, TailscaleRun const& run = {});

// A QR code (level M, smallest version) as SVG; fails with "data too long" when no version holds it.
Result<std::string> qr_svg(std::string const& text);

// --- status and the desktop page's commands (status.cpp) ---

// What the desktop's phone access page shows. Serialised with its keys in this order.
struct RemoteStatus {
    bool enabled = false;
    bool running = false;
    std::uint16_t port = DEFAULT_PORT;
    std::string token;
    std::optional<std::string> tailscale_ip;
    std::optional<std::string> tailscale_name;
    std::vector<std::string> urls;
    bool pwa_ready = false;
    std::size_t push_devices = 0;
    std::optional<std::string> error;
    // Where remote.json is, the one place the port is set, for a page that says how to change it; empty
    // when the application folder cannot be resolved.
    std::string settings_file;
};

// The JSON object the interface receives.
nlohmann::ordered_json status_json(RemoteStatus const& status);

// Settings, server and error copied one lock at a time, then Tailscale asked (blocking: runs the tool up
// to three times). Never fails.
RemoteStatus tailscale_info(RemoteState& state, TailscaleRun const& run = {});

// Sets and saves `enabled`, clears the error, starts the server (a failed start lands in `error`, the
// flag stays on) or stops it, then answers the status. When remote.json can't be saved every step still
// runs and it fails with save_config's text.
Result<RemoteStatus> set_enabled(std::shared_ptr<RemoteState> const& state, bool enabled, TailscaleRun const& run = {});
// A new token, saved; every phone event stream, proxied stream and screen viewer is ended so none goes on
// under the old token. The server keeps running; the gate refuses the old token from the next request on.
// When remote.json can't be saved the new token is in force all the same and it fails with save_config's text.
Result<RemoteStatus> regenerate_token(RemoteState& state, TailscaleRun const& run = {});
// Object over object merges shallowly; any other value replaces the stored one whole. remote_prefs.json
// is written under the prefs lock, keys in byte order; a failed write fails with replace_file's text and
// the preferences in memory keep the change.
Status set_prefs(RemoteState& state, nlohmann::json const& prefs);

} // namespace remote
