#include "framework/devbridge.h"

#include "base/log.h"
#include "framework/assets.h"
#include "framework/csp.h"
#include "framework/page.h"
#include "framework/runtime.h"
#include "http/http.h"

#include <fmt/core.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace framework {
namespace {

constexpr std::string_view BRIDGE_PATH = "/__pellmorane/bridge.js";
constexpr std::string_view SOCKET_PATH = "/__pellmorane/ws";
constexpr std::string_view COOKIE_NAME = "pellmorane_key";

// One WebSocket of a page loaded from the dev bridge. Posting never blocks other threads: a writer thread
// sends. The connection's own reader thread (a synchronous command answered inline) writes its reply
// itself when nothing is queued before it, which saves two thread hand-offs per call; it only waits for
// its own client. A client that leaves more than PAGE_BACKLOG_LIMIT unread is dropped.
class SocketPage final : public Page {
public:
    SocketPage(std::string origin, std::unique_ptr<http::WebSocket> socket)
        : m_origin(std::move(origin)), m_socket(std::move(socket)), m_reader(std::this_thread::get_id()),
          m_writer([this] { write_loop(); }) {}

    ~SocketPage() override { stop(); }

    std::string_view label() const override { return "main"; }
    std::string origin() const override { return m_origin; }

    void post(std::string message) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped || m_dropped) return;
            if (std::this_thread::get_id() != m_reader || m_writing || !m_queue.empty()) {
                if (!m_queue.empty() && m_queued + message.size() > PAGE_BACKLOG_LIMIT) return drop();
                m_queued += message.size();
                m_queue.push_back(std::move(message));
                m_wake.notify_one();
                return;
            }
            m_writing = true;
        }
        send(message);
        std::lock_guard lock(m_mutex);
        m_writing = false;
        m_wake.notify_one();
    }

    http::WebSocket& socket() { return *m_socket; }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped) return;
            m_stopped = true;
        }
        m_wake.notify_one();
        if (m_writer.joinable()) {
            if (m_writer.get_id() == std::this_thread::get_id()) m_writer.detach();
            else m_writer.join();
        }
    }

private:
    void send(std::string const& message) {
        bool sent = true;
        for (auto const& frame : message_frames(message))
            if (!(sent = m_socket->write_text(frame.lead, frame.text).has_value())) break;
        if (sent) return;
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_queued = 0;
    }

    // Caller holds m_mutex. The write in progress fails and so does the connection's read, which ends the page.
    void drop() {
        logging::warn(logging::Target::FRAMEWORK, "[dev-bridge] a page left {} bytes unread: connection dropped", m_queued);
        m_queue.clear();
        m_queued = 0;
        m_dropped = true;
        m_socket->abort();
    }

    void write_loop() {
        for (;;) {
            std::string message;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_writing && (m_stopped || !m_queue.empty()); });
                if (m_queue.empty()) return;
                message = std::move(m_queue.front());
                m_queue.pop_front();
                m_queued -= message.size();
                m_writing = true;
            }
            send(message);
            std::lock_guard lock(m_mutex);
            m_writing = false;
        }
    }

    std::string m_origin;
    std::unique_ptr<http::WebSocket> m_socket;
    std::thread::id const m_reader;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    std::size_t m_queued = 0; // bytes in m_queue
    bool m_stopped = false;
    bool m_dropped = false; // for leaving too much unread: nothing more is sent
    bool m_writing = false; // a message is being sent, by the writer or the reader
    std::thread m_writer;
};

// The value of cookie `name` in a "a=1; b=2" header, taken as it stands (keys are plain hex).
std::string_view cookie_value(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        auto end = list.find(';');
        auto item = list.substr(0, end);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        auto equals = item.find('=');
        if (equals != std::string_view::npos && item.substr(0, equals) == name) return item.substr(equals + 1);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return {};
}

std::vector<http::Header> base_headers() {
    auto headers = http::page_headers(CONTENT_SECURITY_POLICY);
    headers.push_back({"Cache-Control", "no-store"});
    return headers;
}

void refuse(http::Exchange& exchange, int status, std::string_view text) {
    http::Response response{status, base_headers(), std::string(text)};
    response.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
    exchange.respond(std::move(response));
}

// The bridge script must run before the page's module scripts: a classic script at the top of <head>.
std::string with_bridge_script(std::string html) {
    constexpr std::string_view tag = "<script src=\"/__pellmorane/bridge.js\"></script>";
    auto head = html.find("<head>");
    if (head != std::string::npos) html.insert(head + 6, tag);
    else html.insert(0, tag);
    return html;
}

void serve_socket(Runtime& runtime, http::Exchange& exchange, std::string const& origin) {
    auto socket = exchange.accept_websocket();
    if (!socket) return;
    auto page = std::make_shared<SocketPage>(origin, std::move(*socket));
    runtime.add_page(page);
    for (;;) {
        auto message = page->socket().read();
        if (!message) break;
        runtime.receive(page, *message);
    }
    runtime.remove_page(page.get());
    page->stop();
}

void handle(Runtime& runtime, std::uint16_t port, http::Exchange& exchange) {
    auto const& request = exchange.request();
    auto const own_host = fmt::format("127.0.0.1:{}", port);
    auto const own_origin = fmt::format("http://{}", own_host);
    auto host = request.header("Host");
    if (!host || *host != own_host) return refuse(exchange, 403, "forbidden");
    if (auto origin = request.header("Origin"); origin && *origin != own_origin) return refuse(exchange, 403, "forbidden");

    auto path = http::target_path(request.target());
    auto const query_key = http::query_value(http::target_query(request.target()), "key").value_or("");
    std::string_view key = query_key;
    if (key.empty()) key = request.header("X-Pellmorane-Key").value_or("");
    if (key.empty()) key = cookie_value(request.header("Cookie").value_or(""), COOKIE_NAME);
    if (!runtime.key_matches(key)) {
        logging::warn(logging::Target::FRAMEWORK, "[dev-bridge] request without a valid key refused: {} {}", request.method(),
                      path);
        return refuse(exchange, 403, "forbidden");
    }

    if (path == SOCKET_PATH) return serve_socket(runtime, exchange, own_origin);
    if (request.method() != "GET" && request.method() != "HEAD") return refuse(exchange, 405, "method not allowed");

    http::Response response{200, base_headers(), {}};
    if (!query_key.empty())
        response.headers.push_back({"Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", COOKIE_NAME, runtime.invoke_key())});
    if (path == BRIDGE_PATH) {
        response.headers.push_back({"Content-Type", "text/javascript; charset=utf-8"});
        response.body = runtime.bridge_script("websocket");
    } else {
        auto const* entry = assets::find(path);
        if (!entry) return refuse(exchange, 404, "not found");
        auto body = assets::decompress(*entry);
        if (!body) return refuse(exchange, 500, body.error());
        response.headers.push_back({"Content-Type", std::string(entry->mime)});
        response.body = entry->mime.starts_with("text/html") ? with_bridge_script(std::move(*body)) : std::move(*body);
    }
    if (request.method() == "HEAD") response.body.clear();
    exchange.respond(std::move(response));
}

} // namespace

Result<std::unique_ptr<DevBridge>> DevBridge::start(Runtime& runtime, int port) {
    if (port < 0 || port > 65535) return fail(fmt::format("invalid port {}", port));
    auto bridge = std::unique_ptr<DevBridge>(new DevBridge);
    // The handler needs the port, which is known only after binding.
    auto bound_port = std::make_shared<std::atomic<std::uint16_t>>(0);
    auto server = http::Server::bind("127.0.0.1", static_cast<std::uint16_t>(port),
                                     [&runtime, bound_port](http::Exchange& exchange) { handle(runtime, bound_port->load(), exchange); });
    if (!server) return fail(fmt::format("could not listen on 127.0.0.1:{}: {}", port, server.error()));
    bridge->m_server = std::move(*server);
    bound_port->store(bridge->m_server->port());
    runtime.set_devbridge_origin(fmt::format("http://127.0.0.1:{}", bound_port->load()));
    bridge->m_address = fmt::format("http://127.0.0.1:{}/?key={}", bound_port->load(), runtime.invoke_key());
    return bridge;
}

DevBridge::~DevBridge() { stop(); }

void DevBridge::announce() const {
    std::printf("dev-bridge %s\n", m_address.c_str());
    std::fflush(stdout);
}

void DevBridge::stop() {
    if (m_server) m_server->unblock();
}

} // namespace framework
