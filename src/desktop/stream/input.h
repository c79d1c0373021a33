#pragma once

// The phone's mouse and keyboard events turned into XTest fake input on a connection of our own, and the
// record of what remote input holds down so it can always be let go: on request, when an event fails,
// when remote control ends, and by a watchdog when the phone falls silent while something is held.

#include "base/result.h"
#include "desktop/stream/hub.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop::stream::input {

// One XTest request.
struct Fake {
    enum class Kind : std::uint8_t { motion, button, key };
    Kind kind = Kind::motion;
    std::uint32_t code = 0; // X button number or keycode
    bool down = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(Fake const&) const = default;
};

// Where fake input goes: XTest on a connection of its own, or a recorder in tests.
class Device {
public:
    virtual ~Device() = default;
    // Sends the requests, then one XSync; false on an X error, a lost display or without XTEST.
    virtual bool send(std::vector<Fake> const& fakes) = 0;
    // The root window's size now; none without a display.
    virtual std::optional<std::pair<std::int32_t, std::int32_t>> root_size() = 0;
    // The keycode that types a keysym in the current map (any level), none when the map lacks it.
    virtual std::optional<std::uint32_t> keycode(std::uint32_t keysym) = 0;
    // Desktop control's key combinations, typed text (any character, the map's or a lent spare keycode)
    // and clipboard.
    virtual Status send_keys(std::string_view combinations) = 0;
    virtual Status type_text(std::string_view text) = 0;
    virtual Status write_clipboard(std::string_view text) = 0;
};

// The real one (XTest, desktop control's send_keys, type_text and clipboard).
std::unique_ptr<Device> x11_device();

struct HeldInput {
    std::vector<std::uint32_t> keys;   // keycodes, oldest first, one entry each
    std::vector<std::uint32_t> buttons; // X buttons, oldest first, one entry each
    std::optional<Clock::time_point> last_input;
};

// The held-input lock: one injection or release at a time.
std::mutex& held_input_mutex();

// Performs the events in order (each one's requests then one XSync); on the first failure releases
// everything held and answers its text. Takes the held-input lock; apply_locked expects it taken.
Result<std::size_t> apply(nlohmann::json const& events);
Result<std::size_t> apply_locked(nlohmann::json const& events);

// Up events for everything held; the caller holds the held-input lock.
void release_held();
// release_held under the held-input lock.
void release_all();

// The event's position clamped to the root, or none unless both "x" and "y" are numbers.
std::optional<std::pair<std::int32_t, std::int32_t>> position(nlohmann::json const& event);

// One watchdog tick: releases held input unused for longer than the staleness.
void watchdog_pass();

// For tests and benchmarks: the device, the clock, the staleness (3 s), a copy of the record, and a
// fresh record (wheel remainders included).
void set_device(std::unique_ptr<Device> device);
void set_clock(Now now);
void set_stale_after(Clock::duration stale);
HeldInput held();
void reset();

} // namespace desktop::stream::input
