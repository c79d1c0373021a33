// The routine store on a real application folder in the test's own home: commands, runs, repair at
// start and what becomes of a routines.json that does not read. The clock and the run launcher are the
// only stand-ins.

#include "routines/routines.h"

#include "proc/test_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

namespace {

namespace stdfs = std::filesystem;

constexpr std::int64_t NOW = 1'780'000'000'000;

struct Launched {
    routines::Routine routine;
    std::string run_id;
    std::size_t listed_inside = 0; // what list() saw from inside the launcher
};

class RoutineStore : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        folder = root() / "app";
        stdfs::create_directories(folder);
        project = root() / "project";
        stdfs::create_directories(project);
    }

    routines::Environment environment(bool with_folder = true) {
        routines::Environment env;
        if (with_folder) env.app_file = [this](std::string_view name) { return (folder / name).string(); };
        env.changed = [this] { ++changes; };
        env.clock.utc_ms = [this] { return now.load(); };
        env.launch = [this](std::shared_ptr<routines::RoutinesState> const& state, routines::Routine routine,
                            std::string run_id) {
            launched.push_back({std::move(routine), std::move(run_id), routines::list(*state).size()});
        };
        return env;
    }

    std::shared_ptr<routines::RoutinesState> start(bool with_folder = true) { return routines::init(environment(with_folder)); }

    routines::Routine draft(std::string name = "Informe") {
        routines::Routine r;
        r.name = std::move(name);
        r.project = project.string();
        r.prompt = "resumí los cambios";
        r.schedule = routines::Daily{"09:00"};
        return r;
    }

    std::string file() { return proc_test::slurp(folder / "routines.json"); }
    std::vector<routines::Routine> stored() {
        auto list = routines::parse_file(file());
        EXPECT_TRUE(list.has_value()) << list.error();
        return list ? *list : std::vector<routines::Routine>{};
    }
    mode_t file_mode() {
        struct stat info {};
        ::stat((folder / "routines.json").c_str(), &info);
        return info.st_mode & 0777;
    }

    stdfs::path folder;
    stdfs::path project;
    std::atomic<std::int64_t> now{NOW};
    std::atomic<int> changes{0};
    std::vector<Launched> launched;
};

TEST_F(RoutineStore, SavingANewRoutineAppendsItWithAFreshIdAndItsNextRun) {
    auto state = start();
    for (std::string id : {"", "no-such-id"}) {
        SCOPED_TRACE(id);
        auto r = draft();
        r.id = id;
        r.created_at = 5;
        r.runs.push_back({"x", 1, 2, std::nullopt, "ok", "", std::nullopt, false});
        auto view = routines::save_routine(*state, r);
        ASSERT_TRUE(view.has_value()) << view.error();
        EXPECT_TRUE(std::regex_match(view->id, std::regex("[0-9a-f]{32}"))) << view->id;
        EXPECT_EQ(view->created_at, NOW);
        EXPECT_TRUE(view->runs.empty());
        EXPECT_EQ(view->next_run, routines::next_run(*view));
        EXPECT_TRUE(view->next_run.has_value());
    }
    auto list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[0].id, list[1].id);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(file_mode(), 0600u);
}

TEST_F(RoutineStore, SavingAnExistingRoutineKeepsItsRunsAndCreation) {
    auto state = start();
    auto first = routines::save_routine(*state, draft());
    ASSERT_TRUE(first.has_value());
    now = NOW + 1000;
    ASSERT_TRUE(routines::start_run(state, first->id, routines::RunTrigger::manual));

    auto edit = draft("Otro nombre");
    edit.id = first->id;
    edit.enabled = false;
    edit.created_at = 1;
    edit.model = routines::ModelRef{"opencode-go", "fake-model"};
    edit.runs.clear();
    auto view = routines::save_routine(*state, edit);
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(view->id, first->id);
    EXPECT_EQ(view->name, "Otro nombre");
    EXPECT_FALSE(view->enabled);
    EXPECT_EQ(view->created_at, NOW);
    ASSERT_EQ(view->runs.size(), 1u);
    EXPECT_FALSE(view->next_run.has_value());
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(RoutineStore, SavingRefusesBlankTextsBeforeAMissingFolder) {
    auto state = start();
    ASSERT_TRUE(routines::save_routine(*state, draft()).has_value());
    auto before = file();
    int changes_before = changes;
    auto file_path = (project / "notes.txt").string();
    proc_test::write_file(file_path, "x");
    struct Case {
        std::string_view name;
        std::string routine_name, prompt, project;
        std::string expected;
    };
    std::string const missing = (root() / "nowhere").string();
    for (auto const& c : std::vector<Case>{
             {"blank name", " \t\n", "p", project.string(), "la rutina necesita nombre e instrucciones"},
             {"blank prompt", "n", "\r\n  ", project.string(), "la rutina necesita nombre e instrucciones"},
             {"blank name and no folder", "", "p", missing, "la rutina necesita nombre e instrucciones"},
             {"no folder", "n", "p", missing, "la carpeta del proyecto no existe: " + missing},
             {"a file", "n", "p", file_path, "la carpeta del proyecto no existe: " + file_path},
             {"path kept unchanged", "n", "p", missing + "/", "la carpeta del proyecto no existe: " + missing + "/"},
             {"empty path", "n", "p", "", "la carpeta del proyecto no existe: "},
         }) {
        SCOPED_TRACE(std::string(c.name));
        auto r = draft(c.routine_name);
        r.prompt = c.prompt;
        r.project = c.project;
        auto saved = routines::save_routine(*state, r);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), c.expected);
    }
    EXPECT_EQ(file(), before);
    EXPECT_EQ(changes, changes_before);
    // Texts are checked trimmed but stored as given.
    auto spaced = draft("  Informe  ");
    EXPECT_EQ(routines::save_routine(*state, spaced)->name, "  Informe  ");
}

TEST_F(RoutineStore, DeleteAndEnableRewriteAndAnnounceEvenForAnUnknownId) {
    auto state = start();
    auto a = routines::save_routine(*state, draft("a"));
    auto b = routines::save_routine(*state, draft("b"));
    ASSERT_TRUE(a && b);
    // Two routines sharing an id, as a hand-edited file may hold.
    {
        std::lock_guard lock(state->mutex);
        state->routines.push_back(state->routines[0]);
    }
    int before = changes;
    stdfs::remove(folder / "routines.json");
    routines::delete_routine(*state, "unknown");
    EXPECT_EQ(stored().size(), 3u);
    routines::set_enabled(*state, "unknown", true);
    EXPECT_EQ(changes, before + 2);

    routines::delete_routine(*state, a->id);
    auto list = stored();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, b->id);

    // Switching on a routine that never ran restarts its count; one that ran keeps its creation.
    now = NOW + 60'000;
    routines::set_enabled(*state, b->id, false);
    EXPECT_EQ(stored()[0].created_at, NOW);
    routines::set_enabled(*state, b->id, true);
    EXPECT_EQ(stored()[0].created_at, NOW + 60'000);
    ASSERT_TRUE(routines::start_run(state, b->id, routines::RunTrigger::schedule));
    now = NOW + 120'000;
    routines::set_enabled(*state, b->id, true);
    EXPECT_EQ(stored()[0].created_at, NOW + 60'000);
}

TEST_F(RoutineStore, StartingARunRecordsItFirstAndLaunchesACopyAfterTheLock) {
    auto state = start();
    auto r = routines::save_routine(*state, draft());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(routines::start_run(state, "nope", routines::RunTrigger::manual).error(), "no existe esa rutina");
    EXPECT_EQ(routines::start_run(state, "", routines::RunTrigger::manual).error(), "no existe esa rutina");
    EXPECT_TRUE(launched.empty());

    now = NOW + 5;
    ASSERT_TRUE(routines::start_run(state, r->id, routines::RunTrigger::manual));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].listed_inside, 1u);
    auto const& copy = launched[0].routine;
    ASSERT_EQ(copy.runs.size(), 1u);
    EXPECT_EQ(copy.runs[0].id, launched[0].run_id);
    EXPECT_TRUE(std::regex_match(copy.runs[0].id, std::regex("[0-9a-f]{32}")));
    auto run = stored()[0].runs.at(0);
    EXPECT_EQ(json::dump(json::write(run)),
              R"({"id":")" + copy.runs[0].id +
                  R"(","startedAt":1780000000005,"finishedAt":null,"sessionId":null,"status":"corriendo","summary":"","error":null,"manual":true})");

    // Running is decided by finishedAt alone, whatever the status says.
    {
        std::lock_guard lock(state->mutex);
        state->routines[0].runs[0].status = "ok";
    }
    EXPECT_EQ(routines::start_run(state, r->id, routines::RunTrigger::schedule).error(), "la rutina ya está corriendo");

    routines::finish_run(*state, r->id, copy.runs[0].id, {"hecho", std::nullopt, "ok"});
    ASSERT_TRUE(routines::start_run(state, r->id, routines::RunTrigger::schedule));
    EXPECT_FALSE(launched.back().routine.runs[0].manual);
}

TEST_F(RoutineStore, AtMostTwentyRunsAreKeptNewestFirst) {
    auto state = start();
    auto r = routines::save_routine(*state, draft());
    ASSERT_TRUE(r.has_value());
    for (int i = 0; i < 22; ++i) {
        now = NOW + i;
        ASSERT_TRUE(routines::start_run(state, r->id, routines::RunTrigger::manual));
        routines::finish_run(*state, r->id, launched.back().run_id, {std::to_string(i), std::nullopt, "ok"});
    }
    auto runs = stored()[0].runs;
    ASSERT_EQ(runs.size(), 20u);
    EXPECT_EQ(runs.front().summary, "21");
    EXPECT_EQ(runs.back().summary, "2");
}

TEST_F(RoutineStore, FinishingSetsTheOutcomeAndAGoneRoutineStillRewritesTheFile) {
    auto state = start();
    auto r = routines::save_routine(*state, draft());
    ASSERT_TRUE(r && routines::start_run(state, r->id, routines::RunTrigger::manual));
    auto run_id = launched[0].run_id;
    {
        std::lock_guard lock(state->mutex);
        state->routines[0].runs[0].session_id = "ses_1";
        state->routines[0].runs[0].error = "vieja";
    }
    now = NOW + 9;
    routines::finish_run(*state, r->id, run_id, {"", std::nullopt, "timeout"});
    auto run = stored()[0].runs[0];
    EXPECT_EQ(run.finished_at, NOW + 9);
    EXPECT_EQ(run.status, "timeout");
    EXPECT_EQ(run.session_id, "ses_1");
    EXPECT_FALSE(run.error.has_value());

    ASSERT_TRUE(routines::start_run(state, r->id, routines::RunTrigger::manual));
    routines::delete_routine(*state, r->id);
    stdfs::remove(folder / "routines.json");
    int before = changes;
    routines::finish_run(*state, r->id, launched.back().run_id, {"x", "y", "error"});
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(file(), "[]");
}

TEST_F(RoutineStore, ConcurrentStartsOfOneRoutineLetOnlyOneThrough) {
    auto state = start();
    auto r = routines::save_routine(*state, draft());
    ASSERT_TRUE(r.has_value());
    state->environment.launch = nullptr;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (routines::start_run(state, r->id, routines::RunTrigger::manual)) ++started;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stored()[0].runs.size(), 1u);
}

TEST_F(RoutineStore, StartRepairsTheNewestUnfinishedRunInMemoryOnly) {
    std::string const text = R"([{"id":"a","name":"n","project":"/p","prompt":"x","schedule":{"kind":"daily","time":"9"},)"
                             R"("runs":[{"id":"r2","startedAt":10,"sessionId":"s","status":"esperando","summary":"parcial","manual":true},)"
                             R"({"id":"r1","startedAt":5,"status":"corriendo","summary":"","manual":false}]},)"
                             R"({"id":"b","name":"n","project":"/p","prompt":"x","schedule":{"kind":"daily","time":"9"}}])";
    proc_test::write_file(folder / "routines.json", text);
    auto state = start();
    EXPECT_EQ(file(), text);
    auto list = routines::list(*state);
    ASSERT_EQ(list.size(), 2u);
    auto const& repaired = list[0].runs[0];
    EXPECT_EQ(repaired.status, "interrumpida");
    EXPECT_EQ(repaired.finished_at, NOW);
    EXPECT_EQ(repaired.error, "PellMorane se cerró mientras corría");
    EXPECT_EQ(repaired.summary, "parcial");
    EXPECT_EQ(repaired.session_id, "s");
    EXPECT_FALSE(list[0].runs[1].finished_at.has_value());
    EXPECT_EQ(list[0].runs[1].status, "corriendo");
    EXPECT_EQ(changes, 0);
}

TEST_F(RoutineStore, AFileThatDoesNotReadIsKeptAsideBeforeTheNextSave) {
    for (std::string const& text : {std::string("[{\"id\":"), std::string("\xEF\xBB\xBF[]"), std::string("null")}) {
        SCOPED_TRACE(text);
        for (auto const& entry : stdfs::directory_iterator(folder)) stdfs::remove(entry.path());
        proc_test::write_file(folder / "routines.json", text);
        auto state = start();
        EXPECT_TRUE(routines::list(*state).empty());
        ASSERT_TRUE(routines::save_routine(*state, draft()).has_value());
        std::vector<stdfs::path> kept;
        for (auto const& entry : stdfs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("routines.json.broken-")) kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(routines\.json\.broken-\d+)")));
        EXPECT_EQ(proc_test::slurp(kept[0]), text);
        EXPECT_EQ(stored().size(), 1u);
        EXPECT_EQ(file_mode(), 0600u);
    }
}

// A folder standing where the file goes: the rename over it fails whoever runs the test.
TEST_F(RoutineStore, AChangeThatCouldNotBeWrittenAnswersTheWriteErrorAndARunOnlyLogsIt) {
    auto state = start();
    auto kept = routines::save_routine(*state, draft("guardada"));
    ASSERT_TRUE(kept.has_value()) << kept.error();
    stdfs::remove(folder / "routines.json");
    stdfs::create_directories(folder / "routines.json" / "inside");
    auto const refused = "no se pudo escribir " + (folder / "routines.json").string() + ": Is a directory";

    std::string added_id;
    struct Case {
        std::string name;
        std::function<Status()> change;
        std::function<void(std::vector<routines::RoutineView> const&)> in_memory;
    };
    std::vector<Case> cases{
        {"save",
         [&]() -> Status {
             auto view = routines::save_routine(*state, draft("nueva"));
             if (!view) return fail(view.error());
             return {};
         },
         [&](auto const& list) {
             ASSERT_EQ(list.size(), 2u);
             EXPECT_EQ(list[1].name, "nueva");
             added_id = list[1].id;
         }},
        {"switch off", [&] { return routines::set_enabled(*state, kept->id, false); },
         [&](auto const& list) { EXPECT_FALSE(list.at(0).enabled); }},
        {"delete", [&] { return routines::delete_routine(*state, kept->id); },
         [&](auto const& list) {
             ASSERT_EQ(list.size(), 1u);
             EXPECT_EQ(list[0].name, "nueva");
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int before = changes;
        auto answer = c.change();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), refused);
        // The list the scheduler and the phone read holds the change, and its listeners hear of it.
        c.in_memory(routines::list(*state));
        EXPECT_EQ(changes, before + 1);
    }

    // A run's records keep going: its start still answers, and the run is recorded in memory.
    ASSERT_FALSE(added_id.empty());
    ASSERT_TRUE(routines::start_run(state, added_id, routines::RunTrigger::manual));
    routines::finish_run(*state, added_id, launched.back().run_id, {"hecho", std::nullopt, "ok"});
    EXPECT_EQ(routines::list(*state).at(0).runs.at(0).status, "ok");

    // The next start finds nothing that was claimed saved, and the folder is left as it was.
    auto restarted = start();
    EXPECT_TRUE(routines::list(*restarted).empty());
    EXPECT_TRUE(stdfs::is_directory(folder / "routines.json" / "inside"));
}

TEST_F(RoutineStore, WithoutAnApplicationFolderTheRoutinesLiveInMemory) {
    auto state = start(false);
    auto r = routines::save_routine(*state, draft());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(routines::list(*state).size(), 1u);
    EXPECT_FALSE(stdfs::exists(folder / "routines.json"));
}

} // namespace
