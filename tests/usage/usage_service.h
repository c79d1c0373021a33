#pragma once

// The fake usage endpoints (tests/usage/fake_usage_service.mjs) on a loopback port, with the program's
// endpoint settings pointed at them for this process.

#include "proc/listening_child.h"
#include "proc/loopback_certificate.h"
#include "proc/test_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace usage_test {

inline constexpr char const* GO_PATH = "/zen/go/v1/usage";
inline constexpr char const* CHATGPT_PATH = "/backend-api/wham/usage";

struct Seen {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers; // as they came
    std::string header(std::string const& name) const {
        for (auto const& [key, value] : headers)
            if (key == name) return value;
        return {};
    }
};

enum class Transport { http, tls };

class UsageService {
public:
    UsageService(std::filesystem::path folder, Transport transport = Transport::http) : m_folder(std::move(folder)) {
        std::filesystem::create_directories(m_folder);
        proc_test::write_file(script_path(), "{}");
        std::vector<std::string> args = {std::string(PM_USAGE_TEST_DIR) + "/fake_usage_service.mjs", "--script",
                                         script_path().string(), "--log", log_path().string()};
        if (transport == Transport::tls) {
            auto [cert, key] = proc_test::loopback_certificate(m_folder);
            if (cert.empty()) return;
            m_certificate = cert;
            args.insert(args.end(), {"--cert", cert, "--key", key});
        }
        m_service = std::make_unique<proc_test::ListeningChild>("node", std::move(args), "the fake usage service");
        m_port = m_service->port();
        if (m_port == 0) return;
        std::string origin = (transport == Transport::tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
        setenv("PELLMORANE_OPENCODE_GO_USAGE_URL", (origin + GO_PATH).c_str(), 1);
        setenv("PELLMORANE_CHATGPT_USAGE_URL", (origin + CHATGPT_PATH).c_str(), 1);
    }
    ~UsageService() {
        m_service.reset();
        unsetenv("PELLMORANE_OPENCODE_GO_USAGE_URL");
        unsetenv("PELLMORANE_CHATGPT_USAGE_URL");
    }

    int port() const { return m_port; }
    std::string const& certificate() const { return m_certificate; }

    // What `path` answers from now on.
    void answer(std::string const& path, int status, std::string const& body, int delay_ms = 0) {
        auto script = nlohmann::json::parse(proc_test::slurp(script_path()));
        script[path] = {{"status", status}, {"body", body}, {"delayMs", delay_ms}};
        proc_test::write_file(script_path().string() + ".tmp", script.dump());
        std::filesystem::rename(script_path().string() + ".tmp", script_path());
    }

    // The requests since the last call.
    std::vector<Seen> requests() {
        std::vector<Seen> seen;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) {
            auto entry = nlohmann::json::parse(line);
            Seen request{entry["path"].get<std::string>(), {}};
            for (auto const& header : entry["headers"]) request.headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
            seen.push_back(std::move(request));
        }
        in.close();
        std::filesystem::remove(log_path());
        return seen;
    }

private:
    std::filesystem::path script_path() const { return m_folder / "script.json"; }
    std::filesystem::path log_path() const { return m_folder / "requests.jsonl"; }

    std::filesystem::path m_folder;
    std::string m_certificate;
    int m_port = 0;
    std::unique_ptr<proc_test::ListeningChild> m_service;
};

} // namespace usage_test
