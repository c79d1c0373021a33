// Runs against a scripted stand-in for opencode (tests/routines/fake_opencode.mjs), for the replies the real
// one can't be made to give on cue: failing status polls, a session reply without id, failing or odd
// waiting checks, a failing abort, the agent's own error. The clock is manual; each case is one run.

#include "child_line.h"
#include "manual_clock.h"
#include "routines/routines.h"

#include "json/json.h"
#include "proc/test_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

Json reply(Json body) { return Json{{"reply", std::move(body)}}; }
Json code(int status, std::string body = "") { return Json{{"code", status}, {"raw", std::move(body)}}; }
Json status_of(std::string const& type) { return reply(Json{{"ses_1", {{"type", type}}}}); }

Json base_script() {
    auto providers = Json{{"providers", Json::array({Json{{"id", "opencode-go"}, {"source", "config"},
                                                          {"options", {{"apiKey", "k"}}},
                                                          {"models", {{"fake-model", {{"id", "fake-model"}}}}}}})}};
    auto answer = Json::array({Json{{"info", {{"role", "user"}}}, {"parts", Json::array()}},
                               Json{{"info", {{"role", "assistant"}}},
                                    {"parts", Json::array({Json{{"type", "text"}, {"text", "respuesta"}}})}}});
    return Json{{"GET /path", reply("/")},
                {"GET /config/providers", reply(providers)},
                {"POST /session", reply(Json{{"id", "ses_1"}, {"title", "t"}})},
                {"POST /session/ses_1/prompt_async", code(204)},
                {"GET /session/ses_1/children", reply(Json::array())},
                {"GET /permission", reply(Json::array())},
                {"GET /question", reply(Json::array())},
                {"POST /session/ses_1/abort", reply(true)},
                {"GET /session/ses_1/message", reply(answer)},
                {"status", Json::array({status_of("busy"), status_of("idle")})}};
}

struct Logged {
    std::string key;
    std::string directory;
    std::string body;
};

class ScriptedRuns : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        setenv("TZ", "Europe/Madrid", 1);
        tzset();
        project = root() / "proyecto";
        std::filesystem::create_directories(project);
    }

    // Runs one routine against `script`, moving the clock by `steps` (the last one repeated) at each sleep.
    routines::RoutineRun run(Json const& script, std::vector<std::chrono::milliseconds> steps = {routines::POLL_INTERVAL},
                             routines::Routine draft = {}) {
        // Each run starts from no routines and no logged requests.
        std::filesystem::remove(root() / "routines.json");
        std::filesystem::remove(root() / "requests.jsonl");
        proc_test::write_file(root() / "script.json", script.dump());
        auto fake = proc::Process::spawn({.program = PM_NODE, .args = {PM_FAKE_OPENCODE, (root() / "script.json").string(),
                                                                         (root() / "requests.jsonl").string()}});
        EXPECT_TRUE(fake) << fake.error();
        if (!fake) return {};
        auto line = routines_test::first_line(**fake, 30s);
        EXPECT_TRUE(line.starts_with("fake-opencode ")) << line;
        auto url = "http://127.0.0.1:" + line.substr(line.rfind(' ') + 1);

        auto clock = std::make_shared<routines_test::ManualClock>(1'781'506'740'000);
        routines::Environment environment;
        environment.app_file = [this](std::string_view name) { return (root() / name).string(); };
        environment.ensure_server = [url] { return opencode::ServerInfo{url, "opencode", "secreto", ""}; };
        environment.clock = clock->clock();
        environment.launch = routines::launch_thread;
        environment.notify = [this](std::string const& title, std::string const& body) -> Status {
            std::lock_guard lock(mutex);
            shown.emplace_back(title, body);
            return {};
        };
        environment.changed = [this] { ++changes; };
        auto state = routines::init(environment);
        if (draft.name.empty()) draft.name = "Informe";
        draft.project = project.string();
        if (draft.prompt.empty()) draft.prompt = "hola";
        draft.schedule = routines::Interval{24};
        auto saved = routines::save_routine(*state, draft);
        EXPECT_TRUE(saved) << saved.error();
        EXPECT_TRUE(routines::start_run(state, saved->id, routines::RunTrigger::manual));

        std::size_t seen = 0;
        for (std::size_t step = 0;; ++step) {
            routines::RoutineRun newest;
            auto deadline = std::chrono::steady_clock::now() + 30s;
            for (;;) {
                newest = routines::list(*state).front().runs.front();
                std::lock_guard lock(mutex);
                if (newest.finished_at && !shown.empty() && shown.back().first.find("espera") == std::string::npos)
                    return newest;
                if (clock->sleeps() > seen) break;
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << "the run neither slept nor ended";
                    return newest;
                }
                std::this_thread::sleep_for(5ms);
            }
            seen = clock->sleeps();
            statuses_seen.push_back(newest.status);
            clock->advance(steps[std::min(step, steps.size() - 1)]);
        }
    }

    std::vector<Logged> requests() {
        std::vector<Logged> all;
        std::istringstream lines(proc_test::slurp(root() / "requests.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            auto value = Json::parse(line);
            all.push_back({value["key"], value["directory"].is_string() ? value["directory"].get<std::string>() : "",
                           value["body"]});
        }
        return all;
    }

    std::size_t count(std::string const& key) {
        auto all = requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](Logged const& r) { return r.key == key; }));
    }

    std::filesystem::path project;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
    std::vector<std::string> statuses_seen; // the run's status at each sleep
    std::atomic<int> changes{0};
};

TEST_F(ScriptedRuns, FailedStatusPollsEndTheWaitOnlyWhenThreeComeInARow) {
    // A finished answer: the last message is the assistant's, with its completion time.
    auto finished = reply(Json::array({Json{{"info", {{"role", "user"}}}, {"parts", Json::array()}},
                                       Json{{"info", {{"role", "assistant"}, {"time", {{"created", 1}, {"completed", 2}}}}},
                                            {"parts", Json::array({Json{{"type", "text"}, {"text", "respuesta"}}})}}}));
    struct Case {
        std::string_view name;
        Json status;
        std::size_t polls;
        // Reads of the messages: one at the end, and one at each idle poll before the session was seen busy.
        std::size_t reads;
        Json messages = nullptr;
    };
    Case const cases[] = {
        {"one failure after busy is retried", Json::array({status_of("busy"), code(500), status_of("retry"), code(502), status_of("idle")}), 5, 1},
        {"three in a row count as no entry", Json::array({status_of("busy"), code(500), code(500), code(500), status_of("busy")}), 4, 1},
        {"no entry after busy", Json::array({status_of("busy"), reply(Json::object())}), 2, 1},
        {"never busy, not answered yet: the grace ends it after 20 s", Json::array({reply(Json::object())}), 5, 5},
        {"never busy, failing: the grace also", Json::array({code(500)}), 5, 1},
        {"never busy, already answered: the first poll ends it", Json::array({reply(Json::object())}), 1, 2, finished},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        auto script = base_script();
        script["status"] = c.status;
        if (!c.messages.is_null()) script["GET /session/ses_1/message"] = c.messages;
        auto ended = run(script);
        EXPECT_EQ(ended.status, "ok") << ended.error.value_or("");
        EXPECT_EQ(ended.summary, "respuesta");
        EXPECT_EQ(count("GET /session/status"), c.polls);
        EXPECT_EQ(count("GET /session/ses_1/message"), c.reads);
    }
}

TEST_F(ScriptedRuns, RequestsCarryTheFolderAndThePromptBodyOnlyTheMembersGiven) {
    routines::Routine draft;
    draft.agent = "";
    draft.variant = "alto";
    draft.prompt = "resumí «todo»\ny avisame";
    auto ended = run(base_script(), {routines::POLL_INTERVAL}, draft);
    EXPECT_EQ(ended.status, "ok");
    EXPECT_EQ(ended.session_id, "ses_1");
    for (auto const& request : requests()) {
        if (request.key == "GET /path") continue;
        EXPECT_EQ(request.directory, project.string()) << request.key;
    }
    auto all = requests();
    auto prompt = std::find_if(all.begin(), all.end(), [](Logged const& r) { return r.key == "POST /session/ses_1/prompt_async"; });
    ASSERT_NE(prompt, all.end());
    EXPECT_EQ(Json::parse(prompt->body),
              (Json{{"parts", Json::array({Json{{"type", "text"}, {"text", "resumí «todo»\ny avisame"}}})},
                    {"model", {{"providerID", "opencode-go"}, {"modelID", "fake-model"}}},
                    {"variant", "alto"}}));
    auto session = std::find_if(all.begin(), all.end(), [](Logged const& r) { return r.key == "POST /session"; });
    ASSERT_NE(session, all.end());
    EXPECT_EQ(Json::parse(session->body), (Json{{"title", "Rutina · Informe · 15/06 08:59"}}));
}

TEST_F(ScriptedRuns, BrokenRepliesEndTheRunWithTheirText) {
    struct Case {
        std::string_view name;
        std::string key;
        Json answer;
        std::string error;
        bool session;
    };
    Case const cases[] = {
        {"providers refused", "GET /config/providers", code(500, "caído"), "opencode respondió 500: caído", false},
        {"no connected account", "GET /config/providers",
         reply(Json{{"providers", Json::array({Json{{"id", "opencode"}, {"options", {{"apiKey", "public"}}},
                                                    {"models", {{"m", {{"id", "m"}}}}}}})}}),
         std::string(routines::NO_MODELS), false},
        {"session without id", "POST /session", reply(Json{{"id", 5}}), std::string(routines::NO_SESSION), false},
        {"prompt refused", "POST /session/ses_1/prompt_async", code(400, "{\"error\":\"mal\"}"),
         "opencode respondió 400: {\"error\":\"mal\"}", true},
        {"messages refused", "GET /session/ses_1/message", code(500, "sin mensajes"), "opencode respondió 500: sin mensajes", true},
        {"the agent's own error", "GET /session/ses_1/message",
         reply(Json::array({Json{{"info", {{"role", "assistant"}, {"error", {{"name", "APIError"}, {"data", {{"message", "sin cuota"}}}}}}},
                                 {"parts", Json::array({Json{{"type", "text"}, {"text", "a medias"}}})}}})),
         "sin cuota", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        auto script = base_script();
        script[c.key] = c.answer;
        auto ended = run(script);
        EXPECT_EQ(ended.status, "error");
        EXPECT_EQ(ended.error, c.error);
        EXPECT_EQ(ended.session_id.has_value(), c.session);
        EXPECT_EQ(ended.summary, c.name == "the agent's own error" ? "a medias" : "");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], std::make_pair(std::string("La rutina «Informe» falló"), c.error));
        if (c.name == "no connected account") {
            EXPECT_EQ(count("POST /session"), 0u);
        }
    }
}

TEST_F(ScriptedRuns, TheWaitingCheckMatchesTheFamilyAndFailuresMeanNotWaiting) {
    struct Case {
        std::string_view name;
        Json children, permission, question;
        bool waiting;
        std::size_t checks; // GET /permission requests: one per busy poll until it waits
    };
    auto owned_by = [](std::string id) { return reply(Json::array({Json{{"id", "per_1"}, {"sessionID", std::move(id)}}})); };
    Case const cases[] = {
        {"a question of a child", reply(Json::array({Json{{"id", "ses_2"}}})), reply(Json::array()), owned_by("ses_2"), true, 1},
        {"a permission of the session", reply(Json::array()), owned_by("ses_1"), reply(Json::array()), true, 1},
        {"another session's permission", reply(Json::array({Json{{"id", 7}}})), owned_by("ses_9"), reply(Json::array()), false, 3},
        {"all failing or odd", code(500), reply(Json{{"sessionID", "ses_1"}}), code(500), false, 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        statuses_seen.clear();
        auto script = base_script();
        script["GET /session/ses_1/children"] = c.children;
        script["GET /permission"] = c.permission;
        script["GET /question"] = c.question;
        script["status"] = Json::array({status_of("busy"), status_of("busy"), status_of("busy"), status_of("idle")});
        auto ended = run(script);
        EXPECT_EQ(ended.status, "ok");
        EXPECT_EQ(count("GET /permission"), c.checks);
        std::lock_guard lock(mutex);
        if (c.waiting) {
            ASSERT_EQ(shown.size(), 2u);
            EXPECT_EQ(shown[0], std::make_pair(std::string("La rutina «Informe» espera tu respuesta"), std::string(routines::WAITING_BODY)));
            EXPECT_EQ(statuses_seen.back(), routines::WAITING);
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(statuses_seen.back(), routines::RUNNING);
        }
    }
}

TEST_F(ScriptedRuns, AFailingAbortStillEndsTheRunAsTimeout) {
    auto script = base_script();
    script["status"] = Json::array({status_of("busy")});
    script["POST /session/ses_1/abort"] = code(500, "no");
    auto ended = run(script, {routines::POLL_INTERVAL, std::chrono::milliseconds(routines::RUN_LIMIT_MS)});
    EXPECT_EQ(ended.status, "timeout");
    EXPECT_EQ(ended.error, routines::TIMED_OUT);
    EXPECT_EQ(ended.summary, "");
    auto all = requests();
    auto abort = std::find_if(all.begin(), all.end(), [](Logged const& r) { return r.key == "POST /session/ses_1/abort"; });
    ASSERT_NE(abort, all.end());
    EXPECT_EQ(abort->body, "{}");
    EXPECT_EQ(count("GET /session/ses_1/message"), 0u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("La rutina «Informe» falló"), std::string(routines::TIMED_OUT)));
}

} // namespace
