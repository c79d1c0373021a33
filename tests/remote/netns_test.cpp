// Real peer and local addresses: the test moves into a private network namespace and gives its loopback
// device Tailscale-range and LAN-like addresses, then connects between chosen pairs.

#include "http/flood.h"
#include "remote_fixture.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using remote_test::exchange;
using remote_test::get;
using remote_test::RemoteFixture;

constexpr int STRANGERS = 200;

// Entered once per process; later threads and children share the namespace of the thread that made it.
bool enter_namespace() {
    static bool const entered = [] {
        if (::unshare(CLONE_NEWNET) != 0) return false;
        std::string script = "ip link set lo up";
        for (auto const* address : {"100.100.1.2/32", "100.64.0.0/32", "100.127.255.255/32", "100.63.255.255/32",
                                    "100.128.0.1/32", "198.51.100.20/32"})
            script += std::string(" && ip addr add ") + address + " dev lo";
        script += " && ip -6 addr add fd7a:115c:a1e0::5/128 dev lo nodad";
        // Strangers of a LAN, inside this namespace only.
        script += " && for i in $(seq 1 " + std::to_string(STRANGERS) +
                  "); do echo addr add 10.64.0.$i/32 dev lo; done | ip -batch -";
        return std::system(script.c_str()) == 0;
    }();
    return entered;
}

class NetnsTest : public RemoteFixture {
protected:
    void SetUp() override {
        if (!enter_namespace()) GTEST_SKIP() << "no private network namespace here (needs root)";
        RemoteFixture::SetUp();
        auto pwa = root() / "dist-pwa";
        remote_test::write_file(pwa / "pwa.html", "entry");
        pwa_candidates = {pwa.string()};
    }
};

TEST_F(NetnsTest, PeerAndLocalAddressesBothChecked) {
    auto state = start("tok");
    struct Case {
        std::string name, source, destination;
        bool allowed;
    };
    std::vector<Case> const cases{
        {"loopback", "127.0.0.1", "127.0.0.1", true},
        {"tailscale address", "100.100.1.2", "100.100.1.2", true},
        {"lowest tailscale address", "100.64.0.0", "100.64.0.0", true},
        {"highest tailscale address", "100.127.255.255", "100.127.255.255", true},
        {"below the range", "100.63.255.255", "100.63.255.255", false},
        {"above the range", "100.128.0.1", "100.128.0.1", false},
        {"lan peer", "198.51.100.20", "198.51.100.20", false},
        {"tailscale source to the lan address", "100.100.1.2", "198.51.100.20", false},
        {"lan source to a tailscale address", "198.51.100.20", "100.100.1.2", false},
        {"tailscale source to loopback", "100.100.1.2", "127.0.0.1", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::string target : {"/", "/hub/nothing"}) {
            SCOPED_TRACE(target);
            auto reply = exchange(c.destination, port, get(target, "Authorization: Bearer tok\r\n"), c.source);
            ASSERT_TRUE(reply);
            if (!c.allowed) {
                EXPECT_EQ(reply->status, 403);
                EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=UTF-8");
                EXPECT_EQ(reply->body, "solo por Tailscale o desde esta PC");
            } else if (target == "/") {
                EXPECT_EQ(reply->status, 200);
                EXPECT_EQ(reply->header("Content-Type"), "text/html; charset=utf-8");
                EXPECT_EQ(reply->header("Cache-Control"), "no-cache");
                EXPECT_EQ(reply->body, "entry");
            } else {
                EXPECT_EQ(reply->status, 404); // through the gate to the hub
            }
        }
        if (!c.allowed) {
            // Refused right after the accept: a peer that sends nothing is answered all the same.
            auto silent = exchange(c.destination, port, "", c.source);
            ASSERT_TRUE(silent);
            EXPECT_EQ(silent->status, 403);
            EXPECT_EQ(silent->body, "solo por Tailscale o desde esta PC");
        }
    }
}

TEST_F(NetnsTest, Ipv6PeersFollowTheSameRule) {
    auto state = start("tok");
    // The phone server listens on IPv4 only; a second listener on the same gate shows the IPv6 rows.
    auto v6 = http::Server::bind("::", 0, [state](http::Exchange& ex) { remote::handle_request(*state, ex); });
    ASSERT_TRUE(v6) << v6.error();
    struct Case {
        std::string source, destination;
        int status;
    };
    std::vector<Case> const cases{{"::1", "::1", 200}, {"fd7a:115c:a1e0::5", "fd7a:115c:a1e0::5", 200},
                                  {"::ffff:100.100.1.2", "::ffff:100.100.1.2", 200},
                                  {"::ffff:198.51.100.20", "::ffff:198.51.100.20", 403}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        auto reply = exchange(c.destination, (*v6)->port(), get("/"), c.source);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
    }
}

std::size_t entries(char const* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST_F(NetnsTest, StrangersHoldingConnectionsNeverTakeThePhonesPlace) {
    constexpr int PER_STRANGER = 30;
    constexpr int FLOOD = STRANGERS * PER_STRANGER;
    constexpr int AT_LEAST = 40;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < FLOOD + 256) GTEST_SKIP() << "the hard descriptor limit is below " << FLOOD + 256;
    auto state = start("tok");

    // The strangers hold every connection and send nothing. About 2,000 a second, so the phone's requests fall
    // among them.
    std::vector<sockaddr_in> sources;
    for (int i = 0; i < STRANGERS; ++i) sources.push_back(http_test::ipv4("10.64.0." + std::to_string(i + 1), 0));
    auto const descriptors = entries("/proc/self/fd");
    auto const threads = entries("/proc/self/task");
    http_test::Flood strangers(http_test::ipv4("10.64.0.1", port), FLOOD, sources, {.one_byte = false, .burst = 20});

    // The phone asks throughout the flood, then a few times with every stranger's connection still open.
    int asked = 0, answered = 0, after = 0;
    std::size_t most_descriptors = 0, most_threads = 0;
    std::optional<bool> made;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((!made || after < 5 || asked < AT_LEAST) && std::chrono::steady_clock::now() < deadline) {
        if (!made) made = strangers.finished(std::chrono::milliseconds(20));
        else ++after;
        ++asked;
        auto reply = exchange("100.100.1.2", port, get("/"), "100.100.1.2");
        if (reply && reply->status == 200 && reply->body == "entry") ++answered;
        most_descriptors = std::max(most_descriptors, entries("/proc/self/fd"));
        most_threads = std::max(most_threads, entries("/proc/self/task"));
    }

    ASSERT_TRUE(made) << "the strangers never finished";
    EXPECT_TRUE(*made) << "the strangers could not open all their connections";
    EXPECT_GE(asked, AT_LEAST);
    EXPECT_EQ(answered, asked);
    // Besides the phone's own request: nothing is held for a stranger.
    EXPECT_LE(most_descriptors, descriptors + 8);
    EXPECT_LE(most_threads, threads + 4);
    std::printf("%d phone requests, %d answered; at most %zu descriptors (%zu before) and %zu threads (%zu before)\n",
                asked, answered, most_descriptors, descriptors, most_threads, threads);
}

} // namespace
