#include "desktop/uia/atspi/mapping.h"

#include <algorithm>
#include <utility>

namespace desktop::uia::atspi {

bool Item::offers(char const* interface) const {
    return std::find(interfaces.begin(), interfaces.end(), interface) != interfaces.end();
}

int state_named(std::string_view name) {
    static constexpr std::pair<std::string_view, State> NAMES[] = {
        {"checked", CHECKED},       {"editable", EDITABLE},   {"enabled", ENABLED},
        {"expandable", EXPANDABLE}, {"expanded", EXPANDED},   {"focused", FOCUSED},
        {"multi-line", MULTI_LINE}, {"selectable", SELECTABLE}, {"selected", SELECTED},
        {"sensitive", SENSITIVE},   {"showing", SHOWING},     {"manages-descendants", MANAGES_DESCENDANTS},
        {"indeterminate", INDETERMINATE}, {"checkable", CHECKABLE}, {"read-only", READ_ONLY},
    };
    for (auto const& [text, state] : NAMES) {
        if (text == name) return state;
    }
    return -1;
}

std::optional<Role> role_of(Item const& item, std::uint32_t parent_role) {
    switch (item.role) {
    case 43: case 62: case 129: return Role::button;         // push, toggle, menu push button
    case 7: case 130: return Role::checkbox;                 // check box, switch
    case 44: return Role::radiobutton;
    case 11: return Role::combobox;
    case 79: case 40: return Role::edit;                     // entry, password text
    case 61: return item.has(MULTI_LINE) ? Role::document : Role::edit;
    case 82: case 92: case 93: case 94: case 95: case 96: return Role::document;
    case 29: case 116: case 81: case 83: case 1: case 73: return Role::text; // label, static, caption, heading
    case 23: case 16: case 69: case 2: return Role::window;  // frame, dialog, window, alert
    case 39: case 20: case 49: case 68: case 46: case 30: case 24: case 53: case 36: case 85: return Role::pane;
    case 99: case 87: return Role::group;                    // grouping, form
    case 38: return Role::tab;
    case 37: return Role::tabitem;
    case 56: case 90:                                        // table cell, table row
        if (parent_role == ROLE_TREE_TABLE) return Role::treeitem;
        if (parent_role == ROLE_TABLE) return Role::dataitem;
        return Role::dataitem;
    case 91: return Role::treeitem;
    case 65: case 66: return Role::tree;                     // tree, tree table
    case 55: return Role::table;
    case 10: case 47: case 57: case 58: return Role::headeritem;
    case 71: return Role::header;
    case 52: return Role::spinner;
    case 42: case 103: return Role::progressbar;             // progress bar, level bar
    case 51: return Role::slider;
    case 48: return Role::scrollbar;
    case 31: case 98: return Role::list;
    case 32: return Role::listitem;
    case 33: case 41: return Role::menu;
    case 34: return Role::menubar;
    case 35: case 8: case 45: case 59: return Role::menuitem;
    case 88: return Role::hyperlink;
    case 26: case 27: case 100: return Role::image;
    case 5: return Role::calendar;
    case 54: return Role::statusbar;
    case 63: return Role::toolbar;
    case 64: return Role::tooltip;
    case 50: return Role::separator;
    case 104: return Role::titlebar;
    default: return std::nullopt;
    }
}

Properties base_properties(Item const& item, std::uint32_t parent_role) {
    Properties p;
    p.name = item.name;
    p.role = role_of(item, parent_role);
    p.enabled = item.has(ENABLED);
    p.focused = item.has(FOCUSED);
    p.offscreen = !item.has(SHOWING);
    p.password = item.role == ROLE_PASSWORD_TEXT;
    p.has_value = item.offers("org.a11y.atspi.EditableText");
    if (p.has_value) p.read_only = !item.has(EDITABLE) || item.has(READ_ONLY);
    p.has_range_value = item.offers("org.a11y.atspi.Value");
    bool checkable = item.role == ROLE_CHECK_BOX || item.role == ROLE_TOGGLE_BUTTON || item.role == ROLE_SWITCH ||
                     item.role == ROLE_CHECK_MENU_ITEM || (item.has(CHECKABLE) && item.role != ROLE_RADIO_BUTTON);
    if (checkable) {
        p.has_toggle = true;
        p.toggle_state = item.has(INDETERMINATE) ? 2 : item.has(CHECKED) ? 1 : 0;
    }
    if (item.has(EXPANDABLE) || item.role == ROLE_COMBO_BOX) {
        p.has_expand_collapse = true;
        p.expand_state = item.has(EXPANDED) ? 1 : 0;
    }
    if (item.has(SELECTABLE) || item.role == ROLE_RADIO_BUTTON || item.role == ROLE_RADIO_MENU_ITEM) {
        p.has_selection_item = true;
        p.selected = item.has(SELECTED) || (item.role != 37 && item.has(CHECKED));
    }
    p.has_text = item.offers("org.a11y.atspi.Text");
    p.has_scroll = item.role == ROLE_SCROLL_PANE;
    return p;
}

bool is_invoke_action(std::string const& name) {
    // GTK3 names them "Click", "Press"...
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return key == "click" || key == "press" || key == "activate" || key == "jump";
}

bool is_top_level_role(std::uint32_t role) { return role == ROLE_FRAME || role == ROLE_DIALOG || role == ROLE_WINDOW; }

bool clips_children(std::uint32_t role) { return role == ROLE_VIEWPORT || role == ROLE_SCROLL_PANE; }

} // namespace desktop::uia::atspi
