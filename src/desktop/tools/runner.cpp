#include "desktop/tools/tools.h"

#include "base/text.h"
#include "desktop/desktop.h"
#include "desktop/tools/texts.h"
#include "desktop/uia/uia.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace desktop::tools {
namespace {

nlohmann::json const* member(nlohmann::json const& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &*found;
}

Outcome windows_tool() { return {text_result(window_list_text(win::list_windows())), ""}; }

Result<Outcome> snapshot_tool(nlohmann::json const& arguments) {
    auto window = find_window(string_arg(arguments, "window"));
    if (!window) return fail(window.error());
    if (auto refusal = check_blocked(*window)) return fail(*refusal);
    auto root = string_arg(arguments, "root");
    auto text = window_snapshot(*window, root.empty() ? std::nullopt : std::optional(root), max_elements_arg(arguments));
    if (!text) return fail(text.error());
    return Outcome{text_result(std::move(*text)), fmt::format("miró «{}»", window->title)};
}

Result<Outcome> read_tool(nlohmann::json const& arguments) {
    auto window = window_of_ref(string_arg(arguments, "ref"));
    if (!window) return fail(window.error());
    if (auto refusal = check_blocked(*window)) return fail(*refusal);
    auto text = uia::reader().read_text(string_arg(arguments, "ref"), static_cast<int>(max_chars_arg(arguments)));
    if (!text) return fail(text.error());
    if (base::trim(*text).empty()) *text = text::EMPTY;
    return Outcome{text_result(std::move(*text)), fmt::format("leyó texto · {}", window->title)};
}

} // namespace

nlohmann::json text_result(std::string text) {
    return {{"content", nlohmann::json::array({{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", false}};
}

nlohmann::json error_result(std::string text) {
    auto result = text_result(std::move(text));
    result["isError"] = true;
    return result;
}

std::string string_arg(nlohmann::json const& arguments, std::string_view key) {
    auto const* value = member(arguments, key);
    if (!value || !value->is_string()) return {};
    return std::string(base::trim(value->get_ref<std::string const&>()));
}

std::string text_arg(nlohmann::json const& arguments, std::string_view key) {
    auto const* value = member(arguments, key);
    if (!value || !value->is_string()) return {};
    return value->get<std::string>();
}

bool bool_arg(nlohmann::json const& arguments, std::string_view key) {
    auto const* value = member(arguments, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::uint64_t max_elements_arg(nlohmann::json const& arguments) {
    auto const* value = member(arguments, "max_elements");
    if (!value || !value->is_number_unsigned()) return 350;
    return std::clamp<std::uint64_t>(value->get<std::uint64_t>(), 20, 1500);
}

std::int64_t max_chars_arg(nlohmann::json const& arguments) {
    auto const* value = member(arguments, "max_chars");
    if (!value || !value->is_number_integer()) return 20000;
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 20000;
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(number), 100, 20000);
    }
    return std::clamp<std::int64_t>(value->get<std::int64_t>(), 100, 20000);
}

std::string status_text(DesktopState& state) {
    auto current = settings(state);
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Control del escritorio: {}",
                                !current.enabled  ? "APAGADO (el usuario tiene que activarlo en PellMorane o desde el celular)"
                                : current.paused ? "PAUSADO por el usuario"
                                                 : "activado"));
    auto machine = state.environment.machine_status ? state.environment.machine_status() : machine::MachineStatus{};
    lines.push_back(fmt::format("Sesión: {}", !machine.locked && machine.interactive
                                                  ? "desbloqueada → funciona todo"
                                                  : "BLOQUEADA → no hay mouse, teclado ni capturas; usá "
                                                    "snapshot/click/type/select/read (accesibilidad)"));
    if (machine.hasBattery) {
        lines.push_back(fmt::format("Energía: {}{}", machine.onBattery ? "batería" : "enchufada",
                                    machine.battery ? fmt::format(" ({}%)", *machine.battery) : std::string()));
    }
    if (auto front = win::foreground_info()) lines.push_back(fmt::format("Al frente: {}", window_line(*front)));
    lines.push_back(fmt::format("Navegador (Chrome del usuario): {}", browser_status_text(state)));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

Result<Outcome> dispatch(DesktopState& state, std::string const& name, nlohmann::json const& arguments) {
    if (name == "status") return Outcome{text_result(status_text(state)), ""};
    if (name == "windows") return windows_tool();
    if (name == "snapshot") return snapshot_tool(arguments);
    if (name == "read") return read_tool(arguments);
    if (name == "click") return click(arguments);
    if (name == "type") return type(arguments);
    if (name == "select") return select(arguments);
    if (name == "scroll") return scroll(arguments);
    if (name == "press_key") return press_key(arguments);
    if (name == "focus_window") return focus_window(arguments);
    if (name == "close_window") return close_window(arguments);
    if (name == "screenshot") return screenshot(arguments);
    if (name == "click_xy") return click_xy(arguments);
    if (name == "launch") return launch(arguments);
    return fail(fmt::format(fmt::runtime(text::NO_SUCH_TOOL), name));
}

nlohmann::json call(DesktopState& state, std::string const& name, nlohmann::json const& arguments) {
    if (name != "status") {
        if (auto refusal = control_refusal(state)) return error_result(*refusal);
    }
    auto outcome = dispatch(state, name, arguments);
    Outcome answer = outcome ? std::move(*outcome)
                             : Outcome{error_result(outcome.error()), fmt::format(fmt::runtime(text::TOOL_FAILED), name)};
    if (name != "status" && name != "windows") {
        bool failed = answer.result.value("isError", false);
        log_activity(state, {.channel = "desktop", .tool = name, .summary = answer.summary, .ok = !failed});
    }
    return std::move(answer.result);
}

} // namespace desktop::tools
