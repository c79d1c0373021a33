// The opencode client against a scripted loopback server (the answers real opencode can't be made to
// give); the real opencode is exercised in tests/core.
#include "fetch/fetch.h"
#include "http/http.h"
#include "opencode/opencode.h"
#include "proc/proc.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Seen {
    std::string method, target, authorization, content_type, body;
};

// Answers every request with the scripted answer and remembers what it got.
class ScriptedServer {
public:
    struct Script {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
        std::size_t repeat = 1; // the body is sent this many times (large bodies without a large script)
    };

    ScriptedServer() {
        auto server = http::Server::bind("127.0.0.1", 0, [this](http::Exchange& exchange) { answer(exchange); });
        EXPECT_TRUE(server) << server.error();
        m_server = std::move(*server);
    }
    ~ScriptedServer() { m_server->unblock(); }

    void script(Script script) {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
    }
    Seen last() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    opencode::Client client(std::string directory = "") const {
        opencode::ServerInfo info{fmt::format("http://127.0.0.1:{}", m_server->port()), "opencode", "pw", ""};
        return opencode::client(info, std::move(directory));
    }

private:
    void answer(http::Exchange& exchange) {
        Script script;
        {
            std::lock_guard lock(m_mutex);
            auto const& request = exchange.request();
            m_seen = {std::string(request.method()), std::string(request.target()),
                      std::string(request.header("Authorization").value_or("")),
                      std::string(request.header("Content-Type").value_or("")), ""};
            script = m_script;
        }
        auto body = exchange.read_body(1 << 20);
        {
            std::lock_guard lock(m_mutex);
            m_seen.body = body ? *body : "";
        }
        std::this_thread::sleep_for(script.delay);
        std::string whole;
        whole.reserve(script.body.size() * script.repeat);
        for (std::size_t i = 0; i < script.repeat; ++i) whole += script.body;
        (void)exchange.respond({script.status, {{"Content-Type", "application/json"}}, std::move(whole)});
    }

    std::mutex m_mutex;
    Script m_script;
    Seen m_seen;
    std::unique_ptr<http::Server> m_server;
};

TEST(OpencodeClient, RepliesBecomeJsonOrTheTwoErrorForms) {
    ScriptedServer server;
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand += static_cast<char>('a' + i % 26);
    std::string multibyte;
    for (int i = 0; i < 400; ++i) multibyte += (i % 2 ? "é" : "€");
    std::string first_300_multibyte;
    for (int i = 0; i < 300; ++i) first_300_multibyte += (i % 2 ? "é" : "€");

    struct Case {
        std::string name;
        ScriptedServer::Script script;
        std::optional<Json> value;   // expected value
        std::string error;           // expected error otherwise
    };
    std::vector<Case> cases = {
        {"204 no content", {204, ""}, Json(nullptr), ""},
        {"empty 200", {200, ""}, Json(nullptr), ""},
        {"blank 200", {200, " \r\n\t "}, Json(nullptr), ""},
        {"true", {200, "true"}, Json(true), ""},
        {"an object", {200, R"({"id":"ses_1","n":2})"}, Json{{"id", "ses_1"}, {"n", 2}}, ""},
        {"not JSON", {200, "<html>hola</html>"}, Json(nullptr), ""},
        {"invalid UTF-8 replaced", {200, "\"a\xff\""}, Json("a\xEF\xBF\xBD"), ""},
        {"404 with 1000 characters", {404, thousand}, std::nullopt, "opencode respondió 404: " + thousand.substr(0, 300)},
        {"500 multi-byte never cut", {500, multibyte}, std::nullopt, "opencode respondió 500: " + first_300_multibyte},
        {"400 empty body", {400, ""}, std::nullopt, "opencode respondió 400: "},
        {"over 10 MiB", {200, std::string(1024 * 1024, 'x'), 0ms, 11}, std::nullopt,
         "respuesta demasiado grande: más de 10485760 bytes"},
        {"exactly 10 MiB", {200, std::string(1024 * 1024, ' '), 0ms, 10}, Json(nullptr), ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server.script(c.script);
        auto got = opencode::get(server.client(), "/session");
        if (c.value) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.value);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(OpencodeClient, VerbsSendDirectoryAuthAndBodyAsTheyShould) {
    ScriptedServer server;
    auto client = server.client("/home/u/Mi Proyecto/ñ&x=1");
    std::string encoded = "%2Fhome%2Fu%2FMi+Proyecto%2F%C3%B1%26x%3D1";
    struct Case {
        std::string name;
        std::function<Result<Json>()> call;
        Seen expected;
    };
    std::vector<Case> cases = {
        {"GET", [&] { return opencode::get(client, "/session"); }, {"GET", "/session?directory=" + encoded, "", "", ""}},
        {"GET after a query", [&] { return opencode::get(client, "/session/s1/message?limit=1"); },
         {"GET", "/session/s1/message?limit=1&directory=" + encoded, "", "", ""}},
        {"POST", [&] { return opencode::post_json(client, "/session", Json{{"title", "t"}}); },
         {"POST", "/session?directory=" + encoded, "", "application/json", R"({"title":"t"})"}},
        {"PUT has no directory", [&] { return opencode::put_json(client, "/auth/x", Json{{"type", "api"}}); },
         {"PUT", "/auth/x", "", "application/json", R"({"type":"api"})"}},
        {"DELETE has no directory", [&] { return opencode::remove(client, "/session/s1"); },
         {"DELETE", "/session/s1", "", "", ""}},
        {"empty directory still sent", [&] { return opencode::get(server.client(""), "/path"); },
         {"GET", "/path?directory=", "", "", ""}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({200, "{}"});
        auto got = c.call();
        ASSERT_TRUE(got) << got.error();
        auto seen = server.last();
        EXPECT_EQ(seen.method, c.expected.method);
        EXPECT_EQ(seen.target, c.expected.target);
        EXPECT_EQ(seen.authorization, "Basic b3BlbmNvZGU6cHc=");
        EXPECT_EQ(seen.content_type, c.expected.content_type);
        EXPECT_EQ(seen.body, c.expected.body);
    }
}

TEST(OpencodeClient, TimeOutsApplyToTheWholeRequestPerVerb) {
    ScriptedServer server;
    server.script({200, "true", 1500ms});
    opencode::Timeouts short_limits{.get = 1s, .post = 2s, .put = 1s, .remove = 1s};
    auto slow_get = opencode::get(server.client(), "/session", short_limits);
    ASSERT_FALSE(slow_get);
    EXPECT_TRUE(slow_get.error().starts_with("no se pudo hablar con opencode: ")) << slow_get.error();
    auto slow_post = opencode::post_json(server.client(), "/session", Json::object(), short_limits);
    ASSERT_TRUE(slow_post) << slow_post.error();
    EXPECT_EQ(*slow_post, Json(true));

    opencode::Timeouts defaults;
    EXPECT_EQ(defaults.get, 30s);
    EXPECT_EQ(defaults.post, 60s);
    EXPECT_EQ(defaults.put, 30s);
    EXPECT_EQ(defaults.remove, 30s);
}

TEST(OpencodeClient, RefusedConnectionIsTheTransportForm) {
    int port;
    {
        ScriptedServer closed;
        port = std::stoi(closed.client().base.substr(std::string("http://127.0.0.1:").size()));
    }
    opencode::ServerInfo info{fmt::format("http://127.0.0.1:{}", port), "opencode", "pw", ""};
    auto got = opencode::get(opencode::client(info, ""), "/session");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("no se pudo hablar con opencode: ")) << got.error();
    EXPECT_NE(got.error().find("onnect"), std::string::npos) << got.error();
}

TEST(OpencodeClient, WaitReadyTakesAnyAnswerAndGivesUpAtItsLimit) {
    ScriptedServer server;
    server.script({.status = 401, .body = "no"});
    EXPECT_TRUE(opencode::wait_ready(server.client(), 2s)) << "a status is an answer";
    EXPECT_EQ(server.last().target, "/path");
    EXPECT_EQ(server.last().authorization, server.client().auth);

    // Taken but never answered, as a fresh opencode does: each attempt is cut at the overall limit.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    opencode::ServerInfo silent{fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port)), "opencode", "pw", ""};
    auto start = std::chrono::steady_clock::now();
    auto waited = opencode::wait_ready(opencode::client(silent, ""), 600ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(waited);
    EXPECT_TRUE(waited.error().starts_with("no se pudo hablar con opencode: ")) << waited.error();
    EXPECT_GE(elapsed, 500ms);
    ::close(listener);
}

TEST(OpencodeClient, SmallPiecesHaveExactForms) {
    struct Case {
        std::string name, input, encoded;
    };
    std::vector<Case> cases = {
        {"kept characters", "AZaz09*-._", "AZaz09*-._"},
        {"space and slash", "C:\\Mi Proyecto", "C%3A%5CMi+Proyecto"},
        {"reserved", "~!'()+&=?#%", "%7E%21%27%28%29%2B%26%3D%3F%23%25"},
        {"multi-byte", "ñ€", "%C3%B1%E2%82%AC"},
        {"empty", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(opencode::form_urlencode(c.input), c.encoded);
    }
    EXPECT_EQ(opencode::basic_auth({"u", "opencode", "0123456789abcdef0123456789abcdef", ""}),
              "Basic b3BlbmNvZGU6MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");
    EXPECT_EQ(opencode::read_json("  [1, 2] "), Json({1, 2}));
    EXPECT_EQ(opencode::read_json("{"), Json(nullptr));
    EXPECT_EQ(json::write(opencode::ServerInfo{"http://127.0.0.1:1", "opencode", "p", "/w"}).dump(),
              R"({"url":"http://127.0.0.1:1","username":"opencode","password":"p","worktree":"/w"})");
}

TEST(Fetch, StreamsPiecesAndStopsWhenTheCallbackSaysSo) {
    // A body written in pieces over a chunked answer, so the stream sees it before the end.
    auto server = http::Server::bind("127.0.0.1", 0, [](http::Exchange& exchange) {
        auto writer = exchange.respond_stream(200, {{"Content-Type", "text/event-stream"}});
        if (!writer) return;
        for (int i = 0; i < 50; ++i) {
            if (!(*writer)->write(fmt::format("data: {}\n\n", i))) return;
            std::this_thread::sleep_for(5ms);
        }
        (void)(*writer)->finish();
    });
    ASSERT_TRUE(server) << server.error();
    fetch::Request request{.url = fmt::format("http://127.0.0.1:{}/event", (*server)->port()), .timeout = 20s};

    std::string all;
    int head_status = 0;
    auto whole = fetch::stream(request, [&](int status, auto const&) { return head_status = status, true; },
                               [&](std::string_view piece) { return all.append(piece), true; });
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(head_status, 200);
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(all.starts_with("data: 0\n\n") && all.ends_with("data: 49\n\n")) << all;

    std::string some;
    auto stopped = fetch::stream(request, nullptr, [&](std::string_view piece) {
        some.append(piece);
        return some.find("data: 3\n") == std::string::npos;
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, fetch::Failure::Kind::aborted);
    ASSERT_TRUE(stopped.error().partial);
    EXPECT_EQ(stopped.error().partial->status, 200);
    EXPECT_EQ(some.find("data: 49"), std::string::npos);
    (*server)->unblock();
}

TEST(Fetch, GivesUpOnAConnectionThatIsTakenButNeverAnswered) {
    // A listening socket nobody accepts from: the kernel completes the connection, no answer ever comes.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    fetch::Request request{.url = fmt::format("http://127.0.0.1:{}/global/event", ntohs(address.sin_port)),
                           .head_timeout = 300ms};

    auto silent = fetch::stream(request, nullptr, [](std::string_view) { return true; });
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, fetch::Failure::Kind::transport);
    EXPECT_EQ(silent.error().message, "sin respuesta después de 300 ms");
    ::close(listener);

    // An answer that starts in time is streamed for as long as it lasts, past the head's limit.
    auto server = http::Server::bind("127.0.0.1", 0, [](http::Exchange& exchange) {
        auto writer = exchange.respond_stream(200, {{"Content-Type", "text/event-stream"}});
        if (!writer) return;
        for (int i = 0; i < 6; ++i) {
            if (!(*writer)->write("data: x\n\n")) return;
            std::this_thread::sleep_for(100ms);
        }
        (void)(*writer)->finish();
    });
    ASSERT_TRUE(server) << server.error();
    request.url = fmt::format("http://127.0.0.1:{}/global/event", (*server)->port());
    std::string all;
    auto streamed = fetch::stream(request, nullptr, [&](std::string_view piece) { return all.append(piece), true; });
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(all.size(), 6 * std::string_view("data: x\n\n").size());
    (*server)->unblock();
}

} // namespace

namespace {

// TLS against `openssl s_server` on loopback with a certificate made for the test: accepted when that
// certificate is the trust store, refused against the system's CA store (which verification uses by default).
TEST(Fetch, TlsIsVerified) {
    auto folder = std::filesystem::temp_directory_path() / ("pm-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto cert = (folder / "cert.pem").string(), key = (folder / "key.pem").string();
    auto made = proc::capture({.program = "openssl",
                               .args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                        "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                                        "-addext", "subjectAltName=IP:127.0.0.1"}},
                              std::nullopt, 30s);
    ASSERT_TRUE(made && made->exit.success()) << (made ? made->err : made.error());

    std::mutex mutex;
    std::condition_variable changed;
    std::string port;
    auto server = proc::Supervised::start(
        {.program = "openssl", .args = {"s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"}},
        [&](proc::OutputEvent const& event) {
            std::lock_guard lock(mutex);
            if (event.kind == proc::OutputEvent::Kind::stdout_line && event.line.starts_with("ACCEPT 127.0.0.1:"))
                port = event.line.substr(std::string("ACCEPT 127.0.0.1:").size());
            changed.notify_all();
        });
    ASSERT_TRUE(server) << server.error();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return !port.empty(); }));
    }
    fetch::Request request{.url = "https://127.0.0.1:" + port + "/", .timeout = 20s, .ca_file = cert};
    auto trusted = fetch::perform(request);
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->status, 200);
    request.ca_file.reset();
    auto untrusted = fetch::perform(request);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, fetch::Failure::Kind::transport);
    EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos) << untrusted.error().message;
    server->reset();
    std::filesystem::remove_all(folder);
}

} // namespace
