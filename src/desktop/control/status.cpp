#include "desktop/control/internal.h"
#include "desktop/control/describe.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace desktop {
namespace {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Sorted keys all the way down: the phone's copy is a plain value.
nlohmann::json sorted(nlohmann::ordered_json const& value) { return nlohmann::json::parse(json::dump(value)); }

} // namespace

void log_activity(DesktopState& state, ActivityEntry entry) {
    entry.at = now_ms();
    if (entry.summary.empty()) entry.summary = entry.tool;
    {
        std::lock_guard lock(state.activity_mutex);
        state.activity.push_front(entry);
        while (state.activity.size() > ACTIVITY_LIMIT) state.activity.pop_back();
    }
    if (state.environment.emit) state.environment.emit(ACTIVITY_EVENT, activity_json(entry));
}

DesktopStatus status(DesktopState& state) {
    DesktopStatus out;
    {
        std::lock_guard lock(state.settings_mutex);
        out.enabled = state.settings.enabled;
        out.paused = state.settings.paused;
        out.browser = state.settings.browser;
        out.blocked = state.settings.blocked;
        out.browserConfigured = !state.settings.browserToken.empty();
    }
    {
        std::lock_guard lock(state.activity_mutex);
        out.activity.assign(state.activity.begin(), state.activity.end());
    }
    if (state.environment.bridge_state) out.bridge = state.environment.bridge_state();
    if (state.environment.machine_status) out.machine = state.environment.machine_status();
    out.browserActive = state.browser_at_start;
    out.available = state.port != 0;
    return out;
}

std::string browser_status_text(browser::BridgeState const& bridge) {
    if (bridge.state == "starting") return "arrancando";
    if (bridge.state == "ready") return fmt::format("listo ({} herramientas browser_*)", bridge.tools);
    if (bridge.state == "error") return fmt::format("con error: {}", bridge.error.value_or(""));
    return "sin iniciar (arranca solo al usarlo)";
}

std::string browser_status_text(DesktopState& state) {
    return browser_status_text(state.environment.bridge_state ? state.environment.bridge_state() : browser::BridgeState{});
}

nlohmann::ordered_json status_json(DesktopStatus const& status) { return json::write(status); }

nlohmann::json status_value(DesktopStatus const& status) { return sorted(json::write(status)); }

nlohmann::ordered_json activity_json(ActivityEntry const& entry) { return json::write(entry); }

DesktopPatch phone_patch(nlohmann::json const& body) {
    DesktopPatch patch;
    if (!body.is_object()) return patch;
    if (auto found = body.find("enabled"); found != body.end() && found->is_boolean()) patch.enabled = found->get<bool>();
    if (auto found = body.find("paused"); found != body.end() && found->is_boolean()) patch.paused = found->get<bool>();
    return patch;
}

} // namespace desktop
