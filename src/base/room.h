#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace base {

// Room in `into` for `wanted` bytes, what it holds kept. A large buffer asks for huge pages before anything
// is copied into it: filling 100 MB of fresh 4 KiB pages costs more in page faults than the copying itself.
void make_room(std::string& into, std::size_t wanted);

// A large fresh buffer faulted in ahead of whoever fills it, on a thread of its own: the kernel clears each
// fresh page on its first touch, and done beside the copying that no longer holds the copying up.
// MADV_POPULATE_WRITE leaves what is written there as it is, so the two may meet on a page; a kernel
// without it (before 5.14) leaves the pages to the copying.
class Prefault {
public:
    // Below it a thread costs more than it saves.
    static constexpr std::size_t LEAST = 16 * 1024 * 1024;
    Prefault() = default;
    Prefault(Prefault const&) = delete;
    Prefault& operator=(Prefault const&) = delete;
    ~Prefault() { stop(); }

    // The whole room of `buffer`, when it is at least LEAST.
    void start(std::string& buffer);
    // Before the buffer moves or goes.
    void stop();

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

} // namespace base
