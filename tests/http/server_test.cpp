#include "http/http.h"
#include "http/test_client.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace http_test;

void answer_ok(http::Exchange& exchange) { (void)exchange.respond({200, {}, std::string(exchange.request().peer_address())}); }

TEST(Server, BindsSystemChosenPortAndServes) {
    auto server = http::Server::bind("127.0.0.1", 0, answer_ok);
    ASSERT_TRUE(server) << server.error();
    EXPECT_NE((*server)->port(), 0);
    Client client((*server)->port());
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.response().body(), "127.0.0.1");
}

TEST(Server, BindFailuresGiveTheirText) {
    auto first = http::Server::bind("127.0.0.1", 0, answer_ok);
    ASSERT_TRUE(first) << first.error();
    struct Case {
        std::string_view name;
        std::string address;
        std::uint16_t port;
        std::string_view error;
    };
    Case const cases[] = {
        {"port taken", "127.0.0.1", (*first)->port(), "Address already in use"},
        {"not an address", "localhost.invalid", 0, "dirección IP no válida: localhost.invalid"},
        {"address not on this machine", "192.0.2.1", 0, "Cannot assign requested address"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const server = http::Server::bind(c.address, c.port, answer_ok);
        ASSERT_FALSE(server);
        EXPECT_EQ(server.error(), c.error);
    }
}

TEST(Server, ServesIPv6Loopback) {
    for (std::string const address : {"::1", "[::1]"}) {
        SCOPED_TRACE(address);
        auto server = http::Server::bind(address, 0, answer_ok);
        if (!server && server.error() == "Cannot assign requested address") GTEST_SKIP() << "no IPv6 loopback here";
        ASSERT_TRUE(server) << server.error();
        Client client((*server)->port(), "::1");
        client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.response().body(), "::1");
    }
}

// A refused connection, or one the server closes without a byte, are both "not served".
bool served(std::uint16_t port) {
    try {
        Client client(port);
        client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        return !client.rest().empty();
    } catch (boost::system::system_error const&) {
        return false;
    }
}

TEST(Server, StoppingEndsAcceptingButNotLiveConnections) {
    struct Case {
        std::string_view name;
        bool destroy;
    };
    for (auto const& c : {Case{"unblock", false}, Case{"destructor", true}}) {
        SCOPED_TRACE(c.name);
        auto server = http::Server::bind("127.0.0.1", 0, answer_ok);
        ASSERT_TRUE(server) << server.error();
        auto const port = (*server)->port();
        Client live(port);
        live.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(live.response().result_int(), 200);

        if (c.destroy)
            server->reset();
        else
            (*server)->unblock();

        EXPECT_FALSE(served(port));
        live.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(live.response().result_int(), 200);
    }
}

} // namespace
