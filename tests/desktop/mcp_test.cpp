// The MCP endpoint over real loopback HTTP: the reply table, JSON-RPC dispatch, and the browser
// target with a stand-in bridge. The desktop tools run for real where they need no display.

#include "desktop/desktop.h"
#include "desktop/mcp/mcp.h"
#include "http/test_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>
#include <filesystem>

namespace {

namespace stdfs = std::filesystem;
using http_test::Client;

// The first 40 characters of a text of one two-byte character and ASCII.
std::string base_cut(std::string const& text) { return text.substr(0, 41); }

struct Bridge {
    std::atomic<int> calls{0};
    // While set, a call waits until the test releases it (a slow browser tool).
    std::shared_future<void> hold;
    std::atomic<int> lists{0};
    std::mutex mutex;
    std::string last_name;
    nlohmann::json last_arguments;
    Result<nlohmann::json> answer = nlohmann::json{{"content", nlohmann::json::array({{{"type", "text"}, {"text", "ok"}}})}};
};

class McpTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pm-mcp-XXXXXX";
        m_root = ::mkdtemp(pattern);
        desktop::Environment env;
        auto root = m_root;
        env.app_file = [root](std::string_view name) -> std::optional<std::string> { return (root / name).string(); };
        env.configure_bridge = [](std::string const&) {};
        env.bridge_state = [] { return desktop::browser::BridgeState{}; };
        env.machine_status = [] { return machine::MachineStatus{}; };
        auto bridge = m_bridge;
        env.call_browser_tool = [bridge](std::string const& name, nlohmann::json const& arguments) {
            ++bridge->calls;
            if (bridge->hold.valid()) bridge->hold.wait();
            std::lock_guard lock(bridge->mutex);
            bridge->last_name = name;
            bridge->last_arguments = arguments;
            return bridge->answer;
        };
        env.list_browser_tools = [bridge] {
            ++bridge->lists;
            return std::vector<nlohmann::json>{{{"name", "navigate"}}};
        };
        m_state = desktop::init(std::move(env));
        ASSERT_NE(m_state->port, 0);
    }
    void TearDown() override {
        m_state.reset();
        stdfs::remove_all(m_root);
    }

    void set_control(bool enabled, bool paused) {
        std::lock_guard lock(m_state->settings_mutex);
        m_state->settings.enabled = enabled;
        m_state->settings.paused = paused;
    }

    std::string request(std::string_view method, std::string_view target, std::string_view body,
                        std::string headers = "") {
        if (headers.empty()) headers = "Authorization: Bearer " + m_state->token + "\r\n";
        return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               std::string(body);
    }

    http_test::bhttp::response<http_test::bhttp::string_body> send(std::string_view method, std::string_view target,
                                                                 std::string_view body, std::string headers = "") {
        Client client(m_state->port);
        client.send(request(method, target, body, std::move(headers)));
        return client.response(method == "HEAD");
    }

    nlohmann::json post(std::string_view body, std::string_view path = "/mcp/desktop") {
        auto answer = send("POST", path, body);
        EXPECT_EQ(answer.result_int(), 200) << body;
        EXPECT_EQ(answer["Content-Type"], "application/json");
        EXPECT_EQ(answer["Cache-Control"], "no-store");
        return nlohmann::json::parse(answer.body());
    }

    nlohmann::json call(std::string_view tool, nlohmann::json arguments, std::string_view path = "/mcp/desktop") {
        nlohmann::json message{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}};
        return post(message.dump(), path)["result"];
    }

    stdfs::path m_root;
    std::shared_ptr<Bridge> m_bridge = std::make_shared<Bridge>();
    std::shared_ptr<desktop::DesktopState> m_state;
};

TEST_F(McpTest, ReplyTable) {
    std::string const good = "Authorization: Bearer " + m_state->token + "\r\n";
    struct Case {
        char const* name;
        std::string method, target, body, headers;
        int status;
        std::string answer; // "" for no body
        std::string allow = "";
    };
    std::vector<Case> const cases = {
        {"unknown path", "POST", "/mcp/other", "{}", good, 404, R"({"error":"no existe"})"},
        {"trailing slash", "POST", "/mcp/desktop/", "{}", good, 404, R"({"error":"no existe"})"},
        {"case differs", "POST", "/MCP/desktop", "{}", good, 404, R"({"error":"no existe"})"},
        {"query is served", "POST", "/mcp/desktop?x", R"({"id":7,"method":"ping"})", good, 200,
         R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        {"no token", "POST", "/mcp/desktop", "{}", "X-Other: 1\r\n", 401, R"({"error":"token inválido"})"},
        {"wrong token", "POST", "/mcp/desktop", "{}", "Authorization: Bearer " + std::string(64, 'a') + "\r\n", 401,
         R"({"error":"token inválido"})"},
        {"lower-case scheme", "POST", "/mcp/desktop", "{}", "Authorization: bearer " + m_state->token + "\r\n", 401,
         R"({"error":"token inválido"})"},
        {"GET without token", "GET", "/mcp/desktop", "", "X-Other: 1\r\n", 401, R"({"error":"token inválido"})"},
        {"second header passes", "POST", "/mcp/browser", R"({"id":"a","method":"ping"})",
         "Authorization: Basic x\r\nauthorization: Bearer " + m_state->token + "\r\n", 200,
         R"({"id":"a","jsonrpc":"2.0","result":{}})"},
        {"DELETE", "DELETE", "/mcp/desktop", "", good, 200, ""},
        {"GET", "GET", "/mcp/desktop", "", good, 405, "", "POST, DELETE"},
        {"PUT", "PUT", "/mcp/browser", "{}", good, 405, "", "POST, DELETE"},
        {"not JSON", "POST", "/mcp/desktop", "{\"id\":", good, 400,
         R"({"error":{"code":-32700,"message":"JSON inválido"},"id":null,"jsonrpc":"2.0"})"},
        {"notification", "POST", "/mcp/desktop", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", good, 202, ""},
        {"null id", "POST", "/mcp/desktop", R"({"id":null,"method":"ping"})", good, 202, ""},
        {"empty batch", "POST", "/mcp/desktop", "[]", good, 202, ""},
        {"batch of notifications", "POST", "/mcp/desktop", R"([{"method":"a"},{"method":"b"}])", good, 202, ""},
        {"batch", "POST", "/mcp/desktop", R"([{"id":1,"method":"ping"},{"method":"x"},{"id":2,"method":"ping"}])", good, 200,
         R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
        {"fraction id", "POST", "/mcp/desktop", R"({"id":1.5,"method":"ping"})", good, 200,
         R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
        {"object id", "POST", "/mcp/desktop", R"({"id":{"b":[true]},"method":"ping"})", good, 200,
         R"({"id":{"b":[true]},"jsonrpc":"2.0","result":{}})"},
        {"not an object", "POST", "/mcp/desktop", "5", good, 202, ""},
        {"notification method with id", "POST", "/mcp/desktop", R"({"id":3,"method":"notifications/initialized"})", good,
         200, R"({"error":{"code":-32601,"message":"método no soportado: notifications/initialized"},"id":3,"jsonrpc":"2.0"})"},
        {"no method", "POST", "/mcp/desktop", R"({"id":3})", good, 200,
         R"({"error":{"code":-32601,"message":"método no soportado: "},"id":3,"jsonrpc":"2.0"})"},
        {"empty lists", "POST", "/mcp/desktop",
         R"([{"id":1,"method":"prompts/list"},{"id":2,"method":"resources/list"},{"id":3,"method":"resources/templates/list"}])",
         good, 200,
         R"([{"id":1,"jsonrpc":"2.0","result":{"prompts":[]}},{"id":2,"jsonrpc":"2.0","result":{"resources":[]}},)"
         R"({"id":3,"jsonrpc":"2.0","result":{"resourceTemplates":[]}}])"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = send(c.method, c.target, c.body, c.headers);
        EXPECT_EQ(answer.result_int(), c.status);
        EXPECT_EQ(answer.body(), c.answer);
        EXPECT_EQ(answer["Cache-Control"], "no-store");
        EXPECT_EQ(answer["Content-Type"], c.answer.empty() ? "" : "application/json");
        EXPECT_EQ(answer["Allow"], c.allow);
    }
}

TEST_F(McpTest, OversizedBodyGetsItsReplyAndTheConnectionCloses) {
    Client client(m_state->port);
    std::string big(desktop::mcp::BODY_LIMIT + 1, ' ');
    // A request pipelined behind the oversized body must never be answered.
    auto bytes = request("POST", "/mcp/desktop", big) + request("POST", "/mcp/desktop", R"({"id":9,"method":"ping"})");
    // The server stops reading at the cap, so the rest of the write may fail: that is the point.
    std::thread writer([&] {
        boost::system::error_code ignored;
        boost::asio::write(client.socket, boost::asio::buffer(bytes), ignored);
    });
    auto answer = client.response();
    writer.join();
    EXPECT_EQ(answer.result_int(), 400);
    EXPECT_EQ(answer.body(), R"({"error":{"code":-32700,"message":"JSON inválido"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(client.rest(), "");
}

TEST_F(McpTest, BodyAtTheLimitIsRead) {
    std::string body = R"({"id":1,"method":"ping"})";
    body.resize(desktop::mcp::BODY_LIMIT, ' ');
    EXPECT_EQ(post(body)["result"], nlohmann::json::object());
}

TEST_F(McpTest, Initialize) {
    struct Case {
        char const* name;
        std::string params;
        std::string version;
    };
    Case const cases[] = {{"echoed", R"({"protocolVersion":"2099-01-01"})", "2099-01-01"},
                          {"a number", R"({"protocolVersion":5})", "2025-06-18"},
                          {"no params", "null", "2025-06-18"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = post(R"({"id":1,"method":"initialize","params":)" + c.params + "}")["result"];
        EXPECT_EQ(result["protocolVersion"], c.version);
        EXPECT_EQ(result["capabilities"].dump(), R"({"tools":{"listChanged":false}})");
        EXPECT_EQ(result["serverInfo"].dump(), R"({"name":"pellmorane-desktop","version":"0.2.0"})");
        EXPECT_TRUE(result["instructions"].get<std::string>().starts_with("Maneja apps del escritorio por accesibilidad."));
    }
    auto browser = post(R"({"id":1,"method":"initialize"})", "/mcp/browser")["result"];
    EXPECT_EQ(browser["serverInfo"]["name"], "pellmorane-browser");
    EXPECT_TRUE(browser["instructions"].get<std::string>().starts_with("Maneja el Chrome real del usuario"));
    // initialize never starts the bridge.
    EXPECT_EQ(m_bridge->lists.load(), 0);
}

TEST_F(McpTest, ToolsListBothTargets) {
    auto desktop_tools = post(R"({"id":1,"method":"tools/list"})")["result"]["tools"];
    ASSERT_EQ(desktop_tools.size(), 14u);
    EXPECT_EQ(desktop_tools[0]["name"], "status");
    auto browser_tools = post(R"({"id":1,"method":"tools/list"})", "/mcp/browser")["result"]["tools"];
    EXPECT_EQ(browser_tools.dump(), R"([{"name":"navigate"}])");
}

TEST_F(McpTest, BrowserCallsRefusedWhileOffOrPaused) {
    for (auto [enabled, paused] : {std::pair{false, false}, std::pair{true, true}}) {
        set_control(enabled, paused);
        auto result = call("navigate", {{"url", "https://example.com"}}, "/mcp/browser");
        EXPECT_EQ(result["isError"], true);
        EXPECT_EQ(result["content"][0]["text"], *desktop::control_refusal(*m_state));
    }
    EXPECT_EQ(m_bridge->calls.load(), 0);
    EXPECT_TRUE(desktop::status(*m_state).activity.empty());
}

TEST_F(McpTest, BrowserCallsForwardAndLog) {
    set_control(true, false);
    std::string fifty(50, 'x');
    fifty.replace(0, 2, "ñ"); // characters, not bytes
    struct Case {
        char const* name;
        nlohmann::json arguments;
        Result<nlohmann::json> answer;
        std::string summary;
        bool ok;
    };
    std::vector<Case> cases;
    cases.push_back({"element over url", {{"element", "  botón Enviar "}, {"url", "https://x"}},
                     nlohmann::json{{"content", nlohmann::json::array()}}, "click · botón Enviar", true});
    cases.push_back({"url", {{"url", "https://x"}, {"key", "Enter"}}, nlohmann::json{{"isError", true}}, "click · https://x",
                     false});
    cases.push_back({"text cut to 40", {{"text", fifty}}, nlohmann::json{{"isError", "yes"}},
                     "click · «" + std::string(base_cut(fifty)) + "»", true});
    cases.push_back({"nothing", {{"element", 5}}, nlohmann::json::object(), "click", true});
    cases.push_back({"bridge failure", nlohmann::json::object(), Result<nlohmann::json>(fail("se cerró")), "click", false});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_bridge->answer = c.answer;
        auto result = call("click", c.arguments, "/mcp/browser");
        if (c.answer) {
            EXPECT_EQ(result, *c.answer);
        } else {
            EXPECT_EQ(result["isError"], true);
            EXPECT_EQ(result["content"][0]["text"],
                      "El navegador no respondió: se cerró. Revisá que Chrome esté abierto y la extensión de Playwright "
                      "conectada (PellMorane → «Control de la PC»).");
        }
        EXPECT_EQ(m_bridge->last_arguments, c.arguments);
        auto entry = desktop::status(*m_state).activity.front();
        EXPECT_EQ(entry.channel, "browser");
        EXPECT_EQ(entry.tool, "click");
        EXPECT_EQ(entry.summary, c.summary);
        EXPECT_EQ(entry.ok, c.ok);
    }
}

TEST_F(McpTest, ArgumentsThatAreNotAnObjectReadAsEmpty) {
    set_control(true, false);
    nlohmann::json message{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "type"}, {"arguments", {1, 2}}}}};
    post(message.dump(), "/mcp/browser");
    EXPECT_EQ(m_bridge->last_arguments, nlohmann::json::object());
}

TEST_F(McpTest, SlowBrowserCallHoldsOnlyItsOwnConnection) {
    set_control(true, false);
    std::promise<void> release;
    m_bridge->hold = release.get_future().share();
    std::thread slow([&] { call("wait", nlohmann::json::object(), "/mcp/browser"); });
    while (m_bridge->calls.load() == 0) std::this_thread::yield();
    // Served while the browser call is still waiting.
    EXPECT_EQ(post(R"({"id":2,"method":"ping"})")["result"], nlohmann::json::object());
    EXPECT_EQ(call("status", nlohmann::json::object())["isError"], false);
    release.set_value();
    slow.join();
    EXPECT_EQ(desktop::status(*m_state).activity.front().tool, "wait");
}

TEST(SummaryArg, Rules) {
    nlohmann::json arguments{{"a", "  x "}, {"b", "   "}, {"c", 3}};
    EXPECT_EQ(desktop::mcp::summary_arg(arguments, "a"), "x");
    EXPECT_FALSE(desktop::mcp::summary_arg(arguments, "b"));
    EXPECT_FALSE(desktop::mcp::summary_arg(arguments, "c"));
    EXPECT_FALSE(desktop::mcp::summary_arg(arguments, "d"));
}

} // namespace
