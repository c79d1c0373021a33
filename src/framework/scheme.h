#pragma once

// The program's own URI scheme: the window's page and its files come from the embedded table, under
// one origin, "pellmorane://localhost".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace framework::scheme {

inline constexpr std::string_view NAME = "pellmorane";
inline constexpr std::string_view ORIGIN = "pellmorane://localhost";

struct Reply {
    int status = 200;
    std::string mime;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type, the policy, no caching
};

// True for "pellmorane://localhost/..." exactly (no user, no port, another host never).
bool is_own_uri(std::string_view uri);

// What the scheme answers for `uri`: the embedded file with its MIME type and 200; 404 for an unknown
// path or any host but "localhost"; 500 when an entry can't be decompressed.
Reply resolve(std::string_view uri);

// Registers the scheme's handler on `context` and marks it secure and CORS-enabled (not local), so the
// page is a secure context and its loopback fetches carry "Origin: pellmorane://localhost".
void install(WebKitWebContext* context);

} // namespace framework::scheme
