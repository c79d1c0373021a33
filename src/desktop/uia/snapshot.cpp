#include "desktop/uia/snapshot.h"

#include "base/text.h"
#include "desktop/uia/detail/job.h"
#include "desktop/uia/texts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <charconv>
#include <cmath>

namespace desktop::uia {

namespace {

constexpr std::array<std::string_view, 41> ROLE_NAMES = {
    "button",   "calendar", "checkbox",    "combobox",   "edit",      "hyperlink",   "image",     "listitem",
    "list",     "menu",     "menubar",     "menuitem",   "progressbar", "radiobutton", "scrollbar", "slider",
    "spinner",  "statusbar", "tab",        "tabitem",    "text",      "toolbar",     "tooltip",   "tree",
    "treeitem", "custom",   "group",       "thumb",      "datagrid",  "dataitem",    "document",  "splitbutton",
    "window",   "pane",     "header",      "headeritem", "table",     "titlebar",    "separator", "semanticzoom",
    "appbar",
};

bool is_leaf_role(std::string_view role) {
    return role == "text" || role == "image" || role == "thumb" || role == "separator" || role == "scrollbar" ||
           role == "progressbar";
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? '\'' : c;
    return out + "\"";
}

} // namespace

std::string_view role_name(Role role) { return ROLE_NAMES.at(static_cast<std::size_t>(role)); }

std::string clip_text(std::string_view text, std::size_t n) {
    std::string joined = base::collapse_white_space(text);
    std::string_view kept = base::cut_code_points(joined, n);
    if (kept.size() == joined.size()) return joined;
    return fmt::format("{}…", kept);
}

std::optional<std::string> shortest_decimal(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    std::array<char, 400> buffer{};
    auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (written.ec != std::errc{}) return std::nullopt;
    return std::string(buffer.data(), written.ptr);
}

ElementInfo element_info(Properties const& p) {
    auto known = [](std::optional<bool> const& value) { return value.value_or(false); };
    ElementInfo info;
    info.role = p.role ? std::string(role_name(*p.role)) : "custom";
    bool writable = p.read_only.has_value() && !*p.read_only;
    bool password = known(p.password);
    if (password) {
    } else if (p.has_value) {
        if (p.value && !base::trim(*p.value).empty()) info.value = clip_text(*p.value, 200);
    } else if (p.has_range_value && p.range_value) {
        info.value = shortest_decimal(*p.range_value);
    }
    info.name = clip_text(p.name.value_or(""), 120);
    info.enabled = p.enabled.value_or(true);
    info.focused = known(p.focused);
    info.offscreen = known(p.offscreen);
    info.password = password;
    if (p.has_toggle) info.toggle_state = p.toggle_state;
    if (p.has_expand_collapse) info.expand_state = p.expand_state;
    if (p.has_selection_item) info.selected = p.selected;
    info.editable = p.has_value && writable;
    info.interactive = p.has_invoke || p.has_toggle || p.has_expand_collapse || p.has_selection_item || info.editable;
    info.has_text_pattern = p.has_text;
    return info;
}

std::string format_line(ElementInfo const& info, std::string_view ref, int line_depth) {
    std::string line(static_cast<std::size_t>(std::max(line_depth, 0)) * 2, ' ');
    line += "- " + info.role;
    if (!info.name.empty()) line += " " + quoted(info.name);
    line += fmt::format(" [{}]", ref);
    if (info.value && *info.value != info.name) line += " value=" + quoted(*info.value);
    std::vector<std::string_view> states;
    if (info.password) states.push_back("password");
    if (info.editable) states.push_back("editable");
    if (info.toggle_state == 0) states.push_back("unchecked");
    if (info.toggle_state == 1) states.push_back("checked");
    if (info.toggle_state == 2) states.push_back("mixed");
    if (info.expand_state == 0) states.push_back("collapsed");
    if (info.expand_state == 1 || info.expand_state == 2) states.push_back("expanded");
    if (info.selected == true) states.push_back("selected");
    if (info.focused) states.push_back("focused");
    if (!info.enabled) states.push_back("disabled");
    if (info.offscreen) states.push_back("offscreen");
    if (!states.empty()) line += fmt::format(" ({})", fmt::join(states, ", "));
    return line;
}

namespace {

void walk_children(Context& context, Element const& element, WindowId window, int depth, int line_depth,
                   std::string const& parent_name, WalkState& state) {
    auto children = context.tree->children(element);
    if (!children) return;
    for (auto const& child : *children) {
        walk(context, child, window, depth, line_depth, parent_name, state);
        if (state.truncated) break;
    }
}

} // namespace

void walk(Context& context, Node const& node, WindowId window, int depth, int line_depth, std::string const& parent_name,
          WalkState& state) {
    if (state.count >= state.max_elements) {
        state.truncated = true;
        return;
    }
    ElementInfo info = element_info(node.properties);
    if (info.offscreen && state.skip_offscreen && !info.focused) {
        ++state.skipped_offscreen;
        return;
    }
    if (!info.value && info.has_text_pattern && !info.password && (info.role == "edit" || info.role == "document")) {
        if (auto text = context.tree->text(node.element, 400)) {
            std::string_view trimmed = base::trim(*text);
            if (!trimmed.empty()) info.value = clip_text(trimmed, 400);
        }
    }
    bool unlisted = (info.role == "text" && (info.name.empty() || info.name == parent_name)) ||
                    (info.name.empty() && !info.value && !info.interactive);
    int child_line_depth = line_depth;
    std::string const* child_parent = &parent_name;
    if (!unlisted) {
        std::string ref = register_ref(context, node.element, window, info);
        state.lines.push_back(format_line(info, ref, line_depth));
        ++state.count;
        child_line_depth = line_depth + 1;
        child_parent = &info.name;
    }
    if (depth < state.max_depth && !is_leaf_role(info.role) && !info.password) {
        walk_children(context, node.element, window, depth + 1, child_line_depth, *child_parent, state);
    }
}

Result<std::string> snapshot_job(Context& context, WindowId window, std::optional<std::string> const& root,
                                 std::size_t max_elements) {
    WalkState state;
    state.max_elements = max_elements;
    auto minimized = context.options->minimized(window);
    state.skip_offscreen = !minimized || !*minimized;
    Element element;
    if (root) {
        auto entry = lookup_answering_ref(context, *root);
        if (!entry) return fail(entry.error());
        element = (*entry)->element;
    } else {
        auto found = context.tree->window_element(window);
        if (!found) return fail(found.error());
        element = std::move(*found);
    }
    auto properties = context.tree->properties(element);
    if (!properties) return fail(properties.error());
    Node node{std::move(element), std::move(*properties)};
    if (root) {
        walk(context, node, window, 0, 0, "", state);
    } else {
        ElementInfo info = element_info(node.properties);
        std::string ref = register_ref(context, node.element, window, info);
        state.lines.push_back(format_line(info, ref, 0));
        state.count = 1;
        walk_children(context, node.element, window, 1, 1, info.name, state);
    }
    std::string out = fmt::format("{}", fmt::join(state.lines, "\n"));
    if (state.truncated) out += fmt::format(fmt::runtime(text::TRUNCATED_NOTE), max_elements);
    if (state.skipped_offscreen > 0) out += fmt::format(fmt::runtime(text::OFFSCREEN_NOTE), state.skipped_offscreen);
    return out;
}

Result<std::string> Reader::snapshot(WindowId window, std::optional<std::string> root, std::size_t max_elements, Wait wait) {
    return run_job<std::string>([window, root = std::move(root), max_elements, wait](Context& context) {
        if (wait == Wait::brief) context.tree->read_briefly();
        return snapshot_job(context, window, root, max_elements);
    });
}

} // namespace desktop::uia
