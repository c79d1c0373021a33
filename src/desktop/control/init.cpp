#include "desktop/control/internal.h"

#include "base/log.h"
#include "base/token.h"
#include "desktop/mcp/mcp.h"
#include "http/http.h"

#include <nlohmann/json.hpp>

namespace desktop {

std::shared_ptr<DesktopState> init(Environment environment) {
    auto state = std::make_shared<DesktopState>();
    state->environment = std::move(environment);
    auto& env = state->environment;
    if (!env.configure_bridge) env.configure_bridge = browser::configure;
    if (!env.bridge_state) env.bridge_state = browser::bridge_state;
    if (!env.call_browser_tool) env.call_browser_tool = browser::call_tool;
    if (!env.list_browser_tools) env.list_browser_tools = browser::list_tools;
    if (!env.machine_status) env.machine_status = machine::status;
    auto config = detail::load_config(state->environment);
    set_blocked(config.blocked);
    if (state->environment.configure_bridge) state->environment.configure_bridge(config.browserToken);
    state->token = base::new_token();
    state->settings = config;
    state->browser_at_start = config.browser;

    // The state outlives the listener (both last the run); the handler must not keep it alive by itself.
    std::weak_ptr<DesktopState> weak = state;
    auto server = http::Server::bind(state->environment.address, 0, [weak](http::Exchange& exchange) {
        if (auto alive = weak.lock()) mcp::handle(*alive, exchange);
    });
    if (!server) {
        logging::warn(logging::Target::DESKTOP, "[desktop] no pude abrir el servidor MCP: {}", server.error());
    } else {
        state->port = (*server)->port();
        state->server = std::shared_ptr<http::Server>(std::move(*server));
    }
    state->skills_folder = write_skill(state->environment);
    return state;
}

} // namespace desktop
