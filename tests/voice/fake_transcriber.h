#pragma once

// The fake speech-to-text service (tests/voice/fake_transcriber.py) on a loopback port, scripted and read
// back by the tests.

#include "proc/listening_child.h"
#include "proc/test_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace voice_test {

struct Seen {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> fields;
    nlohmann::json files;
    nlohmann::json defects;
    std::string body; // the raw body
    std::optional<std::string> header(std::string const& name) const {
        for (auto const& [key, value] : headers)
            if (key == name) return value;
        return std::nullopt;
    }
};

class FakeTranscriber {
public:
    explicit FakeTranscriber(std::filesystem::path folder) : m_folder(std::move(folder)) {
        std::filesystem::create_directories(m_folder);
        answer(200, R"({"text":"hola"})");
        std::vector<std::string> args = {std::string(PM_VOICE_TEST_DIR) + "/fake_transcriber.py", "--script",
                                         script_path().string(), "--log", log_path().string(), "--bodies",
                                         (m_folder / "bodies").string()};
        m_service = std::make_unique<proc_test::ListeningChild>("python3", std::move(args), "the fake transcriber");
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_service->port()); }
    std::string errors() const { return m_service->errors(); }

    // What every request answers from now on.
    void answer(int status, std::string const& body, std::string const& content_type = "application/json",
                int delay_ms = 0, int repeat = 1) {
        nlohmann::json script{{"status", status}, {"body", body}, {"contentType", content_type}, {"delayMs", delay_ms},
                              {"repeat", repeat}};
        proc_test::write_file(script_path().string() + ".tmp", script.dump());
        std::filesystem::rename(script_path().string() + ".tmp", script_path());
    }

    // The requests since the last call.
    std::vector<Seen> requests() {
        std::vector<Seen> seen;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) {
            auto entry = nlohmann::json::parse(line);
            Seen request;
            request.path = entry["path"].get<std::string>();
            for (auto const& header : entry["headers"]) request.headers.emplace_back(header[0], header[1]);
            for (auto const& field : entry["fields"]) request.fields.emplace_back(field[0], field[1]);
            request.files = entry["files"];
            request.defects = entry["defects"];
            if (entry.contains("body")) request.body = proc_test::slurp(m_folder / "bodies" / entry["body"].get<std::string>());
            seen.push_back(std::move(request));
        }
        in.close();
        std::filesystem::remove(log_path());
        std::filesystem::remove_all(m_folder / "bodies");
        return seen;
    }

private:
    std::filesystem::path script_path() const { return m_folder / "script.json"; }
    std::filesystem::path log_path() const { return m_folder / "requests.jsonl"; }

    std::filesystem::path m_folder;
    std::unique_ptr<proc_test::ListeningChild> m_service;
};

} // namespace voice_test
