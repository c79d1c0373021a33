#pragma once

// The controlling phone's requests: event batches, the clipboard, giving control up. Decides whether a
// request may act at all, checks the batch, maps picture fractions to root pixels, refuses windows of
// blocked applications, and hands the events one by one to the injector.

#include "base/result.h"
#include "desktop/stream/hub.h"
#include "desktop/win/win.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::stream {

// What the route asks of phone access and desktop control.
struct Access {
    std::function<bool(std::string_view token)> token_is_valid;
    // None while desktop control is on and not paused, else its refusal text.
    std::function<std::optional<std::string>()> control_refusal;
};

// {"ok":true}, {"text": ...} for a clipboard read, or the refusal text.
Result<nlohmann::json> handle_input(Access const& access, nlohmann::json const& body, std::string_view token);
Result<nlohmann::json> handle_input(StreamHub& hub, Access const& access, nlohmann::json const& body, std::string_view token);

// The whole batch before anything is performed; the first failure's text.
std::optional<std::string> validate_events(nlohmann::json const& events);

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(Point const&) const = default;
};
// Fractions 0..1 of the area to root pixels: 0 the first pixel, 1 the last, rounded half away from zero.
Point map_point(double x, double y, Area area);

// The top-level client window under a root point (the root's children from the top, then WM_STATE), 0
// for none.
win::WindowId window_at(std::int32_t x, std::int32_t y);

// None when the agent may drive the window (0 included), else the blocked text.
std::optional<std::string> window_check(win::WindowId window);

} // namespace desktop::stream
