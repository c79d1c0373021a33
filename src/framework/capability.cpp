#include "framework/capability.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace framework::capability {
namespace {

// Granted groups: application, events, window (queries + show/hide/close/destroy/focus/title/
// un-minimise/attention), web view, paths, images, resources, menus, tray, dialogs, notifications, opener.
// Autostart and process spawning are registered but never granted.
constexpr std::string_view GRANTED[] = {
    // application
    "plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|framework_version",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    // events
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // channels
    "plugin:channel|close",
    // window: the default query set
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|is_always_on_top", "plugin:window|title",
    "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|monitor_from_point",
    "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:window|theme",
    "plugin:window|internal_toggle_maximize",
    // window: further operations
    "plugin:window|show", "plugin:window|hide", "plugin:window|close", "plugin:window|destroy",
    "plugin:window|set_focus", "plugin:window|set_title", "plugin:window|unminimize",
    "plugin:window|request_user_attention",
    // web view
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools", "plugin:webview|set_webview_zoom",
    // paths
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // images
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    // resources
    "plugin:resources|close",
    // menus
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator", "plugin:menu|is_checked", "plugin:menu|set_checked", "plugin:menu|set_icon",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|is_hosted",
    // dialogs
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    // notifications: every operation of the plugin
    "plugin:notification|is_permission_granted", "plugin:notification|request_permission",
    "plugin:notification|permission_state", "plugin:notification|check_permissions", "plugin:notification|notify",
    "plugin:notification|show", "plugin:notification|batch", "plugin:notification|cancel",
    "plugin:notification|get_pending", "plugin:notification|get_active", "plugin:notification|remove_active",
    "plugin:notification|register_action_types", "plugin:notification|register_listener",
    "plugin:notification|remove_listener", "plugin:notification|create_channel",
    "plugin:notification|delete_channel", "plugin:notification|list_channels",
    // opener: URLs (scheme checked natively), paths, reveal in folder
    "plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
};

} // namespace

Capability const& default_capability() {
    static auto const operations = [] {
        static std::vector<std::string_view> sorted(std::begin(GRANTED), std::end(GRANTED));
        std::sort(sorted.begin(), sorted.end());
        return std::span<std::string_view const>(sorted);
    }();
    static Capability const capability{"default", "main", operations};
    return capability;
}

bool allows(std::string_view label, bool own_origin, std::string_view operation) {
    auto const& capability = default_capability();
    if (!own_origin || label != capability.window) return false;
    if (!operation.starts_with("plugin:")) return true;
    return std::binary_search(capability.operations.begin(), capability.operations.end(), operation);
}

} // namespace framework::capability
