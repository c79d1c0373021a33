#include "base/log.h"
#include "desktop/desktop.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace desktop {

namespace {

using Session = std::pair<std::string, std::string>; // id, folder

bool same_folder(Environment const& environment, std::string_view a, std::string_view b) {
    return environment.same_project ? environment.same_project(a, b) : a == b;
}

std::vector<std::string> project_folders(Environment const& environment, opencode::ServerInfo const& server) {
    std::vector<std::string> folders{server.worktree};
    auto recent = environment.recent_projects ? environment.recent_projects() : std::vector<std::string>{};
    for (auto const& folder : recent) {
        bool known = std::ranges::any_of(folders, [&](auto const& f) { return same_folder(environment, f, folder); });
        if (!known) folders.push_back(folder);
    }
    return folders;
}

// Sessions whose status type is a text other than "idle", from one folder's GET /session/status.
void add_working(nlohmann::json const& statuses, std::string const& folder, std::vector<Session>& sessions) {
    if (!statuses.is_object()) return;
    for (auto const& [id, status] : statuses.items()) {
        auto type = status.is_object() ? status.find("type") : status.end();
        if (!status.is_object() || type == status.end() || !type->is_string() || *type == "idle") continue;
        if (std::ranges::none_of(sessions, [&](Session const& s) { return s.first == id; }))
            sessions.emplace_back(id, folder);
    }
}

} // namespace

std::string stop_summary(std::uint64_t count) {
    std::string what = count == 0   ? std::string("no había sesiones trabajando")
                       : count == 1 ? std::string("1 sesión")
                                    : fmt::format("{} sesiones", count);
    return fmt::format("el usuario detuvo todo ({})", what);
}

std::uint64_t stop_all(DesktopState& state) {
    DesktopPatch pause;
    pause.paused = true;
    (void)apply_patch(state, pause);

    auto const& environment = state.environment;
    std::uint64_t count = 0;
    auto finish = [&] {
        log_activity(state, {.channel = "desktop", .tool = "stop", .summary = stop_summary(count), .ok = true});
        return count;
    };
    if (!environment.ensure_server) return 0;
    auto server = environment.ensure_server();
    if (!server) return 0;
    // An opencode the stop itself just started may take a connection and never answer it; without this
    // wait each folder's status request would hang for the client's whole time-out.
    if (auto ready = opencode::wait_ready(opencode::client(*server, ""), environment.ready_limit); !ready) {
        logging::warn(logging::Target::DESKTOP, "[desktop] detener todo: {}", ready.error());
        return finish();
    }

    std::vector<Session> sessions = environment.busy_sessions ? environment.busy_sessions() : std::vector<Session>{};
    for (auto const& folder : project_folders(environment, *server)) {
        if (folder.empty()) continue;
        auto statuses = opencode::get(opencode::client(*server, folder), "/session/status");
        if (statuses) add_working(*statuses, folder, sessions);
    }
    for (auto const& [id, folder] : sessions) {
        auto aborted = opencode::post_json(opencode::client(*server, folder), fmt::format("/session/{}/abort", id),
                                           nlohmann::json::object());
        if (aborted) ++count;
    }
    return finish();
}

} // namespace desktop
