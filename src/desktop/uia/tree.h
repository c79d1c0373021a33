#pragma once

// The accessibility tree as the reader sees it, whatever backend serves it: AT-SPI2 in the program, an
// in-memory tree in the tests. The worker, the reference registry and the snapshot walk know only this.
// A backend is made on the worker thread and used only there.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::uia {

// An X window id, as desktop::win names windows.
using WindowId = std::uint64_t;

// An accessible object: its application's bus name and its object path (the fake tree uses its own).
struct Element {
    std::string app;
    std::string path;
    bool operator==(Element const&) const = default;
};

// Which way a scroll goes, and a step or a page.
struct ScrollRequest {
    bool down = true;
    bool page = false;
};

// The 41 control types the snapshot names, in the order of their role names.
enum class Role : std::uint8_t {
    button, calendar, checkbox, combobox, edit, hyperlink, image, listitem, list, menu, menubar, menuitem,
    progressbar, radiobutton, scrollbar, slider, spinner, statusbar, tab, tabitem, text, toolbar, tooltip,
    tree, treeitem, custom, group, thumb, datagrid, dataitem, document, splitbutton, window, pane, header,
    headeritem, table, titlebar, separator, semanticzoom, appbar,
};

// "button", "checkbox", ...
std::string_view role_name(Role role);

// What one read of an element gives: none (or an unknown three-state) where the element lacks the
// property or the read failed.
struct Properties {
    std::optional<std::string> name;
    std::optional<Role> role;
    std::optional<bool> enabled;
    std::optional<bool> focused;
    std::optional<bool> offscreen;
    std::optional<bool> password;
    std::optional<std::string> value;  // the value pattern's text
    std::optional<bool> read_only;     // of the value pattern
    std::optional<double> range_value;
    std::optional<int> toggle_state;   // 0 off, 1 on, 2 mixed
    std::optional<int> expand_state;   // 0 collapsed, 1 expanded, 2 partly expanded, 3 leaf
    std::optional<bool> selected;
    // A backend that pays a call for it may leave it unread (false) where the element has a name, a value
    // or another pattern: the snapshot uses it only to decide whether such an element gets a line.
    bool has_invoke = false;
    bool has_value = false;
    bool has_toggle = false;
    bool has_expand_collapse = false;
    bool has_selection_item = false;
    bool has_text = false;
    bool has_scroll = false;
    bool has_range_value = false;
    bool has_default_action = false; // any action at all (the legacy default action)
};

// What a bounded state-changing call gave: it returned, it failed (with the platform's text), or nothing
// came back within the bound (the call may still be going on: a modal dialog, say).
struct CallOutcome {
    enum Kind { finished, failed, no_answer } kind = finished;
    std::string error;
    bool operator==(CallOutcome const&) const = default;
};

// The state-changing calls on an element.
enum class Method { invoke, toggle, select, expand, collapse, default_action };

struct Node {
    Element element;
    Properties properties;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(Point const&) const = default;
};

// Screen extents: left, top, width, height.
struct Bounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

class AccessTree {
public:
    virtual ~AccessTree() = default;

    // Called before each job: a backend may keep what it learns of an application for one job only.
    virtual void begin_job() {}
    // Called once the job's reply is sent: work that need not hold up the caller.
    virtual void end_job() {}
    // Bounds the rest of this job's reads by the brief wait.
    virtual void read_briefly() {}
    // False while the element's application is remembered as not answering: nothing is sent to it then.
    virtual bool answering(Element const&) { return true; }

    // The element of a top-level window, or a failure text.
    virtual Result<Element> window_element(WindowId window) = 0;
    // The element's properties read now.
    virtual Result<Properties> properties(Element const& element) = 0;
    // The element's children in tree order, each with its properties.
    virtual Result<std::vector<Node>> children(Element const& element) = 0;
    // The element's text, at most `max_chars` characters (scalar values).
    virtual Result<std::string> text(Element const& element, int max_chars) = 0;
    virtual Result<Bounds> bounds(Element const& element) = 0;
    // A point the element itself says is clickable; none when it names none.
    virtual std::optional<Point> clickable_point(Element const& element) = 0;

    // --- actions: everything read now, state-changing calls bounded by the call wait ---

    // The properties with every pattern read (action names included); off screen by the states alone.
    virtual Result<Properties> current(Element const& element) { return properties(element); }
    // None when the element does not offer the method; else the bounded call's outcome.
    virtual std::optional<CallOutcome> call(Element const&, Method) { return std::nullopt; }
    // None when the element takes no text value; else the bounded call's outcome.
    virtual std::optional<CallOutcome> set_text(Element const&, std::string const&) { return std::nullopt; }
    // The whole current value (text, or the range value written as a number); none on any failure.
    virtual std::optional<std::string> value_text(Element const&) { return std::nullopt; }
    // Gives the element the keyboard focus; the platform's text, or the refusal text.
    virtual Status focus(Element const&) { return fail("la app no dejó poner el foco en ese elemento"); }
    // Asks the element's containers to bring it into view; failures are ignored.
    virtual void scroll_into_view(Element const&) {}
    // The element's parent; none at the top or on failure.
    virtual std::optional<Element> parent(Element const&) { return std::nullopt; }
    // Scrolls the element's own vertical scroll bar by a step or a page: none when it has none, false when
    // the change failed, true when it scrolled.
    virtual std::optional<bool> scroll(Element const&, ScrollRequest) { return std::nullopt; }
    // The X window of the element's top-level ancestor; 0 when none can be matched.
    virtual WindowId window_of(Element const&) { return 0; }

    // Messages sent to applications so far (for the benchmark's round-trip figure), and to one of them.
    virtual std::uint64_t round_trips() const { return 0; }
    virtual std::uint64_t round_trips_to(std::string const& /*app*/) const { return 0; }
};

} // namespace desktop::uia
