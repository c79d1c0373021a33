#pragma once

// AT-SPI2's roles, states and interfaces mapped to the reader's properties (the table is in
// docs/accessibility.md).

#include "desktop/uia/tree.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::uia::atspi {

// AT-SPI2 state numbers used here (bits of the state set).
enum State : int {
    CHECKED = 4,
    EDITABLE = 7,
    ENABLED = 8,
    EXPANDABLE = 9,
    EXPANDED = 10,
    FOCUSED = 12,
    MULTI_LINE = 17,
    SELECTABLE = 22,
    SELECTED = 23,
    SENSITIVE = 24,
    SHOWING = 25,
    MANAGES_DESCENDANTS = 31,
    INDETERMINATE = 32,
    CHECKABLE = 41,
    READ_ONLY = 43,
};

// The state of a state-change event's name ("enabled", "read-only", ...); -1 for one not used here.
int state_named(std::string_view name);

// AT-SPI2 role numbers used here.
enum AtspiRole : std::uint32_t {
    ROLE_CHECK_BOX = 7,
    ROLE_CHECK_MENU_ITEM = 8,
    ROLE_COMBO_BOX = 11,
    ROLE_DIALOG = 16,
    ROLE_FRAME = 23,
    ROLE_PASSWORD_TEXT = 40,
    ROLE_RADIO_BUTTON = 44,
    ROLE_RADIO_MENU_ITEM = 45,
    ROLE_SCROLL_PANE = 49,
    ROLE_TABLE = 55,
    ROLE_TEXT = 61,
    ROLE_TOGGLE_BUTTON = 62,
    ROLE_TREE_TABLE = 66,
    ROLE_VIEWPORT = 68,
    ROLE_WINDOW = 69,
    ROLE_SWITCH = 130,
};

// One accessible as the application describes it.
struct Item {
    std::string parent;                 // object path of the parent ("" when unknown)
    int child_count = -1;               // -1 when unknown
    std::vector<std::string> interfaces;
    std::string name;
    std::uint32_t role = 0;
    std::uint64_t states = 0;
    std::optional<std::vector<std::string>> actions; // the action names, when read
    bool has(int state) const { return (states >> state) & 1U; }
    bool offers(char const* interface) const;
};

// The reader's role for an AT-SPI2 role; `parent_role` decides table cells and rows (tree item in a
// tree table, data item in a table). None: "custom".
std::optional<Role> role_of(Item const& item, std::uint32_t parent_role);

// The properties that need no further call: everything but the value, the range value, invoke and the
// off-screen test by extents.
Properties base_properties(Item const& item, std::uint32_t parent_role);

// Whether an action name is one the reader takes for invoking.
bool is_invoke_action(std::string const& name);

bool is_top_level_role(std::uint32_t role);
bool clips_children(std::uint32_t role);

} // namespace desktop::uia::atspi
