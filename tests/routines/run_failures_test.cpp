// Runs that end before a session exists: the server can't be started, or never answers. Each ends with
// one finish and one failure notification carrying the text.

#include "manual_clock.h"
#include "routines/routines.h"

#include "proc/test_home.h"
#include "remote/free_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A loopback port that nothing listens on.
int closed_port() { return remote_test::free_port(); }

class RunFailures : public proc_test::TempHome {
protected:
    routines::RoutineRun run_with(std::function<Result<opencode::ServerInfo>()> ensure_server) {
        auto clock = std::make_shared<routines_test::ManualClock>(1'780'000'000'000);
        routines::Environment environment;
        environment.app_file = [this](std::string_view name) { return (root() / name).string(); };
        environment.ensure_server = std::move(ensure_server);
        environment.clock = clock->clock();
        environment.ready_limit = 300ms;
        environment.launch = routines::launch_thread;
        environment.notify = [this](std::string const& title, std::string const& body) -> Status {
            std::lock_guard lock(mutex);
            shown.emplace_back(title, body);
            return {};
        };
        auto state = routines::init(environment);
        routines::Routine draft;
        draft.name = "Informe";
        draft.project = root().string();
        draft.prompt = "hola";
        draft.schedule = routines::Interval{1};
        auto saved = routines::save_routine(*state, draft);
        EXPECT_TRUE(saved) << saved.error();
        EXPECT_TRUE(routines::start_run(state, saved->id, routines::RunTrigger::manual));
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto runs = routines::list(*state).front().runs;
            std::lock_guard lock(mutex);
            if (runs.front().finished_at && !shown.empty()) return runs.front();
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the run did not end";
        return {};
    }

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
};

TEST_F(RunFailures, AServerThatCannotStartEndsTheRunWithItsText) {
    auto run = run_with([] { return fail("no hay puertos libres: sin puertos"); });
    EXPECT_EQ(run.status, "error");
    EXPECT_EQ(run.error, "no hay puertos libres: sin puertos");
    EXPECT_EQ(run.session_id, std::nullopt);
    EXPECT_EQ(run.summary, "");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("La rutina «Informe» falló"), std::string("no hay puertos libres: sin puertos")));
}

TEST_F(RunFailures, AServerThatNeverAnswersEndsAfterTheReadinessWaitWithTheClientsText) {
    auto port = closed_port();
    auto run = run_with([port] {
        return opencode::ServerInfo{"http://127.0.0.1:" + std::to_string(port), "opencode", "secreto", ""};
    });
    EXPECT_EQ(run.status, "error");
    ASSERT_TRUE(run.error);
    EXPECT_TRUE(run.error->starts_with("no se pudo hablar con opencode: ")) << *run.error;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "La rutina «Informe» falló");
    EXPECT_EQ(shown[0].second, *run.error);
}

} // namespace
