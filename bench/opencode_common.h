#pragma once

// What the two opencode benchmarks share: a private home, a runtime that is never run (so ensure_server
// has its state), readiness polling with a 1 s limit per request, and medians.

#include "core/server.h"
#include "framework/app.h"
#include "opencode/opencode.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// HOME and the XDG folders in a new temporary folder, so opencode's files stay out of the user's.
inline std::filesystem::path private_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pm-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::filesystem::path root = pattern;
    for (auto const* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        std::filesystem::create_directories(root / name);
        setenv(name, (root / name).c_str(), 1);
    }
    return root;
}

// One program instance's worth of state; dropping it kills the opencode it started.
struct App {
    std::unique_ptr<framework::Builder> builder;
    App() {
        framework::Config config;
        config.identifier = "com.pellmorane.desktop";
        config.headless = true;
        builder = std::make_unique<framework::Builder>(config);
        builder->handle().manage(std::make_shared<core::ServerState>());
    }
    framework::AppHandle handle() const { return builder->handle(); }
};

// A request to a starting opencode may hang: each poll has its own 1 s limit, every 20 ms until the deadline.
inline bool poll_until_ready(opencode::ServerInfo const& server, std::chrono::seconds deadline = 120s) {
    opencode::Timeouts one_second{.get = 1s, .post = 1s, .put = 1s, .remove = 1s};
    auto client = opencode::client(server, "");
    auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
        if (opencode::get(client, "/session", one_second)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

inline double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

inline double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace bench
