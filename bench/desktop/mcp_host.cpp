// Desktop control's MCP endpoint alone, for bench_mcp_endpoint: prints "mcp <port> <token>" and serves
// until its standard input ends. The browser bridge is left out; the PC's status is the real one.

#include "desktop/desktop.h"

#include <cstdio>
#include <unistd.h>

int main() {
    desktop::Environment env;
    env.configure_bridge = [](std::string const&) {};
    env.bridge_state = [] { return desktop::browser::BridgeState{}; };
    auto state = desktop::init(std::move(env));
    if (state->port == 0) return 1;
    std::printf("mcp %u %s\n", state->port, state->token.c_str());
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}
