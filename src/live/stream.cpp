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

std::string frames(std::vector<Message> const& messages) {
    std::size_t size = 0;
    for (auto const& message : messages) size += message->size() + 8;
    std::string out;
    out.reserve(size);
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
    while (open) {
        auto received = channel.receive(state.limits.ping_interval);
        switch (received.kind) {
        case PhoneChannel::Received::Kind::closed: open = false; break;
        case PhoneChannel::Received::Kind::silence: open = write_all(fd, PING, state.limits.write_timeout); break;
        case PhoneChannel::Received::Kind::messages:
            open = write_all(fd, frames(received.messages), state.limits.write_timeout);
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
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_abandoned) return false;
        if (m_bytes + message->size() > m_cap) {
            // Past the cap the phone is dropped rather than its messages: it reconnects and resyncs.
            m_closed = true;
            m_queue.clear();
            m_bytes = 0;
            if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        } else {
            m_bytes += message->size();
            m_queue.push_back(std::move(message));
            queued = true;
        }
    }
    m_ready.notify_one();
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
    m_ready.wait_for(lock, timeout, [&] { return m_closed || !m_queue.empty(); });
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
