#include "desktop/stream/remote_input.h"

#include "desktop/stream/environment.h"
#include "desktop/stream/input.h"
#include "desktop/win/clipboard.h"
#include "x11/x11.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace desktop::stream {
namespace {

constexpr char const* NO_VIEWER_ID = "Falta la sesión del visor";
constexpr char const* NOT_INTERACTIVE = "No hay un escritorio interactivo disponible";
constexpr char const* VIEWER_GONE = "El visor se desconectó";
constexpr char const* WAIT_FOR_PICTURE = "Esperá a recibir la pantalla antes de controlar";
constexpr char const* WINDOW_MOVED = "La ventana se movió: esperá a que se actualice el visor";
constexpr char const* OTHER_CONTROLLER = "Otro visor tiene el control";
constexpr char const* BAD_CLIPBOARD_TEXT = "Texto de portapapeles inválido";
constexpr char const* BAD_CLIPBOARD_ACTION = "Acción de portapapeles inválida";
constexpr char const* NO_EVENTS = "Faltan los eventos";
constexpr char const* BAD_BATCH = "Lote de eventos inválido";
constexpr char const* NO_TYPE = "Falta el tipo de evento";
constexpr char const* NO_X = "Falta x";
constexpr char const* NO_Y = "Falta y";
constexpr char const* OUTSIDE = "Posición fuera de la imagen";
constexpr char const* BAD_BUTTON = "Botón inválido";
constexpr char const* BAD_EVENT = "Evento inválido";
constexpr char const* ACCESS_REVOKED = "Se revocó el acceso remoto";
constexpr char const* PROTECTED_SCREEN = "Linux cambió a una pantalla protegida";

constexpr std::size_t MAX_EVENTS = 64;
constexpr std::size_t MAX_KEY_BYTES = 80;
constexpr std::size_t MAX_TEXT_BYTES = 4096;
constexpr std::size_t MAX_CLIPBOARD_BYTES = 32768;

using Json = nlohmann::json;

bool is_pointer(std::string const& type) {
    return type == "move" || type == "down" || type == "up" || type == "click" || type == "wheel";
}

bool fraction(Json const& value) {
    double number = value.get<double>();
    return std::isfinite(number) && number >= 0.0 && number <= 1.0;
}

std::int32_t saturated_round(double value) {
    double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

std::int32_t add_saturated(std::int32_t a, std::int32_t b) {
    std::int64_t sum = static_cast<std::int64_t>(a) + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Input requests one at a time, so a long batch never interleaves with another phone's.
std::mutex& input_mutex() {
    static std::mutex mutex;
    return mutex;
}

struct Checked {
    Area area;
};

// Steps under the hub lock before anything is performed: the caller holds it.
Result<Checked> admit(StreamHub& hub, Access const& access, std::string const& id, std::string_view token) {
    if (auto refusal = access.control_refusal()) return fail(*refusal);
    if (!access.token_is_valid(token) || !environment().input_desktop_interactive()) return fail(NOT_INTERACTIVE);
    auto found = hub.viewers.find(id);
    if (found == hub.viewers.end()) return fail(VIEWER_GONE);
    Viewer const& viewer = found->second;
    if (viewer.acked == 0 || hub.silent(viewer)) return fail(WAIT_FOR_PICTURE);
    std::optional<std::string_view> target;
    if (viewer.target) target = *viewer.target;
    auto area = resolve_target(target);
    if (!area) return fail(area.error());
    if (*area != viewer.area) return fail(WINDOW_MOVED);
    if (hub.controller && *hub.controller != id) return fail(OTHER_CONTROLLER);
    return Checked{*area};
}

Result<Json> clipboard_request(Json const& body, std::string const& action) {
    if (action == "read") {
        auto text = clipboard::read_text();
        if (!text) return fail(text.error());
        return Json{{"text", *text}};
    }
    if (action == "write") {
        auto text = body.find("text");
        if (text == body.end() || !text->is_string() || text->get_ref<std::string const&>().size() > MAX_CLIPBOARD_BYTES)
            return fail(BAD_CLIPBOARD_TEXT);
        if (auto written = clipboard::write_text(text->get_ref<std::string const&>()); !written) return fail(written.error());
        return Json{{"ok", true}};
    }
    return fail(BAD_CLIPBOARD_ACTION);
}

// One event's own checks; the copy gets root pixels. The caller holds the hub lock.
Result<Json> prepare(Json const& event, Area area, Access const& access, std::string_view token) {
    Json copy = event;
    if (!copy.is_object()) return copy;
    auto x = copy.find("x");
    auto y = copy.find("y");
    if (x != copy.end() && y != copy.end() && x->is_number() && y->is_number()) {
        if (!fraction(*x) || !fraction(*y)) return fail(OUTSIDE);
        Point point = map_point(x->get<double>(), y->get<double>(), area);
        if (auto refusal = window_check(window_at(point.x, point.y))) return fail(*refusal);
        copy["x"] = point.x;
        copy["y"] = point.y;
    }
    auto type = copy.find("t");
    if (type != copy.end() && type->is_string()) {
        auto const& name = type->get_ref<std::string const&>();
        if (name == "key" || name == "keydown" || name == "keyup" || name == "text" || name == "type") {
            if (auto refusal = window_check(win::foreground_window())) return fail(*refusal);
        }
    }
    if (auto refusal = access.control_refusal()) return fail(*refusal);
    if (!access.token_is_valid(token)) return fail(ACCESS_REVOKED);
    if (!environment().input_desktop_interactive()) return fail(PROTECTED_SCREEN);
    return copy;
}

// Each event re-checks, under the hub lock, that the viewer is still there and in control, then runs
// with only the held-input lock, so acknowledgements and viewer passes go on during a long batch.
Result<Json> run_batch(StreamHub& hub, Json const& events, Area area, Access const& access, std::string const& id,
                       std::string_view token) {
    for (auto const& event : events) {
        std::unique_lock hub_lock(hub.mutex);
        if (!hub.viewers.contains(id)) return fail(VIEWER_GONE);
        if (hub.controller != id) {
            if (auto refusal = access.control_refusal()) return fail(*refusal);
            return fail(VIEWER_GONE);
        }
        auto copy = prepare(event, area, access, token);
        if (!copy) return fail(copy.error());
        std::unique_lock held(input::held_input_mutex());
        hub_lock.unlock();
        auto performed = input::apply_locked(Json::array({*copy}));
        if (!performed) return fail(performed.error());
    }
    return Json{{"ok", true}};
}

} // namespace

Point map_point(double x, double y, Area area) {
    return {add_saturated(area.x, saturated_round(x * (static_cast<double>(area.w) - 1.0))),
            add_saturated(area.y, saturated_round(y * (static_cast<double>(area.h) - 1.0)))};
}

std::optional<std::string> validate_events(Json const& events) {
    if (!events.is_array() || events.empty() || events.size() > MAX_EVENTS) return BAD_BATCH;
    for (auto const& event : events) {
        if (!event.is_object()) return NO_TYPE;
        auto type = event.find("t");
        if (type == event.end() || !type->is_string()) return NO_TYPE;
        auto const& name = type->get_ref<std::string const&>();
        if (is_pointer(name)) {
            auto x = event.find("x");
            if (x == event.end() || !x->is_number()) return NO_X;
            auto y = event.find("y");
            if (y == event.end() || !y->is_number()) return NO_Y;
            if (!fraction(*x) || !fraction(*y)) return OUTSIDE;
            if (auto b = event.find("b"); b != event.end()) {
                if (!b->is_string() || (*b != "left" && *b != "right" && *b != "middle")) return BAD_BUTTON;
            }
        } else if (name == "key" || name == "keydown" || name == "keyup") {
            auto k = event.find("k");
            if (k == event.end() || !k->is_string() || k->get_ref<std::string const&>().empty() ||
                k->get_ref<std::string const&>().size() > MAX_KEY_BYTES)
                return BAD_EVENT;
        } else if (name == "text" || name == "type") {
            auto s = event.find("s");
            if (s == event.end() || !s->is_string() || s->get_ref<std::string const&>().size() > MAX_TEXT_BYTES) return BAD_EVENT;
        } else if (name != "hold" && name != "release") {
            return BAD_EVENT;
        }
    }
    return std::nullopt;
}

win::WindowId window_at(std::int32_t x, std::int32_t y) {
    auto connection = x11::Connection::open();
    if (!connection) return 0;
    Window child = None;
    int local_x = 0, local_y = 0;
    if (!XTranslateCoordinates(connection->display(), connection->root(), connection->root(), x, y, &local_x, &local_y, &child))
        return 0;
    if (child == None) return 0;
    return win::root_of(static_cast<win::WindowId>(child));
}

std::optional<std::string> window_check(win::WindowId window) {
    if (window == 0) return std::nullopt;
    win::WindowId root = win::root_of(window);
    if (root == 0) root = window;
    std::optional<win::WindowInfo> info;
    if (win::is_window(root)) info = win::window_info(root, win::foreground_window());
    if (!info) {
        // Windows that are not listable (tools, untitled ones) are checked too.
        win::WindowInfo minimal;
        auto facts = win::window_facts(root);
        minimal.pid = facts ? facts->pid : 0;
        minimal.process = win::process_name(minimal.pid);
        minimal.rect = win::window_rect(root);
        minimal.hwnd = root;
        info = std::move(minimal);
    }
    return environment().check_blocked(*info);
}

Result<Json> handle_input(StreamHub& hub, Access const& access, Json const& body, std::string_view token) {
    auto id_field = body.is_object() ? body.find("id") : body.end();
    if (id_field == body.end() || !id_field->is_string()) return fail(NO_VIEWER_ID);
    std::string const id = id_field->get<std::string>();
    std::lock_guard serial(input_mutex());
    std::unique_lock hub_lock(hub.mutex);

    if (auto release = body.find("release"); release != body.end() && release->is_boolean() && release->get<bool>()) {
        if (hub.controller == id) {
            hub.controller.reset();
            if (hub.release_all) hub.release_all();
        }
        return Json{{"ok", true}};
    }
    auto checked = admit(hub, access, id, token);
    if (!checked) return fail(checked.error());
    if (auto clipboard = body.find("clipboard"); clipboard != body.end() && clipboard->is_string())
        return clipboard_request(body, clipboard->get<std::string>());
    auto events = body.find("events");
    if (events == body.end() || !events->is_array()) return fail(NO_EVENTS);
    if (auto invalid = validate_events(*events)) return fail(*invalid);
    hub.controller = id;
    hub_lock.unlock();

    auto ran = run_batch(hub, *events, checked->area, access, id, token);
    if (!ran) {
        hub_lock.lock();
        if (hub.release_all) hub.release_all();
        if (hub.controller == id) hub.controller.reset();
        return fail(ran.error());
    }
    return ran;
}

Result<Json> handle_input(Access const& access, Json const& body, std::string_view token) {
    return handle_input(hub(), access, body, token);
}

} // namespace desktop::stream
