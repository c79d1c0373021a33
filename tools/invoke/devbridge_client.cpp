#include "devbridge_client.h"

#include "json/json.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <charconv>

namespace devclient {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct Client::Impl {
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> socket{io};
    std::string key;
    long long next_id = 1;
    std::vector<Event> events;
};

Client::Client(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Client::~Client() {
    beast::error_code ignored;
    m_impl->socket.close(websocket::close_code::normal, ignored);
}

Result<std::unique_ptr<Client>> Client::connect(std::string_view url) {
    constexpr std::string_view prefix = "http://";
    if (!url.starts_with(prefix)) return fail(fmt::format("not a dev-bridge address: {}", url));
    auto rest = url.substr(prefix.size());
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return fail(fmt::format("no port in {}", url));
    auto host = std::string(authority.substr(0, colon));
    auto port_text = authority.substr(colon + 1);
    unsigned port = 0;
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
        return fail(fmt::format("bad port in {}", url));
    auto key_at = url.find("key=");
    if (key_at == std::string_view::npos) return fail(fmt::format("no key in {}", url));
    auto key = url.substr(key_at + 4);
    key = key.substr(0, key.find_first_of("&#"));

    auto impl = std::make_unique<Impl>();
    impl->key = std::string(key);
    try {
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port));
        impl->socket.next_layer().connect(endpoint);
        impl->socket.next_layer().set_option(asio::ip::tcp::no_delay(true));
        impl->socket.set_option(websocket::stream_base::decorator([k = impl->key](websocket::request_type& request) {
            request.set("X-Pellmorane-Key", k);
        }));
        impl->socket.handshake(fmt::format("{}:{}", host, port), "/__pellmorane/ws");
        impl->socket.text(true);
    } catch (std::exception const& e) {
        return fail(fmt::format("could not reach {}:{}: {}", host, port, e.what()));
    }
    return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Result<Reply> Client::call(std::string_view command, std::string_view args_json) {
    auto id = m_impl->next_id++;
    auto message = fmt::format(R"({{"kind":"invoke","id":{},"cmd":{},"key":{},"args":{}}})", id,
                               json::dump(nlohmann::json(std::string(command))), json::dump(nlohmann::json(m_impl->key)),
                               args_json.empty() ? std::string_view("{}") : args_json);
    try {
        m_impl->socket.write(asio::buffer(message));
        std::string pieces; // a long message comes in pieces, each led by U+0001 but the last
        for (;;) {
            beast::flat_buffer buffer;
            m_impl->socket.read(buffer);
            auto text = beast::buffers_to_string(buffer.data());
            if (text.starts_with('\x01')) {
                pieces.append(text, 1);
                continue;
            }
            if (!pieces.empty()) text = std::move(pieces.append(text));
            pieces.clear();
            auto parsed = json::parse(text);
            if (parsed && parsed->is_object() && parsed->value("kind", "") == "event") {
                // Parsed again in written order, so a record's keys keep their order.
                auto ordered = nlohmann::ordered_json::parse(text, nullptr, false);
                if (!ordered.is_discarded())
                    m_impl->events.push_back({ordered.value("event", ""), json::dump(ordered["payload"])});
                continue;
            }
            if (!parsed || !parsed->is_object() || parsed->value("kind", "") != "reply") continue;
            auto const& reply_id = (*parsed)["id"];
            if (!reply_id.is_null() && !(reply_id.is_number_integer() && reply_id.get<long long>() == id)) continue;
            Reply reply;
            reply.ok = parsed->value("ok", false);
            if (reply.ok) {
                // In written order, so a record's keys keep their declared order.
                auto ordered = nlohmann::ordered_json::parse(text, nullptr, false);
                reply.value = json::dump(ordered.is_discarded() ? nlohmann::ordered_json((*parsed)["value"]) : ordered["value"]);
            }
            else {
                auto const& error = (*parsed)["error"];
                reply.value = error.is_string() ? error.get<std::string>() : json::dump(error);
            }
            return reply;
        }
    } catch (std::exception const& e) {
        return fail(fmt::format("dev bridge connection failed: {}", e.what()));
    }
}

Result<Reply> Client::listen(std::string_view event) {
    auto handler = m_impl->next_id++;
    return call("plugin:event|listen", fmt::format(R"({{"event":{},"handler":{}}})",
                                                   json::dump(nlohmann::json(std::string(event))), handler));
}

std::vector<Event> Client::take_events() { return std::exchange(m_impl->events, {}); }

} // namespace devclient
