// The phones' event stream through a real server and raw TCP clients: the bytes on the wire, batching,
// pings, filters, dropping every stream, and phones that stop reading.

#include "live/live.h"

#include "http/http.h"
#include "http/test_client.h"
#include "proc/test_home.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using http_test::Mailbox;

constexpr std::string_view HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
                                  "Cache-Control: no-store\r\nX-Accel-Buffering: no\r\nConnection: close\r\n\r\n: ok\n\n";

// The raw value of the first "session=" pair, not decoded, as the hub hands it on.
std::optional<std::string> session_param(std::string_view target) {
    std::string_view query = http::target_query(target);
    while (!query.empty()) {
        auto const amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (pair.starts_with("session=")) return std::string(pair.substr(8));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Runs `before_takeover` once the stream is registered and before it writes anything.
class HookedExchange : public http::Exchange {
public:
    HookedExchange(http::Exchange& inner, std::function<void()> before_takeover)
        : m_inner(inner), m_hook(std::move(before_takeover)) {}
    http::Request const& request() const override { return m_inner.request(); }
    http::BodyResult<std::unique_ptr<http::BodyReader>> read_body_stream(std::size_t limit) override {
        return m_inner.read_body_stream(limit);
    }
    Status respond(http::Response response) override { return m_inner.respond(std::move(response)); }
    Result<std::unique_ptr<http::BodyWriter>> respond_stream(int status, std::vector<http::Header> headers) override {
        return m_inner.respond_stream(status, std::move(headers));
    }
    Result<std::unique_ptr<http::WebSocket>> accept_websocket() override { return m_inner.accept_websocket(); }
    Result<Taken> take_socket() override {
        if (m_hook) m_hook();
        return m_inner.take_socket();
    }

private:
    http::Exchange& m_inner;
    std::function<void()> m_hook;
};

// A phone server: each "/hub/events" request is one stream; `ended` gets the target when it returns.
struct Phones {
    std::shared_ptr<live::LiveState> state;
    std::shared_ptr<Mailbox<std::string>> ended = std::make_shared<Mailbox<std::string>>();
    std::shared_ptr<std::function<void()>> before_takeover = std::make_shared<std::function<void()>>();
    std::unique_ptr<http::Server> server;

    explicit Phones(live::Limits limits) : state(live::make_state({}, limits)) {
        auto bound = http::Server::bind(
            "127.0.0.1", 0, [state = state, ended = ended, hook = before_takeover](http::Exchange& exchange) {
                std::string const target(exchange.request().target());
                HookedExchange hooked(exchange, *hook);
                live::subscribe(*state, hooked, session_param(target));
                ended->push(target);
            });
        EXPECT_TRUE(bound) << (bound ? "" : bound.error());
        if (bound) server = std::move(*bound);
    }

    ~Phones() { live::clear_subscribers(*state); }

    std::size_t subscriber_count() {
        std::lock_guard lock(state->subscribers_mutex);
        return state->subscribers.size();
    }
};

// A phone on a plain socket. Every wait is bounded so a broken stream fails instead of hanging.
class Phone {
public:
    explicit Phone(std::uint16_t port, std::string const& target = "/hub/events", int receive_buffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Before connecting, so the window offered to the server is small from the start.
        if (receive_buffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::string const request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target);
        EXPECT_EQ(::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    ~Phone() { close(); }

    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // One read as it comes; empty at the end of the stream or after the guard time.
    std::string read_some() {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 20'000) <= 0) return {};
        char chunk[65536];
        ssize_t const got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            m_ended = true;
            return {};
        }
        return std::string(chunk, static_cast<std::size_t>(got));
    }

    // Reads until `needle` is among what was received; answers everything received so far.
    std::string const& until(std::string_view needle) {
        while (m_received.find(needle) == std::string::npos) {
            std::string piece = read_some();
            if (piece.empty()) break;
            m_received += piece;
        }
        return m_received;
    }

    // Reads to the end of the stream; true when the server closed it.
    bool reaches_end() {
        while (!m_ended) {
            std::string piece = read_some();
            if (piece.empty() && !m_ended) return false;
            m_received += piece;
        }
        return true;
    }

    std::string const& received() const { return m_received; }

private:
    int m_fd = -1;
    bool m_ended = false;
    std::string m_received;
};

live::Limits short_limits() {
    live::Limits limits;
    limits.ping_interval = std::chrono::hours(1);
    limits.write_timeout = std::chrono::seconds(20);
    return limits;
}

using phone_stream = proc_test::TempHome;

TEST_F(phone_stream, HeadComesAloneInOneRead) {
    Phones phones(short_limits());
    Phone phone(phones.server->port());
    EXPECT_EQ(HEAD.size(), 140u);
    EXPECT_EQ(phone.read_some(), HEAD);
    live::broadcast(*phones.state, std::nullopt, R"({"type":"resync"})");
    EXPECT_EQ(phone.until("\n\n"), "data: {\"type\":\"resync\"}\n\n");
}

TEST_F(phone_stream, IdsCountFromOneAndRegistrationPrecedesTheHead) {
    Phones phones(short_limits());
    auto ids = std::make_shared<Mailbox<std::uint64_t>>();
    *phones.before_takeover = [state = phones.state, ids] {
        std::lock_guard lock(state->subscribers_mutex);
        ids->push(state->subscribers.back()->id);
    };
    Phone first(phones.server->port());
    first.until(": ok\n\n");
    Phone second(phones.server->port());
    second.until(": ok\n\n");
    EXPECT_EQ(ids->pop(), 1u);
    EXPECT_EQ(ids->pop(), 2u);
    EXPECT_EQ(phones.subscriber_count(), 2u);
}

TEST_F(phone_stream, MessagesQueuedMeanwhileGoOutInOneWrite) {
    Phones phones(short_limits());
    // Queued after registration and before the first wait: the stream finds all three waiting.
    *phones.before_takeover = [&] {
        for (auto const* text : {R"({"n":1})", R"({"n":2})", R"({"n":3})"})
            live::broadcast(*phones.state, std::nullopt, text);
    };
    Phone phone(phones.server->port());
    std::string const batch = "data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: {\"n\":3}\n\n";
    std::vector<std::string> reads;
    std::string all;
    while (all.size() < HEAD.size() + batch.size()) {
        reads.push_back(phone.read_some());
        if (reads.back().empty()) break;
        all += reads.back();
    }
    EXPECT_EQ(all, std::string(HEAD) + batch);
    // One write: the three frames are never split between reads.
    EXPECT_TRUE(std::any_of(reads.begin(), reads.end(), [&](auto const& read) { return read.ends_with(batch); }));

    live::PhoneChannel channel(1 << 20);
    for (auto const* text : {"a", "b", "c"}) channel.send(std::make_shared<std::string const>(text));
    auto received = channel.receive(std::chrono::seconds(1));
    ASSERT_EQ(received.kind, live::PhoneChannel::Received::Kind::messages);
    ASSERT_EQ(received.messages.size(), 3u);
    EXPECT_EQ(*received.messages[2], "c");
}

TEST_F(phone_stream, SilenceIsFilledWithPings) {
    auto limits = short_limits();
    limits.ping_interval = std::chrono::milliseconds(50);
    Phones phones(limits);
    Phone phone(phones.server->port());
    EXPECT_TRUE(phone.until(": ping\n\n: ping\n\n").starts_with(std::string(HEAD) + ": ping\n\n: ping\n\n"));
    live::broadcast(*phones.state, std::nullopt, "{}");
    std::string const& after = phone.until("data: {}\n\n: ping\n\n");
    EXPECT_NE(after.find("data: {}\n\n: ping\n\n"), std::string::npos);
    // Nothing but pings and the one frame ever arrived.
    std::string rest = after.substr(HEAD.size());
    for (std::string_view piece : {": ping\n\n", "data: {}\n\n"}) {
        for (auto at = rest.find(piece); at != std::string::npos; at = rest.find(piece)) rest.erase(at, piece.size());
    }
    EXPECT_EQ(rest, "");
}

TEST_F(phone_stream, FiltersCompareTheRawSession) {
    struct Case {
        std::string name;
        std::string target;
        std::vector<std::string> expected; // message texts, in order
    };
    std::vector<Case> const cases = {
        {"no filter", "/hub/events", {"all-1", "all-2"}},
        {"empty filter is none", "/hub/events?session=", {"all-1", "all-2"}},
        {"filter S", "/hub/events?x=1&session=S", {"all-1", "S-1", "all-2", "S-2"}},
        {"percent-encoded filter is taken as sent", "/hub/events?session=%53", {"all-1", "%53-1", "all-2"}},
        {"filter T", "/hub/events?session=T", {"all-1", "all-2"}},
    };
    Phones phones(short_limits());
    std::vector<std::unique_ptr<Phone>> clients;
    for (auto const& c : cases) {
        clients.push_back(std::make_unique<Phone>(phones.server->port(), c.target));
        clients.back()->until(": ok\n\n");
    }
    std::vector<std::pair<std::optional<std::string>, std::string>> const sent = {
        {std::nullopt, "all-1"}, {"S", "S-1"}, {"%53", "%53-1"}, {"", "nobody"},
        {"s", "nobody"},         {"S ", "nobody"}, {std::nullopt, "all-2"}, {"S", "S-2"},
    };
    for (auto const& [session, text] : sent) live::broadcast(*phones.state, session, text);
    live::broadcast(*phones.state, std::nullopt, "end");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string expected(HEAD);
        for (auto const& text : cases[i].expected) expected += "data: " + text + "\n\n";
        expected += "data: end\n\n";
        EXPECT_EQ(clients[i]->until("data: end\n\n"), expected);
    }
}

TEST_F(phone_stream, ClearSubscribersEndsEveryStream) {
    Phones phones(short_limits());
    std::vector<std::unique_ptr<Phone>> clients;
    for (auto const* target : {"/hub/events", "/hub/events?session=S", "/hub/events?session=T"}) {
        clients.push_back(std::make_unique<Phone>(phones.server->port(), target));
        clients.back()->until(": ok\n\n");
    }
    EXPECT_EQ(phones.subscriber_count(), 3u);
    live::clear_subscribers(*phones.state);
    EXPECT_EQ(phones.subscriber_count(), 0u);
    for (auto& client : clients) {
        EXPECT_TRUE(client->reaches_end());
        EXPECT_EQ(client->received(), HEAD);
    }
    std::vector<std::string> ended;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        auto target = phones.ended->pop();
        ASSERT_TRUE(target);
        ended.push_back(*target);
    }
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::string>{"/hub/events", "/hub/events?session=S", "/hub/events?session=T"}));
    // A later broadcast finds nobody and blocks on nothing.
    live::broadcast(*phones.state, std::nullopt, "late");
}

// Thousands of messages sent as fast as the relay can, mixed across filters: every phone gets exactly
// its own, whole and in order, however the writes gathered them.
TEST_F(phone_stream, BurstArrivesWholeAndInOrder) {
    Phones phones(short_limits());
    std::vector<std::optional<std::string>> const filters = {std::nullopt, "S", "T", std::nullopt, "S", "T"};
    std::vector<std::unique_ptr<Phone>> clients;
    for (auto const& filter : filters) {
        clients.push_back(std::make_unique<Phone>(phones.server->port(),
                                                  filter ? "/hub/events?session=" + *filter : "/hub/events"));
        clients.back()->until(": ok\n\n");
    }
    std::vector<std::string> expected(filters.size(), std::string(HEAD));
    for (int i = 0; i < 6'000; ++i) {
        // Every third message is for everybody; the rest alternate between the two sessions.
        std::optional<std::string> session;
        if (i % 3 == 1) session = "S";
        if (i % 3 == 2) session = "T";
        std::string const text = fmt::format(R"({{"n":{}}})", i);
        live::broadcast(*phones.state, session, text);
        for (std::size_t k = 0; k < filters.size(); ++k)
            if (!session || filters[k] == session) expected[k] += "data: " + text + "\n\n";
    }
    live::broadcast(*phones.state, std::nullopt, "end");
    for (std::size_t k = 0; k < filters.size(); ++k) {
        SCOPED_TRACE(filters[k].value_or("no filter"));
        expected[k] += "data: end\n\n";
        EXPECT_EQ(clients[k]->until("data: end\n\n"), expected[k]);
    }
}

// A phone that doesn't read holds the stream in one long write; what the relay sends meanwhile, and after
// the write and its rest are over, still arrives, in order.
TEST_F(phone_stream, MessagesSentDuringAWriteAreNotLost) {
    Phones phones(short_limits());
    Phone phone(phones.server->port(), "/hub/events", 4096);
    phone.until(": ok\n\n");
    std::string const big(2 << 20, 'x');
    live::broadcast(*phones.state, std::nullopt, big);
    // Taken off the queue: the stream is in its write, which can't end before the phone reads.
    for (int i = 0; i < 20'000; ++i) {
        std::lock_guard lock(phones.state->subscribers_mutex);
        if (phones.state->subscribers.front()->sender->queued_bytes() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string expected = std::string(HEAD) + "data: " + big + "\n\n";
    for (int i = 0; i < 50; ++i) {
        std::string const text = fmt::format("during-{}", i);
        live::broadcast(*phones.state, std::nullopt, text);
        expected += "data: " + text + "\n\n";
    }
    EXPECT_EQ(phone.until("data: during-49\n\n"), expected);
    // The stream went back to waiting on an empty queue: one message must wake it.
    live::broadcast(*phones.state, std::nullopt, "after");
    EXPECT_EQ(phone.until("data: after\n\n"), expected + "data: after\n\n");
}

// A lone message goes out at once, not at the end of the window; the stream then rests, and dropping
// every subscriber ends it within that rest, with what queued behind it dropped.
TEST_F(phone_stream, FirstMessageGoesAtOnceAndClearEndsTheRest) {
    auto limits = short_limits();
    limits.batch_window = std::chrono::hours(1);
    Phones phones(limits);
    Phone phone(phones.server->port());
    phone.until(": ok\n\n");
    live::broadcast(*phones.state, std::nullopt, "first");
    EXPECT_EQ(phone.until("data: first\n\n"), std::string(HEAD) + "data: first\n\n");
    live::broadcast(*phones.state, std::nullopt, "queued");
    live::clear_subscribers(*phones.state);
    EXPECT_TRUE(phone.reaches_end());
    EXPECT_EQ(phone.received(), std::string(HEAD) + "data: first\n\n");
    EXPECT_EQ(phones.ended->pop(), "/hub/events");
}

TEST_F(phone_stream, APhoneThatHangsUpIsRemoved) {
    auto limits = short_limits();
    limits.ping_interval = std::chrono::milliseconds(20);
    Phones phones(limits);
    Phone stays(phones.server->port(), "/hub/events?session=stays");
    stays.until(": ok\n\n");
    {
        Phone leaves(phones.server->port(), "/hub/events?session=leaves");
        leaves.until(": ok\n\n");
    }
    EXPECT_EQ(phones.ended->pop(), "/hub/events?session=leaves");
    ASSERT_EQ(phones.subscriber_count(), 1u);
    std::lock_guard lock(phones.state->subscribers_mutex);
    EXPECT_EQ(phones.state->subscribers.front()->session, "stays");
}

TEST_F(phone_stream, ChannelCapClosesAndDropsWhatItHeld) {
    live::PhoneChannel channel(10);
    auto text = [](std::string s) { return std::make_shared<std::string const>(std::move(s)); };
    EXPECT_TRUE(channel.send(text("12345")));
    EXPECT_TRUE(channel.send(text("67890")));
    EXPECT_EQ(channel.queued_bytes(), 10u);
    EXPECT_FALSE(channel.send(text("x")));
    EXPECT_EQ(channel.queued_bytes(), 0u);
    EXPECT_EQ(channel.receive(std::chrono::seconds(1)).kind, live::PhoneChannel::Received::Kind::closed);
    EXPECT_FALSE(channel.send(text("y")));

    live::PhoneChannel abandoned(10);
    abandoned.abandon();
    EXPECT_FALSE(abandoned.send(text("z")));
}

// A phone that stops reading with its connection open: its stream ends (by the write limit or by the
// queue cap), what is queued for it never passes the cap, and a phone that reads gets every message.
TEST_F(phone_stream, StalledPhoneIsDroppedAndOthersKeepUp) {
    struct Case {
        std::string name;
        std::chrono::milliseconds write_timeout;
        std::size_t queue_cap;
        std::chrono::microseconds pause; // between broadcasts, so that the write limit is what ends it
        int most;                         // a bound for a stream that never ends, far past any socket buffer
    };
    std::vector<Case> const cases = {
        {"write limit", std::chrono::milliseconds(1500), std::size_t{1} << 30, std::chrono::microseconds(1000), 6'000},
        {"queue cap", std::chrono::minutes(10), 256u << 10, std::chrono::microseconds(0), 20'000},
    };
    constexpr std::size_t MESSAGE = 16 * 1024;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        live::Limits limits = short_limits();
        limits.write_timeout = c.write_timeout;
        limits.queue_cap = c.queue_cap;
        Phones phones(limits);
        Phone stalled(phones.server->port(), "/hub/events?session=stalled", 4096);
        stalled.until(": ok\n\n");
        Phone reading(phones.server->port(), "/hub/events?session=reading");
        reading.until(": ok\n\n");

        std::atomic<int> frames_read{0};
        std::atomic<bool> reader_broken{false};
        std::thread reader([&] {
            std::string pending = reading.received().substr(HEAD.size());
            int expected = 0;
            for (;;) {
                std::size_t end;
                while ((end = pending.find("\n\n")) != std::string::npos) {
                    std::string const frame = pending.substr(0, end);
                    pending.erase(0, end + 2);
                    if (frame == ": ping") continue;
                    if (frame == "data: end") return;
                    if (!frame.starts_with(fmt::format("data: {:08} ", expected))) {
                        reader_broken = true;
                        return;
                    }
                    frames_read = ++expected;
                }
                std::string piece = reading.read_some();
                if (piece.empty()) {
                    reader_broken = true;
                    return;
                }
                pending += piece;
            }
        });

        std::size_t most_queued = 0;
        int sent = 0;
        auto queued_now = [&] {
            std::lock_guard lock(phones.state->subscribers_mutex);
            for (auto const& subscriber : phones.state->subscribers)
                most_queued = std::max(most_queued, subscriber->sender->queued_bytes());
        };
        auto send_one = [&] {
            std::string text = fmt::format("{:08} ", sent) + std::string(MESSAGE - 9, 'x');
            live::broadcast(*phones.state, std::nullopt, text);
            ++sent;
            queued_now();
            // Paced by the reading phone, which must never fall behind by the cap.
            while (!reader_broken && frames_read + 4 < sent) std::this_thread::yield();
            if (c.pause.count() > 0) std::this_thread::sleep_for(c.pause);
        };
        std::optional<std::string> first_end;
        while (sent < c.most && !reader_broken) {
            send_one();
            if (sent % 64 == 0 && phones.subscriber_count() < 2) break;
        }
        first_end = phones.ended->pop();
        // The reading phone goes on receiving after the other one is gone.
        for (int i = 0; i < 100 && !reader_broken; ++i) send_one();
        live::broadcast(*phones.state, std::nullopt, "end");
        reader.join();

        EXPECT_EQ(first_end, "/hub/events?session=stalled");
        EXPECT_FALSE(reader_broken);
        EXPECT_EQ(frames_read, sent);
        EXPECT_LE(most_queued, c.queue_cap);
        EXPECT_LT(sent, c.most);
        ASSERT_EQ(phones.subscriber_count(), 1u);
        std::lock_guard lock(phones.state->subscribers_mutex);
        EXPECT_EQ(phones.state->subscribers.front()->session, "reading");
    }
}

} // namespace
