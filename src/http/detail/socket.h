#pragma once

// Plain POSIX helpers for the few socket steps that Asio leaves to the caller.

#include <chrono>
#include <string>

namespace http::detail {

// Sends our FIN, then discards what the peer still sends for a short while before closing, so that
// an answer written just before is not destroyed by a reset when unread request bytes remain.
void linger_close(int fd);

// True once the peer has shut down or reset its side; never blocks.
bool peer_gone(int fd);

// Waits until the descriptor has something to read (bytes, the peer's end or an error). False once
// `deadline` has passed without that.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline);

// Puts the descriptor back into blocking mode; fails with the system's text.
bool set_blocking(int fd, std::string& error);

} // namespace http::detail
