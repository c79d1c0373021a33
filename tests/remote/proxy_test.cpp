// The proxy against a stand-in opencode on loopback that records exactly what it receives.

#include "remote_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>

#include <condition_variable>
#include <deque>
#include <future>

namespace {

using remote_test::exchange;
using remote_test::get;
using remote_test::RemoteFixture;

struct Seen {
    std::string method, target, body;
    std::vector<http::Header> headers;
};

class ProxyTest : public RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        auto bound = http::Server::bind("127.0.0.1", 0, [this](http::Exchange& ex) { upstream(ex); });
        ASSERT_TRUE(bound) << bound.error();
        m_upstream = std::move(*bound);
        info = {"http://127.0.0.1:" + std::to_string(m_upstream->port()), "opencode", "pw", ""};
    }

    void TearDown() override {
        release();
        // Handler threads are detached: none may outlive the fixture it records into.
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_active == 0; });
        lock.unlock();
        m_upstream.reset();
        RemoteFixture::TearDown();
    }

    std::shared_ptr<remote::RemoteState> start_proxy(std::chrono::milliseconds timeout = remote::PROXY_TIMEOUT) {
        remote::Environment base;
        base.ensure_server = [this]() -> Result<opencode::ServerInfo> { return info; };
        base.proxy_timeout = timeout;
        return start(TOKEN, true, base);
    }

    std::string auth() const { return "Authorization: Bearer " + TOKEN + "\r\n"; }

    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    std::optional<Seen> seen() {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return !m_seen.empty(); })) return std::nullopt;
        auto first = m_seen.front();
        m_seen.pop_front();
        return first;
    }

    inline static std::string const TOKEN = std::string(64, 'c');
    opencode::ServerInfo info;

private:
    void upstream(http::Exchange& ex) {
        {
            std::lock_guard lock(m_mutex);
            ++m_active;
        }
        struct Done {
            ProxyTest* test;
            ~Done() {
                std::lock_guard lock(test->m_mutex);
                --test->m_active;
                test->m_changed.notify_all();
            }
        } done{this};
        auto const& request = ex.request();
        auto path = http::target_path(request.target());
        if (path == "/pieces") return pieces(ex);
        record({std::string(request.method()), std::string(request.target()), ex.read_body(1 << 20).value_or("?"),
                request.headers()});
        if (path == "/missing") {
            (void)ex.respond({404, {{"X-Upstream", "1"}}, R"({"name":"NotFound"})"});
        } else if (path == "/stream" || path == "/trickle") {
            auto writer = ex.respond_stream(200, {{"Content-Type", "text/event-stream"}, {"X-Upstream", "1"}});
            if (!writer) return;
            (void)(*writer)->write("data: first\n\n");
            {
                std::unique_lock lock(m_mutex);
                // The trickle's pause outlasts the injected limit; the stream waits for the test.
                auto pause = path == "/trickle" ? std::chrono::seconds(3) : std::chrono::seconds(20);
                m_changed.wait_for(lock, pause, [&] { return m_released; });
            }
            (void)(*writer)->write("data: second\n\n");
            (void)(*writer)->finish();
        } else if (path == "/prompt_async") {
            (void)ex.respond({204, {{"X-Upstream", "1"}}, {}});
        } else if (path == "/not-modified") {
            (void)ex.respond({304, {{"X-Upstream", "1"}}, {}});
        } else {
            (void)ex.respond({200, {{"Content-Type", "application/json; charset=utf-8"}, {"X-Upstream", "1"}}, "[]"});
        }
    }

    void record(Seen seen) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(std::move(seen));
        m_changed.notify_all();
    }

    // Records the body's first piece as soon as it comes, then "rest:" and the rest, or "cut".
    void pieces(http::Exchange& ex) {
        auto const& request = ex.request();
        auto reader = ex.read_body_stream(1 << 20);
        if (!reader) return;
        std::string piece(4096, '\0');
        auto first = (*reader)->read(piece);
        record({std::string(request.method()), std::string(request.target()), piece.substr(0, first.value_or(0)),
                request.headers()});
        std::string rest = "rest:";
        auto got = first;
        while (got && *got > 0) {
            got = (*reader)->read(piece);
            if (got) rest.append(piece, 0, *got);
        }
        if (!got) rest = "cut";
        record({std::string(request.method()), std::string(request.target()), rest, {}});
        (void)ex.respond({200, {{"Content-Type", "application/json"}}, "[]"});
    }

    std::unique_ptr<http::Server> m_upstream;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Seen> m_seen;
    bool m_released = false;
    int m_active = 0;
};

std::vector<std::string> names(std::vector<http::Header> const& headers) {
    std::vector<std::string> out;
    for (auto const& header : headers) out.push_back(header.name);
    return out;
}

// A raw connection to the phone server; -1 when it can't be made.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

std::optional<std::string> header(Seen const& seen, std::string const& name) {
    for (auto const& h : seen.headers) {
        if (h.name == name) return h.value;
    }
    return std::nullopt;
}

TEST_F(ProxyTest, ForwardsOnlyChosenHeadersWithBasicCredentials) {
    auto state = start_proxy();
    auto reply = exchange("127.0.0.1", port,
                          get("/oc/session?directory=%2Ftmp%2Fa+b&x=1",
                              "X-Other: 1\r\nContent-Type: text/plain\r\nAccept: application/json\r\n"
                              "X-OpenCode-Directory: /tmp/a b\r\n" + auth()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "[]");
    EXPECT_EQ(reply->header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply->header("Cache-Control"), "no-store");
    EXPECT_FALSE(reply->header("X-Upstream"));
    auto got = seen();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->method, "GET");
    EXPECT_EQ(got->target, "/session?directory=%2Ftmp%2Fa+b&x=1");
    EXPECT_EQ(header(*got, "Authorization"), opencode::basic_auth(info));
    EXPECT_EQ(header(*got, "content-type"), "text/plain");
    EXPECT_EQ(header(*got, "accept"), "application/json");
    EXPECT_EQ(header(*got, "x-opencode-directory"), "/tmp/a b");
    for (auto const& name : names(got->headers)) {
        SCOPED_TRACE(name);
        EXPECT_NE(name, "X-Other");
        EXPECT_NE(name, "Accept");
    }
    // Forwarded in arrival order.
    auto all = names(got->headers);
    auto at = [&](std::string const& n) { return std::find(all.begin(), all.end(), n) - all.begin(); };
    EXPECT_LT(at("content-type"), at("accept"));
    EXPECT_LT(at("accept"), at("x-opencode-directory"));
}

TEST_F(ProxyTest, MethodsAndBodies) {
    auto state = start_proxy();
    struct Case {
        std::string name, method, body;
        bool sends_length;
    };
    std::vector<Case> const cases{
        {"empty POST keeps its empty body", "POST", "", true},
        {"DELETE without body", "DELETE", "", false},
        {"PATCH with body", "PATCH", R"({"a":1})", true},
        {"custom method with body", "PROPFIND", "x", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = c.method + " /oc/session/1 HTTP/1.0\r\nHost: x\r\n" + auth() +
                       "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
        auto reply = exchange("127.0.0.1", port, request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        auto got = seen();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->method, c.method);
        EXPECT_EQ(got->body, c.body);
        bool has_length = header(*got, "Content-Length").has_value() || header(*got, "Transfer-Encoding").has_value();
        EXPECT_EQ(has_length, c.sends_length);
    }
}

TEST_F(ProxyTest, ErrorStatusPassesThroughWithJsonDefault) {
    auto state = start_proxy();
    auto reply = exchange("127.0.0.1", port, get("/oc/missing", auth()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, R"({"name":"NotFound"})");
    EXPECT_EQ(reply->header("Content-Type"), "application/json");
    EXPECT_EQ(reply->header("Cache-Control"), "no-store");
    EXPECT_FALSE(reply->header("X-Upstream"));
}

TEST_F(ProxyTest, StreamsBeforeUpstreamEnds) {
    auto state = start_proxy();
    // HTTP/1.1: the answer comes chunked; the first event must arrive while opencode still holds the rest.
    auto result = std::async(std::launch::async, [&] {
        int fd = connect_to(port);
        if (fd < 0) return std::string("connect");
        auto request = "GET /oc/stream HTTP/1.1\r\nHost: x\r\n" + auth() + "\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string all;
        char chunk[4096];
        while (all.find("data: first") == std::string::npos) {
            auto got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            all.append(chunk, static_cast<std::size_t>(got));
        }
        bool early = all.find("data: first") != std::string::npos && all.find("data: second") == std::string::npos;
        release();
        while (all.find("0\r\n\r\n") == std::string::npos) {
            auto got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            all.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(fd);
        return std::string(early ? "early " : "late ") + all;
    });
    auto text = result.get();
    EXPECT_TRUE(text.starts_with("early ")) << text;
    EXPECT_NE(text.find("Transfer-Encoding: chunked"), std::string::npos) << text;
    EXPECT_NE(text.find("Content-Type: text/event-stream"), std::string::npos) << text;
    EXPECT_NE(text.find("data: second"), std::string::npos) << text;
}

TEST_F(ProxyTest, TimeLimitCutsAStreamingAnswer) {
    auto state = start_proxy(std::chrono::seconds(1));
    struct Case {
        std::string name, request;
    };
    // With a body the limit is kept by the proxy rather than by curl: it must cut the answer just the same.
    std::vector<Case> const cases{
        {"without a body", get("/oc/trickle", auth())},
        {"with a body", "POST /oc/trickle HTTP/1.0\r\nHost: x\r\n" + auth() + "Content-Length: 2\r\n\r\n{}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = exchange("127.0.0.1", port, c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_NE(reply->body.find("data: first"), std::string::npos);
        EXPECT_EQ(reply->body.find("data: second"), std::string::npos);
        ASSERT_TRUE(seen());
    }
}

TEST_F(ProxyTest, AnswersWithoutABodyAreWholeAndUnframed) {
    auto state = start_proxy();
    struct Case {
        std::string name, request, expected;
    };
    auto const close = "Connection: close\r\n\r\n";
    std::vector<Case> const cases{
        {"prompt_async's 204",
         "POST /oc/prompt_async HTTP/1.1\r\nHost: x\r\n" + auth() + "Content-Length: 2\r\n" + close + "{}",
         "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"},
        {"304", "GET /oc/not-modified HTTP/1.1\r\nHost: x\r\n" + auth() + close,
         "HTTP/1.1 304 Not Modified\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"},
        {"HEAD", "HEAD /oc/session HTTP/1.1\r\nHost: x\r\n" + auth() + close,
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Connection: close\r\nContent-Length: 0\r\n\r\n"},
        // Kept alive after the 204, the next answer follows its head at once.
        {"204 then a request on the same connection",
         "POST /oc/prompt_async HTTP/1.1\r\nHost: x\r\n" + auth() + "Content-Length: 2\r\n\r\n{}" +
             "GET /oc/session HTTP/1.1\r\nHost: x\r\n" + auth() + close,
         "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\n[]\r\n0\r\n\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = exchange("127.0.0.1", port, c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->head + "\r\n" + reply->body, c.expected);
    }
}

// Reads a raw connection until `needle` arrives or the connection ends; false past the guard.
bool read_until(int fd, std::string& all, std::string_view needle) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char chunk[4096];
    while (needle.empty() || all.find(needle) == std::string::npos) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return true;
        all.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

TEST_F(ProxyTest, ANewLinkEndsTheStreamsOfTheOldOne) {
    remote::TailscaleRun no_tailscale;
    no_tailscale.candidates = {};
    struct Case {
        std::string name;
        std::function<void(std::shared_ptr<remote::RemoteState> const&)> change;
    };
    std::vector<Case> const cases{
        {"a new token", [&](auto const& state) { remote::regenerate_token(*state, no_tailscale); }},
        {"phone access switched off", [&](auto const& state) { remote::set_enabled(state, false, no_tailscale); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = start_proxy();
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        auto request = "GET /oc/stream HTTP/1.1\r\nHost: x\r\n" + auth() + "\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string all;
        ASSERT_TRUE(read_until(fd, all, "data: first"));
        ASSERT_NE(all.find("data: first"), std::string::npos) << all;

        // opencode still holds the rest of its stream; the change alone must end the phone's.
        c.change(state);
        EXPECT_TRUE(read_until(fd, all, {})) << "the stream went on: " << all;
        ::close(fd);
        EXPECT_EQ(all.find("data: second"), std::string::npos) << all;
        // Cut, not finished: no last chunk, so the phone cannot take it for a whole answer.
        EXPECT_FALSE(all.ends_with("0\r\n\r\n")) << all;
    }
}

// opencode gone in the middle of an answer, by its end or by a reset: the phone must see a cut answer, never a
// whole-looking one, whatever the sockets between had room for.
TEST_F(ProxyTest, AnAnswerOpencodeCutsLooksCutToThePhone) {
    auto state = start_proxy();
    struct Case {
        std::string name, head, body;
        bool reset;
    };
    std::string const half(100'000, 'x');
    std::vector<Case> const cases{
        {"a length longer than what came", "Content-Length: 200000\r\n", half, false},
        {"chunks without the last one", "Transfer-Encoding: chunked\r\n", "186a0\r\n" + half + "\r\n", false},
        {"a reset after part of the length", "Content-Length: 200000\r\n", half, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        auto const raw = opencode::ServerInfo{"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "opencode",
                                              "pw", ""};
        state->environment.ensure_server = [raw] { return Result<opencode::ServerInfo>(raw); };
        auto dying = std::async(std::launch::async, [&] {
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            std::string request;
            (void)read_until(fd, request, "\r\n\r\n");
            auto answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + c.head + "\r\n" + c.body;
            (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (c.reset) {
                linger hard{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            ::close(fd);
        });
        auto reply = exchange("127.0.0.1", port,
                              "GET /oc/file/content HTTP/1.1\r\nHost: x\r\n" + auth() + "Connection: close\r\n\r\n");
        dying.get();
        ::close(listener);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->header("Transfer-Encoding"), "chunked") << reply->head;
        EXPECT_FALSE(reply->body.ends_with("0\r\n\r\n")) << "the cut answer ended as a whole one";
        if (!c.reset) {
            EXPECT_NE(reply->body.find(half.substr(0, 1000)), std::string::npos) << "what came was lost";
        }
    }
}

TEST_F(ProxyTest, FailuresAnswer502Or413) {
    auto state = start_proxy();
    struct Case {
        std::string name;
        std::function<Result<opencode::ServerInfo>()> ensure;
        std::string request;
        int status;
        std::string error_start;
    };
    auto closed = "http://127.0.0.1:" + std::to_string(remote_test::free_port());
    std::vector<Case> const cases{
        {"opencode not startable", [] { return Result<opencode::ServerInfo>(fail("no se pudo iniciar opencode: x")); },
         get("/oc/session", auth()), 502, "no se pudo iniciar opencode: x"},
        {"upstream refused",
         [closed] { return Result<opencode::ServerInfo>(opencode::ServerInfo{closed, "opencode", "pw", ""}); },
         get("/oc/session", auth()), 502, "no se pudo hablar con opencode: "},
        {"body over the cap", [this] { return Result<opencode::ServerInfo>(info); },
         "POST /oc/session HTTP/1.0\r\nHost: x\r\n" + auth() + "Content-Length: " +
             std::to_string(remote::PROXY_BODY_LIMIT + 1) + "\r\n\r\n",
         413, "El pedido es demasiado grande"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        state->environment.ensure_server = c.ensure;
        auto reply = exchange("127.0.0.1", port, c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->header("Content-Type"), "application/json");
        auto body = nlohmann::json::parse(reply->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << reply->body;
        EXPECT_TRUE(body.value("error", "").starts_with(c.error_start)) << reply->body;
    }
}

TEST_F(ProxyTest, RequestBodiesStreamToOpencode) {
    auto state = start_proxy();
    struct Case {
        std::string name, framing, first, second;
        bool phone_leaves;
        std::string rest, upstream_header, upstream_value;
        int status;
    };
    std::vector<Case> const cases{
        {"with a length", "Content-Length: 10\r\n", "hello", "world", false, "rest:world", "Content-Length", "10", 200},
        {"chunked", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n", "5\r\nworld\r\n0\r\n\r\n", false,
         "rest:world", "Transfer-Encoding", "chunked", 200},
        {"the phone goes away", "Content-Length: 10\r\n", "hello", "", true, "cut", "Content-Length", "10", 0},
        {"a bad chunk", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n", "zz\r\n", false, "cut",
         "Transfer-Encoding", "chunked", 400},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        auto head = "POST /oc/pieces HTTP/1.1\r\nHost: x\r\n" + auth() + c.framing + "Connection: close\r\n\r\n";
        ::send(fd, (head + c.first).data(), head.size() + c.first.size(), MSG_NOSIGNAL);
        // opencode has the start of the body while the phone still holds the rest.
        auto first = seen();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->body, "hello");
        EXPECT_EQ(header(*first, c.upstream_header), c.upstream_value);
        if (c.phone_leaves) {
            ::close(fd);
        } else {
            ::send(fd, c.second.data(), c.second.size(), MSG_NOSIGNAL);
        }
        auto rest = seen();
        ASSERT_TRUE(rest);
        EXPECT_EQ(rest->body, c.rest);
        if (c.phone_leaves) continue;
        std::string all;
        EXPECT_TRUE(read_until(fd, all, {}));
        ::close(fd);
        EXPECT_TRUE(all.starts_with("HTTP/1.1 " + std::to_string(c.status))) << all;
    }
}

} // namespace
