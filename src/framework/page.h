#pragma once

// A loaded page that holds the bridge: the window's web view, or one dev-bridge WebSocket.

#include "framework/fwd.h"

#include <memory>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace framework {

// What a page may leave unread behind the message it is taking: a page that stops reading is dropped past
// it (it loads again, as after a reload) instead of the program holding its messages without end. One
// message alone is always taken, however long (a big file's text).
inline constexpr std::size_t PAGE_BACKLOG_LIMIT = 32 << 20;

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

private:
    mutable std::mutex m_mutex;
    std::multiset<std::pair<std::string, long long>> m_listeners;
};

} // namespace framework
