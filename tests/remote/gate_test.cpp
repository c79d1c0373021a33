#include "remote_fixture.h"

#include <gtest/gtest.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace {

using remote_test::exchange;
using remote_test::get;
using remote_test::RemoteFixture;

constexpr std::string_view BAD_TOKEN = R"({"error":"token inválido: volvé a escanear el QR desde PellMorane"})";

TEST(PeerAllowed, Boundaries) {
    struct Case {
        std::string_view address;
        bool allowed;
    };
    std::vector<Case> const cases{
        {"127.0.0.1", true},          {"127.255.255.254", true},     {"126.255.255.255", false},
        {"128.0.0.1", false},         {"100.64.0.0", true},          {"100.127.255.255", true},
        {"100.63.255.255", false},    {"100.128.0.1", false},        {"100.100.1.2", true},
        {"192.168.1.20", false},      {"10.0.0.1", false},           {"198.51.100.20", false},
        {"::1", true},                {"::2", false},                {"::", false},
        {"fd7a:115c:a1e0::5", true},  {"fd7a:115c:a1e0:ffff::1", true}, {"fd7a:115c:a1e1::1", false},
        {"fe80::1", false},           {"::ffff:127.0.0.1", true},    {"::ffff:100.64.0.1", true},
        {"::ffff:192.168.1.20", false}, {"", false},                 {"not an address", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(remote::peer_allowed(c.address), c.allowed);
    }
}

TEST(ConnectionAllowed, BothEndsMustBeLocalOrTailscale) {
    EXPECT_TRUE(remote::connection_allowed("127.0.0.1", "127.0.0.1"));
    EXPECT_TRUE(remote::connection_allowed("100.100.1.2", "100.100.1.3"));
    EXPECT_FALSE(remote::connection_allowed("100.100.1.2", "198.51.100.20"));
    EXPECT_FALSE(remote::connection_allowed("", "127.0.0.1"));
}

TEST(QueryParam, RawFirstMatch) {
    struct Case {
        std::string_view name, target, key;
        std::optional<std::string> value;
    };
    std::vector<Case> const cases{
        {"simple", "/x?t=abc", "t", "abc"},
        {"percent kept", "/x?t=a%20b+c", "t", "a%20b+c"},
        {"first match", "/x?t=1&t=2", "t", "1"},
        {"piece without = skipped", "/x?t&t=2", "t", "2"},
        {"empty value", "/x?t=", "t", ""},
        {"case-sensitive", "/x?T=1", "t", std::nullopt},
        {"no query", "/x", "t", std::nullopt},
        {"value holds =", "/x?t=a=b", "t", "a=b"},
        {"missing key", "/x?a=1&b=2", "t", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remote::query_param(c.target, c.key), c.value);
    }
}

class GateTest : public RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        auto pwa = root() / "dist-pwa";
        remote_test::write_file(pwa / "pwa.html", "<!doctype html>entry");
        pwa_candidates = {pwa.string()};
    }
};

TEST_F(GateTest, BearerTokenForms) {
    std::string const token(64, 'a');
    auto state = start(token);
    struct Case {
        std::string name, headers;
        int status;
    };
    // The hub answers 404 for an unknown path: reaching it means the gate let the request through.
    std::vector<Case> const cases{
        {"no header", "", 401},
        {"bearer token", "Authorization: Bearer " + token + "\r\n", 404},
        {"bare token", "Authorization: " + token + "\r\n", 404},
        {"bearer twice", "Authorization: Bearer Bearer " + token + "\r\n", 404},
        {"lower-case name", "authorization: Bearer " + token + "\r\n", 404},
        {"wrong token", "Authorization: Bearer " + std::string(64, 'b') + "\r\n", 401},
        {"token in query only", "", 401},
        {"second header ignored",
         "Authorization: Bearer wrong\r\nAuthorization: Bearer " + token + "\r\n", 401},
        {"lower-case bearer", "Authorization: bearer " + token + "\r\n", 401},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = c.name == "token in query only" ? "/hub/nothing?t=" + token : std::string("/hub/nothing");
        auto reply = exchange("127.0.0.1", port, get(target, c.headers));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->header("Content-Type"), "application/json");
        EXPECT_EQ(reply->header("Cache-Control"), "no-store");
        EXPECT_EQ(reply->body, c.status == 401 ? std::string(BAD_TOKEN) : R"({"error":"no existe"})");
    }
}

TEST_F(GateTest, EmptyConfiguredTokenNeverPasses) {
    auto state = start("");
    for (std::string headers : {"", "Authorization: \r\n", "Authorization: Bearer \r\n"}) {
        SCOPED_TRACE(headers);
        auto reply = exchange("127.0.0.1", port, get("/oc/session", headers));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
        EXPECT_EQ(reply->body, BAD_TOKEN);
    }
}

TEST_F(GateTest, AccessOffAnswers403ForApiPaths) {
    auto state = start("tok");
    {
        std::lock_guard lock(state->config_mutex);
        state->config.enabled = false;
    }
    for (std::string target : {"/oc/session", "/hub/info"}) {
        SCOPED_TRACE(target);
        auto reply = exchange("127.0.0.1", port, get(target, "Authorization: Bearer tok\r\n"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 403);
        EXPECT_EQ(reply->body, R"({"error":"El acceso remoto está apagado"})");
    }
}

TEST_F(GateTest, PathsWithoutClosingSlashAreFiles) {
    auto state = start("tok");
    for (std::string target : {"/oc", "/hub", "/ocx", "/hubs/info", "/", "/?t=tok"}) {
        SCOPED_TRACE(target);
        auto reply = exchange("127.0.0.1", port, get(target));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, "<!doctype html>entry");
    }
}

} // namespace

namespace {

TEST(ReadJsonBody, NullWhenNotJson413PastTheCapAnd400WhenBadlyFramed) {
    auto bound = http::Server::bind("127.0.0.1", 0, [](http::Exchange& ex) {
        auto value = remote::read_json_body(ex);
        if (value) remote::json_reply(ex, 200, {{"got", *value}});
    });
    ASSERT_TRUE(bound) << bound.error();
    auto port = (*bound)->port();
    struct Case {
        std::string name, body;
        int status;
        std::string answer;
        std::string chunks = {}; // sent instead of `body` in one chunk
    };
    std::vector<Case> const cases{
        {"empty", "", 200, R"({"got":null})"},
        {"bad chunk size", "", 400, R"({"error":"el cuerpo está mal formado"})", "zz\r\n{}\r\n0\r\n\r\n"},
        {"chunk longer than its size", "", 400, R"({"error":"el cuerpo está mal formado"})", "1\r\n{}\r\n0\r\n\r\n"},
        {"object", R"({"b":1,"a":[true]})", 200, R"({"got":{"a":[true],"b":1}})"},
        {"not json", "nope", 200, R"({"got":null})"},
        {"trailing text", "{} x", 200, R"({"got":null})"},
        {"over the cap", std::string(remote::JSON_BODY_LIMIT + 1, ' '), 413,
         R"({"error":"El pedido es demasiado grande"})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Chunked, so the cap is met while reading rather than from a declared length.
        std::string request = "POST /hub/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (!c.chunks.empty()) {
            request += c.chunks;
        } else {
            if (!c.body.empty()) request += fmt::format("{:x}\r\n{}\r\n", c.body.size(), c.body);
            request += "0\r\n\r\n";
        }
        auto reply = remote_test::exchange("127.0.0.1", port, request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, c.answer);
    }
}

} // namespace
