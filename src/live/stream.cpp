// The phones' event streams ("/hub/events"): one capped queue per phone, written as server-sent events
// on the taken-over connection, and the fan-out of the relay's messages to them.

#include "live/live.h"

#include "http/http.h"

#include <algorithm>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace live {
namespace {

constexpr std::string_view HEAD = "HTTP/1.1 200 OK\r\n"
                                  "Content-Type: text/event-stream; charset=utf-8\r\n"
                                  "Cache-Control: no-store\r\n"
                                  "X-Accel-Buffering: no\r\n"
                                  "Connection: close\r\n"
                                  "\r\n"
                                  ": ok\n\n";
constexpr std::string_view PING = ": ping\n\n";

bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    return http::write_all(fd, bytes, limit).has_value();
}

// A stream keeps its write buffer up to this size; a larger backlog's is given back after its write.
constexpr std::size_t KEPT_BUFFER = 64 * 1024;

std::string_view frames(std::vector<Message> const& messages, std::string& out) {
    out.clear();
    for (auto const& message : messages) {
        out += "data: ";
        out += *message;
        out += "\n\n";
    }
    return out;
}

void remove_subscriber(LiveState& state, std::uint64_t id) {
    std::lock_guard lock(state.subscribers_mutex);
    std::erase_if(state.subscribers, [id](auto const& subscriber) { return subscriber->id == id; });
}

// Writes the stream until it ends, then closes the connection.
void serve(LiveState& state, PhoneChannel& channel, int fd) {
    channel.attach(fd);
    bool open = write_all(fd, HEAD, state.limits.write_timeout);
    std::string buffer;
    while (open) {
        auto received = channel.receive(state.limits.ping_interval);
        switch (received.kind) {
        case PhoneChannel::Received::Kind::closed: open = false; break;
        case PhoneChannel::Received::Kind::silence: open = write_all(fd, PING, state.limits.write_timeout); break;
        case PhoneChannel::Received::Kind::messages:
            open = write_all(fd, frames(received.messages, buffer), state.limits.write_timeout);
            if (buffer.capacity() > KEPT_BUFFER) std::string().swap(buffer);
            // A lone event goes out at once; a stream of them is gathered into one write per window.
            if (open) channel.rest(state.limits.batch_window);
            break;
        }
    }
    // The channel forgets the descriptor before its number can be reused.
    channel.abandon();
    ::close(fd);
}

} // namespace

bool PhoneChannel::send(Message message) {
    bool queued = false;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_abandoned) return false;
        if (m_bytes + message->size() > m_cap) {
            // Past the cap the phone is dropped rather than its messages: it reconnects and resyncs.
            m_closed = true;
            m_queue.clear();
            m_bytes = 0;
            if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
            wake = true;
        } else {
            m_bytes += message->size();
            m_queue.push_back(std::move(message));
            queued = true;
            // Waking a receiver that is writing or resting would cost a switch per event and gain nothing:
            // it looks at the queue before it sleeps again.
            wake = m_waiting;
            m_waiting = false;
        }
    }
    if (wake) m_ready.notify_one();
    return queued;
}

void PhoneChannel::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue.clear();
        m_bytes = 0;
    }
    m_ready.notify_one();
}

void PhoneChannel::abandon() {
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
    m_queue.clear();
    m_bytes = 0;
    m_fd = -1;
}

void PhoneChannel::attach(int fd) {
    std::lock_guard lock(m_mutex);
    if (!m_closed && !m_abandoned) m_fd = fd;
}

PhoneChannel::Received PhoneChannel::receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_waiting = true;
    m_ready.wait_for(lock, timeout, [&] { return m_closed || !m_queue.empty(); });
    m_waiting = false;
    Received received;
    if (m_closed) {
        received.kind = Received::Kind::closed;
        return received;
    }
    if (m_queue.empty()) return received;
    received.kind = Received::Kind::messages;
    received.messages.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
    m_queue.clear();
    m_bytes = 0;
    return received;
}

void PhoneChannel::rest(std::chrono::milliseconds length) {
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, length, [&] { return m_closed; });
}

std::size_t PhoneChannel::queued_bytes() {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

void subscribe(LiveState& state, http::Exchange& exchange, std::optional<std::string> session) {
    if (session && session->empty()) session.reset();
    auto channel = std::make_shared<PhoneChannel>(state.limits.queue_cap);
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state.next_id_mutex);
        id = ++state.next_id;
    }
    {
        std::lock_guard lock(state.subscribers_mutex);
        state.subscribers.push_back(std::make_shared<PhoneSubscriber>(PhoneSubscriber{channel, std::move(session), id}));
    }

    if (auto taken = exchange.take_socket()) serve(state, *channel, taken->fd);
    remove_subscriber(state, id);
    channel->abandon();
}

void broadcast(LiveState& state, std::optional<std::string> const& session, std::string const& text) {
    auto const message = std::make_shared<std::string const>(text);
    std::lock_guard lock(state.subscribers_mutex);
    std::erase_if(state.subscribers, [&](std::shared_ptr<PhoneSubscriber> const& subscriber) {
        if (session && subscriber->session != *session) return false;
        return !subscriber->sender->send(message);
    });
}

void clear_subscribers(LiveState& state) {
    std::vector<std::shared_ptr<PhoneSubscriber>> dropped;
    {
        std::lock_guard lock(state.subscribers_mutex);
        dropped.swap(state.subscribers);
    }
    for (auto const& subscriber : dropped) subscriber->sender->close();
}

} // namespace live
