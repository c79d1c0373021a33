// The bridge against a stand-in that speaks Playwright MCP's line protocol (fake_playwright.mjs).

#include "browser_support.h"

#include "desktop/browser/describe.h"

#include <fstream>

namespace {

using namespace browser_test;
using desktop::browser::bridge_state;
using desktop::browser::call_tool;
using nlohmann::json;

std::string const FAKE = PM_FAKE_PLAYWRIGHT;

void use_fake(std::vector<std::string> options = {}) {
    std::vector<std::string> argv{PM_NODE, FAKE};
    argv.insert(argv.end(), options.begin(), options.end());
    use_argv(argv);
}

pid_t child_pid() {
    auto answered = call_tool("pid", json::object());
    EXPECT_TRUE(answered) << answered.error();
    return answered ? std::stoi(result_text(*answered)) : 0;
}

class Bridge : public BridgeTest {};

TEST_F(Bridge, ListsAndCallsToolsWithoutTheirPrefix) {
    use_fake();
    auto tools = desktop::browser::list_tools();
    std::vector<std::string> names;
    for (auto const& tool : tools) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"navigate", "snapshot", "exact_tool", "", ""}));
    auto state = bridge_state();
    EXPECT_EQ(state.state, "ready");
    EXPECT_EQ(state.tools, 5u);
    EXPECT_FALSE(state.error);

    struct Case { char const* asked; char const* sent; };
    for (auto const& c : {Case{"navigate", "browser_navigate"}, Case{"exact_tool", "exact_tool"},
                          Case{"browser_navigate", "browser_navigate"}, Case{"click", "browser_click"}}) {
        SCOPED_TRACE(c.asked);
        auto answered = call_tool(c.asked, {{"url", "http://127.0.0.1:1/"}});
        ASSERT_TRUE(answered) << answered.error();
        auto echoed = json::parse(result_text(*answered));
        EXPECT_EQ(echoed["name"], c.sent);
        EXPECT_EQ(echoed["arguments"]["url"], "http://127.0.0.1:1/");
    }
}

TEST_F(Bridge, TwoCallersFromOffSpawnOneChild) {
    use_fake({"--initialize-delay", "300"});
    std::size_t most = 0;
    std::atomic<bool> counting{true};
    std::thread counter([&] {
        while (counting) {
            most = std::max(most, children_running(FAKE).size());
            std::this_thread::sleep_for(5ms);
        }
    });
    Result<json> first, second;
    std::thread a([&] { first = call_tool("navigate", {{"url", "a"}}); });
    std::thread b([&] { second = call_tool("navigate", {{"url", "b"}}); });
    a.join();
    b.join();
    counting = false;
    counter.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(json::parse(result_text(*first))["arguments"]["url"], "a");
    EXPECT_EQ(json::parse(result_text(*second))["arguments"]["url"], "b");
    EXPECT_EQ(most, 1u);
    EXPECT_EQ(children_running(FAKE).size(), 1u);
}

TEST_F(Bridge, StopEndsTheWholeTreeAndStaysOff) {
    use_fake();
    pid_t child = child_pid();
    auto detached = call_tool("spawn_detached", json::object());
    ASSERT_TRUE(detached) << detached.error();
    pid_t browser = std::stoi(result_text(*detached));
    ASSERT_TRUE(alive(browser));
    desktop::browser::stop();
    EXPECT_FALSE(alive(child));
    EXPECT_TRUE(eventually([&] { return !alive(browser); }));
    // The stopped child's output end must not turn the state into a failure.
    std::this_thread::sleep_for(300ms);
    auto state = bridge_state();
    EXPECT_EQ(state.state, "off");
    EXPECT_FALSE(state.error);
    EXPECT_EQ(state.tools, 0u);
    // The next use starts a new child.
    EXPECT_NE(child_pid(), child);
}

TEST_F(Bridge, AnswersItCanNotUse) {
    use_fake();
    struct Case { char const* tool; char const* error; };
    for (auto const& c : {Case{"error_no_message", "error de Playwright"}, Case{"error_empty", ""},
                          Case{"error_not_object", "error de Playwright"}}) {
        SCOPED_TRACE(c.tool);
        auto answered = call_tool(c.tool, json::object());
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error(), c.error);
    }
    EXPECT_EQ(bridge_state().state, "ready");
}

long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
}

TEST_F(Bridge, IgnoresNoiseUnknownIdsAndNotifications) {
    use_fake();
    auto answered = call_tool("noise", json::object());
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(result_text(*answered), "después del ruido");
    long before = peak_memory_kib();
    auto flood = call_tool("noise", {{"bytes", 10 * 1024 * 1024}});
    ASSERT_TRUE(flood) << flood.error();
    EXPECT_EQ(result_text(*flood), "después del ruido");
    EXPECT_LT(peak_memory_kib() - before, 8 * 1024) << "10 MB of noise lines must not be kept";
}

TEST_F(Bridge, LateAnswersAreDroppedAfterATimeOut) {
    use_fake();
    desktop::browser::set_limits({5s, 2s, 300ms, 2s});
    auto late = call_tool("stall", {{"answer_after", 600}});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Playwright no respondió a tools/call a tiempo");
    std::this_thread::sleep_for(500ms); // the late answer arrives meanwhile and is dropped
    auto next = call_tool("navigate", {{"url", "c"}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(json::parse(result_text(*next))["arguments"]["url"], "c");
}

TEST_F(Bridge, ATreeKilledFromOutsideFailsTheWaitingCallAtOnce) {
    use_fake();
    desktop::browser::set_limits({5s, 2s, 60s, 2s});
    pid_t child = child_pid();
    auto began = std::chrono::steady_clock::now();
    std::thread killer([&] {
        std::this_thread::sleep_for(300ms);
        ::kill(-child, SIGKILL);
    });
    auto waiting = call_tool("stall", json::object());
    killer.join();
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error(), "Playwright no respondió a tools/call a tiempo");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    auto state = bridge_state();
    EXPECT_EQ(state.state, "error");
    EXPECT_EQ(state.error, "el proceso de Playwright se cerró");
    EXPECT_EQ(state.tools, 0u);
}

TEST_F(Bridge, AChildThatEndsByItselfLeavesAnError) {
    use_fake({"--stderr", "arrancando"});
    auto ended = call_tool("exit", json::object());
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "Playwright no respondió a tools/call a tiempo");
    EXPECT_TRUE(eventually([] { return bridge_state().state == "error"; }));
    // Lines written before it was ready are not held once it is.
    EXPECT_EQ(bridge_state().error, "el proceso de Playwright se cerró");
    // A call in the error state starts a fresh child.
    EXPECT_TRUE(call_tool("navigate", json::object()));
    EXPECT_EQ(bridge_state().state, "ready");
}

TEST_F(Bridge, FailedStartsSayWhyAndTheNextUseStartsAgain) {
    struct Case {
        char const* name;
        std::vector<std::string> options;
        desktop::browser::Limits limits;
        std::string error;
    };
    // The start's limit counts from initialize's sending, node's own start included: delays leave it room.
    std::vector<Case> const cases = {
        {"exit before initialize", {"--exit-after-first-line"}, {10s, 2s, 5s, 2s},
         "Playwright no respondió a initialize a tiempo (el proceso de Playwright se cerró)"},
        {"error lines, then exit", {"--stderr", "primera", "--stderr", "  Error: sin navegador  ", "--exit-after-first-line"},
         {10s, 2s, 5s, 2s}, "Playwright no respondió a initialize a tiempo (Error: sin navegador)"},
        {"no answer to initialize", {"--no-initialize-answer"}, {1s, 1s, 5s, 2s},
         "Playwright no respondió a initialize a tiempo"},
        {"tools/list past the floor", {"--initialize-at", "4000", "--list-delay", "4000"}, {6s, 3s, 5s, 2s},
         "Playwright no respondió a tools/list a tiempo"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::browser::set_limits(c.limits);
        use_fake(c.options);
        auto answered = call_tool("navigate", json::object());
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error(), c.error);
        auto state = bridge_state();
        EXPECT_EQ(state.state, "error");
        EXPECT_EQ(state.error, c.error);
        EXPECT_TRUE(eventually([] { return children_running(FAKE).empty(); }));
    }
    // tools/list still gets the floor when initialize took most of the start's time.
    desktop::browser::set_limits({6s, 3s, 5s, 2s});
    use_fake({"--initialize-at", "4000", "--list-delay", "2000"});
    EXPECT_EQ(desktop::browser::list_tools().size(), 5u);
    EXPECT_EQ(bridge_state().state, "ready");
}

TEST_F(Bridge, AFailedStartListsNothing) {
    use_fake({"--exit-after-first-line"});
    EXPECT_TRUE(desktop::browser::list_tools().empty());
    EXPECT_EQ(bridge_state().state, "error");
}

TEST_F(Bridge, MissingNpx) {
    unsetenv(desktop::browser::ARGV_VARIABLE);
    std::string path = std::getenv("PATH");
    setenv("PATH", (root() / "empty").c_str(), 1);
    auto answered = call_tool("navigate", json::object());
    setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), "no pude ejecutar npx (¿está instalado Node.js?): No such file or directory");
    EXPECT_EQ(bridge_state().state, "error");
}

TEST_F(Bridge, AWriteToAClosedPipe) {
    use_fake();
    ASSERT_TRUE(call_tool("close_stdin", json::object()));
    auto answered = call_tool("navigate", json::object());
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), "no pude hablar con Playwright: Broken pipe");
}

TEST_F(Bridge, TheTokenReachesTheChildAndAChangeRestartsIt) {
    use_fake();
    auto token = [] {
        auto answered = call_tool("env", json::object());
        return answered ? result_text(*answered) : answered.error();
    };
    EXPECT_EQ(token(), "(sin token)");
    desktop::browser::configure("uno");
    EXPECT_EQ(bridge_state().state, "off");
    EXPECT_EQ(token(), "uno");
    pid_t first = child_pid();
    desktop::browser::configure("uno");
    EXPECT_EQ(child_pid(), first);
    desktop::browser::configure("dos");
    EXPECT_FALSE(alive(first));
    EXPECT_EQ(token(), "dos");
    desktop::browser::configure("");
    EXPECT_EQ(token(), "(sin token)");
}

TEST_F(Bridge, ABadArgvSettingIsReported) {
    for (auto const* value : {"[]", "node", "[1]"}) {
        SCOPED_TRACE(value);
        setenv(desktop::browser::ARGV_VARIABLE, value, 1);
        auto started = desktop::browser::start();
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().starts_with("PELLMORANE_PLAYWRIGHT_MCP_ARGV no es una lista JSON de textos: "))
            << started.error();
    }
}

TEST(BridgeNames, StripsThePrefix) {
    std::vector<json> tools = {{{"name", "browser_navigate"}}, {{"name", "browser_"}}, {{"name", "browse"}},
                               {{"name", "snapshot"}}, {{"name", 3}}, {{"title", "sin nombre"}}};
    auto stripped = desktop::browser::strip_tool_prefix(tools);
    std::vector<json> names;
    for (auto const& tool : stripped) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<json>{"navigate", "", "browse", "snapshot", "", ""}));
    EXPECT_EQ(stripped[5]["title"], "sin nombre");
    EXPECT_EQ(tools[0]["name"], "browser_navigate");
}

} // namespace

namespace {

TEST(BridgeNames, TheSnapshotsJsonForm) {
    EXPECT_EQ(::json::dump(::json::write(desktop::browser::BridgeState{})), R"({"state":"off","error":null,"tools":0})");
    EXPECT_EQ(::json::dump(::json::write(desktop::browser::BridgeState{"error", "sin navegador", 0})),
              R"({"state":"error","error":"sin navegador","tools":0})");
}

} // namespace
