// The accounts and usage rows of the command table: auth_entries on the bridge's thread, the others on
// the blocking-pool thread the framework gives every async command.

#include "accounts/accounts.h"
#include "accounts/describe.h"
#include "core/bind.h"
#include "core/bindings.h"
#include "core/server.h"
#include "usage/describe.h"
#include "usage/usage.h"

namespace core {

void bind_accounts_commands(CommandBindings& bindings) {
    bind_args(bindings, "auth_entries", [] { return accounts::auth_entries(); });
    bind_args(bindings, "validate_opencode_key", [](std::string const& key) { return accounts::validate_opencode_key(key); });
    bind_args(bindings, "set_opencode_zen", [](CommandCall const& call, bool enabled) {
        auto app = call.app();
        return accounts::set_opencode_zen(enabled, {.ensure_server = [app] { return ensure_server(app); }});
    });
    bind_args(bindings, "provider_usage", [](std::string const& provider) { return usage::provider_usage(provider); });
    bind_args(bindings, "go_usage", [] { return usage::go_usage(); });
    bind_args(bindings, "chatgpt_usage", [] { return usage::chatgpt_usage(); });
}

} // namespace core
