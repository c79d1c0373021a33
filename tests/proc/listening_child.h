#pragma once

// A test's stand-in service run as a child: it prints "listening <port>" once it takes connections.

#include "proc/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace proc_test {

class ListeningChild {
public:
    // Starts the child and waits up to a minute for its line; a child that ends or stays silent fails the test
    // with `what` and its standard error.
    ListeningChild(std::string program, std::vector<std::string> args, std::string const& what) {
        using namespace std::chrono_literals;
        auto started = proc::Supervised::start({.program = std::move(program), .args = std::move(args), .die_with_parent = true},
                                               [this](proc::OutputEvent const& event) {
                                                   std::lock_guard lock(m_mutex);
                                                   if (event.kind == proc::OutputEvent::Kind::stdout_line &&
                                                       event.line.starts_with("listening "))
                                                       m_port = std::stoi(event.line.substr(10));
                                                   if (event.kind == proc::OutputEvent::Kind::stderr_line) m_errors += event.line + "\n";
                                                   if (event.kind == proc::OutputEvent::Kind::terminated) m_ended = true;
                                                   m_changed.notify_all();
                                               });
        if (!started) {
            ADD_FAILURE() << what << ": " << started.error();
            return;
        }
        m_process = std::move(*started);
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 60s, [&] { return m_port != 0 || m_ended; });
        if (m_port == 0) ADD_FAILURE() << what << " did not start: " << m_errors;
    }

    // 0 when the child never said it listens.
    int port() {
        std::lock_guard lock(m_mutex);
        return m_port;
    }
    std::string errors() {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_port = 0;
    bool m_ended = false;
    std::string m_errors;
    // Last, so the child is gone before the state its output callback writes.
    std::unique_ptr<proc::Supervised> m_process;
};

} // namespace proc_test
