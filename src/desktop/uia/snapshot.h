#pragma once

// The snapshot: one line per element of a window's tree, with the element's role, name, reference, value
// and states, indented by depth and bounded by an element limit.

#include "desktop/uia/context.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::uia {

struct ElementInfo {
    std::string role;
    std::string name;
    std::optional<std::string> value;
    std::optional<int> toggle_state;
    std::optional<int> expand_state;
    bool enabled = true;
    bool focused = false;
    bool offscreen = false;
    bool password = false;
    bool interactive = false;
    bool has_text_pattern = false;
    bool editable = false;
    std::optional<bool> selected;
};

struct WalkState {
    std::vector<std::string> lines;
    std::size_t count = 0;
    std::size_t max_elements = 0;
    int max_depth = 40;
    std::size_t skipped_offscreen = 0;
    bool truncated = false;
    bool skip_offscreen = true;
};

ElementInfo element_info(Properties const& properties);

// "  - button \"Guardar\" [e3] (focused)": see the snapshot's line rules.
std::string format_line(ElementInfo const& info, std::string_view ref, int line_depth);

// White space collapsed, then at most n characters (scalar values) and "…" when more.
std::string clip_text(std::string_view text, std::size_t n);

// The shortest plain decimal that reads back as the value ("50", "0.5"); none when not finite.
std::optional<std::string> shortest_decimal(double value);

void walk(Context& context, Node const& node, WindowId window, int depth, int line_depth, std::string const& parent_name,
          WalkState& state);

Result<std::string> snapshot_job(Context& context, WindowId window, std::optional<std::string> const& root,
                                 std::size_t max_elements);

} // namespace desktop::uia
