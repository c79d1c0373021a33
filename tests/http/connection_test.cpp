#include "http/http.h"
#include "http/test_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace http_test;

std::unique_ptr<http::Server> start(http::Handler handler) {
    auto server = http::Server::bind("127.0.0.1", 0, std::move(handler));
    if (!server) throw std::runtime_error(server.error());
    return std::move(*server);
}

// Answers with the target, so each answer shows which request it belongs to.
std::string field(bhttp::response<bhttp::string_body> const& response, std::string_view name) {
    return std::string(response[beast::string_view(name.data(), name.size())]);
}

// Everything the server sends for `request` until it closes.
std::string whole_exchange(std::uint16_t port, std::string_view request) {
    Client client(port);
    client.send(request);
    return client.rest();
}

void echo_target(http::Exchange& exchange) {
    auto const& request = exchange.request();
    http::Response response{200, {{"Content-Type", "text/plain"}, {"X-Peer-Port", std::to_string(request.peer_port())}},
                            std::string(request.target())};
    if (request.target() == "/close") response.headers.push_back({"Connection", "close"});
    (void)exchange.respond(std::move(response));
}

TEST(Connection, KeepAliveServesRequestsInOrder) {
    auto server = start(echo_target);
    Client client(server->port());

    client.send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n");
    auto const first = client.response();
    client.send("GET /two HTTP/1.1\r\nHost: x\r\n\r\n");
    auto const second = client.response();
    // Pipelined: both heads in one write, answers in request order.
    client.send("GET /three HTTP/1.1\r\nHost: x\r\n\r\nGET /four HTTP/1.1\r\nHost: x\r\n\r\n");
    auto const third = client.response();
    auto const fourth = client.response();

    EXPECT_EQ(first.body(), "/one");
    EXPECT_EQ(second.body(), "/two");
    EXPECT_EQ(third.body(), "/three");
    EXPECT_EQ(fourth.body(), "/four");
    for (auto const* response : {&first, &second, &third, &fourth}) {
        EXPECT_EQ(response->result_int(), 200);
        EXPECT_EQ(field(*response, "Content-Type"), "text/plain");
        EXPECT_EQ(field(*response, "Content-Length"), std::to_string(response->body().size()));
        EXPECT_EQ(field(*response, "X-Peer-Port"), std::to_string(client.local_port()));
        EXPECT_TRUE(response->keep_alive());
    }
}

TEST(Connection, PersistenceFollowsVersionAndConnectionHeader) {
    struct Case {
        std::string_view name, request;
        bool stays_open;
        std::string_view connection_header;
    };
    Case const cases[] = {
        {"1.1 default", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", true, ""},
        {"1.1 close asked", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "close"},
        {"1.0 default", "GET /a HTTP/1.0\r\n\r\n", false, ""},
        {"1.0 keep-alive asked", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
        {"handler asks close", "GET /close HTTP/1.1\r\nHost: x\r\n\r\n", false, "close"},
    };
    auto server = start(echo_target);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->port());
        client.send(c.request);
        auto const response = client.response();
        EXPECT_EQ(response.result_int(), 200);
        EXPECT_EQ(field(response, "Connection"), c.connection_header);
        if (c.stays_open) {
            client.send(c.request);
            EXPECT_EQ(client.response().result_int(), 200);
        } else {
            EXPECT_TRUE(client.at_end());
        }
    }
}

TEST(Connection, HeadAnswerHasLengthButNoBody) {
    auto server = start(echo_target);
    Client client(server->port());
    client.send("HEAD /twelve-byte HTTP/1.1\r\nHost: x\r\n\r\n");
    auto const head = client.response(true);
    EXPECT_EQ(field(head, "Content-Length"), "12");
    // The next answer starts right where the head ended, so no body bytes were sent.
    client.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.response().body(), "/next");
}

TEST(Connection, ReadsBodyUpToLimit) {
    struct Case {
        std::string_view name, request;
        int status;
        std::string_view body;
        bool stays_open;
    };
    // The handler reads with a limit of 10 bytes and answers the failure's status and text when that fails:
    // only a body over the limit is 413.
    Case const cases[] = {
        {"length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", true},
        {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
         200, "hello", true},
        {"no body", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", 200, "", true},
        {"exactly the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789", 200, "0123456789",
         true},
        {"length over limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n01234567890", 413,
         "el cuerpo supera el límite de 10 bytes", false},
        {"chunks over limit",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n6\r\n678901\r\n0\r\n\r\n", 413,
         "el cuerpo supera el límite de 10 bytes", false},
        {"bad chunk", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 400,
         "el cuerpo está mal formado", false},
        {"chunk longer than its size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n",
         400, "el cuerpo está mal formado", false},
    };
    auto server = start([](http::Exchange& exchange) {
        auto body = exchange.read_body(10);
        if (body)
            (void)exchange.respond({200, {}, *body});
        else
            (void)exchange.respond({body.error().status(), {}, body.error().text});
    });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->port());
        client.send(c.request);
        auto const response = client.response();
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(response.body().substr(0, c.body.size()), c.body);
        if (c.stays_open) {
            client.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok");
            EXPECT_EQ(client.response().body(), "ok");
        } else {
            EXPECT_TRUE(client.at_end());
        }
    }
}

TEST(Connection, BodyReaderGivesPiecesAsTheyArrive) {
    // The handler reads in pieces of at most 4 bytes and answers the declared length and the pieces.
    auto pieces = std::make_shared<Mailbox<std::string>>();
    auto server = start([pieces](http::Exchange& exchange) {
        auto reader = exchange.read_body_stream(10);
        if (!reader) return (void)exchange.respond({reader.error().status(), {}, reader.error().text});
        auto const length = (*reader)->length();
        std::string answer = length ? std::to_string(*length) : "chunked";
        for (;;) {
            char piece[4];
            auto got = (*reader)->read(piece);
            if (!got) return (void)exchange.respond({got.error().status(), {}, answer + " " + got.error().text});
            if (*got == 0) break;
            answer += "|" + std::string(piece, *got);
            if (exchange.request().target() == "/watch") pieces->push(std::string(piece, *got));
        }
        (void)exchange.respond({200, {}, answer});
    });
    struct Case {
        std::string_view name, request;
        int status;
        std::string_view answer;
    };
    Case const cases[] = {
        {"length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nabcdef", 200, "6|abcd|ef"},
        {"no body", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", 200, "0"},
        {"empty chunks skipped", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n",
         200, "chunked|abc|def"},
        {"declared over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n", 413,
         "el cuerpo supera el límite de 10 bytes"},
        {"chunks over the limit", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n01234567\r\n8\r\n89012345\r\n0\r\n\r\n",
         413, "chunked|0123|4567 el cuerpo supera el límite de 10 bytes"},
        {"bad chunk after a good one", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n",
         400, "chunked|ab el cuerpo está mal formado"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->port());
        client.send(c.request);
        auto const response = client.response();
        EXPECT_EQ(response.body(), c.answer);
        EXPECT_EQ(response.result_int(), c.status);
    }

    // The first piece reaches the handler while the rest is still to come.
    Client client(server->port());
    client.send("POST /watch HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nab");
    EXPECT_EQ(pieces->pop(), "ab");
    client.send("cdef");
    EXPECT_EQ(client.response().body(), "6|ab|cdef");
    // Read to its end, the body leaves the connection open for the next request.
    client.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nz");
    EXPECT_EQ(client.response().body(), "1|z");
}

TEST(Connection, AnswersWithoutABodyCarryNoFraming) {
    struct Case {
        std::string_view name, request, expected;
    };
    // The target picks the status; "/stream/..." answers through respond_stream, which writes a body too.
    Case const cases[] = {
        {"204", "GET /204 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 204 No Content\r\nX-A: 1\r\nConnection: close\r\n\r\n"},
        {"304", "GET /304 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nX-A: 1\r\nConnection: close\r\n\r\n"},
        {"HEAD", "HEAD /200 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nConnection: close\r\nContent-Length: 4\r\n\r\n"},
        {"streamed 204", "POST /stream/204 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 204 No Content\r\nX-A: 1\r\nConnection: close\r\n\r\n"},
        {"streamed 304", "GET /stream/304 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nX-A: 1\r\nConnection: close\r\n\r\n"},
        {"streamed HEAD", "HEAD /stream/200 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nConnection: close\r\n\r\n"},
        {"streamed 204 on HTTP/1.0", "GET /stream/204 HTTP/1.0\r\n\r\n", "HTTP/1.0 204 No Content\r\nX-A: 1\r\n\r\n"},
    };
    auto server = start([](http::Exchange& exchange) {
        auto target = exchange.request().target();
        bool const streamed = target.starts_with("/stream/");
        if (streamed) target.remove_prefix(7);
        int const status = std::stoi(std::string(target.substr(1)));
        if (!streamed) return (void)exchange.respond({status, {{"X-A", "1"}, {"Content-Length", "9"}}, "body"});
        auto body = exchange.respond_stream(status, {{"X-A", "1"}, {"Transfer-Encoding", "chunked"}});
        if (!body) return;
        EXPECT_TRUE((*body)->write("dropped"));
        EXPECT_TRUE((*body)->finish());
    });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whole_exchange(server->port(), c.request), c.expected);
    }

    // Kept alive, the next answer starts right after the head.
    Client client(server->port());
    client.send("GET /204 HTTP/1.1\r\nHost: x\r\n\r\nGET /200 HTTP/1.1\r\nHost: x\r\n\r\n");
    auto const first = client.response();
    EXPECT_EQ(first.result_int(), 204);
    EXPECT_EQ(first.count("Content-Length") + first.count("Transfer-Encoding"), 0u);
    EXPECT_EQ(client.response().body(), "body");
}

TEST(Connection, UnreadBodyClosesConnectionAfterAnswer) {
    auto server = start(echo_target);
    Client client(server->port());
    client.send("POST /ignored HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody");
    auto const response = client.response();
    EXPECT_EQ(response.body(), "/ignored");
    EXPECT_EQ(field(response, "Connection"), "close");
    EXPECT_TRUE(client.at_end());
}

TEST(Connection, ExpectContinueIsAnsweredBeforeTheBody) {
    auto server = start([](http::Exchange& exchange) {
        auto body = exchange.read_body(100);
        (void)exchange.respond({200, {}, body ? *body : body.error().text});
    });
    Client client(server->port());
    client.send("PUT / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(client.until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("data");
    EXPECT_EQ(client.response().body(), "data");
}

TEST(Connection, RequestViewShowsWhatWasSent) {
    auto requests = std::make_shared<Mailbox<http::Request>>();
    auto server = start([requests](http::Exchange& exchange) {
        requests->push(exchange.request());
        (void)exchange.respond({204, {}, {}});
    });
    Client client(server->port());
    client.send("DELETE /a%20b/c?x=1&y=%2F HTTP/1.1\r\nHost: example\r\nX-Custom: first\r\n"
                "x-custom: second\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(client.response().result_int(), 204);
    auto const request = requests->pop();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method(), "DELETE");
    EXPECT_EQ(request->target(), "/a%20b/c?x=1&y=%2F");
    EXPECT_EQ(request->version(), 11);
    EXPECT_EQ(request->peer_address(), "127.0.0.1");
    EXPECT_EQ(request->peer_port(), client.local_port());
    EXPECT_EQ(request->local_address(), "127.0.0.1");
    EXPECT_EQ(request->local_port(), server->port());
    ASSERT_EQ(request->headers().size(), 4u);
    EXPECT_EQ(request->headers()[1].name, "X-Custom");
    EXPECT_EQ(request->headers()[2].name, "x-custom");
    EXPECT_EQ(request->headers()[3].value, "*/*");

    struct Case {
        std::string_view name;
        std::optional<std::string_view> value;
    };
    Case const cases[] = {
        {"X-Custom", "first"}, {"x-custom", "first"}, {"X-CUSTOM", "first"},
        {"host", "example"},   {"x-custo", std::nullopt}, {"missing", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request->header(c.name), c.value);
    }
}

TEST(Connection, MalformedRequestsAreRefusedAndClosed) {
    struct Case {
        std::string_view name;
        std::string request;
        int status;
    };
    Case const cases[] = {
        {"not http", "hello there\r\n\r\n", 400},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
        {"bad content length", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"two content lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"unknown major version", "GET / HTTP/2.0\r\n\r\n", 400},
        {"unknown minor version", "GET / HTTP/1.2\r\n\r\n", 400},
        {"header block over 64 KiB", "GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
        // Taken as a request without a body, what follows would be served as the next request.
        {"identity coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
         400},
        {"identity coding with a length", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nab",
         400},
        {"empty coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n\r\n", 400},
        {"chunked not last", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 400},
        {"chunked twice", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunked with a parameter", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked;x=1\r\n\r\n0\r\n\r\n", 400},
        {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"coding the server can't undo", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         501},
        {"codings over two headers", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         501},
        {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
        {"two hosts in other cases", "GET / HTTP/1.0\r\nhost: a\r\nHOST: a\r\n\r\n", 400},
    };
    auto handled = std::make_shared<std::atomic<int>>(0);
    auto server = start([handled](http::Exchange& exchange) {
        ++*handled;
        echo_target(exchange);
    });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->port());
        client.send(c.request);
        auto const response = client.response();
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(field(response, "Connection"), "close");
        EXPECT_TRUE(client.at_end());
    }
    EXPECT_EQ(handled->load(), 0);
}

TEST(Connection, HandlerWithoutAnswerGives500) {
    struct Case {
        std::string_view name, target;
    };
    Case const cases[] = {{"returns", "/return"}, {"throws", "/throw"}, {"answer refused", "/bad-header"}};
    auto server = start([](http::Exchange& exchange) {
        auto const target = exchange.request().target();
        if (target == "/throw") throw std::runtime_error("boom");
        if (target == "/bad-header") {
            auto const refused = exchange.respond({200, {{"X-Evil", "a\r\nSet-Cookie: b"}}, "x"});
            if (refused) throw std::logic_error("a header with CRLF went out");
        }
    });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->port());
        client.send("GET " + std::string(c.target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        auto const response = client.response();
        EXPECT_EQ(response.result_int(), 500);
        EXPECT_EQ(response.count("Set-Cookie"), 0u);
        EXPECT_TRUE(client.at_end());
    }
}

TEST(Connection, StreamedAnswerIsChunkedOn11AndCloseDelimitedOn10) {
    struct Case {
        std::string_view name, request, expected;
    };
    Case const cases[] = {
        {"HTTP/1.1", "GET /events HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
         "5\r\nhello\r\n10\r\ndata: sixteen!!\n\r\n0\r\n\r\n"},
        {"HTTP/1.0", "GET /events HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\n\r\nhellodata: sixteen!!\n"},
        {"HTTP/1.0 keep-alive asked", "GET /events HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\n\r\nhellodata: sixteen!!\n"},
    };
    auto server = start([](http::Exchange& exchange) {
        auto body = exchange.respond_stream(
            200, {{"Content-Type", "text/event-stream"}, {"Content-Length", "99"}});
        if (!body) return;
        (void)(*body)->write("hello");
        (void)(*body)->write(""); // an empty write must not end the chunked body
        (void)(*body)->write("data: sixteen!!\n");
        (void)(*body)->finish();
    });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whole_exchange(server->port(), c.request), c.expected);
    }
}

// An answer cut short must not look whole: no last chunk on 1.1, a reset instead of a close on 1.0.
TEST(Connection, AbortedStreamLooksIncomplete) {
    struct Case {
        std::string_view name, request, body_end;
        bool reset;
    };
    Case const cases[] = {
        {"HTTP/1.1", "GET /cut HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n5\r\nhello\r\n", false},
        {"HTTP/1.0", "GET /cut HTTP/1.0\r\n\r\n", "", true},
    };
    auto server = start([](http::Exchange& exchange) {
        auto body = exchange.respond_stream(200, {{"Content-Type", "application/json"}});
        if (!body) return;
        (void)(*body)->write("hello");
        (*body)->abort();
        EXPECT_FALSE((*body)->write("after the abort"));
        EXPECT_FALSE((*body)->finish());
    });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->port());
        client.send(c.request);
        std::string received;
        boost::system::error_code ec;
        char chunk[4096];
        for (;;) {
            auto const got = client.socket.read_some(asio::buffer(chunk), ec);
            received.append(chunk, got);
            if (ec) break;
        }
        EXPECT_EQ(ec == asio::error::connection_reset, c.reset) << ec.message();
        EXPECT_EQ(received.find("0\r\n\r\n"), std::string::npos) << received;
        if (!c.body_end.empty()) EXPECT_TRUE(received.ends_with(c.body_end)) << received;
    }
}

TEST(Connection, StreamWriterOutlivesHandler) {
    auto writers = std::make_shared<Mailbox<std::shared_ptr<http::BodyWriter>>>();
    auto server = start([writers](http::Exchange& exchange) {
        if (auto body = exchange.respond_stream(200, {})) writers->push(std::move(*body));
    });
    Client client(server->port());
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto writer = writers->pop();
    ASSERT_TRUE(writer);
    std::thread([&] {
        EXPECT_TRUE((*writer)->write("late"));
        EXPECT_TRUE((*writer)->finish());
        EXPECT_FALSE((*writer)->write("after the end"));
    }).join();
    auto const raw = client.rest();
    EXPECT_NE(raw.find("\r\n\r\n4\r\nlate\r\n0\r\n\r\n"), std::string::npos) << raw;
}

TEST(Connection, StreamWriteFailsAfterClientCloses) {
    struct Outcome {
        bool failed = false;
        bool finish_failed = false;
    };
    auto started = std::make_shared<Mailbox<bool>>();
    auto outcomes = std::make_shared<Mailbox<Outcome>>();
    auto server = start([started, outcomes](http::Exchange& exchange) {
        auto body = exchange.respond_stream(200, {{"Content-Type", "text/event-stream"}});
        if (!body || !(*body)->write("data: first\n\n")) return;
        started->push(true);
        Outcome outcome;
        // Bounded so a server that never notices would fail the test instead of hanging it.
        for (int i = 0; i < 20000 && !outcome.failed; ++i) {
            outcome.failed = !(*body)->write("data: tick\n\n");
            if (!outcome.failed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        outcome.finish_failed = !(*body)->finish();
        outcomes->push(outcome);
    });
    {
        Client client(server->port());
        client.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
        client.until("data: first");
        ASSERT_TRUE(started->pop());
    }
    auto const outcome = outcomes->pop();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->failed);
    EXPECT_TRUE(outcome->finish_failed);
}

TEST(Connection, PeerResetDuringAnswerLeavesServerRunning) {
    auto reset_done = std::make_shared<Mailbox<bool>>();
    auto outcomes = std::make_shared<Mailbox<bool>>();
    auto server = start([reset_done, outcomes](http::Exchange& exchange) {
        if (exchange.request().target() != "/big") return echo_target(exchange);
        if (!reset_done->pop()) return;
        // Larger than the socket buffers, so the write meets the reset (a SIGPIPE without MSG_NOSIGNAL).
        outcomes->push(!exchange.respond({200, {}, std::string(8 << 20, 'x')}));
    });
    {
        Client client(server->port());
        client.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
        // Zero linger: closing sends a reset instead of a FIN.
        client.socket.set_option(boost::asio::socket_base::linger(true, 0));
        client.socket.close();
    }
    reset_done->push(true);
    auto const failed = outcomes->pop();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(*failed);
    Client next(server->port());
    next.send("GET /still-here HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(next.response().body(), "/still-here");
}

TEST(Connection, TakeSocketHandsOverDescriptorAndPendingBytes) {
    struct Taken {
        std::string pending;
        bool cloexec = false, blocking = false, answer_refused = false;
    };
    auto taken = std::make_shared<Mailbox<Taken>>();
    auto server = start([taken](http::Exchange& exchange) {
        auto socket = exchange.take_socket();
        if (!socket) return;
        taken->push({socket->pending, (::fcntl(socket->fd, F_GETFD) & FD_CLOEXEC) != 0,
                     (::fcntl(socket->fd, F_GETFL) & O_NONBLOCK) == 0,
                     !exchange.respond({200, {}, "must not be sent"})});
        std::string all = socket->pending;
        char chunk[64];
        while (all.size() < 10) {
            auto const got = ::recv(socket->fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            all.append(chunk, static_cast<std::size_t>(got));
        }
        std::string const reply = "RAW:" + all;
        (void)::send(socket->fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(socket->fd);
    });
    Client client(server->port());
    // One write, so the extra bytes arrive with the head and are read past it.
    client.send("GET /screen HTTP/1.1\r\nHost: x\r\n\r\nEXTRA");
    auto const result = taken->pop();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pending, "EXTRA");
    EXPECT_TRUE(result->cloexec);
    EXPECT_TRUE(result->blocking);
    EXPECT_TRUE(result->answer_refused);
    client.send("MORE!");
    // Only the new owner's bytes: the server wrote nothing of its own.
    EXPECT_EQ(client.rest(), "RAW:EXTRAMORE!");
}

} // namespace
