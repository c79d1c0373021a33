#include "desktop/stream/hub.h"

#include "desktop/stream/input.h"

#include <nlohmann/json.hpp>
#include <uuid/uuid.h>

#include <thread>

namespace desktop::stream {
namespace {

constexpr char const* FOUR_VIEWERS = "Ya hay cuatro visores abiertos";
constexpr char const* NO_SESSION = "Falta la sesión";
constexpr char const* VIEWER_GONE = "El visor se desconectó";
constexpr char const* NO_PICTURE = "Falta el cuadro";
constexpr char const* BAD_PICTURE = "Cuadro inválido";

void release_all_of(StreamHub& hub) {
    if (hub.release_all) hub.release_all();
}

} // namespace

StreamHub& hub() {
    static StreamHub* instance = [] {
        auto* made = new StreamHub; // never destroyed: detached threads use it until the process ends
        made->release_all = [] { input::release_all(); };
        made->release_held = [] {
            std::lock_guard held(input::held_input_mutex());
            input::release_held();
        };
        return made;
    }();
    return *instance;
}

std::string new_viewer_id() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

Status register_viewer(StreamHub& hub, std::string const& id, std::optional<std::string> target, Area area) {
    std::lock_guard lock(hub.mutex);
    if (hub.viewers.size() >= MAX_VIEWERS) return fail(FOUR_VIEWERS);
    hub.viewers[id] = Viewer{std::move(target), hub.now(), area, 0, 0, false};
    return {};
}

PassCheck pass_check(StreamHub& hub, std::string const& id) {
    std::lock_guard lock(hub.mutex);
    auto found = hub.viewers.find(id);
    if (found == hub.viewers.end()) return {};
    auto const& viewer = found->second;
    return {true, hub.silent(viewer), viewer.sent > viewer.acked ? viewer.sent - viewer.acked : 0};
}

void viewer_told(StreamHub& hub, std::string const& id) {
    std::lock_guard lock(hub.mutex);
    auto found = hub.viewers.find(id);
    if (found == hub.viewers.end() || found->second.told) return;
    found->second.told = true;
    found->second.last_ack = hub.now();
}

bool picture_sent(StreamHub& hub, std::string const& id, std::uint32_t seq) {
    std::lock_guard lock(hub.mutex);
    auto found = hub.viewers.find(id);
    if (found == hub.viewers.end()) return false;
    found->second.sent = seq;
    return true;
}

Result<nlohmann::json> ack(StreamHub& hub, nlohmann::json const& body) {
    std::lock_guard lock(hub.mutex);
    auto id = body.is_object() ? body.find("id") : body.end();
    if (id == body.end() || !id->is_string()) return fail(NO_SESSION);
    auto found = hub.viewers.find(id->get<std::string>());
    if (found == hub.viewers.end()) return fail(VIEWER_GONE);
    auto seq = body.find("seq");
    // Integers only: 3.0 is a float to the reader, and a negative number never passes.
    if (seq == body.end() || !seq->is_number_integer() || (seq->is_number_integer() && !seq->is_number_unsigned() && seq->get<std::int64_t>() < 0))
        return fail(NO_PICTURE);
    auto& viewer = found->second;
    std::uint64_t const number = seq->is_number_unsigned() ? seq->get<std::uint64_t>() : static_cast<std::uint64_t>(seq->get<std::int64_t>());
    if (number > viewer.sent) return fail(BAD_PICTURE);
    viewer.acked = std::max(viewer.acked, static_cast<std::uint32_t>(number));
    viewer.last_ack = hub.now();
    return nlohmann::json{{"ok", true}};
}

Result<nlohmann::json> ack(nlohmann::json const& body) { return ack(hub(), body); }

void remove_viewer(StreamHub& hub, std::string const& id) {
    std::lock_guard lock(hub.mutex);
    hub.viewers.erase(id);
    if (hub.controller == id) {
        hub.controller.reset();
        release_all_of(hub);
    }
}

void stop_all(StreamHub& hub) {
    std::lock_guard lock(hub.mutex);
    hub.viewers.clear();
    hub.controller.reset();
    release_all_of(hub);
}

void stop_all() { stop_all(hub()); }

bool wait_loops_ended(StreamHub& hub, Clock::duration limit) {
    std::unique_lock lock(hub.mutex);
    return hub.loops_changed.wait_for(lock, limit, [&] { return hub.running_loops == 0; });
}

bool wait_loops_ended(Clock::duration limit) { return wait_loops_ended(hub(), limit); }

void release_control(StreamHub& hub) {
    std::lock_guard lock(hub.mutex);
    hub.controller.reset();
    release_all_of(hub);
}

void release_control() { release_control(hub()); }

void janitor_pass(StreamHub& hub) {
    std::lock_guard lock(hub.mutex);
    std::erase_if(hub.viewers, [&](auto const& entry) { return hub.silent(entry.second); });
    if (hub.controller && !hub.viewers.contains(*hub.controller)) {
        hub.controller.reset();
        if (hub.release_held) hub.release_held();
    }
}

void start_janitor() {
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            while (true) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                janitor_pass(hub());
            }
        }).detach();
    });
}

} // namespace desktop::stream
