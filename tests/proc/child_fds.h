#pragma once

// The descriptor table of a freshly started `sleep`, read once it sleeps: posix_spawn returns after the exec,
// but the dynamic loader still holds a library open for a moment, which a loaded machine makes visible.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>

namespace proc_test {

inline std::set<std::string> settled_descriptors(pid_t pid) {
    auto const folder = "/proc/" + std::to_string(pid);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string wchan;
        std::ifstream(folder + "/wchan") >> wchan;
        if (wchan.find("nanosleep") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::set<std::string> fds;
    for (auto const& entry : std::filesystem::directory_iterator(folder + "/fd")) fds.insert(entry.path().filename().string());
    return fds;
}

} // namespace proc_test
