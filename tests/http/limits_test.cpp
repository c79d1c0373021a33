// What slow, idle and greedy clients can hold of a server: deadlines, caps and the descriptor reserve, with
// real sockets on loopback (all of 127/8 is local, so peers can differ by source address).

#include "http/http.h"
#include "http/flood.h"
#include "http/test_client.h"

#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only a guard against a hang: every wait below ends on an event long before it.
constexpr auto GUARD = 60s;

sockaddr_in loopback(std::string const& address, std::uint16_t port) { return http_test::ipv4(address, port); }

// A raw connection from a chosen loopback source address.
class Peer {
public:
    Peer(std::uint16_t port, std::string const& source = "127.0.0.1") {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto const from = loopback(source, 0);
        auto const to = loopback("127.0.0.1", port);
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr const*>(&from), sizeof from) == 0 &&
               ::connect(m_fd, reinterpret_cast<sockaddr const*>(&to), sizeof to) == 0;
    }
    ~Peer() { close(); }
    Peer(Peer const&) = delete;
    Peer& operator=(Peer const&) = delete;

    bool connected() const { return m_ok; }
    void send(std::string_view bytes) { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // Waits up to `wait` for the server to send or end; true when it did.
    bool ready(std::chrono::milliseconds wait) {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }

    // Reads until `needle` has arrived or the server ended the connection.
    std::string until(std::string_view needle) {
        while (m_read.find(needle) == std::string::npos && read_some()) {
        }
        return take();
    }

    // Everything until the server ends the connection (a reset counts as an end); none past the guard.
    std::optional<std::string> rest() {
        auto const deadline = Clock::now() + GUARD;
        while (read_some()) {
            if (Clock::now() > deadline) return std::nullopt;
        }
        return take();
    }

private:
    // False at the connection's end.
    bool read_some() {
        if (!ready(std::chrono::duration_cast<std::chrono::milliseconds>(GUARD))) return false;
        char chunk[4096];
        auto const got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        m_read.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    std::string take() { return std::exchange(m_read, {}); }

    int m_fd = -1;
    bool m_ok = false;
    std::string m_read;
};

constexpr std::string_view REQUEST = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr std::string_view LAST_REQUEST = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

void answer_ok(http::Exchange& exchange) { (void)exchange.respond({200, {}, "ok"}); }

// One whole exchange on a fresh connection; false when the server closed it without an answer.
bool served(std::uint16_t port, std::string const& source = "127.0.0.1") {
    Peer peer(port, source);
    if (!peer.connected()) return false;
    peer.send(LAST_REQUEST);
    auto const answer = peer.rest();
    return answer && answer->starts_with("HTTP/1.1 200");
}

http::Options with_limits(http::Limits limits) {
    http::Options options;
    options.limits = limits;
    return options;
}

TEST(Limits, SilentSlowAndEndlessHeadsEndAtTheDeadline) {
    http::Limits limits;
    limits.head_time = 2s;
    limits.idle_time = 1s;
    auto server = http::Server::bind("127.0.0.1", 0, answer_ok, with_limits(limits));
    ASSERT_TRUE(server) << server.error();
    auto const port = (*server)->port();

    enum class Client { silent, byte_a_second, endless_head };
    struct Case {
        std::string_view name;
        bool kept_alive; // one request answered first
        Client client;
        bool answered_408;
    };
    Case const cases[] = {
        {"sends nothing", false, Client::silent, false},
        {"one byte a second", false, Client::byte_a_second, true},
        {"a head that never ends", false, Client::endless_head, true},
        {"kept alive, then nothing", true, Client::silent, false},
        {"kept alive, then one byte a second", true, Client::byte_a_second, true},
        {"kept alive, then a head that never ends", true, Client::endless_head, true},
    };
    // Side by side: each waits on its own deadline.
    std::vector<std::future<std::optional<std::string>>> ends;
    for (auto const& c : cases) {
        ends.push_back(std::async(std::launch::async, [port, c]() -> std::optional<std::string> {
            Peer peer(port);
            if (!peer.connected()) return "not connected";
            if (c.kept_alive) {
                peer.send(REQUEST);
                if (!peer.until("\r\n\r\nok").ends_with("\r\n\r\nok")) return "no first answer";
            }
            if (c.client == Client::silent) return peer.rest();
            std::string const text = c.client == Client::byte_a_second ? std::string(REQUEST) : "GET / HTTP/1.1\r\n";
            auto const pace = c.client == Client::byte_a_second ? 1000ms : 50ms;
            auto const deadline = Clock::now() + GUARD;
            for (std::size_t i = 0; Clock::now() < deadline; ++i) {
                if (c.client == Client::byte_a_second) peer.send(text.substr(i % text.size(), 1));
                else peer.send(i == 0 ? text : "X-Filler: more\r\n");
                // The server's answer (or end) is the event; the pause is the client's pace.
                if (peer.ready(pace)) return peer.rest();
            }
            return std::nullopt;
        }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto const end = ends[i].get();
        ASSERT_TRUE(end) << "still open";
        if (cases[i].answered_408) {
            EXPECT_TRUE(end->starts_with("HTTP/1.1 408 Request Timeout\r\n")) << *end;
            EXPECT_NE(end->find("Connection: close"), std::string::npos) << *end;
        } else {
            EXPECT_EQ(*end, "");
        }
    }
    // The server goes on serving.
    EXPECT_TRUE(served(port));
}

TEST(Limits, ABodyThatStopsArrivingFailsTheRead) {
    http::Limits limits;
    limits.body_time = 500ms;
    auto server = http::Server::bind(
        "127.0.0.1", 0,
        [](http::Exchange& exchange) {
            auto body = exchange.read_body(1024);
            (void)exchange.respond({body ? 200 : body.error().status(), {}, body ? *body : body.error().text});
        },
        with_limits(limits));
    ASSERT_TRUE(server) << server.error();
    Peer peer((*server)->port());
    peer.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab");
    auto const answer = peer.rest();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 408")) << *answer;
    EXPECT_TRUE(answer->ends_with("el cliente dejó de enviar el cuerpo")) << *answer;
}

TEST(Limits, ConnectionsPastACapAreClosedAtOnceWhenNoneIsStillInItsHead) {
    struct Case {
        std::string_view name;
        std::size_t connections, per_peer;
        std::vector<std::string> held;
        std::string newcomer;
        bool served;
    };
    std::vector<Case> const cases{
        {"a peer at its cap", 100, 2, {"127.0.0.2", "127.0.0.2"}, "127.0.0.2", false},
        {"another peer beside one at its cap", 100, 2, {"127.0.0.2", "127.0.0.2"}, "127.0.0.3", true},
        {"the server at its cap", 2, 100, {"127.0.0.2", "127.0.0.3"}, "127.0.0.4", false},
        {"the server below its cap", 3, 100, {"127.0.0.2", "127.0.0.3"}, "127.0.0.4", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        http::Limits limits;
        limits.connections = c.connections;
        limits.per_peer = c.per_peer;
        limits.head_time = GUARD; // the held connections stay until the test closes them
        auto server = http::Server::bind("127.0.0.1", 0, answer_ok, with_limits(limits));
        ASSERT_TRUE(server) << server.error();
        auto const port = (*server)->port();
        // Kept alive past a whole request, so none of them is ended to make room for the newcomer.
        std::vector<std::unique_ptr<Peer>> held;
        for (auto const& source : c.held) {
            held.push_back(std::make_unique<Peer>(port, source));
            ASSERT_TRUE(held.back()->connected());
            held.back()->send(REQUEST);
            ASSERT_TRUE(held.back()->until("\r\n\r\nok").ends_with("\r\n\r\nok"));
        }
        Peer newcomer(port, c.newcomer);
        ASSERT_TRUE(newcomer.connected());
        newcomer.send(LAST_REQUEST);
        auto const answer = newcomer.rest();
        ASSERT_TRUE(answer);
        if (c.served) {
            EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
            continue;
        }
        EXPECT_EQ(*answer, "");
        // A held connection that ends gives its place back (the server notices the end on its own thread).
        held.front()->close();
        auto const deadline = Clock::now() + GUARD;
        bool again = false;
        while (!again && Clock::now() < deadline) again = served(port, c.newcomer);
        EXPECT_TRUE(again);
    }
}

TEST(Limits, StreamsAndWebSocketsOutliveTheDeadlines) {
    http::Limits limits;
    limits.head_time = 500ms;
    limits.idle_time = 500ms;
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto server = http::Server::bind(
        "127.0.0.1", 0,
        [released](http::Exchange& exchange) {
            if (exchange.request().target() == "/ws") {
                auto socket = exchange.accept_websocket();
                if (!socket) return;
                while (auto message = (*socket)->read()) (void)(*socket)->write_text("echo:" + *message);
                return;
            }
            auto writer = exchange.respond_stream(200, {{"Content-Type", "text/event-stream"}});
            if (!writer) return;
            (void)(*writer)->write("data: first\n\n");
            released.wait_for(GUARD);
            (void)(*writer)->write("data: second\n\n");
            (void)(*writer)->finish();
        },
        with_limits(limits));
    ASSERT_TRUE(server) << server.error();
    auto const port = (*server)->port();

    Peer stream(port);
    stream.send(REQUEST);
    EXPECT_NE(stream.until("data: first").find("data: first"), std::string::npos);
    http_test::Client client(port);
    boost::beast::websocket::stream<http_test::tcp::socket> socket(std::move(client.socket));
    socket.handshake("127.0.0.1", "/ws");
    auto echo = [&socket](std::string const& text) {
        socket.write(boost::asio::buffer(text));
        boost::beast::flat_buffer buffer;
        socket.read(buffer);
        return boost::beast::buffers_to_string(buffer.data());
    };
    EXPECT_EQ(echo("one"), "echo:one");

    // A connection opened after both, closed by its own head deadline: theirs has passed as well.
    Peer sentinel(port);
    EXPECT_EQ(sentinel.rest(), std::optional<std::string>(""));

    EXPECT_EQ(echo("two"), "echo:two");
    release->set_value();
    auto const tail = stream.rest();
    ASSERT_TRUE(tail);
    EXPECT_NE(tail->find("data: second"), std::string::npos) << *tail;
    EXPECT_TRUE(tail->ends_with("0\r\n\r\n")) << *tail;
}

TEST(Limits, ARefusedPeerIsAnsweredBeforeItSendsAByte) {
    std::atomic<int> handled{0};
    http::Options options;
    options.peers = http::PeerFilter{[](std::string_view peer, std::string_view local) {
                                         return peer == "127.0.0.2" && local == "127.0.0.1";
                                     },
                                     {403, {{"Content-Type", "text/plain"}}, "no"}};
    auto server = http::Server::bind(
        "127.0.0.1", 0,
        [&handled](http::Exchange& exchange) {
            ++handled;
            answer_ok(exchange);
        },
        options);
    ASSERT_TRUE(server) << server.error();
    auto const port = (*server)->port();

    Peer refused(port, "127.0.0.3");
    auto const answer = refused.rest();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 403 Forbidden\r\n")) << *answer;
    EXPECT_NE(answer->find("Connection: close"), std::string::npos) << *answer;
    EXPECT_TRUE(answer->ends_with("\r\n\r\nno")) << *answer;
    EXPECT_EQ(handled.load(), 0);
    EXPECT_TRUE(served(port, "127.0.0.2"));
    EXPECT_EQ(handled.load(), 1);
}

std::size_t entries(char const* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

std::size_t open_descriptors() { return entries("/proc/self/fd"); }
std::size_t threads() { return entries("/proc/self/task"); }

TEST(Limits, ARefusedPeerHoldsNoPlaceNoThreadAndNoDescriptor) {
    http::Limits limits;
    limits.connections = 1; // one refused peer holding a place would lock the allowed one out
    limits.per_peer = 1;
    limits.head_time = GUARD;
    http::Options options = with_limits(limits);
    options.peers = http::PeerFilter{[](std::string_view peer, std::string_view) { return peer == "127.0.0.2"; },
                                     {403, {{"Content-Type", "text/plain"}}, "no"}};
    auto server = http::Server::bind("127.0.0.1", 0, answer_ok, options);
    ASSERT_TRUE(server) << server.error();
    auto const port = (*server)->port();
    auto const descriptors = open_descriptors();
    auto const tasks = threads();

    // They never close: whatever the server kept of them would stay.
    constexpr std::size_t REFUSED = 20;
    std::vector<std::unique_ptr<Peer>> refused;
    for (std::size_t i = 0; i < REFUSED; ++i) {
        refused.push_back(std::make_unique<Peer>(port, "127.0.0.3"));
        ASSERT_TRUE(refused.back()->connected());
        if (i % 2 == 1) refused.back()->send(LAST_REQUEST); // a request sent first gets the same answer
    }
    for (std::size_t i = 0; i < REFUSED; ++i) {
        SCOPED_TRACE(i);
        auto const answer = refused[i]->rest();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 403 Forbidden\r\n")) << *answer;
        EXPECT_TRUE(answer->ends_with("\r\n\r\nno")) << *answer;
    }
    // Each end seen above came with the server's close: only the clients' own descriptors are left.
    EXPECT_LE(open_descriptors(), descriptors + REFUSED);
    EXPECT_LE(threads(), tasks);
    EXPECT_TRUE(served(port, "127.0.0.2"));
}

TEST(Limits, AtACapTheOldestConnectionStillInItsHeadMakesRoom) {
    enum class Held { in_head, streaming, reading_body, kept_alive };
    struct Case {
        std::string_view name;
        std::size_t connections, per_peer;
        std::vector<std::pair<std::string, Held>> held; // in the order they connect
        std::string newcomer;
        std::optional<std::size_t> ended; // which held one makes room; none: the newcomer is closed
    };
    std::vector<Case> const cases{
        {"a peer at its cap", 100, 2, {{"127.0.0.2", Held::in_head}, {"127.0.0.2", Held::in_head}}, "127.0.0.2", 0},
        {"the server at its cap, the peer holding the most gives way",
         3,
         100,
         {{"127.0.0.2", Held::in_head}, {"127.0.0.3", Held::in_head}, {"127.0.0.3", Held::in_head}},
         "127.0.0.4",
         1},
        {"the server at its cap, holders level: the oldest head",
         2,
         100,
         {{"127.0.0.2", Held::in_head}, {"127.0.0.3", Held::in_head}},
         "127.0.0.4",
         0},
        {"past their heads, older ones are kept",
         100,
         3,
         {{"127.0.0.2", Held::streaming}, {"127.0.0.2", Held::reading_body}, {"127.0.0.2", Held::in_head}},
         "127.0.0.2",
         2},
        {"nothing in its head: the newcomer is closed",
         100,
         3,
         {{"127.0.0.2", Held::streaming}, {"127.0.0.2", Held::reading_body}, {"127.0.0.2", Held::kept_alive}},
         "127.0.0.2",
         std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        http::Limits limits;
        limits.connections = c.connections;
        limits.per_peer = c.per_peer;
        limits.head_time = GUARD; // only the newcomer can end a held connection
        auto release = std::make_shared<std::promise<void>>();
        auto released = release->get_future().share();
        auto server = http::Server::bind(
            "127.0.0.1", 0,
            [released](http::Exchange& exchange) {
                auto const target = exchange.request().target();
                if (target == "/stream") {
                    auto writer = exchange.respond_stream(200, {});
                    if (!writer) return;
                    (void)(*writer)->write("first");
                    released.wait_for(GUARD);
                    (void)(*writer)->write("second");
                    (void)(*writer)->finish();
                } else if (target == "/body") {
                    auto body = exchange.read_body(100);
                    (void)exchange.respond({200, {}, body ? *body : body.error().text});
                } else {
                    answer_ok(exchange);
                }
            },
            with_limits(limits));
        ASSERT_TRUE(server) << server.error();
        auto const port = (*server)->port();

        // Each is in its state before the next connects, and the server accepts in order.
        std::vector<std::unique_ptr<Peer>> held;
        for (auto const& [source, state] : c.held) {
            held.push_back(std::make_unique<Peer>(port, source));
            auto& peer = *held.back();
            ASSERT_TRUE(peer.connected());
            switch (state) {
            case Held::in_head: peer.send("G"); break;
            case Held::streaming:
                peer.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
                ASSERT_NE(peer.until("first").find("first"), std::string::npos);
                break;
            case Held::reading_body:
                peer.send("POST /body HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n"
                          "Connection: close\r\n\r\n");
                ASSERT_EQ(peer.until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
                break;
            case Held::kept_alive:
                peer.send(REQUEST);
                ASSERT_TRUE(peer.until("\r\n\r\nok").ends_with("\r\n\r\nok"));
                break;
            }
        }
        Peer newcomer(port, c.newcomer);
        ASSERT_TRUE(newcomer.connected());
        newcomer.send(LAST_REQUEST);
        auto const answer = newcomer.rest();
        ASSERT_TRUE(answer);
        if (c.ended) EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
        else EXPECT_EQ(*answer, "");

        release->set_value();
        for (std::size_t i = 0; i < held.size(); ++i) {
            SCOPED_TRACE(i);
            auto& peer = *held[i];
            if (c.ended == i) {
                EXPECT_EQ(peer.rest(), std::optional<std::string>("")) << "closed without an answer";
                continue;
            }
            // The kept ones go on as if nothing had happened.
            auto const state = c.held[i].second;
            switch (state) {
            case Held::in_head: peer.send("ET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); break;
            case Held::streaming: break;
            case Held::reading_body: peer.send("data"); break;
            case Held::kept_alive: peer.send(LAST_REQUEST); break;
            }
            auto const rest = peer.rest();
            ASSERT_TRUE(rest);
            auto const expected = state == Held::streaming ? "second" : state == Held::reading_body ? "data" : "ok";
            EXPECT_NE(rest->find(expected), std::string::npos) << *rest;
            if (state != Held::streaming) {
                EXPECT_TRUE(rest->starts_with("HTTP/1.1 200")) << *rest;
            }
        }
    }
}

// The soft descriptor limit of this process, lowered for one test and put back after it.
class LowDescriptorLimit {
public:
    explicit LowDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        m_ok = soft <= m_saved.rlim_max && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

// The program's own work beside the server: files, a pipe and a pseudo-terminal, as terminals and child
// processes need them. Empty when all opened, else what failed.
std::string own_work() {
    std::vector<int> opened;
    std::string failed;
    for (int i = 0; i < 8; ++i) {
        int const fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
        if (fd < 0) failed += "file: " + std::string(std::strerror(errno)) + "; ";
        else opened.push_back(fd);
    }
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) failed += "pipe: " + std::string(std::strerror(errno)) + "; ";
    else opened.insert(opened.end(), {pipe_ends[0], pipe_ends[1]});
    int const pty = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty < 0) failed += "pty: " + std::string(std::strerror(errno)) + "; ";
    else opened.push_back(pty);
    for (int fd : opened) ::close(fd);
    return failed;
}

// Generous caps and deadlines, and a small reserve: a flood is bound by descriptors alone.
http::Limits descriptors_only() {
    http::Limits limits;
    limits.connections = 10'000;
    limits.per_peer = 10'000;
    limits.head_time = GUARD;
    limits.idle_time = GUARD;
    limits.descriptor_reserve = 32;
    return limits;
}

TEST(Limits, AFloodNeverTakesTheDescriptorsTheProgramNeeds) {
    constexpr rlim_t SOFT = 384;
    constexpr int FLOOD = 600;
    LowDescriptorLimit low(SOFT);
    if (!low.ok()) GTEST_SKIP() << "the hard descriptor limit is below " << SOFT;

    // Only the reserve stands between the flood and the program's own work.
    auto const limits = descriptors_only();
    auto server = http::Server::bind(
        "127.0.0.1", 0,
        [](http::Exchange& exchange) {
            auto const failed = own_work();
            (void)exchange.respond({200, {}, (failed.empty() ? "ok" : failed) + "<end>"});
        },
        with_limits(limits));
    ASSERT_TRUE(server) << server.error();
    auto const port = (*server)->port();

    // The page's connection, open before the flood and kept alive through it.
    Peer page(port);
    ASSERT_TRUE(page.connected());
    page.send(REQUEST);
    EXPECT_TRUE(page.until("<end>").ends_with("\r\n\r\nok<end>"));

    auto flood = std::make_unique<http_test::Flood>(loopback("127.0.0.1", port), FLOOD);
    EXPECT_TRUE(flood->made()) << "the child could not open its connections";

    // Accepted in order: once the server has dealt with a later newcomer it has dealt with the flood.
    // With all but the reserve taken, the newcomer is closed at once.
    Peer newcomer(port);
    newcomer.send(LAST_REQUEST);
    EXPECT_EQ(newcomer.rest(), std::optional<std::string>(""));
    EXPECT_GT(open_descriptors(), SOFT - 2 * static_cast<rlim_t>(limits.descriptor_reserve)) << "the flood filled the table";

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        page.send(REQUEST);
        auto const answer = page.until("<end>");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\nok<end>")) << answer;
    }
    EXPECT_EQ(own_work(), "");

    flood.reset();
    // The flood's end frees the table; the server notices each end on its own thread.
    auto const deadline = Clock::now() + GUARD;
    bool again = false;
    while (!again && Clock::now() < deadline) again = served(port);
    EXPECT_TRUE(again);
}

TEST(Limits, AFloodOnOneServerLeavesTheOthersTheirShareOfDescriptors) {
    constexpr rlim_t SOFT = 384;
    constexpr int FLOOD = 400;
    LowDescriptorLimit low(SOFT);
    if (!low.ok()) GTEST_SKIP() << "the hard descriptor limit is below " << SOFT;

    // From many addresses: only the shared descriptors bound the flood.
    auto const limits = descriptors_only();
    auto flooded = http::Server::bind("127.0.0.1", 0, answer_ok, with_limits(limits));
    ASSERT_TRUE(flooded) << flooded.error();
    auto other = http::Server::bind("127.0.0.1", 0, answer_ok, with_limits(limits));
    ASSERT_TRUE(other) << other.error();
    auto const port = (*flooded)->port();

    std::vector<sockaddr_in> sources;
    for (int i = 0; i < FLOOD; ++i)
        sources.push_back(loopback("127.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1), 0));
    http_test::Flood flood(loopback("127.0.0.1", port), FLOOD, sources);
    EXPECT_TRUE(flood.made()) << "the child could not open its connections";

    // The flooded server's newcomer comes after the flood, so the flood has been dealt with by then; the
    // flood's oldest makes room for it.
    EXPECT_TRUE(served(port));
    // Half of what lies below the reserve is the flood's at most, whatever it sends.
    EXPECT_LT(open_descriptors(), (SOFT - static_cast<rlim_t>(limits.descriptor_reserve)) * 3 / 4);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(served((*other)->port()));
    }
}

TEST(Limits, AOneByteFloodFromOnePeerLeavesItsNewConnectionsServed) {
    constexpr int FLOOD = 600; // far past the cap; few, so other suites still find free ports
    http::Limits limits; // the default caps, the per-peer one included
    limits.head_time = GUARD;
    auto server = http::Server::bind("127.0.0.1", 0, answer_ok, with_limits(limits));
    ASSERT_TRUE(server) << server.error();
    auto const port = (*server)->port();
    auto const tasks = threads();
    http_test::Flood flood(loopback("127.0.0.1", port), FLOOD);
    EXPECT_TRUE(flood.made()) << "the child could not open its connections";
    // From the same address as the flood, after all of it: each takes the place of the flood's oldest.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(served(port));
    }
    // The flood holds at most the peer's cap, and the ended ones let their threads go.
    auto const deadline = Clock::now() + GUARD;
    while (threads() > tasks + limits.per_peer && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_LE(threads(), tasks + limits.per_peer);
}

} // namespace
