#pragma once

// What the bridge tests share: a home of their own, short limits, the child's command line, and
// looks into /proc.

#include "desktop/browser/browser.h"
#include "json/json.h"
#include "proc/test_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace browser_test {

using namespace std::chrono_literals;

struct ProcInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    std::string cmdline; // arguments joined by spaces
};

inline std::optional<ProcInfo> proc_info(pid_t pid) {
    auto text = proc_test::read_proc("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    ProcInfo info{pid};
    std::istringstream(text.substr(close + 1)) >> info.state >> info.parent;
    info.cmdline = proc_test::read_proc("/proc/" + std::to_string(pid) + "/cmdline");
    for (auto& c : info.cmdline) c = c == '\0' ? ' ' : c;
    return info;
}

inline std::vector<ProcInfo> all_processes() {
    std::vector<ProcInfo> found;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end) continue;
            if (auto info = proc_info(static_cast<pid_t>(pid))) found.push_back(*info);
        }
        closedir(dir);
    }
    return found;
}

inline bool alive(pid_t pid) { return proc_test::process_alive(pid); }

// Our living children whose command line holds `needle`.
inline std::vector<pid_t> children_running(std::string const& needle) {
    std::vector<pid_t> found;
    for (auto const& p : all_processes()) {
        if (p.parent == getpid() && p.state != 'Z' && p.cmdline.find(needle) != std::string::npos) found.push_back(p.pid);
    }
    return found;
}

// `root` and every descendant, as /proc shows them now.
inline std::set<pid_t> tree_of(pid_t root) {
    auto processes = all_processes();
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto const& p : processes) {
            if (tree.contains(p.parent) && tree.insert(p.pid).second) grew = true;
        }
    }
    return tree;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline std::string argv_json(std::vector<std::string> const& argv) { return json::dump(nlohmann::json(argv)); }

inline void use_argv(std::vector<std::string> const& argv) {
    setenv(desktop::browser::ARGV_VARIABLE, argv_json(argv).c_str(), 1);
}

// The first text item of a tool result.
inline std::string result_text(nlohmann::json const& result) {
    if (!result.is_object() || !result.contains("content") || result["content"].empty()) return json::dump(result);
    return result["content"][0].value("text", "");
}

class BridgeTest : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        desktop::browser::set_limits(limits());
        desktop::browser::configure("");
    }
    void TearDown() override {
        desktop::browser::stop();
        unsetenv(desktop::browser::ARGV_VARIABLE);
        TempHome::TearDown();
    }
    virtual desktop::browser::Limits limits() const { return {5s, 2s, 5s, 2s}; }
};

} // namespace browser_test
