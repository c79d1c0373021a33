#include "desktop/uia/atspi/calls.h"

#include "desktop/uia/texts.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace desktop::uia::atspi {
namespace {

struct Pending {
    bool sent = false;
    GVariant* reply = nullptr;
    GError* error = nullptr;
    bool done = false;
};

} // namespace

Calls::Calls(Timings const& timings) : m_timings(timings), m_context(g_main_context_new()), m_hangs(timings), m_peers(m_hangs, m_context) {
    g_main_context_push_thread_default(m_context);
}

Calls::~Calls() {
    m_peers.close_all();
    if (m_bus) {
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
}

Status Calls::open() {
    GError* error = nullptr;
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        std::string message = error_text(error);
        g_clear_error(&error);
        return fail(message);
    }
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* session_bus = g_dbus_connection_new_for_address_sync(session, flags, nullptr, nullptr, &error);
    g_free(session);
    if (!session_bus) {
        std::string message = error_text(error);
        g_clear_error(&error);
        return fail(message);
    }
    GVariant* reply = g_dbus_connection_call_sync(session_bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms(), nullptr, &error);
    g_dbus_connection_close_sync(session_bus, nullptr, nullptr);
    g_object_unref(session_bus);
    if (!reply) {
        std::string message = error_text(error);
        g_clear_error(&error);
        return fail(message);
    }
    gchar const* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    m_bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    g_variant_unref(reply);
    if (!m_bus) {
        std::string message = error_text(error);
        g_clear_error(&error);
        return fail(message);
    }
    g_dbus_connection_set_exit_on_close(m_bus, FALSE);
    return {};
}

int Calls::timeout_ms() const {
    auto wait = m_hangs.brief() ? std::min(m_timings.brief_wait, m_timings.bus_timeout) : m_timings.bus_timeout;
    return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 1, INT_MAX));
}

Peers::Entry& Calls::peers_of(std::string const& app) {
    auto& peers = m_peers.entry(app);
    if (!peers.asked) {
        peers.asked = true;
        auto got = call_one({app, ROOT_PATH, "org.a11y.atspi.Application", "GetApplicationBusAddress", nullptr, "(s)", true});
        if (got) {
            gchar const* address = nullptr;
            g_variant_get(got->value, "(&s)", &address);
            peers.address = address;
        }
    }
    return peers;
}

std::vector<Result<Variant>> Calls::call_all(std::vector<Call> const& calls) {
    std::vector<Pending> pending(calls.size());
    // Applications have unique names; the registry and the bus daemon are reached over the bus.
    std::map<std::string, GDBusConnection*> routes;
    for (auto const& call : calls) {
        if (!call.over_bus && call.app.starts_with(':') && !routes.contains(call.app) && !m_hangs.hung(call.app)) {
            peers_of(call.app);
            routes[call.app] = m_peers.reads(call.app, timeout_ms());
        }
    }
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto const& call = calls[i];
        auto route = routes.find(call.app);
        GDBusConnection* peer = call.over_bus || route == routes.end() ? nullptr : route->second;
        if (m_hangs.hung(call.app)) {
            if (call.arguments) g_variant_unref(g_variant_ref_sink(call.arguments));
            pending[i].done = true;
            continue;
        }
        pending[i].sent = true;
        ++m_round_trips;
        ++m_sent[call.app];
        ++waiting;
        g_dbus_connection_call(
            peer ? peer : m_bus, peer ? nullptr : call.app.c_str(), call.path.c_str(), call.interface, call.method,
            call.arguments, call.reply_type ? G_VARIANT_TYPE(call.reply_type) : nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(), nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
                p->done = true;
            },
            &pending[i]);
    }
    while (std::any_of(pending.begin(), pending.end(), [](Pending const& p) { return !p.done; })) {
        g_main_context_iteration(m_context, TRUE);
    }
    std::vector<Result<Variant>> out;
    out.reserve(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto& p = pending[i];
        if (p.reply) {
            m_hangs.answered(calls[i].app);
            out.emplace_back(Variant(p.reply));
            continue;
        }
        if (!p.sent) {
            out.emplace_back(fail(text::NOT_ANSWERING));
            continue;
        }
        if (timed_out(p.error)) m_hangs.mark(calls[i].app);
        out.emplace_back(fail(failure_text(p.error)));
        g_clear_error(&p.error);
    }
    return out;
}

Result<Variant> Calls::call_one(Call call) {
    auto out = call_all({std::move(call)});
    return std::move(out.front());
}

std::optional<CallOutcome> Calls::bounded(Call call, Answers answers) {
    DBusConnection* peer = nullptr;
    if (!m_hangs.hung(call.app)) {
        peers_of(call.app);
        peer = m_peers.take(call.app, timeout_ms());
    }
    if (m_hangs.hung(call.app)) {
        if (call.arguments) g_variant_unref(g_variant_ref_sink(call.arguments));
        return CallOutcome{CallOutcome::failed, text::NOT_ANSWERING};
    }
    ++m_round_trips;
    ++m_sent[call.app];
    Answer answer = peer ? call_direct(peer, call) : call_over_bus(call);
    if (peer) {
        if (!dbus_connection_get_is_connected(peer)) {
            // Its server went away: the bus serves this application from now on.
            m_peers.server_gone(call.app);
            close_direct(peer);
        } else if (!answer.done || answers == Answers::before_running) {
            m_peers.spend(call.app, peer);
        } else {
            m_peers.give_back(call.app, peer);
        }
    }
    if (!answer.done) return CallOutcome{CallOutcome::no_answer, {}};
    CallOutcome outcome;
    if (!answer.error) {
        m_hangs.answered(call.app);
        outcome = answer.accepted ? CallOutcome{CallOutcome::finished, {}}
                                  : CallOutcome{CallOutcome::failed, "la app rechazó la acción"};
    } else if (timed_out(answer.error)) {
        outcome = CallOutcome{CallOutcome::no_answer, {}};
    } else {
        outcome = CallOutcome{CallOutcome::failed, failure_text(answer.error)};
    }
    g_clear_error(&answer.error);
    return outcome;
}

Calls::Answer Calls::call_direct(DBusConnection* peer, Call& call) {
    Answer answer;
    GVariant* arguments = call.arguments ? g_variant_ref_sink(call.arguments) : nullptr;
    DBusMessage* message = dbus_message_new_method_call(nullptr, call.path.c_str(), call.interface, call.method);
    bool packed = message && append_arguments(message, arguments);
    if (arguments) g_variant_unref(arguments);
    if (!packed) {
        if (message) dbus_message_unref(message);
        answer.done = true;
        answer.error = g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unsupported arguments");
        return answer;
    }
    DBusError error;
    dbus_error_init(&error);
    int wait = static_cast<int>(std::clamp<std::int64_t>(m_timings.call_wait.count(), 1, INT_MAX));
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(peer, message, wait, &error);
    dbus_message_unref(message);
    drop_incoming(peer);
    if (reply) {
        answer.done = true;
        dbus_bool_t accepted = TRUE;
        if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &accepted, DBUS_TYPE_INVALID)) {
            answer.accepted = accepted;
        }
        dbus_message_unref(reply);
    } else if (!dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) && !dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT)) {
        answer.done = true;
        answer.error = dbus_connection_get_is_connected(peer)
                           ? g_dbus_error_new_for_dbus_error(error.name, error.message ? error.message : "")
                           : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "closed");
    }
    dbus_error_free(&error);
    return answer;
}

Calls::Answer Calls::call_over_bus(Call& call) {
    struct State {
        bool done = false;
        bool abandoned = false;
        GVariant* reply = nullptr;
        GError* error = nullptr;
    };
    auto* state = new State;
    g_dbus_connection_call(
        m_bus, call.app.c_str(), call.path.c_str(), call.interface, call.method, call.arguments,
        call.reply_type ? G_VARIANT_TYPE(call.reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &s->error);
            s->done = true;
            if (s->abandoned) {
                if (s->reply) g_variant_unref(s->reply);
                g_clear_error(&s->error);
                delete s;
            }
        },
        state);
    wait_for(m_context, state->done, static_cast<guint>(std::max<std::int64_t>(0, m_timings.call_wait.count())));
    Answer answer;
    if (!state->done) {
        state->abandoned = true;
        return answer;
    }
    answer.done = true;
    if (state->reply) {
        gboolean accepted = TRUE;
        if (g_variant_is_of_type(state->reply, G_VARIANT_TYPE("(b)"))) g_variant_get(state->reply, "(b)", &accepted);
        answer.accepted = accepted;
        g_variant_unref(state->reply);
    }
    answer.error = state->error;
    delete state;
    return answer;
}

} // namespace desktop::uia::atspi
