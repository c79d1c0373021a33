#pragma once

// The first line a helper child (the fake LLM, dbus-daemon, the scripted opencode) writes when it is ready.

#include "proc/proc.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace routines_test {

// The first line on the child's standard output, or "" after `limit` or at its end.
inline std::string first_line(proc::Process const& child, std::chrono::milliseconds limit) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return "";
        pollfd wanted{child.stdout_fd(), POLLIN, 0};
        if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        auto n = ::read(child.stdout_fd(), buffer, sizeof buffer);
        if (n <= 0) return "";
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

} // namespace routines_test
