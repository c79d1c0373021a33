#pragma once

// Collects the process log while it lives, in place of the core's "proc://log" sink.

#include "proc/proc.h"

#include <mutex>
#include <vector>

namespace proc_test {

class LogCollector {
public:
    LogCollector() {
        proc::set_log_sink([this](proc::ProcLogEntry const& entry) {
            std::lock_guard lock(m_mutex);
            m_entries.push_back(entry);
        });
    }
    ~LogCollector() { proc::set_log_sink(nullptr); }
    LogCollector(LogCollector const&) = delete;
    LogCollector& operator=(LogCollector const&) = delete;

    // The entries so far, and forgets them.
    std::vector<proc::ProcLogEntry> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_entries, {});
    }

private:
    std::mutex m_mutex;
    std::vector<proc::ProcLogEntry> m_entries;
};

} // namespace proc_test
