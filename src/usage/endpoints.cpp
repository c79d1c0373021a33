#include "usage/usage.h"

#include "accounts/accounts.h"
#include "fetch/fetch.h"
#include "json/json.h"
#include "usage/describe.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace usage {
namespace {

using Json = nlohmann::json;

struct GoWindowRow {
    std::string_view name;
    std::int64_t seconds;
};
constexpr GoWindowRow GO_WINDOWS[] = {{"rolling", 18000}, {"weekly", 604800}, {"monthly", 2592000}};

Json const& member(Json const& value, std::string_view key) {
    static Json const none;
    if (!value.is_object()) return none;
    auto found = value.find(key);
    return found == value.end() ? none : *found;
}

// A number written without fraction or exponent that fits signed 64 bits (18000.0 is not one).
std::optional<std::int64_t> integer_of(Json const& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (!std::in_range<std::int64_t>(number)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

fetch::Outcome<fetch::Response> get(std::string url, std::vector<fetch::Header> headers) {
    fetch::Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.timeout = USAGE_TIMEOUT;
    return fetch::perform(request);
}

Json to_value(nlohmann::ordered_json const& record) { return Json(record); }

} // namespace

std::int64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

std::optional<UsageWindow> go_window(Json const& usage, std::string_view name, std::int64_t seconds) {
    auto const& window = member(usage, name);
    auto const& percent = member(window, "percent");
    if (!percent.is_number()) return std::nullopt;
    auto const& resets = member(window, "resetsAt");
    std::optional<std::int64_t> resets_at;
    if (resets.is_string()) resets_at = parse_rfc3339_ms(resets.get_ref<std::string const&>());
    return UsageWindow{.used_percent = percent.get<double>(), .window_seconds = seconds, .resets_at = resets_at};
}

std::optional<UsageWindow> chatgpt_window(Json const& rate_limit, std::int64_t now, std::string_view name) {
    auto const& window = member(rate_limit, name);
    auto const& percent = member(window, "used_percent");
    auto seconds = integer_of(member(window, "limit_window_seconds"));
    if (!percent.is_number() || !seconds) return std::nullopt;
    std::optional<std::int64_t> resets_at;
    if (auto at = integer_of(member(window, "reset_at"))) resets_at = *at * 1000;
    else if (auto after = integer_of(member(window, "reset_after_seconds"))) resets_at = now + *after * 1000;
    return UsageWindow{.used_percent = percent.get<double>(), .window_seconds = *seconds, .resets_at = resets_at};
}

std::string chatgpt_http_error(std::optional<int> status, std::string_view cause) {
    if (!status) return fmt::format("no se pudo consultar ChatGPT: {}", cause);
    if (*status == 401 || *status == 403) return "ChatGPT rechazó la sesión: cerrá sesión y volvé a entrar desde Cuentas de IA";
    return fmt::format("ChatGPT respondió {}", *status);
}

Result<GoUsage> go_usage() {
    auto auth = accounts::read_auth();
    if (!auth) return fail(auth.error());
    auto const& key = member(member(*auth, "opencode-go"), "key");
    if (!key.is_string()) return fail("OpenCode Go no está conectado: pegá tu clave en Cuentas de IA");
    GoUsage usage{.windows = {}, .measured_at = now_ms()};
    auto answer = get(accounts::go_usage_url(), {{"Authorization", "Bearer " + key.get<std::string>()}, {"Accept", "application/json"}});
    if (!answer) return fail(fmt::format("no se pudo consultar OpenCode Go: {}", answer.error().message));
    if (answer->status == 401 || answer->status == 403)
        return fail("OpenCode Go rechazó la clave: volvé a conectarla desde Cuentas de IA");
    if (answer->status >= 400) return fail(fmt::format("OpenCode Go respondió {}", answer->status));
    auto reply = json::parse(answer->body);
    if (!reply) return fail(fmt::format("respuesta de OpenCode Go ilegible: {}", reply.error()));
    auto const& windows = member(*reply, "usage");
    for (auto const& row : GO_WINDOWS)
        if (auto window = go_window(windows, row.name, row.seconds)) usage.windows.push_back(*window);
    return usage;
}

Result<AccountUsage> chatgpt_usage() {
    auto auth = accounts::read_auth();
    if (!auth) return fail(auth.error());
    auto const& entry = member(*auth, "openai");
    if (member(entry, "type") != "oauth") return fail("ChatGPT no está conectado con tu suscripción");
    auto const& access = member(entry, "access");
    if (!access.is_string()) return fail("falta el token de ChatGPT en auth.json");
    AccountUsage usage;
    usage.measured_at = now_ms();
    if (auto expires = integer_of(member(entry, "expires")); expires && *expires < usage.measured_at)
        return fail("la sesión de ChatGPT venció: se renueva sola con el próximo mensaje que mandes con un modelo de ChatGPT");
    std::vector<fetch::Header> headers = {{"Authorization", "Bearer " + access.get<std::string>()}, {"Accept", "application/json"}};
    if (auto const& account = member(entry, "accountId"); account.is_string())
        headers.push_back({"ChatGPT-Account-Id", account.get<std::string>()});
    auto answer = get(accounts::chatgpt_usage_url(), std::move(headers));
    if (!answer) return fail(chatgpt_http_error(std::nullopt, answer.error().message));
    if (answer->status >= 400) return fail(chatgpt_http_error(answer->status, {}));
    auto reply = json::parse(answer->body);
    if (!reply) return fail(fmt::format("respuesta de ChatGPT ilegible: {}", reply.error()));
    auto const& rate_limit = member(*reply, "rate_limit");
    if (auto const& plan = member(*reply, "plan_type"); plan.is_string()) usage.plan = plan.get<std::string>();
    for (auto name : {"primary_window", "secondary_window"})
        if (auto window = chatgpt_window(rate_limit, usage.measured_at, name)) usage.windows.push_back(*window);
    if (auto const& reached = member(rate_limit, "limit_reached"); reached.is_boolean()) usage.limit_reached = reached.get<bool>();
    return usage;
}

Json go_to_json(GoUsage const& usage) { return to_value(json::write(usage)); }
Json chatgpt_to_json(AccountUsage const& usage) { return to_value(json::write(usage)); }

} // namespace usage
