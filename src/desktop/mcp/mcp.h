#pragma once

// The local MCP endpoint: JSON-RPC 2.0 over plain HTTP POSTs, no sessions. "/mcp/desktop" serves the
// desktop tools, "/mcp/browser" forwards to the Playwright bridge.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace http {
class Exchange;
}

namespace desktop {
struct DesktopState;
}

namespace desktop::mcp {

inline constexpr std::size_t BODY_LIMIT = 4 * 1024 * 1024;
inline constexpr char const* DEFAULT_PROTOCOL = "2025-06-18";

enum class Target { desktop, browser };

// Answers one HTTP request; every request gets exactly one reply.
void handle(DesktopState& state, http::Exchange& exchange);

// One JSON-RPC message; none for a notification (no id, a null id, or not an object).
std::optional<nlohmann::json> dispatch(DesktopState& state, Target target, nlohmann::json const& message);

// The trimmed text under `key`; none when missing, not text, or empty once trimmed.
std::optional<std::string> summary_arg(nlohmann::json const& arguments, std::string_view key);

// The activity summary of a browser call: "{tool} · {label}", or the tool name alone.
std::string browser_summary(std::string const& tool, nlohmann::json const& arguments);

} // namespace desktop::mcp
