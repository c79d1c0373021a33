#include "desktop/stream/input.h"

#include "base/text.h"
#include "desktop/win/clipboard.h"
#include "x11/keymap.h"
#include "x11/x11.h"
#include "desktop/win/texts.h"
#include "desktop/win/win.h"

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace desktop::stream::input {
namespace {

using x11::Connection;

constexpr char const* NO_POSITION = "falta la posición";
constexpr char const* UNKNOWN_ACTION = "acción desconocida «{}»";
constexpr std::int64_t WHEEL_LIMIT = 2400;
constexpr std::int64_t NOTCH = 120;

class X11Device final : public Device {
public:
    bool send(std::vector<Fake> const& fakes) override {
        Connection* x = connection();
        if (!x || !m_xtest) return false;
        int errors = x->errors();
        for (auto const& fake : fakes) {
            switch (fake.kind) {
            case Fake::Kind::motion: XTestFakeMotionEvent(x->display(), DefaultScreen(x->display()), fake.x, fake.y, CurrentTime); break;
            case Fake::Kind::button: XTestFakeButtonEvent(x->display(), fake.code, fake.down ? True : False, CurrentTime); break;
            case Fake::Kind::key: XTestFakeKeyEvent(x->display(), fake.code, fake.down ? True : False, CurrentTime); break;
            }
        }
        return x->sync() && x->errors() == errors;
    }

    std::optional<std::pair<std::int32_t, std::int32_t>> root_size() override {
        Connection* x = connection();
        if (!x) return std::nullopt;
        Window root = None;
        int gx = 0, gy = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(x->display(), x->root(), &root, &gx, &gy, &width, &height, &border, &depth)) return std::nullopt;
        return std::pair{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    }

    std::optional<std::uint32_t> keycode(std::uint32_t keysym) override {
        Connection* x = connection();
        if (!x) return std::nullopt;
        x11::Keymap map(*x);
        auto place = map.find(keysym);
        if (!place || place->code == 0) return std::nullopt;
        return place->code;
    }

    Status send_keys(std::string_view combinations) override { return win::send_keys(combinations); }
    Status type_text(std::string_view text) override { return win::type_text(text); }
    Status write_clipboard(std::string_view text) override { return clipboard::write_text(text); }

private:
    // Kept open between events; opened again once the display was lost.
    Connection* connection() {
        if (m_x && m_x->lost()) m_x.reset();
        if (!m_x) {
            m_x = Connection::open();
            int event_base = 0, error_base = 0, major = 0, minor = 0;
            m_xtest = m_x && XTestQueryExtension(m_x->display(), &event_base, &error_base, &major, &minor);
        }
        return m_x.get();
    }
    std::unique_ptr<Connection> m_x;
    bool m_xtest = false;
};

// Process-wide injector state. `device` and the wheel remainders are used under the held-input lock;
// `record` under its own lock.
struct Injector {
    std::mutex held_mutex;
    std::mutex record_mutex;
    HeldInput record;
    std::unique_ptr<Device> device = x11_device();
    std::int64_t carry_vertical = 0;
    std::int64_t carry_horizontal = 0;
    Now now = [] { return Clock::now(); };
    Clock::duration stale_after = std::chrono::seconds(3);
};

Injector& injector() {
    static auto* instance = new Injector; // used by detached threads until the process ends
    return *instance;
}

Status refused() { return fail(win::text::INPUT_REFUSED); }

std::int32_t saturate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// A JSON integer as it is, any other number rounded half away from zero; saturated to 32 bits.
std::optional<std::int32_t> number(nlohmann::json const& event, char const* key) {
    auto found = event.find(key);
    if (found == event.end() || !found->is_number()) return std::nullopt;
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                                             : static_cast<std::int32_t>(value);
    }
    if (found->is_number_integer()) {
        auto value = found->get<std::int64_t>();
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    }
    return saturate(std::round(found->get<double>()));
}

std::string text_field(nlohmann::json const& event, char const* key) {
    auto found = event.find(key);
    return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::uint32_t button_of(nlohmann::json const& event) {
    auto name = text_field(event, "b");
    if (name == "right") return 3;
    if (name == "middle") return 2;
    return 1;
}

int click_count(nlohmann::json const& event) {
    auto found = event.find("n");
    if (found == event.end() || !found->is_number_integer()) return 1;
    if (found->is_number_unsigned()) return static_cast<int>(std::clamp<std::uint64_t>(found->get<std::uint64_t>(), 1, 3));
    auto value = found->get<std::int64_t>();
    if (value < 0) return 1;
    return static_cast<int>(std::clamp<std::int64_t>(value, 1, 3));
}

void record(std::function<void(HeldInput&)> const& change) {
    auto& self = injector();
    std::lock_guard lock(self.record_mutex);
    change(self.record);
}

void remember(std::vector<std::uint32_t>& list, std::uint32_t code, bool down) {
    std::erase(list, code);
    if (down) list.push_back(code);
}

Fake motion(std::pair<std::int32_t, std::int32_t> at) { return Fake{Fake::Kind::motion, 0, false, at.first, at.second}; }

void clicks(std::vector<Fake>& fakes, std::uint32_t button, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        fakes.push_back({Fake::Kind::button, button, true});
        fakes.push_back({Fake::Kind::button, button, false});
    }
}

// Whole notches of a wheel axis; what is left below one notch waits for the next turn the same way.
std::int64_t notches(std::int64_t& carry, std::int32_t value) {
    std::int64_t turn = std::clamp<std::int64_t>(value, -WHEEL_LIMIT, WHEEL_LIMIT);
    if (turn == 0) return 0;
    if ((carry > 0) != (turn > 0)) carry = 0;
    std::int64_t total = carry + turn;
    carry = total % NOTCH;
    return total / NOTCH;
}

// The keycode for a key name: desktop control's table, else a single character of the map.
Result<std::uint32_t> key_for(Device& device, std::string const& name) {
    std::string normal = base::lower_case(base::trim(name));
    auto unknown = [&] { return fail(fmt::format(fmt::runtime(win::text::UNKNOWN_KEY), name)); };
    std::uint32_t keysym = 0;
    if (auto key = win::key_code(normal)) {
        keysym = key->keysym;
    } else {
        if (normal.empty() || !g_utf8_validate(normal.data(), static_cast<gssize>(normal.size()), nullptr) ||
            g_utf8_strlen(normal.data(), static_cast<gssize>(normal.size())) != 1)
            return unknown();
        auto character = static_cast<char32_t>(g_utf8_get_char(normal.data()));
        if (character > 0xFFFF) return unknown();
        // The name as written: "A" is the A key (its keysym is found on the same key as "a").
        std::string trimmed(base::trim(name));
        keysym = x11::keysym_of(static_cast<char32_t>(g_utf8_get_char(trimmed.data())));
    }
    auto code = device.keycode(keysym);
    if (!code) return unknown();
    return *code;
}

Status perform(Injector& self, nlohmann::json const& event) {
    Device& device = *self.device;
    std::string type = event.is_object() ? text_field(event, "t") : std::string();
    auto at = event.is_object() ? position(event) : std::nullopt;
    std::vector<Fake> fakes;
    if (type == "move") {
        if (!at) return fail(NO_POSITION);
        fakes.push_back(motion(*at));
        if (!device.send(fakes)) return refused();
        return {};
    }
    if (type == "down" || type == "up") {
        bool down = type == "down";
        auto button = button_of(event);
        if (at) fakes.push_back(motion(*at));
        fakes.push_back({Fake::Kind::button, button, down});
        if (!device.send(fakes)) return refused();
        record([&](HeldInput& held) { remember(held.buttons, button, down); });
        return {};
    }
    if (type == "click") {
        if (at) fakes.push_back(motion(*at));
        clicks(fakes, button_of(event), click_count(event));
        if (!device.send(fakes)) return refused();
        return {};
    }
    if (type == "wheel") {
        if (at) fakes.push_back(motion(*at));
        auto vertical = notches(self.carry_vertical, number(event, "dy").value_or(0));
        auto horizontal = notches(self.carry_horizontal, number(event, "dx").value_or(0));
        // Away from the user is button 4, toward 5; right is 7, left 6.
        clicks(fakes, vertical > 0 ? 4 : 5, std::abs(vertical));
        clicks(fakes, horizontal > 0 ? 7 : 6, std::abs(horizontal));
        if (fakes.empty()) return {};
        if (!device.send(fakes)) return refused();
        return {};
    }
    if (type == "key") return device.send_keys(text_field(event, "k"));
    if (type == "keydown" || type == "keyup") {
        bool down = type == "keydown";
        auto code = key_for(device, text_field(event, "k"));
        if (!code) return fail(code.error());
        if (!device.send({{Fake::Kind::key, *code, down}})) return refused();
        record([&](HeldInput& held) { remember(held.keys, *code, down); });
        return {};
    }
    if (type == "text") {
        auto text = text_field(event, "s");
        if (text.empty()) return {};
        if (auto written = device.write_clipboard(text); !written) return written;
        return device.send_keys("ctrl+v");
    }
    // Typed as keys, whatever the keyboard map holds: a terminal takes it, and the clipboard stays the user's.
    if (type == "type") {
        auto text = text_field(event, "s");
        if (text.empty()) return {};
        return device.type_text(text);
    }
    if (type == "hold") return {};
    if (type == "release") {
        release_held();
        return {};
    }
    return fail(fmt::format(fmt::runtime(UNKNOWN_ACTION), type));
}

void watchdog() {
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        watchdog_pass();
    }
}

void start_watchdog() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(watchdog).detach(); });
}

} // namespace

std::unique_ptr<Device> x11_device() { return std::make_unique<X11Device>(); }

std::mutex& held_input_mutex() { return injector().held_mutex; }

std::optional<std::pair<std::int32_t, std::int32_t>> position(nlohmann::json const& event) {
    auto x = number(event, "x");
    auto y = number(event, "y");
    if (!x || !y) return std::nullopt;
    auto size = injector().device->root_size();
    if (!size || size->first < 1 || size->second < 1) return std::nullopt;
    return std::pair{std::clamp(*x, 0, size->first - 1), std::clamp(*y, 0, size->second - 1)};
}

Result<std::size_t> apply_locked(nlohmann::json const& events) {
    start_watchdog();
    auto& self = injector();
    {
        std::lock_guard lock(self.record_mutex);
        self.record.last_input = self.now();
    }
    std::size_t done = 0;
    if (!events.is_array()) return done;
    for (auto const& event : events) {
        if (auto performed = perform(self, event); !performed) {
            release_held();
            return fail(performed.error());
        }
        ++done;
    }
    return done;
}

Result<std::size_t> apply(nlohmann::json const& events) {
    start_watchdog();
    std::lock_guard lock(held_input_mutex());
    return apply_locked(events);
}

void release_held() {
    auto& self = injector();
    HeldInput taken;
    {
        std::lock_guard lock(self.record_mutex);
        taken.buttons = std::exchange(self.record.buttons, {});
        taken.keys = std::exchange(self.record.keys, {});
    }
    std::vector<Fake> fakes;
    for (auto button : taken.buttons) fakes.push_back({Fake::Kind::button, button, false});
    for (auto it = taken.keys.rbegin(); it != taken.keys.rend(); ++it) fakes.push_back({Fake::Kind::key, *it, false});
    if (!fakes.empty()) (void)self.device->send(fakes);
}

void release_all() {
    std::lock_guard lock(held_input_mutex());
    release_held();
}

void watchdog_pass() {
    auto& self = injector();
    std::lock_guard lock(self.held_mutex);
    bool stale = false;
    {
        std::lock_guard record_lock(self.record_mutex);
        auto const& held = self.record;
        if (held.keys.empty() && held.buttons.empty()) return;
        stale = !held.last_input || self.now() - *held.last_input > self.stale_after;
    }
    if (stale) release_held();
}

void set_device(std::unique_ptr<Device> device) {
    std::lock_guard lock(held_input_mutex());
    injector().device = std::move(device);
}

void set_clock(Now now) {
    std::lock_guard lock(held_input_mutex());
    injector().now = std::move(now);
}

void set_stale_after(Clock::duration stale) {
    std::lock_guard lock(held_input_mutex());
    injector().stale_after = stale;
}

HeldInput held() {
    auto& self = injector();
    std::lock_guard lock(self.record_mutex);
    return self.record;
}

void reset() {
    auto& self = injector();
    std::lock_guard lock(self.held_mutex);
    std::lock_guard record_lock(self.record_mutex);
    self.record = {};
    self.carry_vertical = self.carry_horizontal = 0;
}

} // namespace desktop::stream::input
