#include "http/http.h"
#include "http/test_client.h"

#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using namespace http_test;
namespace websocket = boost::beast::websocket;

constexpr int PER_THREAD = 200;

struct ClientSocket {
    explicit ClientSocket(std::uint16_t port) : client(port), stream(std::move(client.socket)) {
        stream.handshake("127.0.0.1", "/ws");
    }
    Client client;
    websocket::stream<tcp::socket> stream;
};

std::string read_text(websocket::stream<tcp::socket>& stream) {
    beast::flat_buffer buffer;
    stream.read(buffer);
    return beast::buffers_to_string(buffer.data());
}

TEST(WebSocket, EchoesAndKeepsOrderOfWritesFromTwoThreads) {
    auto ends = std::make_shared<Mailbox<std::string>>();
    auto server = http::Server::bind("127.0.0.1", 0, [ends](http::Exchange& exchange) {
        auto socket = exchange.accept_websocket();
        if (!socket) return ends->push("accept: " + socket.error());
        auto const first = (*socket)->read();
        if (!first) return ends->push("read: " + first.error());
        (void)(*socket)->write_text("echo:" + *first);
        auto writer = [&](char name) {
            for (int i = 0; i < PER_THREAD; ++i) (void)(*socket)->write_text(std::string(1, name) + std::to_string(i));
        };
        std::thread a(writer, 'a');
        std::thread b(writer, 'b');
        a.join();
        b.join();
        (*socket)->close();
        ends->push((*socket)->read().error());
    });
    ASSERT_TRUE(server) << server.error();

    ClientSocket client((*server)->port());
    client.stream.write(boost::asio::buffer(std::string_view("hola")));
    EXPECT_EQ(read_text(client.stream), "echo:hola");
    int next[2] = {0, 0};
    for (int i = 0; i < 2 * PER_THREAD; ++i) {
        auto const message = read_text(client.stream);
        int const sender = message[0] == 'a' ? 0 : 1;
        ASSERT_EQ(message.substr(1), std::to_string(next[sender])) << message;
        ++next[sender];
    }
    EXPECT_EQ(next[0], PER_THREAD);
    EXPECT_EQ(next[1], PER_THREAD);

    // The server's close frame ends the client's reading; the client's reply ends the server's.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    client.stream.read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    auto const end = ends->pop();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, "la conexión WebSocket está cerrada");
}

TEST(WebSocket, ClientCloseEndsServerRead) {
    auto ends = std::make_shared<Mailbox<std::string>>();
    auto server = http::Server::bind("127.0.0.1", 0, [ends](http::Exchange& exchange) {
        auto socket = exchange.accept_websocket();
        if (!socket) return ends->push("accept: " + socket.error());
        for (;;) {
            auto message = (*socket)->read();
            if (!message) return ends->push(message.error());
        }
    });
    ASSERT_TRUE(server) << server.error();
    ClientSocket client((*server)->port());
    client.stream.write(boost::asio::buffer(std::string_view("uno")));
    client.stream.close(websocket::close_code::normal);
    auto const end = ends->pop();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, "la conexión WebSocket está cerrada");
}

TEST(WebSocket, PlainRequestIsNotUpgraded) {
    auto server = http::Server::bind("127.0.0.1", 0, [](http::Exchange& exchange) {
        auto socket = exchange.accept_websocket();
        (void)exchange.respond({426, {}, socket ? "upgraded" : socket.error()});
    });
    ASSERT_TRUE(server) << server.error();
    Client client((*server)->port());
    client.send("GET /ws HTTP/1.1\r\nHost: x\r\n\r\n");
    auto const response = client.response();
    EXPECT_EQ(response.result_int(), 426);
    EXPECT_EQ(response.body(), "la petición no es una apertura de WebSocket");
}

} // namespace
