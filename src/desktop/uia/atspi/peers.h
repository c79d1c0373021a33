#pragma once

// Connections straight to each application (its own D-Bus server, not the bus daemon), and which
// applications answer at all.

#include "desktop/uia/atspi/dbus.h"
#include "desktop/uia/uia.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace desktop::uia::atspi {

// An application whose read timed out counts as hung for the rest of the job, and (but after a brief read)
// for the not-answering memory: jobs for it then fail at once and do not hold up those queued behind them.
class Hangs {
public:
    explicit Hangs(Timings const& timings) : m_timings(timings) {}

    void begin_job();
    void read_briefly() { m_brief = true; }
    bool brief() const { return m_brief; }
    // Its read timed out, or its connection could not be opened within a read's wait.
    void mark(std::string const& app);
    void answered(std::string const& app);
    bool hung(std::string const& app) const;
    // Whether the application answered within the answered memory: a stopped one is then read first, so
    // that it is found not answering before anything is sent to it.
    bool answered_lately(std::string const& app) const;

private:
    using Clock = std::chrono::steady_clock;
    Timings m_timings;
    std::unordered_set<std::string> m_unresponsive;        // in this job
    std::map<std::string, Clock::time_point> m_not_answering; // until then
    std::map<std::string, Clock::time_point> m_answered;      // its last reply
    bool m_brief = false;
};

// A modal dialog opened from a state-changing call runs its nested main loop inside the bridge's
// dispatch of the connection that carried the call. The bridge's key handling (any key press in the
// dialog) then dispatches every connection of the application again, and a message waiting on that
// one deadlocks the application for good: libdbus waits on itself. So such calls go over connections
// straight to the application (its own server), one call per connection at a time, and a connection
// that may still be inside a dispatch (an action, answered before it runs, or a call without reply yet)
// is sent nothing more and not closed, for closing queues a message there too (libdbus connections,
// see call_direct). Reads go over one more such connection (GDBus) that carries nothing else, which the
// application serves inside the dialog's loop.
class Peers {
public:
    struct Direct;
    struct Entry {
        bool asked = false;
        std::string address;                // "" when the application has no server of its own
        DBusConnection* idle = nullptr;          // known to be out of every dispatch
        std::deque<DBusConnection*> spent;       // maybe still inside one
        bool restock = false;
        std::shared_ptr<Direct> restocking;      // the next idle one, being opened
        GDBusConnection* reads = nullptr;   // carries reads only: never inside a call's dispatch
    };

    Peers(Hangs& hangs, GMainContext* context) : m_hangs(hangs), m_context(context) {}
    ~Peers() { close_all(); }
    Peers(Peers const&) = delete;
    Peers& operator=(Peers const&) = delete;

    void close_all();
    Entry& entry(std::string const& app) { return m_entries[app]; }
    // A connection for one state-changing call, idle or opened now within `wait_ms`; null: the bus. The
    // caller knows the application's address already.
    DBusConnection* take(std::string const& app, int wait_ms);
    // The connection for reads of an application (its answers come straight, not through the bus
    // daemon); null: the bus.
    GDBusConnection* reads(std::string const& app, int wait_ms);
    // After its call: kept for the next one, or (maybe still inside a dispatch) put aside.
    void give_back(std::string const& app, DBusConnection* connection);
    void spend(std::string const& app, DBusConnection* connection);
    // Its server went away or refused: the bus serves this application from now on.
    void server_gone(std::string const& app) { m_entries[app].address.clear(); }
    // A connection of its own starts opening for the next action on each application that just spent
    // one; it completes while the worker waits for other calls.
    void restock(int wait_ms);

private:
    struct Opening;
    static constexpr std::size_t MAX_SPENT = 16;

    static std::shared_ptr<Direct> start_direct(std::string const& address, int wait_ms);
    static void drop_direct(Direct& opening);
    DBusConnection* opened_direct(std::string const& app, std::shared_ptr<Direct> opening, int wait_ms);
    GDBusConnection* opened(std::string const& app, Opening* opening, int wait_ms);
    static Opening* start_opening(std::string const& address);
    static void drop_opening(Opening* opening);
    std::optional<GDBusConnection*> finish_opening(Opening* opening, int wait_ms);

    Hangs& m_hangs;
    GMainContext* m_context;
    std::map<std::string, Entry> m_entries;
};

} // namespace desktop::uia::atspi
