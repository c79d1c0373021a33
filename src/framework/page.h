#pragma once

// A loaded page that holds the bridge: the window's web view, or one dev-bridge WebSocket.

#include "framework/fwd.h"

#include <memory>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// What a page may leave unread behind the message it is taking: a page that stops reading is dropped past
// it (it loads again, as after a reload) instead of the program holding its messages without end. One
// message alone is always taken, however long (a big file's text).
inline constexpr std::size_t PAGE_BACKLOG_LIMIT = 32 << 20;

// A message longer than this reaches the page in pieces of at most this size: the page takes each piece in
// a task of its own, where one 10 MB message (a big file's text) would freeze it for a third of a second.
inline constexpr std::size_t MESSAGE_PIECE_BYTES = 256 << 10;

// One text frame of a message: `lead`, then `text`.
struct MessageFrame {
    std::string_view lead; // U+0001 on every piece but the last (no JSON text starts with it), else empty
    std::string_view text;
};

// A channel's text as the page script takes it without JSON: U+0002, the channel, the index, then the text as
// it is. Only for text of at most BARE_TEXT_LIMIT bytes, which goes in one frame: the page tells a long message's
// last piece by its lacking the U+0001 lead, which raw text could begin with.
inline constexpr std::size_t BARE_TEXT_LIMIT = MESSAGE_PIECE_BYTES - 48;
inline std::string bare_text_message(long long channel, long long index, std::string_view text) {
    std::string message = "\x02" + std::to_string(channel) + ',' + std::to_string(index) + ',';
    message.append(text);
    return message;
}

// The text frames that carry `message` to the page, in order: `message` itself when it is short, else its
// pieces, cut between UTF-8 characters (each frame must be valid text) and at most MESSAGE_PIECE_BYTES
// with their lead; the page script joins them. Views into `message`, which is never copied.
std::vector<MessageFrame> message_frames(std::string_view message);

class Page : public std::enable_shared_from_this<Page> {
public:
    virtual ~Page() = default;
    // The window label the page belongs to ("main").
    virtual std::string_view label() const = 0;
    // The page's origin as the transport saw it ("pellmorane://localhost", "http://127.0.0.1:P").
    virtual std::string origin() const = 0;
    // Hands one bridge message (JSON text) to the page script. Must not block; may be called from any thread.
    virtual void post(std::string message) = 0;

    // Event names the page listens to (kept by the runtime from "plugin:event|listen").
    bool listens(std::string_view event) const;
    void add_listener(std::string const& event, long long id);
    void remove_listener(std::string const& event, long long id);

    // Channels the page dropped before the program was done with them: their sends answer false, so the
    // work behind them stops.
    void close_channel(long long id);
    bool channel_closed(long long id) const;
    void forget_channel(long long id);

private:
    mutable std::mutex m_mutex;
    std::multiset<std::pair<std::string, long long>> m_listeners;
    std::set<long long> m_closed_channels;
};

} // namespace framework
