// The bridge driving the real @playwright/mcp (the version tests/e2e pins) and real Chromium, against
// pages served on loopback.

#include "browser_support.h"

#include "http/http.h"
#include "proc/proc.h"

#include <atomic>
#include <filesystem>

namespace {

using namespace browser_test;
using desktop::browser::call_tool;
using nlohmann::json;

std::string const CLI = PM_PLAYWRIGHT_MCP_CLI;

// "/" has a title; "/login" sets the session cookie and sends the browser on to "/perfil", which greets
// whoever the cookie names.
struct Site {
    std::atomic<bool> signed_in{false};
    std::unique_ptr<http::Server> server;

    Site() {
        auto bound = http::Server::bind("127.0.0.1", 0, [this](http::Exchange& exchange) {
            auto path = http::target_path(exchange.request().target());
            http::Response response;
            response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            if (path == "/login") {
                response.status = 302;
                response.headers.push_back({"Set-Cookie", "usuario=Ana; Path=/"});
                response.headers.push_back({"Location", "/perfil"});
            } else if (path == "/perfil") {
                auto cookie = exchange.request().header("Cookie");
                bool ana = cookie && cookie->find("usuario=Ana") != std::string_view::npos;
                if (ana) signed_in = true;
                response.body = std::string("<!doctype html><title>Perfil</title><h1>") +
                                (ana ? "Conectado como Ana" : "Nadie conectado") + "</h1>";
            } else {
                response.body = "<!doctype html><title>Hola puente</title><h1>Página de prueba</h1>";
            }
            exchange.respond(std::move(response));
        });
        EXPECT_TRUE(bound) << bound.error();
        if (bound) server = std::move(*bound);
    }

    std::string url(std::string const& path) const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + path;
    }
};

class RealPlaywright : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // It writes page files under .playwright-mcp/ in its working folder, which it inherits from us.
        m_previous = std::filesystem::current_path();
        std::filesystem::create_directories(root() / "work");
        std::filesystem::current_path(root() / "work");
    }
    void TearDown() override {
        BridgeTest::TearDown();
        std::filesystem::current_path(m_previous);
    }
    desktop::browser::Limits limits() const override { return {}; }

    static std::set<pid_t> bridge_tree() {
        auto children = children_running(CLI);
        EXPECT_EQ(children.size(), 1u);
        return children.empty() ? std::set<pid_t>{} : tree_of(children.front());
    }

    static void expect_gone_after_stop(std::set<pid_t> const& tree) {
        desktop::browser::stop();
        for (pid_t pid : tree) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << "process " << pid << " remains";
        EXPECT_EQ(desktop::browser::bridge_state().state, "off");
    }

private:
    std::filesystem::path m_previous;
};

std::string call_text(std::string const& tool, json const& arguments) {
    auto answered = call_tool(tool, arguments);
    EXPECT_TRUE(answered) << tool << ": " << answered.error();
    return answered ? result_text(*answered) : "";
}

TEST_F(RealPlaywright, HeadlessNavigatesAndReadsTheTitle) {
    Site site;
    use_argv({PM_NODE, CLI, "--headless", "--browser", "chromium", "--executable-path", PM_CHROMIUM, "--isolated",
              "--no-sandbox"});
    call_text("navigate", {{"url", site.url("/")}});
    EXPECT_NE(call_text("snapshot", json::object()).find("Hola puente"), std::string::npos);
    auto tree = bridge_tree();
    bool has_browser = false;
    for (pid_t pid : tree) {
        if (auto info = proc_info(pid); info && info->cmdline.find("chrom") != std::string::npos) has_browser = true;
    }
    EXPECT_TRUE(has_browser) << "Chromium belongs to the bridge's tree";
    expect_gone_after_stop(tree);
}

TEST_F(RealPlaywright, DrivesASignedInBrowserOverCdp) {
    Site site;
    auto profile = root() / "chromium-profile";
    auto browser = proc::Process::spawn({.program = PM_CHROMIUM,
                                         .args = {"--headless", "--no-sandbox", "--remote-debugging-port=0",
                                                  // A keyring on the session bus would otherwise hold the cookie store.
                                                  "--password-store=basic", "--no-first-run",
                                                  "--user-data-dir=" + profile.string(), site.url("/login")}});
    ASSERT_TRUE(browser) << browser.error();
    std::string port;
    ASSERT_TRUE(eventually([&] {
        auto text = proc_test::slurp(profile / "DevToolsActivePort");
        port = text.substr(0, text.find('\n'));
        return !port.empty() && text.find('\n') != std::string::npos;
    }, 30s));
    ASSERT_TRUE(eventually([&] { return site.signed_in.load(); }, 30s)) << "the test browser never signed in";

    use_argv({PM_NODE, CLI, "--cdp-endpoint", "http://127.0.0.1:" + port});
    call_text("navigate", {{"url", site.url("/perfil")}});
    EXPECT_NE(call_text("snapshot", json::object()).find("Conectado como Ana"), std::string::npos);
    desktop::browser::stop();
    EXPECT_EQ(desktop::browser::bridge_state().state, "off");
}

TEST_F(RealPlaywright, ExtensionModeStartsAndStopsClean) {
    use_argv({PM_NODE, CLI, "--extension"});
    EXPECT_FALSE(desktop::browser::list_tools().empty());
    EXPECT_EQ(desktop::browser::bridge_state().state, "ready");
    expect_gone_after_stop(bridge_tree());
}

} // namespace
