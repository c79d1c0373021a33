// Routine runs against the real opencode (started by the core's ensure_server) with the fake LLM as its
// model provider, on a manual clock: the 5 s polls, the 20 s grace and the 45-minute limit pass in test
// time while opencode runs in real time. Notifications go through libnotify to python3-dbusmock on a
// private session bus. A fresh opencode is slow to start, so each test walks several runs on one.

#include "child_line.h"
#include "core/app_fixture.h"
#include "core/server.h"
#include "framework/plugins/plugins.h"
#include "manual_clock.h"
#include "routines/routines.h"

#include "base/text.h"
#include "json/json.h"
#include "proc/proc.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::int64_t START = 1'781'506'740'000; // 2026-06-15 08:59:00 in Europe/Madrid

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class RoutineRuns : public core_test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        setenv("TZ", "Europe/Madrid", 1);
        tzset();
        start_notification_bus();
        start_fake_llm();

        app().manage(std::make_shared<core::ServerState>());
        auto program = root() / "program";
        stdfs::create_directories(program / "binaries");
        stdfs::create_symlink(PM_OPENCODE_EXECUTABLE, program / "binaries" / "opencode");
        project = make_folder("proyecto");
        stdfs::create_directories(root() / "app");

        clock = std::make_shared<routines_test::ManualClock>(START);
        routines::Environment environment;
        environment.app_file = [this](std::string_view name) { return (root() / "app" / name).string(); };
        environment.ensure_server = [app = app(), program] { return core::ensure_server(app, program.string()); };
        environment.notify = [](std::string const& title, std::string const& body) { return framework::notify(title, body); };
        environment.clock = clock->clock();
        environment.launch = routines::launch_thread;
        environment.ready_limit = 120s; // two loaded cores
        state = routines::init(environment);
    }

    void TearDown() override {
        core::stop_server(app());
        m_mock.reset();
        m_bus.reset();
        m_fake.reset();
        AppFixture::TearDown();
    }

    void start_notification_bus() {
        auto bus = proc::Process::spawn({.program = "dbus-daemon", .args = {"--config-file=" PM_TEST_SESSION_BUS_CONF, "--print-address=1", "--nofork"}});
        ASSERT_TRUE(bus) << bus.error();
        m_bus = std::move(*bus);
        auto address = routines_test::first_line(*m_bus, 20s);
        ASSERT_FALSE(address.empty());
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        auto mock = proc::Process::spawn(
            {.program = "/usr/bin/python3", .args = {"-m", "dbusmock", "--session", "-t", "notification_daemon"}});
        ASSERT_TRUE(mock) << mock.error();
        m_mock = std::move(*mock);
        ASSERT_TRUE(eventually([] { return read_notifications().has_value(); }, 30s)) << "dbusmock did not start";
    }

    void start_fake_llm() {
        auto config = root() / "XDG_CONFIG_HOME" / "opencode" / "opencode.json";
        auto fake = proc::Process::spawn({.program = PM_NODE,
                                          .args = {PM_FAKE_LLM, "--opencode-json", config.string(), "--provider-id", "opencode-go"}});
        ASSERT_TRUE(fake) << fake.error();
        m_fake = std::move(*fake);
        auto line = routines_test::first_line(*m_fake, 30s);
        ASSERT_TRUE(line.starts_with("fake-llm 127.0.0.1:")) << line;
        auto port = line.substr(line.rfind(':') + 1);
        for (auto const* flag : {"OPENCODE_DISABLE_MODELS_FETCH", "OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_LSP_DOWNLOAD",
                                 "OPENCODE_DISABLE_DEFAULT_PLUGINS", "OPENCODE_DISABLE_SHARE", "OPENCODE_DISABLE_CLAUDE_CODE",
                                 "OPENCODE_DISABLE_EXTERNAL_SKILLS"})
            setenv(flag, "1", 1);
        setenv("npm_config_registry", ("http://127.0.0.1:" + port + "/npm/").c_str(), 1);
    }

    // What dbusmock recorded, oldest first; none while it does not answer.
    static std::optional<std::vector<std::pair<std::string, std::string>>> read_notifications() {
        auto read = proc::capture({.program = "/usr/bin/python3", .args = {PM_NOTIFICATIONS_READER}}, std::nullopt, 20s);
        if (!read || !read->exit.success()) return std::nullopt;
        auto parsed = ::json::parse(read->out);
        if (!parsed || !parsed->is_array()) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> shown;
        for (auto const& one : *parsed) shown.emplace_back(one["title"].get<std::string>(), one["body"].get<std::string>());
        return shown;
    }

    // Waits until `count` notifications were shown and answers them.
    std::vector<std::pair<std::string, std::string>> notifications(std::size_t count) {
        std::vector<std::pair<std::string, std::string>> shown;
        EXPECT_TRUE(eventually([&] {
            shown = read_notifications().value_or(shown);
            return shown.size() >= count;
        }, 30s)) << "notifications: " << shown.size();
        return shown;
    }

    std::string add(std::string name, std::string prompt) {
        routines::Routine draft;
        draft.name = std::move(name);
        draft.project = project.string();
        draft.prompt = std::move(prompt);
        draft.schedule = routines::Daily{"09:00"};
        draft.model = routines::ModelRef{"opencode-go", "fake-model"};
        auto saved = routines::save_routine(*state, draft);
        EXPECT_TRUE(saved) << saved.error();
        return saved ? saved->id : "";
    }

    routines::RoutineRun newest(std::string const& id) {
        for (auto const& routine : routines::list(*state))
            if (routine.id == id && !routine.runs.empty()) return routine.runs.front();
        return {};
    }

    opencode::Client client() {
        auto server = core::ensure_server(app(), (root() / "program").string());
        EXPECT_TRUE(server) << server.error();
        return opencode::client(server.value_or(opencode::ServerInfo{}), project.string());
    }

    // The session's entry in GET /session/status, "" when it has none.
    std::string status_of(std::string const& session) {
        auto status = opencode::get(client(), "/session/status");
        if (!status || !status->is_object() || !status->contains(session)) return "";
        return (*status)[session].value("type", "");
    }

    // Idle with a finished answer.
    bool settled(std::string const& session) {
        if (session.empty()) return false;
        if (auto type = status_of(session); !type.empty() && type != "idle") return false;
        auto messages = opencode::get(client(), "/session/" + session + "/message");
        if (!messages) return false;
        auto const* last = routines::last_assistant(*messages);
        return last && (*last)["info"].contains("time") && (*last)["info"]["time"].contains("completed");
    }

    std::vector<json> pending_permissions() {
        auto pending = opencode::get(client(), "/permission");
        if (!pending || !pending->is_array()) return {};
        return std::vector<json>(pending->begin(), pending->end());
    }

    // Starts a manual run and walks it: each time the run sleeps, `step` (given the session id) says by
    // how much to move the clock, or nothing yet. Answers the finished run.
    using Step = std::function<std::optional<std::chrono::milliseconds>(std::string const& session)>;
    routines::RoutineRun walk(std::string const& id, Step const& step) {
        auto started = routines::start_run(state, id, routines::RunTrigger::manual);
        EXPECT_TRUE(started) << started.error();
        auto seen = clock->sleeps();
        for (;;) {
            routines::RoutineRun run;
            bool moved = eventually([&] {
                run = newest(id);
                return run.finished_at || clock->sleeps() > seen;
            }, 240s);
            if (run.finished_at) return run;
            if (!moved) {
                ADD_FAILURE() << "the run neither slept nor ended";
                return run;
            }
            seen = clock->sleeps();
            std::optional<std::chrono::milliseconds> by;
            auto session = run.session_id.value_or("");
            if (!eventually([&] { return (by = step(session)).has_value(); }, 90s)) by = routines::POLL_INTERVAL;
            clock->advance(*by);
        }
    }

    // Moves on once the answer is complete.
    Step until_settled() {
        return [this](std::string const& session) -> std::optional<std::chrono::milliseconds> {
            if (!settled(session)) return std::nullopt;
            return routines::POLL_INTERVAL;
        };
    }

    stdfs::path project;
    std::shared_ptr<routines_test::ManualClock> clock;
    std::shared_ptr<routines::RoutinesState> state;

private:
    std::unique_ptr<proc::Process> m_bus;
    std::unique_ptr<proc::Process> m_mock;
    std::unique_ptr<proc::Process> m_fake;
};

TEST_F(RoutineRuns, RunsRecordTheAnswerAndNotifyEvenWhenOpencodeIsStillStarting) {
    // The first run starts opencode itself: its first requests meet a server that is still booting.
    auto informe = add("Informe", "hola");
    auto run = walk(informe, until_settled());
    EXPECT_EQ(run.status, "ok") << run.error.value_or("");
    EXPECT_EQ(run.error, std::nullopt);
    EXPECT_EQ(run.summary, "hola, soy el modelo de prueba");
    EXPECT_TRUE(run.manual);
    ASSERT_TRUE(run.session_id);
    auto session = opencode::get(client(), "/session/" + *run.session_id);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ((*session)["title"], "Rutina · Informe · 15/06 08:59");
    EXPECT_EQ((*session)["directory"], project.string());
    auto stored = routines::parse_file(proc_test::slurp(root() / "app" / "routines.json"));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->front().runs.front().session_id, run.session_id);
    EXPECT_EQ(stored->front().runs.front().summary, run.summary);
    auto shown = notifications(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("Rutina lista: Informe"), run.summary));

    // A long multibyte answer: 4,000 characters kept, 220 shown, both valid UTF-8.
    std::string long_answer;
    for (int i = 0; i < 1000; ++i) long_answer += "ñaño€";
    auto largo = add("Largo", "say " + long_answer);
    run = walk(largo, until_settled());
    EXPECT_EQ(run.status, "ok") << run.error.value_or("");
    EXPECT_EQ(run.summary, base::cut_code_points(long_answer, routines::SUMMARY_CHARACTERS));
    EXPECT_EQ(run.summary.size(), 800u * 9u);
    shown = notifications(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].first, "Rutina lista: Largo");
    EXPECT_EQ(shown[1].second, base::cut_code_points(long_answer, routines::NOTIFICATION_CHARACTERS));

    // Markup in the answer reaches the notification server escaped, so it shows literally.
    auto markup = add("Marcas", "say a < b & c");
    run = walk(markup, until_settled());
    EXPECT_EQ(run.summary, "a < b & c");
    shown = notifications(3);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].second, "a &lt; b &amp; c");

    // Busy for a while, then idle: the wait ends at the first idle poll; a wall-clock step of two hours on
    // the way changes nothing, since the limits are measured on the monotonic clock.
    auto lento = add("Lento", "slow 8 250");
    bool stepped = false;
    run = walk(lento, [&](std::string const& session) -> std::optional<std::chrono::milliseconds> {
        auto type = status_of(session);
        if (!stepped && type == "busy") {
            clock->step_wall_clock(std::chrono::hours(2));
            stepped = true;
            return routines::POLL_INTERVAL;
        }
        if (stepped && settled(session)) return routines::POLL_INTERVAL;
        return std::nullopt;
    });
    EXPECT_TRUE(stepped);
    EXPECT_EQ(run.status, "ok") << run.error.value_or("");
    EXPECT_EQ(run.summary, "s0 s1 s2 s3 s4 s5 s6 s7 ");

    // A model that is no longer offered ends the run before any session is opened.
    routines::Routine gone = routines::list(*state).front();
    gone.model = routines::ModelRef{"opencode-go", "otro-modelo"};
    ASSERT_TRUE(routines::save_routine(*state, gone));
    run = walk(gone.id, until_settled());
    EXPECT_EQ(run.status, "error");
    EXPECT_EQ(run.error, routines::MODEL_GONE);
    EXPECT_EQ(run.session_id, std::nullopt);
    shown = notifications(5);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[4], std::make_pair(std::string("La rutina «Informe» falló"), std::string(routines::MODEL_GONE)));
}

TEST_F(RoutineRuns, APermissionOfTheSessionOrOfItsChildMarksTheRunWaitingOnce) {
    struct Case {
        std::string name;
        std::string prompt;
        std::string answer;
    };
    Case const cases[] = {
        {"Comando", "bash echo hola", "listo"},
        {"Subagente", "task bash echo hola", "subagente listo"},
    };
    std::size_t expected_notifications = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = add(c.name, c.prompt);
        int waiting_polls = 0;
        auto run = walk(id, [&](std::string const& session) -> std::optional<std::chrono::milliseconds> {
            auto pending = pending_permissions();
            if (!pending.empty()) {
                // Two polls while it waits, then the answer.
                if (++waiting_polls <= 2) return routines::POLL_INTERVAL;
                EXPECT_EQ(newest(id).status, routines::WAITING);
                auto replied = opencode::post_json(client(), "/permission/" + pending[0]["id"].get<std::string>() + "/reply",
                                                   json{{"reply", "once"}});
                EXPECT_TRUE(replied) << replied.error();
                return std::nullopt;
            }
            if (waiting_polls > 0 && settled(session)) return routines::POLL_INTERVAL;
            return std::nullopt;
        });
        EXPECT_EQ(run.status, "ok") << run.error.value_or("");
        EXPECT_EQ(run.summary, c.answer);
        expected_notifications += 2;
        auto shown = notifications(expected_notifications);
        ASSERT_EQ(shown.size(), expected_notifications) << "one waiting notice and the final one";
        EXPECT_EQ(shown[expected_notifications - 2],
                  std::make_pair("La rutina «" + c.name + "» espera tu respuesta", std::string(routines::WAITING_BODY)));
        EXPECT_EQ(shown[expected_notifications - 1], std::make_pair("Rutina lista: " + c.name, c.answer));
    }
}

TEST_F(RoutineRuns, ARunAnsweredBeforeItsFirstPollEndsAtThatPollWithoutTheGrace) {
    // The answer is complete before the run first looks, so the session never shows as busy: the run
    // used to wait out the 20 s grace (four more polls) and stay "corriendo" meanwhile.
    auto id = add("Rápida", "hola");
    auto before = clock->sleeps();
    auto run = walk(id, until_settled());
    EXPECT_EQ(run.status, "ok") << run.error.value_or("");
    EXPECT_EQ(run.summary, "hola, soy el modelo de prueba");
    EXPECT_EQ(clock->sleeps() - before, 1u);
}

TEST_F(RoutineRuns, ARunStillBusyAfter45MinutesIsAbortedAndTimesOut) {
    auto id = add("Eterna", "slow 100000 1000");
    bool seen_busy = false;
    auto run = walk(id, [&](std::string const& session) -> std::optional<std::chrono::milliseconds> {
        if (seen_busy) return std::chrono::milliseconds(routines::RUN_LIMIT_MS);
        if (status_of(session) != "busy") return std::nullopt;
        seen_busy = true;
        return routines::POLL_INTERVAL;
    });
    EXPECT_EQ(run.status, "timeout");
    EXPECT_EQ(run.error, routines::TIMED_OUT);
    EXPECT_EQ(run.summary, "");
    ASSERT_TRUE(run.session_id);
    EXPECT_TRUE(eventually([&] {
        auto type = status_of(*run.session_id);
        return type.empty() || type == "idle";
    }, 60s))
        << "the abort reached opencode: " << status_of(*run.session_id);
    auto shown = notifications(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("La rutina «Eterna» falló"), std::string(routines::TIMED_OUT)));
}

} // namespace
