#pragma once

// Desktop control: the user's switches and blocked list (desktop.json), the safety rules every road to
// the PC passes, the activity log, the status record, the local MCP endpoint opencode reaches the tools
// through, and opencode's registration of it. This area knows nothing of the framework: the core hands
// it what it needs in an Environment.

#include "base/result.h"
#include "desktop/browser/browser.h"
#include "machine/machine.h"
#include "opencode/opencode.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {
class Server;
}

namespace desktop::win {
struct WindowInfo;
}

namespace desktop {

inline constexpr std::size_t ACTIVITY_LIMIT = 80;
inline constexpr char const* CHANGED_EVENT = "desktop://changed";
inline constexpr char const* ACTIVITY_EVENT = "desktop://activity";

// The programs the agent may never drive by default: shells and terminals, system tools, password
// prompts and lockers, password managers (basenames of /proc/<pid>/exe).
std::vector<std::string> default_blocked();

struct DesktopConfig {
    bool enabled = false;
    bool paused = false;
    bool browser = true;
    std::string browserToken;
    std::vector<std::string> blocked = default_blocked();
    bool operator==(DesktopConfig const&) const = default;
};

// A partial update: an absent key leaves its setting as it is.
struct DesktopPatch {
    std::optional<bool> enabled;
    std::optional<bool> paused;
    std::optional<bool> browser;
    std::optional<std::string> browserToken;
    std::optional<std::vector<std::string>> blocked;
};

struct ActivityEntry {
    std::int64_t at = 0;
    std::string channel;
    std::string tool;
    std::string summary;
    bool ok = false;
};

struct DesktopStatus {
    bool enabled = false;
    bool paused = false;
    bool browser = true;
    bool browserActive = true;
    bool browserConfigured = false;
    browser::BridgeState bridge;
    std::vector<std::string> blocked;
    std::vector<ActivityEntry> activity;
    machine::MachineStatus machine;
    bool available = false;
};

// What desktop control needs from the program around it.
struct Environment {
    // The path of a file in the application folder, creating the folder; none when it can't be.
    std::function<std::optional<std::string>(std::string_view name)> app_file;
    // "desktop://changed" (null) and "desktop://activity" (one entry) to the interface; never blocks.
    std::function<void(std::string_view event, nlohmann::ordered_json const& payload)> emit;
    // Ends the phone's remote control of the screen (keys and buttons it holds are released).
    std::function<void()> release_control;
    // The browser bridge and the PC's state; init fills in the real ones where these are unset (tests
    // replace them).
    std::function<void(std::string const& token)> configure_bridge;
    std::function<browser::BridgeState()> bridge_state;
    std::function<Result<nlohmann::json>(std::string const& name, nlohmann::json const& arguments)> call_browser_tool;
    std::function<std::vector<nlohmann::json>()> list_browser_tools;
    std::function<machine::MachineStatus()> machine_status;
    // What "stop all" needs of the rest of the program: the running opencode (started when it is not),
    // the live relay's busy sessions as (id, folder), the recent project folders and the rule that says
    // two folder texts name one project.
    std::function<Result<opencode::ServerInfo>()> ensure_server;
    std::function<std::vector<std::pair<std::string, std::string>>()> busy_sessions;
    std::function<std::vector<std::string>()> recent_projects;
    std::function<bool(std::string_view, std::string_view)> same_project;
    // How long a freshly started opencode may take to answer before the stop gives up on it.
    std::chrono::milliseconds ready_limit = std::chrono::seconds(30);
    // The listener's address; tests may bind elsewhere on loopback.
    std::string address = "127.0.0.1";
};

// The managed state of desktop control, for the whole run. The settings and the activity log each
// have their own lock; no code holds both.
struct DesktopState {
    Environment environment;
    std::string token;                        // 64 hex digits, new at every start, never stored
    std::optional<std::string> skills_folder; // set when SKILL.md was written
    std::uint16_t port = 0;                   // 0: no endpoint in this run
    bool browser_at_start = true;
    std::shared_ptr<http::Server> server;

    std::mutex settings_mutex;
    DesktopConfig settings;
    std::mutex activity_mutex;
    std::deque<ActivityEntry> activity;
};

// --- settings (settings.cpp) ---

// Loads desktop.json (a file that does not read as DesktopConfig is kept aside and the defaults used;
// nothing is written), sets the blocked list and the bridge's token, makes the token, opens the MCP
// endpoint on loopback (a failure is logged and leaves port 0) and writes the skill file. Never fails.
std::shared_ptr<DesktopState> init(Environment environment);

// The strict reading of desktop.json's text; fails with the reader's text.
Result<DesktopConfig> parse_config(std::string_view text);
// Two-space pretty JSON, keys in table order.
std::string config_text(DesktopConfig const& config);

// A copy of the current settings.
DesktopConfig settings(DesktopState& state);

// Applies the patch, saves desktop.json, emits "desktop://changed", releases the phone's remote control
// when control ends up off or paused, and answers the new status. Never fails.
DesktopStatus apply_patch(DesktopState& state, DesktopPatch const& patch);

// Trimmed, lower-cased (full Unicode), emptied entries and adjacent repeats dropped.
std::vector<std::string> normalise_blocked(std::vector<std::string> const& names);

// --- safety rules (safety.cpp) ---

// Replaces the process-wide blocked list (trimmed, lower-cased, empty entries dropped).
void set_blocked(std::vector<std::string> const& names);
// None when the agent may drive the window; else the refusal text.
std::optional<std::string> check_blocked(win::WindowInfo const& window);
// None when control is on and not paused; else the refusal text.
std::optional<std::string> control_refusal(DesktopState& state);

// --- activity and status (status.cpp) ---

// Adds the entry, newest first, stamped with the time now (its `at` is replaced) and the tool standing in
// for an empty summary, and emits it.
void log_activity(DesktopState& state, ActivityEntry entry);
DesktopStatus status(DesktopState& state);
// The bridge in one line for the agent's status tool.
std::string browser_status_text(browser::BridgeState const& bridge);
std::string browser_status_text(DesktopState& state);

// Records in declared order (the interface), and the phone's copy with sorted keys.
nlohmann::ordered_json status_json(DesktopStatus const& status);
nlohmann::json status_value(DesktopStatus const& status);
nlohmann::ordered_json activity_json(ActivityEntry const& entry);
// The body of POST "/hub/desktop": `enabled` and `paused` when they are booleans, nothing else.
DesktopPatch phone_patch(nlohmann::json const& body);

// --- stop all (stop.cpp) ---

// Pauses control, then aborts every opencode session still working in every known project; answers
// how many aborts opencode accepted. Never fails.
std::uint64_t stop_all(DesktopState& state);
// "el usuario detuvo todo (…)" for a count.
std::string stop_summary(std::uint64_t count);

// --- opencode registration (registration.cpp) ---

// The compact, key-sorted configuration text for OPENCODE_CONFIG_CONTENT; none without an endpoint.
std::optional<std::string> opencode_config(DesktopState const* state);
nlohmann::json mcp_entry(DesktopState const& state, std::string_view name, std::int64_t timeout_ms);
// Writes skills/escritorio/SKILL.md in the application folder; answers the skills folder.
std::optional<std::string> write_skill(Environment const& environment);
extern char const* const SKILL_TEXT;

} // namespace desktop
