// The exit handler ends the long-lived children: the browser bridge's whole tree among them.

#include "app_fixture.h"

#include "core/lifecycle.h"
#include "core/server.h"
#include "desktop/browser/browser.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Shutdown : public core_test::AppFixture {};

using proc_test::process_alive;

pid_t answered_pid(std::string const& tool) {
    auto answered = desktop::browser::call_tool(tool, nlohmann::json::object());
    EXPECT_TRUE(answered) << answered.error();
    return answered ? std::stoi((*answered)["content"][0]["text"].get<std::string>()) : 0;
}

TEST_F(Shutdown, EndsTheBrowserBridgeTree) {
    app().manage(std::make_shared<core::ServerState>());
    setenv(desktop::browser::ARGV_VARIABLE, json::dump(nlohmann::json({PM_NODE, PM_FAKE_PLAYWRIGHT})).c_str(), 1);
    pid_t child = answered_pid("pid");
    pid_t browser = answered_pid("spawn_detached");
    ASSERT_TRUE(process_alive(child) && process_alive(browser));
    core::shutdown(app());
    EXPECT_FALSE(process_alive(child));
    for (int i = 0; i < 100 && process_alive(browser); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_alive(browser));
    EXPECT_EQ(desktop::browser::bridge_state().state, "off");
    unsetenv(desktop::browser::ARGV_VARIABLE);
}

} // namespace
