// The scheduler on a manual clock: which routines are due, and the thread's passes every 30 s of test
// time against the real store in the test's own home. The run body is a recorder.

#include "manual_clock.h"
#include "routines/routines.h"

#include "proc/test_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

// 2026-06-15 08:59:00 and 2026-06-14 20:00:00 in Europe/Madrid (summer time, UTC+2).
constexpr std::int64_t MONDAY_0859 = 1'781'506'740'000;
constexpr std::int64_t SUNDAY_2000 = 1'781'460'000'000;
constexpr std::int64_t HOUR = 3'600'000;

routines::Routine routine(std::string id, routines::Schedule schedule, std::int64_t created_at) {
    routines::Routine r;
    r.id = std::move(id);
    r.name = r.id;
    r.prompt = "hola";
    r.schedule = std::move(schedule);
    r.created_at = created_at;
    return r;
}

routines::RoutineRun run(std::int64_t started_at, std::optional<std::int64_t> finished_at) {
    routines::RoutineRun r;
    r.id = "r";
    r.started_at = started_at;
    r.finished_at = finished_at;
    r.status = finished_at ? "ok" : "corriendo";
    return r;
}

class Scheduler : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        setenv("TZ", "Europe/Madrid", 1);
        tzset();
        std::filesystem::create_directories(root() / "app");
    }
};

TEST_F(Scheduler, DueIdsAreTheEnabledIdleRoutinesWhoseTimeHasCome) {
    auto now = MONDAY_0859 + 90'000; // 09:00:30
    auto due_daily = routine("daily", routines::Daily{"09:00"}, SUNDAY_2000);
    auto later = routine("later", routines::Daily{"09:01"}, SUNDAY_2000);
    auto disabled = due_daily;
    disabled.id = "disabled";
    disabled.enabled = false;
    auto running = due_daily;
    running.id = "running";
    running.runs = {run(now - 30 * HOUR, std::nullopt)};
    auto missed = routine("missed", routines::Interval{1}, now - 50 * HOUR); // due while the program was closed
    auto overdue_after_run = routine("after-run", routines::Interval{1}, now - 50 * HOUR);
    overdue_after_run.runs = {run(now - 2 * HOUR, now - HOUR)};
    auto exactly_now = routine("exactly", routines::Interval{2}, now - 2 * HOUR);
    std::vector<routines::Routine> list{later, due_daily, disabled, running, missed, overdue_after_run, exactly_now};
    EXPECT_EQ(routines::due_ids(list, now), (std::vector<std::string>{"daily", "missed", "after-run", "exactly"}));
    EXPECT_EQ(routines::due_ids(list, now - 90'000), (std::vector<std::string>{"missed", "after-run"}));
}

TEST_F(Scheduler, APassEvery30SecondsStartsADueRoutineOnceAsAScheduledRun) {
    auto clock = std::make_shared<routines_test::ManualClock>(SUNDAY_2000);
    std::vector<std::pair<std::string, bool>> launched;
    std::mutex launched_mutex;
    routines::Environment environment;
    environment.app_file = [this](std::string_view name) { return (root() / "app" / name).string(); };
    environment.clock = clock->clock();
    environment.launch = [&](std::shared_ptr<routines::RoutinesState> const&, routines::Routine r, std::string run_id) {
        std::lock_guard lock(launched_mutex);
        launched.emplace_back(r.id, !r.runs.empty() && r.runs.front().id == run_id && !r.runs.front().manual);
    };
    auto state = routines::init(environment);
    auto project = root() / "project";
    std::filesystem::create_directories(project);
    auto draft = routine("", routines::Daily{"09:00"}, 0);
    draft.name = "Informe";
    draft.project = project.string();
    auto saved = routines::save_routine(*state, draft); // created Sunday 20:00
    ASSERT_TRUE(saved) << saved.error();
    auto count = [&] {
        std::lock_guard lock(launched_mutex);
        return launched.size();
    };

    routines::start_scheduler(state);
    ASSERT_TRUE(clock->wait_for_sleeps(1));
    clock->advance(std::chrono::milliseconds(MONDAY_0859 - SUNDAY_2000 - 30'000)); // 08:58:30: the first pass
    ASSERT_TRUE(clock->wait_for_sleeps(2));
    clock->advance(30s); // 08:59:00
    ASSERT_TRUE(clock->wait_for_sleeps(3));
    EXPECT_EQ(count(), 0u) << "not due before 09:00";

    clock->advance(90s); // 09:00:30
    ASSERT_TRUE(clock->wait_for_sleeps(4));
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(launched[0], std::make_pair(saved->id, true)) << "the recorded run, not manual";
    auto runs = routines::list(*state).front().runs;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].started_at, MONDAY_0859 + 90'000);
    EXPECT_EQ(runs[0].status, "corriendo");

    clock->advance(30s); // a pass while it runs
    ASSERT_TRUE(clock->wait_for_sleeps(5));
    EXPECT_EQ(count(), 1u);

    routines::finish_run(*state, saved->id, runs[0].id, {.summary = "", .error = std::nullopt, .status = "ok"});
    clock->advance(30s); // finished: next due tomorrow at 09:00
    ASSERT_TRUE(clock->wait_for_sleeps(6));
    EXPECT_EQ(count(), 1u);
    clock->advance(std::chrono::milliseconds(24 * HOUR));
    ASSERT_TRUE(clock->wait_for_sleeps(7));
    EXPECT_EQ(count(), 2u) << "once more a day later";
}

} // namespace
