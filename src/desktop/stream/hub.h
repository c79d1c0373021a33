#pragma once

// Who watches the screen from a phone: one process-wide record of the open streams (viewers), their
// picture counters for flow control, and which viewer, if any, drives mouse and keyboard. Lock order
// everywhere: input requests' own mutex, then the hub lock, then the injector's held-input lock, then its
// record lock.

#include "base/result.h"
#include "desktop/stream/stream.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace desktop::stream {

using Clock = std::chrono::steady_clock;
// The monotonic clock, injectable so tests can stand exactly on a boundary.
using Now = std::function<Clock::time_point()>;

inline constexpr std::size_t MAX_VIEWERS = 4;

struct Viewer {
    std::optional<std::string> target; // none for the whole screen
    Clock::time_point last_ack;         // registration, its session message, then every accepted acknowledgement
    Area area;                          // captured at registration
    std::uint32_t sent = 0;             // last picture written
    std::uint32_t acked = 0;            // highest picture acknowledged
    // Its session message went out. Before that the phone cannot acknowledge (it does not know the id),
    // so however long the capture takes to open, it does not count as silence.
    bool told = false;
};

struct StreamHub {
    std::mutex mutex; // the hub lock
    std::optional<std::string> controller;
    std::map<std::string, Viewer> viewers;
    Now now = [] { return Clock::now(); };
    // A viewer silent for longer than this is dropped (exactly this long stays).
    Clock::duration ack_window = std::chrono::seconds(5);
    // What ends remote control releases (the injector's release_all); replaceable for tests.
    std::function<void()> release_all;
    // The janitor's held-input release (release_held under the held-input lock).
    std::function<void()> release_held;
    // Viewer loops still running, their capture included; `loops_changed` under the hub lock.
    std::size_t running_loops = 0;
    std::condition_variable loops_changed;

    bool silent(Viewer const& viewer) const { return viewer.told && now() - viewer.last_ack > ack_window; }
};

// The process-wide hub, made on first use.
StreamHub& hub();

// A random version-4 UUID, hyphenated, lower case.
std::string new_viewer_id();

// Fails with "Ya hay cuatro visores abiertos".
Status register_viewer(StreamHub& hub, std::string const& id, std::optional<std::string> target, Area area);

struct PassCheck {
    bool registered = false;
    bool silent = false;
    std::uint32_t unacknowledged = 0;
};
PassCheck pass_check(StreamHub& hub, std::string const& id);

// The viewer's session message went out: from now on it has `ack_window` to acknowledge.
void viewer_told(StreamHub& hub, std::string const& id);

// Sets `sent`; false when the viewer is gone.
bool picture_sent(StreamHub& hub, std::string const& id, std::uint32_t seq);

// The acknowledgement route's body; {"ok":true} or one of its four refusal texts.
Result<nlohmann::json> ack(StreamHub& hub, nlohmann::json const& body);
Result<nlohmann::json> ack(nlohmann::json const& body);

void remove_viewer(StreamHub& hub, std::string const& id);
// Every viewer ends at its next pass; control ends and held input is released.
void stop_all(StreamHub& hub);
void stop_all();
// Waits until every viewer loop has ended and closed its capture, at most `limit`; false when some still run.
// The process must not exit under a loop that is still talking to the X server.
bool wait_loops_ended(StreamHub& hub, Clock::duration limit);
bool wait_loops_ended(Clock::duration limit);
// Control ends and held input is released; the viewers stay.
void release_control(StreamHub& hub);
void release_control();

// One tick of the janitor: drops silent viewers, clears lost control.
void janitor_pass(StreamHub& hub);
// Starts the process-wide hub's janitor (every 0.5 s) once.
void start_janitor();

} // namespace desktop::stream
