#pragma once

// opencode's stored credentials, read from its auth.json and changed only through its HTTP API: the
// entries the accounts page lists, the check of a pasted OpenCode Go key, and the switch that lends that
// key to opencode's "opencode" provider (OpenCode Zen). Nothing of opencode's is ever written here, and no
// key or token is logged or put in an error text.

#include "base/result.h"
#include "opencode/opencode.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace accounts {

// Where opencode keeps its files, and the two usage endpoints the key check and the usage figures call.

// opencode's data folder: "$XDG_DATA_HOME/opencode" when that variable is absolute, else
// "$HOME/.local/share/opencode" (an empty HOME falls through to the passwd entry's home). None when no
// home is known. An empty or relative XDG_DATA_HOME counts as unset, as opencode itself takes it.
std::optional<std::string> opencode_data_dir();

inline constexpr std::string_view DEFAULT_GO_USAGE_URL = "https://opencode.ai/zen/go/v1/usage";
inline constexpr std::string_view DEFAULT_CHATGPT_USAGE_URL = "https://chatgpt.com/backend-api/wham/usage";
// The endpoints, overridable by PELLMORANE_OPENCODE_GO_USAGE_URL and PELLMORANE_CHATGPT_USAGE_URL (full
// URLs). An override is taken when it is https, or plain http to a loopback host; any other is ignored, so
// the key and the token never travel in the clear.
std::string go_usage_url();
std::string chatgpt_usage_url();

// One stored credential: the provider id and its "type" ("" when that is not a string).
struct AuthEntry {
    std::string id;
    std::string kind;
};

// auth.json parsed (any JSON value; object keys in byte order, a repeated key's last value). Fails with
// "no encontré la carpeta de opencode", "no encontré las credenciales de opencode (auth.json)" (absent,
// not a regular file, unreadable or not UTF-8) or "auth.json ilegible: {}".
Result<nlohmann::json> read_auth();
// The entries in id order; [] when auth.json is absent or not an object.
Result<std::vector<AuthEntry>> auth_entries();

inline constexpr std::chrono::milliseconds VALIDATE_TIMEOUT = std::chrono::seconds(20);

// One GET of the Go usage endpoint with the trimmed key; stores nothing. Fails with the accounts page's
// texts ("Pegá una API key de OpenCode Go válida, sin espacios", "OpenCode Go rechazó la clave. …", …).
Status validate_opencode_key(std::string const& key, std::chrono::milliseconds timeout = VALIDATE_TIMEOUT);

// How set_opencode_zen reaches opencode: the core's ensure_server, and how long a freshly started
// opencode may take to answer.
struct Opencode {
    std::function<Result<opencode::ServerInfo>()> ensure_server;
    std::chrono::milliseconds ready_limit = std::chrono::seconds(60);
};

// true: PUT /auth/opencode with the stored Go key ({"key": …, "type": "api"}); false: DELETE it, or
// nothing at all (opencode not even started) when there is no "opencode" entry. The request is sent once.
Status set_opencode_zen(bool enabled, Opencode const& opencode);

} // namespace accounts
