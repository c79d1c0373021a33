#pragma once

#include <string_view>

namespace framework {

// The page renders text from the agent, pull requests and files, and can call commands that write files
// and start shells: no inline script, no eval, no frames. opencode's and the dev bridge's ports are only
// known at run time, hence any loopback port.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob:; "
    "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*";

} // namespace framework
