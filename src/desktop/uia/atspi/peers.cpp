#include "desktop/uia/atspi/peers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace desktop::uia::atspi {

void Hangs::begin_job() {
    m_unresponsive.clear();
    std::erase_if(m_not_answering, [now = Clock::now()](auto const& entry) { return entry.second <= now; });
    m_brief = false;
}

void Hangs::mark(std::string const& app) {
    m_unresponsive.insert(app);
    if (!m_brief) m_not_answering[app] = Clock::now() + m_timings.not_answering_memory;
}

void Hangs::answered(std::string const& app) { m_answered[app] = Clock::now(); }

bool Hangs::hung(std::string const& app) const {
    if (m_unresponsive.contains(app)) return true;
    auto found = m_not_answering.find(app);
    return found != m_not_answering.end() && found->second > Clock::now();
}

bool Hangs::answered_lately(std::string const& app) const {
    auto found = m_answered.find(app);
    return found != m_answered.end() && Clock::now() - found->second < m_timings.answered_memory;
}

struct Peers::Direct {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    bool dropped = false;
    bool answered = false;               // the application answered a ping: it is served
    DBusConnection* connection = nullptr;
};

struct Peers::Opening {
    bool done = false;
    bool dropped = false; // nobody waits for it any more: the callback closes what it gets
    GCancellable* cancel = nullptr;
    GDBusConnection* connection = nullptr;
};

void Peers::close_all() {
    for (auto& [app, peers] : m_entries) {
        if (peers.idle) close_direct(std::exchange(peers.idle, nullptr));
        if (peers.reads) close_peer(std::exchange(peers.reads, nullptr));
        if (peers.restocking) drop_direct(*std::exchange(peers.restocking, nullptr));
        for (auto* spent : peers.spent) keep_spent(spent);
        peers.spent.clear();
    }
}

DBusConnection* Peers::take(std::string const& app, int wait_ms) {
    auto& peers = m_entries[app];
    if (peers.idle) return std::exchange(peers.idle, nullptr);
    if (peers.address.empty()) return nullptr;
    auto opening = peers.restocking ? std::exchange(peers.restocking, nullptr) : start_direct(peers.address, wait_ms);
    return opened_direct(app, std::move(opening), wait_ms);
}

GDBusConnection* Peers::reads(std::string const& app, int wait_ms) {
    auto& peers = m_entries[app];
    if (peers.reads && g_dbus_connection_is_closed(peers.reads)) {
        close_peer(std::exchange(peers.reads, nullptr));
        peers.address.clear();
    }
    if (!peers.reads && !peers.address.empty() && !m_hangs.hung(app)) peers.reads = opened(app, start_opening(peers.address), wait_ms);
    return peers.reads;
}

void Peers::restock(int wait_ms) {
    for (auto& [app, peers] : m_entries) {
        if (!std::exchange(peers.restock, false)) continue;
        if (!peers.idle && !peers.restocking && !peers.address.empty() && !m_hangs.hung(app)) {
            peers.restocking = start_direct(peers.address, wait_ms);
        }
    }
}

std::shared_ptr<Peers::Direct> Peers::start_direct(std::string const& address, int wait_ms) {
    static std::once_flag threads;
    std::call_once(threads, [] { dbus_threads_init_default(); });
    auto opening = std::make_shared<Direct>();
    try {
        std::thread([opening, address, wait_ms] {
            DBusError error;
            dbus_error_init(&error);
            DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
            dbus_error_free(&error);
            bool answered = false;
            if (connection) {
                dbus_connection_set_exit_on_disconnect(connection, FALSE);
                // Authenticated and answered by the application's own library, with no handler of its
                // own involved.
                DBusMessage* ping = dbus_message_new_method_call(nullptr, "/", DBUS_INTERFACE_PEER, "Ping");
                DBusMessage* pong = ping ? dbus_connection_send_with_reply_and_block(connection, ping, wait_ms, &error) : nullptr;
                bool connected = dbus_connection_get_is_connected(connection);
                bool silent = connected && !pong &&
                              (dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) || dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT));
                answered = !silent; // an answer of any kind; a refusal closes the connection
                if (ping) dbus_message_unref(ping);
                if (pong) dbus_message_unref(pong);
                dbus_error_free(&error);
                drop_incoming(connection);
                if (silent || !connected) {
                    close_direct(connection);
                    connection = nullptr;
                }
            }
            std::lock_guard lock(opening->mutex);
            opening->done = true;
            opening->answered = answered;
            if (opening->dropped) {
                if (connection) close_direct(connection);
            } else {
                opening->connection = connection;
            }
            opening->ready.notify_all();
        }).detach();
    } catch (std::system_error const&) {
        std::lock_guard lock(opening->mutex);
        opening->done = true;
        opening->answered = true; // no thread: as a refusal, the bus from now on
    }
    return opening;
}

void Peers::drop_direct(Direct& opening) {
    std::lock_guard lock(opening.mutex);
    opening.dropped = true;
    if (opening.connection) close_direct(std::exchange(opening.connection, nullptr));
}

DBusConnection* Peers::opened_direct(std::string const& app, std::shared_ptr<Direct> opening, int wait_ms) {
    bool answered = false;
    DBusConnection* connection = nullptr;
    {
        std::unique_lock lock(opening->mutex);
        opening->ready.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return opening->done; });
        if (opening->done) {
            answered = opening->answered;
            connection = std::exchange(opening->connection, nullptr);
        } else {
            opening->dropped = true;
        }
    }
    if (!connection && !answered) {
        // Its main loop did not run for a whole read's wait: not answering, as a read would have found.
        m_hangs.mark(app);
        return nullptr;
    }
    if (!connection) m_entries[app].address.clear(); // its server refused: the bus from now on
    return connection;
}

GDBusConnection* Peers::opened(std::string const& app, Opening* opening, int wait_ms) {
    auto fresh = finish_opening(opening, wait_ms);
    if (!fresh) {
        // Its main loop did not run for a whole read's wait: not answering, as a read would have found.
        m_hangs.mark(app);
        return nullptr;
    }
    if (!*fresh) m_entries[app].address.clear(); // its server refused: the bus from now on
    return *fresh;
}

Peers::Opening* Peers::start_opening(std::string const& address) {
    auto* opening = new Opening;
    opening->cancel = g_cancellable_new();
    g_dbus_connection_new_for_address(
        address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, opening->cancel,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Opening*>(data);
            o->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
            o->done = true;
            if (o->dropped) drop_opening(o);
        },
        opening);
    return opening;
}

void Peers::drop_opening(Opening* opening) {
    if (!opening->done) {
        opening->dropped = true;
        g_cancellable_cancel(opening->cancel);
        return;
    }
    if (opening->connection) close_peer(opening->connection);
    g_object_unref(opening->cancel);
    delete opening;
}

std::optional<GDBusConnection*> Peers::finish_opening(Opening* opening, int wait_ms) {
    wait_for(m_context, opening->done, static_cast<guint>(wait_ms));
    if (!opening->done) {
        drop_opening(opening);
        return std::nullopt;
    }
    GDBusConnection* connection = std::exchange(opening->connection, nullptr);
    drop_opening(opening);
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

void Peers::give_back(std::string const& app, DBusConnection* connection) {
    auto& peers = m_entries[app];
    if (!peers.idle && dbus_connection_get_is_connected(connection)) {
        peers.idle = connection;
    } else {
        close_direct(connection);
    }
}

void Peers::spend(std::string const& app, DBusConnection* connection) {
    auto& peers = m_entries[app];
    std::erase_if(peers.spent, [](DBusConnection* old) {
        // Late replies are read and dropped, so that they do not wait in the application's queue.
        dbus_connection_read_write(old, 0);
        drop_incoming(old);
        if (dbus_connection_get_is_connected(old)) return false;
        dbus_connection_unref(old);
        return true;
    });
    peers.spent.push_back(connection);
    while (peers.spent.size() > MAX_SPENT) {
        close_direct(peers.spent.front());
        peers.spent.pop_front();
    }
    peers.restock = true;
}

} // namespace desktop::uia::atspi
