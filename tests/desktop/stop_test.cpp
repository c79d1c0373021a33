// "Stop all": the pause, the folders asked, which sessions are aborted and what is counted and logged,
// against a small stand-in of opencode's session routes (the real opencode is driven end to end in
// tests/desktop/stop_all.test.mjs).

#include "desktop/desktop.h"
#include "http/http.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace {

namespace stdfs = std::filesystem;

// GET /session/status per folder (a folder missing from the map answers 500) and POST
// /session/{id}/abort (an id in `failing_aborts` answers 500); any other GET answers 200.
struct FakeOpencode {
    std::mutex mutex;
    std::map<std::string, nlohmann::json> statuses;
    std::set<std::string> failing_aborts;
    std::vector<std::string> asked;   // folders of the status requests, in order
    std::vector<std::string> aborted; // "<id> <folder>", in order
    std::unique_ptr<http::Server> server;

    FakeOpencode() {
        auto bound = http::Server::bind("127.0.0.1", 0, [this](http::Exchange& exchange) { serve(exchange); });
        EXPECT_TRUE(bound) << bound.error();
        if (bound) server = std::move(*bound);
    }

    opencode::ServerInfo info(std::string worktree) const {
        return {fmt::format("http://127.0.0.1:{}", server->port()), "opencode", "secret", std::move(worktree)};
    }

    void serve(http::Exchange& exchange) {
        auto const& request = exchange.request();
        auto path = std::string(http::target_path(request.target()));
        auto folder = http::query_value(http::target_query(request.target()), "directory").value_or("");
        (void)exchange.read_body(1 << 20);
        std::lock_guard lock(mutex);
        http::Response response{200, {{"Content-Type", "application/json"}}, "{}"};
        if (path == "/session/status") {
            asked.push_back(folder);
            auto found = statuses.find(folder);
            if (found == statuses.end()) response = {500, {}, "no"};
            else response.body = found->second.dump();
        } else if (path.starts_with("/session/") && path.ends_with("/abort")) {
            auto id = path.substr(9, path.size() - 9 - 6);
            if (failing_aborts.contains(id)) {
                response = {500, {}, "no"};
            } else {
                aborted.push_back(id + " " + folder);
                response.body = "true";
            }
        }
        (void)exchange.respond(std::move(response));
    }
};

class StopAll : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pm-stop-XXXXXX";
        m_root = ::mkdtemp(pattern);
    }
    void TearDown() override {
        m_state.reset();
        stdfs::remove_all(m_root);
    }

    // Control on; opencode found at `server` (or failing), with these busy sessions and recent folders.
    desktop::DesktopState& start(Result<opencode::ServerInfo> server,
                                 std::vector<std::pair<std::string, std::string>> busy = {},
                                 std::vector<std::string> recent = {}) {
        desktop::Environment env;
        auto root = m_root;
        env.app_file = [root](std::string_view name) -> std::optional<std::string> { return (root / name).string(); };
        env.emit = [this](std::string_view event, nlohmann::ordered_json const&) { m_events.emplace_back(event); };
        env.release_control = [this] { ++m_released; };
        env.configure_bridge = [](std::string const&) {};
        env.bridge_state = [] { return desktop::browser::BridgeState{}; };
        env.machine_status = [] { return machine::MachineStatus{}; };
        env.ensure_server = [server] { return server; };
        env.busy_sessions = [busy] { return busy; };
        env.recent_projects = [recent] { return recent; };
        env.same_project = [](std::string_view a, std::string_view b) {
            auto trimmed = [](std::string_view s) {
                while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
                return s;
            };
            return trimmed(a) == trimmed(b);
        };
        env.ready_limit = std::chrono::seconds(2);
        m_state = desktop::init(std::move(env));
        desktop::DesktopPatch on;
        on.enabled = true;
        (void)desktop::apply_patch(*m_state, on);
        return *m_state;
    }

    std::vector<desktop::ActivityEntry> activity() { return desktop::status(*m_state).activity; }

    stdfs::path m_root;
    std::shared_ptr<desktop::DesktopState> m_state;
    std::vector<std::string> m_events;
    int m_released = 0;
};

TEST(StopSummary, CountsInWords) {
    EXPECT_EQ(desktop::stop_summary(0), "el usuario detuvo todo (no había sesiones trabajando)");
    EXPECT_EQ(desktop::stop_summary(1), "el usuario detuvo todo (1 sesión)");
    EXPECT_EQ(desktop::stop_summary(3), "el usuario detuvo todo (3 sesiones)");
}

TEST_F(StopAll, AbortsWorkingSessionsOfEveryKnownFolderOnce) {
    FakeOpencode opencode;
    opencode.statuses["/p"] = {{"s1", {{"type", "busy"}}}, {"s2", {{"type", "idle"}}}, {"s3", {{"type", "retry"}}},
                               {"s4", {{"attempt", 1}}}, {"s5", "busy"}, {"s6", {{"type", 7}}}};
    opencode.statuses["/q"] = {{"s7", {{"type", "busy"}}}, {"s8", {{"type", "busy"}}}};
    opencode.statuses["/P"] = nlohmann::json::array({"not", "an", "object"});
    opencode.failing_aborts = {"s8"};
    // s1 is known to the relay too; "/p/" is the current folder spelt otherwise, "/gone" fails its status,
    // "/P" is another folder (letter case counts).
    auto& state = start(opencode.info("/p"), {{"s1", "/p"}}, {"/p/", "/gone", "/q", "/P", ""});

    EXPECT_EQ(desktop::stop_all(state), 3u);

    EXPECT_TRUE(desktop::settings(state).paused);
    EXPECT_EQ(m_released, 1);
    EXPECT_EQ(opencode.asked, (std::vector<std::string>{"/p", "/gone", "/q", "/P"}));
    EXPECT_EQ(opencode.aborted, (std::vector<std::string>{"s1 /p", "s3 /p", "s7 /q"}));
    auto log = activity();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].channel, "desktop");
    EXPECT_EQ(log[0].tool, "stop");
    EXPECT_EQ(log[0].summary, "el usuario detuvo todo (3 sesiones)");
    EXPECT_TRUE(log[0].ok);
}

TEST_F(StopAll, NothingWorkingStillPausesAndLogs) {
    FakeOpencode opencode;
    opencode.statuses["/p"] = nlohmann::json::object();
    auto& state = start(opencode.info("/p"));
    EXPECT_EQ(desktop::stop_all(state), 0u);
    EXPECT_TRUE(desktop::settings(state).paused);
    auto log = activity();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].summary, "el usuario detuvo todo (no había sesiones trabajando)");
}

TEST_F(StopAll, NoOpencodeGivesZeroAfterThePause) {
    auto& state = start(fail("no pude iniciar opencode"));
    EXPECT_EQ(desktop::stop_all(state), 0u);
    EXPECT_TRUE(desktop::settings(state).paused);
    EXPECT_EQ(m_released, 1);
    EXPECT_TRUE(activity().empty());
}

TEST_F(StopAll, AnOpencodeThatNeverAnswersEndsTheStopAtTheReadinessLimit) {
    // A listening socket nobody accepts on: connections are taken by the kernel and never answered.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    opencode::ServerInfo server{fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port)), "opencode", "x", "/p"};
    auto& state = start(server, {{"s1", "/p"}});

    EXPECT_EQ(desktop::stop_all(state), 0u);
    ::close(silent);
    EXPECT_TRUE(desktop::settings(state).paused);
    auto log = activity();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].summary, "el usuario detuvo todo (no había sesiones trabajando)");
}

} // namespace
