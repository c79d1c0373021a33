// A copy of the program with a stand-in opencode beside it, so the test sees exactly what opencode
// receives through the phone proxy (opencode itself cannot report the headers it got).

#include "fetch/fetch.h"
#include "proc/proc.h"
#include "remote_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <sstream>
#include <thread>

namespace {

class StandinTest : public remote_test::RemoteFixture {};

TEST_F(StandinTest, OpencodeSeesChosenHeadersBasicAuthAndNoPhoneToken) {
    auto folder = root() / "program";
    std::filesystem::create_directories(folder / "binaries");
    std::filesystem::copy_file(PM_PROGRAM, folder / "pellmorane");
    std::filesystem::copy_file(PM_STANDIN, folder / "binaries" / "opencode");
    ::chmod((folder / "binaries" / "opencode").c_str(), 0755);
    auto log = root() / "standin.jsonl";
    std::string const token(64, '7');
    port = remote_test::free_port();
    remote_test::write_file(root() / "XDG_DATA_HOME" / "com.pellmorane.desktop" / "remote.json",
                            R"({"enabled": true, "port": )" + std::to_string(port) + R"(, "token": ")" + token + "\"}");
    std::mutex mutex;
    std::string errors;
    proc::SpawnOptions options{.program = (folder / "pellmorane").string(), .args = {"--headless"},
                               .env = {{"PM_STANDIN_LOG", log.string()}}};
    auto program = proc::Supervised::start(options, [&](proc::OutputEvent const& event) {
        std::lock_guard lock(mutex);
        if (event.kind == proc::OutputEvent::Kind::stderr_line) errors += event.line + "\n";
    });
    ASSERT_TRUE(program) << program.error();

    fetch::Request request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/oc/session/abc/message?directory=%2Ftmp&x=a+b";
    request.headers = {{"Authorization", "Bearer " + token}, {"X-Other", "no"}, {"Accept", "application/json"},
                       {"X-OpenCode-Directory", "/tmp/p"}, {"Content-Type", "application/json"}};
    request.body = R"({"parts":[]})";
    request.timeout = std::chrono::seconds(10);
    std::optional<fetch::Response> answer;
    // The stand-in needs a moment to listen after the first proxied request started it.
    for (int attempt = 0; attempt < 100 && !(answer && answer->status == 200); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto reply = fetch::perform(request);
        if (reply) answer = *reply;
    }
    ASSERT_TRUE(answer) << [&] {
        std::lock_guard lock(mutex);
        return errors;
    }();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "[]");
    for (auto const& header : answer->headers) EXPECT_NE(header.name, "x-standin");

    std::istringstream lines(remote_test::slurp(log));
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    auto seen = nlohmann::json::parse(last, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << last;
    EXPECT_TRUE(seen["authorized"].get<bool>());
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["url"], "/session/abc/message?directory=%2Ftmp&x=a+b");
    EXPECT_EQ(seen["body"], R"({"parts":[]})");
    std::vector<std::string> names;
    for (auto const& pair : seen["headers"]) {
        names.push_back(pair[0].get<std::string>());
        EXPECT_EQ(pair[1].get<std::string>().find(token), std::string::npos) << pair.dump();
    }
    auto has = [&](std::string const& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    EXPECT_TRUE(has("accept"));
    EXPECT_TRUE(has("x-opencode-directory"));
    EXPECT_TRUE(has("content-type"));
    EXPECT_FALSE(has("X-Other"));
    EXPECT_FALSE(has("x-other"));
}

} // namespace
