// ensure_server and the worktree on a real runtime (never run): the real opencode where the behaviour is
// opencode's, a recording script where only the program's side counts (which file, which arguments).
#include "core/app_fixture.h"
#include "core/projects.h"
#include "core/server.h"
#include "opencode/opencode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

class Server : public core_test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        app().manage(std::make_shared<core::ServerState>());
        m_program_folder = root() / "program";
        stdfs::create_directories(m_program_folder / "binaries");
    }

    stdfs::path const& program_folder() const { return m_program_folder; }

    Result<opencode::ServerInfo> ensure() { return core::ensure_server(app(), m_program_folder.string()); }

    // A stand-in that records how it was started, one line per start, then waits to be killed.
    void place_recorder(std::string const& relative) {
        auto path = m_program_folder / relative;
        write(path, "#!/bin/sh\nprintf '%s|%s|%s|%s\\n' \"$PWD\" \"$*\" \"$OPENCODE_SERVER_USERNAME\" "
                    "\"$OPENCODE_SERVER_PASSWORD\" >> \"" + log_path().string() + "\"\nexec sleep 120\n");
        stdfs::permissions(path, stdfs::perms(0755));
    }

    stdfs::path log_path() const { return root() / "starts.log"; }

    std::vector<std::string> starts() const {
        std::vector<std::string> lines;
        std::istringstream in(slurp(log_path()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The recorder writes its line once it runs; wait for `count` lines.
    std::vector<std::string> wait_for_starts(std::size_t count) const {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (starts().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return starts();
    }

    struct Ready {
        opencode::ServerInfo server;
        nlohmann::json answer;
    };

    // A freshly started opencode may hang on a request that arrives too early, or end at once when another
    // socket took its port between the pick and its bind: every poll has its own 1 s limit and asks
    // ensure_server for the record first, as the program's callers do, until the deadline.
    Result<Ready> when_ready(std::string const& path) {
        opencode::Timeouts one_second{.get = 1s, .post = 1s, .put = 1s, .remove = 1s};
        auto deadline = std::chrono::steady_clock::now() + 90s;
        Result<Ready> last = fail("never tried");
        while (std::chrono::steady_clock::now() < deadline) {
            auto server = ensure();
            if (!server) return fail(server.error());
            auto answer = opencode::get(opencode::client(*server, ""), path, one_second);
            if (answer) return Ready{*server, *answer};
            last = fail(answer.error());
            std::this_thread::sleep_for(20ms);
        }
        return last;
    }

    pid_t child_pid() {
        auto state = app().state<core::ServerState>();
        return state->child.with([](core::RunningChild& child) { return child.process ? child.process->pid() : -1; });
    }

private:
    stdfs::path m_program_folder;
};

TEST_F(Server, CandidatesAreTheFourLinuxPlacesInOrder) {
    auto missing = ensure();
    ASSERT_FALSE(missing);
    auto f = program_folder().string();
    EXPECT_EQ(missing.error(), "no encontré el binario de opencode junto al exe: [\"" + f + "/opencode\", \"" + f +
                                   "/binaries/opencode\", \"" + f + "/opencode-x86_64-unknown-linux-gnu\", \"" + f +
                                   "/binaries/opencode-x86_64-unknown-linux-gnu\"]");
    EXPECT_EQ(core::opencode_candidates("/x/"), core::opencode_candidates("/x"));
    EXPECT_EQ(core::ensure_server(app(), fail("current_exe falló: boom")).error(), "current_exe falló: boom");
}

TEST_F(Server, OnlyTheLastCandidateIsChosenAndStartedOnLoopbackWithFreshCredentials) {
    place_recorder("binaries/opencode-x86_64-unknown-linux-gnu");
    auto server = ensure();
    ASSERT_TRUE(server) << server.error();
    EXPECT_TRUE(std::regex_match(server->url, std::regex("http://127\\.0\\.0\\.1:[0-9]+")));
    EXPECT_EQ(server->username, "opencode");
    EXPECT_TRUE(std::regex_match(server->password, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")));
    EXPECT_EQ(server->worktree, "");
    auto lines = wait_for_starts(1);
    ASSERT_EQ(lines.size(), 1u);
    auto port = server->url.substr(server->url.rfind(':') + 1);
    EXPECT_EQ(lines[0], (root() / "HOME").string() + "|serve --port " + port +
                            " --hostname 127.0.0.1 --cors pellmorane://localhost|opencode|" + server->password);
    // The same record while it runs.
    auto again = ensure();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *server);
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(Server, ConcurrentCallersShareOneStart) {
    place_recorder("opencode");
    std::vector<Result<opencode::ServerInfo>> results(8, fail("not run"));
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = ensure(); });
    for (auto& thread : threads) thread.join();
    for (auto const& result : results) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, *results.front());
    }
    wait_for_starts(1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(Server, ACandidateThatCannotRunFailsAndNothingIsStored) {
    struct Case {
        std::string name;
        std::function<void(stdfs::path const&)> make;
    };
    std::vector<Case> cases = {
        {"a folder", [](stdfs::path const& path) { stdfs::create_directories(path); }},
        {"no execute bit", [](stdfs::path const& path) {
             write(path, "#!/bin/sh\nexit 0\n");
             stdfs::permissions(path, stdfs::perms(0644));
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto candidate = program_folder() / "opencode";
        stdfs::remove_all(candidate);
        c.make(candidate);
        auto failed = ensure();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "no se pudo iniciar opencode: " + candidate.string() + ": Permission denied");
        EXPECT_EQ(child_pid(), -1);
    }
    stdfs::remove_all(program_folder() / "opencode");
    place_recorder("binaries/opencode");
    auto started = ensure();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(wait_for_starts(1).size(), 1u);
}

TEST_F(Server, WorktreeDefaultsToTheFirstExistingRecentProject) {
    place_recorder("opencode");
    auto gone = make_folder("gone");
    auto second = make_folder("second");
    write(app_folder() / "recent_projects.json", core::recent_projects_text({gone.string(), second.string()}));
    stdfs::remove(gone);
    auto server = ensure();
    ASSERT_TRUE(server) << server.error();
    EXPECT_EQ(server->worktree, second.string());
    // Chosen once: a later change of the files does not move it.
    stdfs::remove(second);
    EXPECT_EQ(ensure()->worktree, second.string());
}

TEST_F(Server, SetWorktreeRejectsWhatIsNotAFolderAndChangesNothing) {
    place_recorder("opencode");
    ASSERT_TRUE(ensure()); // running, so the command's own ensure_server only hands out the record
    auto project = make_folder("project");
    auto set = core::set_server_worktree(app(), project.string());
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->worktree, project.string());
    auto recent_before = slurp(app_folder() / "recent_projects.json");
    auto file = root() / "a-file.txt";
    write(file, "x");
    for (auto const& bad : {file.string(), (root() / "missing").string(), std::string()}) {
        SCOPED_TRACE(bad);
        auto rejected = core::set_server_worktree(app(), bad);
        ASSERT_FALSE(rejected);
        EXPECT_EQ(rejected.error(), "la carpeta no existe: " + bad);
        EXPECT_EQ(ensure()->worktree, project.string());
        EXPECT_EQ(slurp(app_folder() / "recent_projects.json"), recent_before);
        EXPECT_EQ(slurp(app_folder() / "last_project.txt"), project.string());
    }
}

TEST_F(Server, RealOpencodeChecksBasicAuthTakesTheDirectoryAndIsRestartedAfterAKill) {
    auto link = program_folder() / "binaries" / "opencode";
    stdfs::create_symlink(PM_OPENCODE_EXECUTABLE, link);
    auto ready = when_ready("/session");
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_TRUE(ready->answer.is_array());
    auto const* server = &ready->server;

    auto wrong = *server;
    wrong.password = "not-the-password";
    auto refused = opencode::get(opencode::client(wrong, ""), "/session");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("opencode respondió 401: ")) << refused.error();

    auto folder = make_folder("Mi Proyecto ñandú");
    auto session = opencode::post_json(opencode::client(*server, folder.string()), "/session", nlohmann::json::object());
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ((*session)["directory"], folder.string());

    pid_t pid = child_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The output task clears the slots at the end; until then the old record may still come back.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    Result<opencode::ServerInfo> next = fail("not tried");
    while (std::chrono::steady_clock::now() < deadline) {
        next = ensure();
        if (next && next->password != server->password) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE(next->password, server->password);
    EXPECT_NE(next->url, server->url);
    EXPECT_NE(child_pid(), pid);
    auto again = when_ready("/session");
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(again->server.password, server->password);
}

} // namespace
