// The whole program headless with phone access on and the real opencode behind "/oc/".

#include "core/program.h"
#include "fetch/fetch.h"
#include "remote_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace {

using core_test::Program;

class PhoneProgramTest : public remote_test::RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        port = remote_test::free_port();
        remote_test::write_file(root() / "XDG_DATA_HOME" / "com.pellmorane.desktop" / "remote.json",
                                R"({"enabled": true, "port": )" + std::to_string(port) + R"(, "token": ")" + TOKEN +
                                    "\"}");
        project = root() / "project";
        std::filesystem::create_directories(project);
    }

    fetch::Outcome<fetch::Response> call(std::string method, std::string const& target, bool with_token = true,
                                         std::optional<std::string> body = std::nullopt,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        fetch::Request request;
        request.method = std::move(method);
        request.url = "http://127.0.0.1:" + std::to_string(port) + target;
        if (with_token) request.headers.push_back({"Authorization", "Bearer " + TOKEN});
        request.headers.push_back({"x-opencode-directory", project.string()});
        if (body) request.headers.push_back({"Content-Type", "application/json"});
        request.body = std::move(body);
        request.timeout = timeout;
        return fetch::perform(request);
    }

    inline static std::string const TOKEN = std::string(32, 'f') + std::string(32, '0');
    std::filesystem::path project;
};

TEST_F(PhoneProgramTest, ProxiesRealOpencode) {
    Program program({"--headless"});
    ASSERT_TRUE(program.bridge());
    // The bridge's line can come before the set-up hook has started the phone server.
    bool listening = false;
    for (int attempt = 0; attempt < 300 && !listening; ++attempt) {
        listening = remote_test::exchange("127.0.0.1", port, remote_test::get("/")).has_value();
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening) << program.errors();

    auto refused = call("GET", "/hub/info", false);
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body, R"({"error":"token inválido: volvé a escanear el QR desde PellMorane"})");

    // opencode starts on the first proxied request and needs a moment before it answers; a request to a
    // freshly started opencode may hang, so each try is short.
    bool ready = false;
    for (int attempt = 0; attempt < 90 && !ready; ++attempt) {
        auto listed = call("GET", "/oc/session", true, std::nullopt, std::chrono::seconds(1));
        ready = listed && listed->status == 200;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(ready) << program.errors();

    auto created = call("POST", "/oc/session", true, "{}");
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_EQ(created->status, 200) << created->body;
    auto session = nlohmann::json::parse(created->body, nullptr, false);
    ASSERT_TRUE(session.is_object()) << created->body;
    EXPECT_EQ(session.value("directory", ""), project.string());

    auto listed = call("GET", "/oc/session");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->status, 200);
    auto sessions = nlohmann::json::parse(listed->body, nullptr, false);
    ASSERT_TRUE(sessions.is_array()) << listed->body;
    bool found = false;
    for (auto const& item : sessions) found = found || item.value("id", "") == session.value("id", "?");
    EXPECT_TRUE(found) << listed->body;

    auto missing = call("GET", "/oc/session/ses_doesnotexist");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->status, 404) << missing->body;
    EXPECT_FALSE(missing->body.empty());
    for (auto const& header : missing->headers) {
        if (header.name == "Cache-Control" || header.name == "cache-control") {
            EXPECT_EQ(header.value, "no-store");
        }
    }

    // The event stream's first line arrives while the answer is still open.
    fetch::Request events;
    events.url = "http://127.0.0.1:" + std::to_string(port) + "/oc/event";
    events.headers = {{"Authorization", "Bearer " + TOKEN}};
    events.timeout = std::chrono::seconds(15);
    std::string received;
    auto streamed = fetch::stream(
        events, [](int status, std::vector<fetch::Header> const&) { return status == 200; },
        [&](std::string_view piece) {
            received += piece;
            return received.find("server.connected") == std::string::npos;
        });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().kind, fetch::Failure::Kind::aborted) << streamed.error().message;
    EXPECT_NE(received.find("data:"), std::string::npos) << received;
    EXPECT_NE(received.find("server.connected"), std::string::npos) << received;
}

TEST_F(PhoneProgramTest, QrCommand) {
    Program program({"--headless"});
    auto url = "http://localhost:" + std::to_string(port) + "/?t=" + TOKEN;
    auto reply = program.call("remote_qr", nlohmann::json{{"text", url}}.dump());
    ASSERT_TRUE(reply.ok) << reply.value;
    auto svg = nlohmann::json::parse(reply.value).get<std::string>();
    EXPECT_TRUE(svg.find("<svg") != std::string::npos);
    auto too_long = program.call("remote_qr", nlohmann::json{{"text", std::string(8000, 'x')}}.dump());
    EXPECT_FALSE(too_long.ok);
    EXPECT_EQ(too_long.value, "data too long");
}

} // namespace
