// Single instance with real processes: the test host (single_instance_host.cpp) started twice.
#include "framework/plugins/single_instance.h"
#include "proc/proc.h"
#include "proc/test_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view IDENTIFIER = "com.pellmorane.single-instance-test";

// One running host and what it printed.
class Host {
public:
    explicit Host(std::vector<std::string> args) {
        proc::SpawnOptions options{.program = PM_SINGLE_INSTANCE_HOST, .args = std::move(args)};
        auto started = proc::Supervised::start(options, [this](proc::OutputEvent const& event) {
            std::lock_guard lock(m_mutex);
            if (event.kind == proc::OutputEvent::Kind::stdout_line) m_lines.push_back(event.line);
            if (event.kind == proc::OutputEvent::Kind::terminated) m_exit = event.exit;
            m_changed.notify_all();
        });
        if (started) m_process = std::move(*started);
        else m_error = started.error();
    }

    std::string const& error() const { return m_error; }

    // The first line starting with `prefix` (without it), or nothing within the wait.
    std::optional<std::string> line(std::string_view prefix, std::size_t skip = 0) {
        std::unique_lock lock(m_mutex);
        std::optional<std::string> found;
        m_changed.wait_for(lock, 30s, [&] {
            std::size_t seen = 0;
            for (auto const& line : m_lines) {
                if (line.starts_with(prefix) && seen++ == skip) {
                    found = line.substr(prefix.size());
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::optional<proc::Exit> exit() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 30s, [&] { return m_exit.has_value(); });
        return m_exit;
    }

    void kill() { m_process->kill(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::optional<proc::Exit> m_exit;
    std::string m_error;
    std::unique_ptr<proc::Supervised> m_process;
};

Result<proc::Captured> launch(std::vector<std::string> args, fs::path const& cwd) {
    proc::SpawnOptions options{.program = PM_SINGLE_INSTANCE_HOST, .args = std::move(args), .cwd = cwd.string()};
    return proc::capture(options, std::nullopt, 30s);
}

int connect_raw() {
    auto path = framework::single_instance::socket_path(IDENTIFIER);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Reads until the server closes (a reset counts: unread bytes were dropped); false when the wait ran out.
bool closed_by_server(int fd) {
    char buffer[256];
    long got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {}
    return got == 0 || errno == ECONNRESET;
}

class SingleInstance : public proc_test::TempHome {
protected:
    // A second launch from its own folder: hands over and exits 0 without starting its own loop.
    void expect_handover(Host& first, std::vector<std::string> args, std::size_t nth = 0) {
        auto folder = root() / "launch folder ñ";
        fs::create_directories(folder);
        auto second = launch(args, folder);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->exit.code, 0) << second->err;
        EXPECT_EQ(second->out.find("ready"), std::string::npos) << "the second launch ran its own loop";
        auto seen = first.line("second ", nth);
        ASSERT_TRUE(seen) << "the first instance never heard of the second";
        auto parsed = nlohmann::json::parse(*seen);
        EXPECT_EQ(parsed["args"], nlohmann::json(args));
        EXPECT_EQ(parsed["cwd"], folder.string());
    }
};

TEST_F(SingleInstance, SecondLaunchHandsOverItsArgumentsAndFolderAndExitsZero) {
    Host first({});
    ASSERT_TRUE(first.error().empty()) << first.error();
    ASSERT_TRUE(first.line("ready"));
    expect_handover(first, {"--hidden", "two words", "ñandú", ""});
    expect_handover(first, {}, 1);
    expect_handover(first, {"--quit-first"}, 2);
    auto exit = first.exit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
}

TEST_F(SingleInstance, StaleSocketIsRecovered) {
    struct Case {
        std::string_view name;
        std::function<void()> leave_stale;
    };
    std::vector<Case> const cases = {
        {"socket file left without a listener",
         [] {
             auto path = framework::single_instance::socket_path(IDENTIFIER);
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             path.copy(address.sun_path, sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
        {"first instance killed",
         [] {
             Host killed({});
             ASSERT_TRUE(killed.line("ready"));
             killed.kill();
             ASSERT_TRUE(killed.exit());
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.leave_stale();
        ASSERT_TRUE(fs::exists(framework::single_instance::socket_path(IDENTIFIER)));
        Host first({});
        ASSERT_TRUE(first.line("ready")) << "a stale socket kept the first instance from starting";
        expect_handover(first, {"--quit-first"});
        EXPECT_TRUE(first.exit());
        EXPECT_FALSE(fs::exists(framework::single_instance::socket_path(IDENTIFIER))) << "removed at exit";
    }
}

TEST_F(SingleInstance, StuckOrOversizedClientsNeverHoldUpALaunch) {
    Host first({"--read-timeout-ms=300"});
    ASSERT_TRUE(first.line("ready"));

    int stuck = connect_raw();
    ASSERT_GE(stuck, 0);
    ASSERT_EQ(::send(stuck, "{\"args\":", 8, MSG_NOSIGNAL), 8);

    int flooding = connect_raw();
    ASSERT_GE(flooding, 0);
    std::string flood(100 * 1024, 'x');
    ::send(flooding, flood.data(), flood.size(), MSG_NOSIGNAL);

    int garbage = connect_raw();
    ASSERT_GE(garbage, 0);
    ::send(garbage, "not json\n", 9, MSG_NOSIGNAL);

    // While those wait, a real launch is served.
    expect_handover(first, {"--hidden"});

    EXPECT_TRUE(closed_by_server(flooding)) << "an oversized message is cut off";
    EXPECT_TRUE(closed_by_server(garbage)) << "an unreadable message gets no answer";
    EXPECT_TRUE(closed_by_server(stuck)) << "a client that never finishes is dropped after the time limit";
    for (int fd : {stuck, flooding, garbage}) ::close(fd);

    expect_handover(first, {"--quit-first"}, 1);
    ASSERT_TRUE(first.exit());
}

} // namespace
