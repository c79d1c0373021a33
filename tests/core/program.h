#pragma once

// The real program, started headless in the test's home, reached through its dev bridge.

#include "devbridge_client.h"
#include "proc/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace core_test {

class Program {
public:
    explicit Program(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
        // opencode lists the browser bridge's tools at every start; the pinned package of the test tree keeps npx
        // from fetching it off the network.
        env.emplace(env.begin(), "PELLMORANE_PLAYWRIGHT_MCP_ARGV",
                    R"(["node", ")" PM_BROWSER_BRIDGE_CLI R"(", "--headless", "--isolated"])");
        proc::SpawnOptions options{.program = PM_PROGRAM, .args = std::move(args), .env = std::move(env)};
        auto started = proc::Supervised::start(options, [this](proc::OutputEvent const& event) {
            std::lock_guard lock(m_mutex);
            if (event.kind == proc::OutputEvent::Kind::stdout_line) m_out.push_back(event.line);
            if (event.kind == proc::OutputEvent::Kind::stderr_line) m_err.push_back(event.line);
            if (event.kind == proc::OutputEvent::Kind::terminated) m_exit = event.exit;
            m_changed.notify_all();
        });
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        m_process = std::move(*started);
    }

    pid_t pid() const { return m_process->pid(); }

    // The dev bridge's client, once the program printed its line.
    devclient::Client* bridge() {
        if (m_client) return m_client.get();
        std::unique_lock lock(m_mutex);
        std::string url;
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (auto const& line : m_out)
                if (line.starts_with("dev-bridge ")) url = line.substr(11);
            return !url.empty() || m_exit;
        });
        lock.unlock();
        if (url.empty()) {
            ADD_FAILURE() << "no dev-bridge line; stderr: " << errors();
            return nullptr;
        }
        auto client = devclient::Client::connect(url);
        if (!client) {
            ADD_FAILURE() << client.error();
            return nullptr;
        }
        m_client = std::move(*client);
        return m_client.get();
    }

    // One command: the answer's JSON text, or the error text.
    devclient::Reply call(std::string const& command, std::string const& args = "{}") {
        auto* client = bridge();
        if (!client) return {false, "no bridge"};
        auto reply = client->call(command, args);
        if (!reply) return {false, reply.error()};
        return *reply;
    }

    std::optional<proc::Exit> wait_exit(std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_exit.has_value(); });
        return m_exit;
    }

    std::string errors() {
        std::lock_guard lock(m_mutex);
        std::string all;
        for (auto const& line : m_err) all += line + "\n";
        return all;
    }

    void kill() { m_process->kill(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_out, m_err;
    std::optional<proc::Exit> m_exit;
    std::unique_ptr<devclient::Client> m_client;
    std::unique_ptr<proc::Supervised> m_process;
};

} // namespace core_test
