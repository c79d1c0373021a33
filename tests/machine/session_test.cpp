// Whether injected input would reach the desktop, on a desktop of its own (tests/desktop-session.sh):
// a real locker (i3lock) and a client holding a keyboard grab (a password prompt's way) both make it
// false, and the status tool's session line follows.

#include "desktop/desktop.h"
#include "desktop/tools/tools.h"
#include "machine/child.h"
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using machine_test::Child;

// Polls until `probe` holds; the limit only guards against a hang.
bool eventually(std::function<bool()> const& probe) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (probe()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pm-session-XXXXXX";
        m_root = ::mkdtemp(pattern);
        machine::Sources sources;
        sources.system_bus = "unix:path=" + (m_root / "no-bus").string();
        sources.sysfs_power = (m_root / "power").string();
        machine::set_sources(sources);
        desktop::Environment env;
        env.configure_bridge = [](std::string const&) {};
        env.bridge_state = [] { return desktop::browser::BridgeState{}; };
        m_state = desktop::init(std::move(env));
    }
    void TearDown() override {
        m_state.reset();
        machine::set_sources({});
        stdfs::remove_all(m_root);
    }
    std::string session_line() {
        auto text = desktop::tools::status_text(*m_state);
        auto start = text.find('\n') + 1;
        return text.substr(start, text.find('\n', start) - start);
    }

    stdfs::path m_root;
    std::shared_ptr<desktop::DesktopState> m_state;
};

constexpr char const* UNLOCKED = "Sesión: desbloqueada → funciona todo";
constexpr char const* LOCKED =
    "Sesión: BLOQUEADA → no hay mouse, teclado ni capturas; usá snapshot/click/type/select/read (accesibilidad)";

TEST_F(SessionTest, OrdinaryDesktopIsInteractive) {
    EXPECT_TRUE(eventually([] { return machine::input_desktop_interactive(); }));
    auto status = machine::status();
    EXPECT_TRUE(status.interactive);
    EXPECT_FALSE(status.locked);
    EXPECT_EQ(session_line(), UNLOCKED);
}

TEST_F(SessionTest, RealLockerMakesItLocked) {
    Child locker({"/usr/bin/i3lock", "-n"});
    ASSERT_TRUE(eventually([] { return !machine::input_desktop_interactive(); }));
    auto status = machine::status();
    EXPECT_FALSE(status.interactive);
    EXPECT_TRUE(status.locked);
    EXPECT_EQ(session_line(), LOCKED);
    locker.stop();
    ASSERT_TRUE(eventually([] { return machine::input_desktop_interactive(); }));
    EXPECT_EQ(session_line(), UNLOCKED);
}

TEST_F(SessionTest, KeyboardGrabOfAnotherClient) {
    Child prompt({PM_GRAB_HOLDER});
    ASSERT_EQ(prompt.line(), "grabbed");
    ASSERT_TRUE(eventually([] { return !machine::input_desktop_interactive(); }));
    EXPECT_EQ(session_line(), LOCKED);
    prompt.stop();
    ASSERT_TRUE(eventually([] { return machine::input_desktop_interactive(); }));
    EXPECT_EQ(session_line(), UNLOCKED);
}

TEST_F(SessionTest, ProbeLeavesNoGrabBehind) {
    ASSERT_TRUE(eventually([] { return machine::input_desktop_interactive(); }));
    // Our own probe's grab is released at once: a client can grab right after.
    Child prompt({PM_GRAB_HOLDER});
    EXPECT_EQ(prompt.line(), "grabbed");
}

} // namespace
