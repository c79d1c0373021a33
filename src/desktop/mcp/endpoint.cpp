#include "desktop/mcp/mcp.h"

#include "base/text.h"
#include "base/token.h"
#include "desktop/desktop.h"
#include "desktop/tools/tools.h"
#include "http/http.h"
#include "json/json.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace desktop::mcp {
namespace {

constexpr char const* APP_VERSION = PM_APP_VERSION;

constexpr char const* DESKTOP_INSTRUCTIONS =
    "Maneja apps del escritorio por accesibilidad. Ciclo: status → windows → snapshot (refs [eN]) → click/type/select "
    "por ref → leer el snapshot que devuelve. screenshot y click_xy solo como respaldo. Con la PC bloqueada solo "
    "funcionan las acciones por accesibilidad. Para la web usá las herramientas browser_*. Cargá la skill «escritorio» "
    "para las reglas completas.";
constexpr char const* BROWSER_INSTRUCTIONS =
    "Maneja el Chrome real del usuario (con sus sesiones iniciadas) a través de la extensión de Playwright. Ciclo: "
    "snapshot → click/type por ref → verificar. Antes de enviar, pagar, borrar o publicar, confirmá con el usuario.";
constexpr char const* BROWSER_FAILED =
    "El navegador no respondió: {}. Revisá que Chrome esté abierto y la extensión de Playwright conectada "
    "(PellMorane → «Control de la PC»).";

void reply(http::Exchange& exchange, int status, std::optional<nlohmann::json> const& body,
           std::vector<http::Header> extra = {}) {
    http::Response response;
    response.status = status;
    response.headers = std::move(extra);
    response.headers.push_back({"Cache-Control", "no-store"});
    if (body) {
        response.headers.push_back({"Content-Type", "application/json"});
        response.body = json::dump(*body);
    }
    (void)exchange.respond(std::move(response));
}

bool authorised(http::Request const& request, std::string const& token) {
    constexpr std::string_view SCHEME = "Bearer ";
    bool passed = false;
    for (auto const& header : request.headers()) {
        if (header.name.size() != 13) continue;
        if (base::lower_case(header.name) != "authorization") continue;
        std::string_view value = header.value;
        // Every header is compared, so the time taken does not tell which one nearly matched.
        if (value.starts_with(SCHEME) && base::token_matches(token, value.substr(SCHEME.size()))) passed = true;
    }
    return passed;
}

nlohmann::json text_result(std::string text, bool error) {
    return {{"content", nlohmann::json::array({{{"text", std::move(text)}, {"type", "text"}}})}, {"isError", error}};
}

nlohmann::json browser_call(DesktopState& state, std::string const& name, nlohmann::json const& arguments) {
    if (auto refusal = control_refusal(state)) return text_result(*refusal, true);
    auto summary = browser_summary(name, arguments);
    auto const& call = state.environment.call_browser_tool;
    auto answer = call ? call(name, arguments) : Result<nlohmann::json>(fail("el navegador no está disponible"));
    if (!answer) {
        log_activity(state, {.channel = "browser", .tool = name, .summary = summary, .ok = false});
        return text_result(fmt::format(fmt::runtime(BROWSER_FAILED), answer.error()), true);
    }
    bool failed = false;
    if (answer->is_object()) {
        if (auto found = answer->find("isError"); found != answer->end() && found->is_boolean()) failed = found->get<bool>();
    }
    log_activity(state, {.channel = "browser", .tool = name, .summary = summary, .ok = !failed});
    return std::move(*answer);
}

nlohmann::json initialize_result(Target target, nlohmann::json const& params) {
    std::string version = DEFAULT_PROTOCOL;
    if (params.is_object()) {
        if (auto found = params.find("protocolVersion"); found != params.end() && found->is_string())
            version = found->get<std::string>();
    }
    bool desktop = target == Target::desktop;
    return {{"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"instructions", desktop ? DESKTOP_INSTRUCTIONS : BROWSER_INSTRUCTIONS},
            {"protocolVersion", version},
            {"serverInfo", {{"name", desktop ? "pellmorane-desktop" : "pellmorane-browser"}, {"version", APP_VERSION}}}};
}

} // namespace

std::optional<std::string> summary_arg(nlohmann::json const& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string()) return std::nullopt;
    auto text = base::trim(found->get_ref<std::string const&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::string browser_summary(std::string const& tool, nlohmann::json const& arguments) {
    std::optional<std::string> label;
    for (auto key : {"element", "url", "key"}) {
        if ((label = summary_arg(arguments, key))) break;
    }
    if (!label) {
        if (auto text = summary_arg(arguments, "text")) {
            auto whole = base::lossy_utf8(*text);
            label = fmt::format("«{}»", base::cut_code_points(whole, 40));
        }
    }
    return label ? fmt::format("{} · {}", tool, *label) : tool;
}

std::optional<nlohmann::json> dispatch(DesktopState& state, Target target, nlohmann::json const& message) {
    if (!message.is_object()) return std::nullopt;
    auto id = message.find("id");
    if (id == message.end() || id->is_null()) return std::nullopt;
    std::string method;
    if (auto found = message.find("method"); found != message.end() && found->is_string()) method = found->get<std::string>();
    nlohmann::json params;
    if (auto found = message.find("params"); found != message.end()) params = *found;

    auto success = [&](nlohmann::json result) {
        return nlohmann::json{{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
    };
    if (method == "ping") return success(nlohmann::json::object());
    if (method == "initialize") return success(initialize_result(target, params));
    if (method == "tools/list") {
        auto tools = target == Target::desktop ? tools::catalogue()
                     : state.environment.list_browser_tools ? nlohmann::json(state.environment.list_browser_tools())
                                                            : nlohmann::json::array();
        if (!tools.is_array()) tools = nlohmann::json::array();
        return success({{"tools", std::move(tools)}});
    }
    if (method == "tools/call") {
        std::string name;
        nlohmann::json arguments = nlohmann::json::object();
        if (params.is_object()) {
            if (auto found = params.find("name"); found != params.end() && found->is_string()) name = found->get<std::string>();
            if (auto found = params.find("arguments"); found != params.end() && found->is_object()) arguments = *found;
        }
        if (target == Target::desktop) return success(tools::call(state, name, arguments));
        return success(browser_call(state, name, arguments));
    }
    if (method == "prompts/list") return success({{"prompts", nlohmann::json::array()}});
    if (method == "resources/list") return success({{"resources", nlohmann::json::array()}});
    if (method == "resources/templates/list") return success({{"resourceTemplates", nlohmann::json::array()}});
    return nlohmann::json{{"error", {{"code", -32601}, {"message", fmt::format("método no soportado: {}", method)}}},
                          {"id", *id},
                          {"jsonrpc", "2.0"}};
}

void handle(DesktopState& state, http::Exchange& exchange) {
    auto const& request = exchange.request();
    // Only "?" ends the path here; a "#" is part of it.
    auto path = request.target().substr(0, request.target().find('?'));
    Target target;
    if (path == "/mcp/desktop")
        target = Target::desktop;
    else if (path == "/mcp/browser")
        target = Target::browser;
    else
        return reply(exchange, 404, nlohmann::json{{"error", "no existe"}});
    if (!authorised(request, state.token)) return reply(exchange, 401, nlohmann::json{{"error", "token inválido"}});
    auto method = request.method();
    if (method == "DELETE") return reply(exchange, 200, std::nullopt);
    if (method != "POST") return reply(exchange, 405, std::nullopt, {{"Allow", "POST, DELETE"}});

    // Past the cap the connection is closed after this reply, so the unread rest is never a request.
    auto body = exchange.read_body(BODY_LIMIT);
    auto parsed = body ? json::parse(*body) : Result<nlohmann::json>(fail(body.error().text));
    if (!parsed) {
        return reply(exchange, 400,
                     nlohmann::json{{"error", {{"code", -32700}, {"message", "JSON inválido"}}}, {"id", nullptr}, {"jsonrpc", "2.0"}});
    }
    if (parsed->is_array()) {
        auto replies = nlohmann::json::array();
        for (auto const& message : *parsed)
            if (auto answer = dispatch(state, target, message)) replies.push_back(std::move(*answer));
        if (replies.empty()) return reply(exchange, 202, std::nullopt);
        return reply(exchange, 200, replies);
    }
    auto answer = dispatch(state, target, *parsed);
    if (!answer) return reply(exchange, 202, std::nullopt);
    reply(exchange, 200, *answer);
}

} // namespace desktop::mcp
