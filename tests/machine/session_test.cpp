// Whether injected input would reach the desktop, on a desktop of its own (tests/desktop-session.sh):
// a real locker (i3lock) and a client holding a keyboard grab (a password prompt's way) both make it
// false, and the status tool's session line follows.

#include "desktop/desktop.h"
#include "desktop/tools/tools.h"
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

extern char** environ;

namespace {

namespace stdfs = std::filesystem;

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    explicit Child(std::vector<std::string> argv) {
        int input[2], output[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        in = input[1];
        out = output[0];
    }
    ~Child() { stop(); }
    void stop() {
        if (pid < 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(in);
        ::close(out);
        pid = -1;
    }
    std::string line() {
        std::string text;
        char c;
        pollfd p{out, POLLIN, 0};
        while (::poll(&p, 1, 20000) > 0 && ::read(out, &c, 1) == 1 && c != '\n') text += c;
        return text;
    }
};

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
