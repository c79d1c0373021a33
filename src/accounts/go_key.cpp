#include "accounts/accounts.h"

#include "base/text.h"
#include "fetch/fetch.h"
#include "json/json.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace accounts {

Status validate_opencode_key(std::string const& key, std::chrono::milliseconds timeout) {
    auto trimmed = base::trim(key);
    if (trimmed.empty() || base::has_white_space(trimmed)) return fail("Pegá una API key de OpenCode Go válida, sin espacios");
    fetch::Request request;
    request.url = accounts::go_usage_url();
    request.headers = {{"Authorization", "Bearer " + std::string(trimmed)}};
    request.timeout = timeout;
    auto answer = fetch::perform(request);
    if (!answer) return fail("No se pudo conectar con OpenCode. Revisá tu conexión e intentá otra vez");
    if (answer->status == 401 || answer->status == 403) return fail("OpenCode Go rechazó la clave. Revisá que sea de una cuenta con Go activo");
    if (answer->status == 429) return fail("OpenCode está limitando pedidos. Probá de nuevo en un momento");
    if (answer->status >= 400) return fail(fmt::format("OpenCode no pudo verificar la clave (HTTP {})", answer->status));
    auto reply = json::parse(answer->body);
    if (!reply) return fail("OpenCode devolvió una respuesta ilegible");
    auto usage = reply->is_object() ? reply->find("usage") : reply->end();
    if (usage == reply->end() || !usage->is_object()) return fail("OpenCode no devolvió la información de tu cuenta Go");
    return {};
}

Status set_opencode_zen(bool enabled, Opencode const& opencode) {
    auto auth = read_auth();
    if (!auth) return fail(auth.error());
    bool has_zen = auth->is_object() && auth->contains("opencode");
    if (!enabled && !has_zen) return {};
    auto server = opencode.ensure_server();
    if (!server) return fail(server.error());
    auto client = opencode::client(*server, "");
    // ensure_server answers at spawn; a fresh opencode takes connections before it answers them.
    if (auto ready = opencode::wait_ready(client, opencode.ready_limit); !ready) return fail(ready.error());
    if (!enabled) {
        auto removed = opencode::remove(client, "/auth/opencode");
        if (!removed) return fail(removed.error());
        return {};
    }
    nlohmann::json const* key = nullptr;
    if (auth->is_object()) {
        auto go = auth->find("opencode-go");
        if (go != auth->end() && go->is_object()) {
            auto found = go->find("key");
            if (found != go->end() && found->is_string()) key = &*found;
        }
    }
    if (!key || key->get_ref<std::string const&>().empty()) return fail("Primero conectá tu clave de OpenCode Go");
    auto stored = opencode::put_json(client, "/auth/opencode", nlohmann::json{{"key", *key}, {"type", "api"}});
    if (!stored) return fail(stored.error());
    return {};
}

} // namespace accounts
