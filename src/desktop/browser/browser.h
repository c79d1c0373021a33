#pragma once

// The browser bridge: a Playwright MCP child, spoken to in line-delimited JSON-RPC over its standard
// input and output, started on first use and stopped on demand. One record per process.

#include "base/result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop::browser {

// The one version of @playwright/mcp this release was tested with (npx installs exactly it).
extern char const* const PLAYWRIGHT_MCP_PACKAGE;

// Replaces the child's whole command line with a JSON array of texts, for tests and developers
// (for example a local `node …/@playwright/mcp/cli.js --headless`). Read at each start of the child.
inline constexpr char const* ARGV_VARIABLE = "PELLMORANE_PLAYWRIGHT_MCP_ARGV";

struct Limits {
    std::chrono::milliseconds start{std::chrono::seconds(150)};     // initialize and tools/list together
    std::chrono::milliseconds list_floor{std::chrono::seconds(20)}; // tools/list gets at least this
    std::chrono::milliseconds call{std::chrono::seconds(110)};      // one tools/call
    std::chrono::milliseconds kill_grace{std::chrono::seconds(2)};  // SIGTERM before SIGKILL
};

// Tests shorten them; a start already under way keeps the ones it began with.
void set_limits(Limits limits);
Limits limits();

// "off", "starting", "ready" or "error"; the error of the last failed start or of a child that ended
// by itself; the number of tools held.
struct BridgeState {
    std::string state = "off";
    std::optional<std::string> error;
    std::uint64_t tools = 0;
};

// Makes sure a ready child runs. Fails with the start's text ("{failure} ({last error line})" when
// the child wrote one), and the state is then "error".
Status start();

// Playwright's tools, each named without its leading "browser_"; empty (and a warning in the log)
// when the start fails.
std::vector<nlohmann::json> list_tools();

// Starts when needed, then calls the tool (the name completed by tool_name) and waits up to the call
// limit. Answers Playwright's `result` unchanged, or the start's failure, the time-out text, the
// error's `message` ("error de Playwright" when it has none), or the write failure.
Result<nlohmann::json> call_tool(std::string const& name, nlohmann::json const& arguments);

// Ends the child's tree and fails every waiting call; the state reads "off" afterwards.
void stop();

// Stores the extension token; a different one stops a running child so that the next start uses it.
void configure(std::string const& token);

BridgeState bridge_state();

// The name to send for the agent's `name`: itself when Playwright listed it exactly, else "browser_" + it.
std::string tool_name(std::string const& name);

// Copies of `tools` with the leading "browser_" taken off each name (a name that is not text reads "").
std::vector<nlohmann::json> strip_tool_prefix(std::vector<nlohmann::json> const& tools);

} // namespace desktop::browser
