#pragma once

// Calls to applications over the accessibility bus or straight to them, on the worker's own main
// context: reads sent in batches and waited for at once, state-changing calls one at a time and bounded.

#include "base/result.h"
#include "desktop/uia/atspi/dbus.h"
#include "desktop/uia/atspi/peers.h"
#include "desktop/uia/tree.h"
#include "desktop/uia/uia.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace desktop::uia::atspi {

class Calls {
public:
    explicit Calls(Timings const& timings);
    ~Calls();
    Calls(Calls const&) = delete;
    Calls& operator=(Calls const&) = delete;

    // Connects to the accessibility bus; fails with the system's text.
    Status open();
    GDBusConnection* bus() const { return m_bus; }
    GMainContext* context() const { return m_context; }
    Hangs& hangs() { return m_hangs; }
    Hangs const& hangs() const { return m_hangs; }

    void begin_job() { m_hangs.begin_job(); }
    // Connections for the next actions start opening once the caller has its reply.
    void end_job() { m_peers.restock(timeout_ms()); }
    void read_briefly() { m_hangs.read_briefly(); }
    // One read's wait.
    int timeout_ms() const;

    // Sends every call at once and waits for all of them: one wait for the whole batch. After a time-out
    // the application counts as hung (see Hangs).
    std::vector<Result<Variant>> call_all(std::vector<Call> const& calls);
    Result<Variant> call_one(Call call);

    // When the bridge answers a state-changing call: once it ran, or (an action) before running it.
    enum class Answers { after_running, before_running };
    // A state-changing call waited for at most the call wait, over a connection straight to the application
    // when it offers one (see Peers), else over the bus. A time-out or "no reply" counts as no answer, never
    // as a failure, so that `act` does not try the next method on a button whose dialog is open.
    std::optional<CallOutcome> bounded(Call call, Answers answers);

    std::uint64_t round_trips() const { return m_round_trips; }
    std::uint64_t round_trips_to(std::string const& app) const {
        auto found = m_sent.find(app);
        return found == m_sent.end() ? 0 : found->second;
    }

private:
    // A bounded call's answer: none within the wait (not done), accepted or refused, or an error.
    struct Answer {
        bool done = false;
        bool accepted = true;
        GError* error = nullptr;
    };
    Answer call_direct(DBusConnection* peer, Call& call);
    Answer call_over_bus(Call& call);
    // The application's connections, its own server's address asked for once.
    Peers::Entry& peers_of(std::string const& app);

    Timings m_timings;
    GMainContext* m_context = nullptr;
    GDBusConnection* m_bus = nullptr;
    Hangs m_hangs;
    Peers m_peers;
    std::uint64_t m_round_trips = 0;
    std::map<std::string, std::uint64_t> m_sent;
};

} // namespace desktop::uia::atspi
