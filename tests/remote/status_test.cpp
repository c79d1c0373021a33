// The status the desktop page shows and its commands' bodies, on a real phone server with a fake
// `tailscale` script: switching on and off (a real port clash included), a new token, and the prefs.

#include "remote_fixture.h"

#include "json/json.h"
#include "proc/full_disk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace {

using remote_test::exchange;
using remote_test::get;
using remote_test::slurp;
using remote_test::write_file;

std::string const TOKEN(64, 'b');

class StatusTest : public remote_test::RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        auto script = root() / "bin" / "tailscale";
        write_file(script, "#!/bin/sh\n"
                           "case \"$1\" in\n"
                           "  ip) printf '100.64.0.7\\n100.64.0.8\\n';;\n"
                           "  status) printf '{\"Self\":{\"DNSName\":\"pc.tail.ts.net.\"}}';;\n"
                           "  serve) exit 1;;\n"
                           "esac\n");
        ::chmod(script.c_str(), 0755);
        run.candidates = {script.string()};
    }

    // Counts the viewers stopped and subscribers dropped after the start: a start that lost its port to
    // another suite stops a server on its way, which is not the test's to count.
    std::shared_ptr<remote::RemoteState> start_counting(std::string const& token, bool enabled) {
        remote::Environment env;
        env.drop_subscribers = [this] { ++dropped; };
        env.stop_viewers = [this] { ++viewers_stopped; };
        auto state = start(token, enabled, std::move(env));
        dropped = viewers_stopped = 0;
        return state;
    }

    std::vector<std::string> urls_for(std::string const& token) const {
        return {"http://100.64.0.7:" + std::to_string(port) + "/?t=" + token, "https://pc.tail.ts.net/?t=" + token,
                "http://localhost:" + std::to_string(port) + "/?t=" + token};
    }

    int http_status(std::string const& token) {
        auto reply = exchange("127.0.0.1", port, get("/hub/nothing", "Authorization: Bearer " + token + "\r\n"));
        return reply ? reply->status : 0;
    }

    remote::TailscaleRun run;
    int dropped = 0;
    int viewers_stopped = 0;
};

TEST_F(StatusTest, KeysInOrderWithTailscaleAndThePhoneApp) {
    pwa_candidates = {(root() / "none").string(), (root() / "pwa").string()};
    write_file(root() / "pwa" / "pwa.html", "<html>");
    auto state = start(TOKEN);
    auto status = remote::tailscale_info(*state, run);
    auto urls = nlohmann::json(urls_for(TOKEN)).dump();
    EXPECT_EQ(json::dump(remote::status_json(status)),
              R"({"enabled":true,"running":true,"port":)" + std::to_string(port) + R"(,"token":")" + TOKEN +
                  R"(","tailscaleIp":"100.64.0.7","tailscaleName":"pc.tail.ts.net","urls":)" + urls +
                  R"(,"pwaReady":true,"pushDevices":0,"error":null,"settingsFile":)" +
                  nlohmann::json(config_path().string()).dump() + "}");

    // Without Tailscale and without the phone app: nulls, the localhost URL alone.
    pwa_candidates = {(root() / "none").string()};
    run.candidates = {(root() / "bin" / "missing").string()};
    status = remote::tailscale_info(*state, run);
    EXPECT_EQ(status.tailscale_ip, std::nullopt);
    EXPECT_EQ(status.tailscale_name, std::nullopt);
    EXPECT_EQ(status.urls, std::vector<std::string>{"http://localhost:" + std::to_string(port) + "/?t=" + TOKEN});
    EXPECT_FALSE(status.pwa_ready);
}

TEST_F(StatusTest, SwitchingOnAndOffOnAFreeAndATakenPort) {
    auto state = start_counting(TOKEN, false);
    struct Step {
        std::string name;
        bool enabled;
        bool take_port;
        bool running;
        bool error;
    };
    std::vector<Step> const steps{
        {"on, free port", true, false, true, false},
        {"on again while running", true, false, true, false},
        {"off", false, false, false, false},
        {"on, port taken", true, true, false, true},
        {"off clears the error", false, false, false, false},
        {"off while stopped", false, false, false, false},
    };
    int offs = 0;
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        std::unique_ptr<http::Server> squatter;
        if (step.take_port) {
            auto taken = http::Server::bind("0.0.0.0", port, [](http::Exchange&) {});
            ASSERT_TRUE(taken) << taken.error();
            squatter = std::move(*taken);
        }
        auto changed = remote::set_enabled(state, step.enabled, run);
        ASSERT_TRUE(changed) << changed.error();
        auto const& status = *changed;
        if (!step.enabled) ++offs;
        EXPECT_EQ(status.enabled, step.enabled);
        EXPECT_EQ(status.running, step.running);
        if (step.error) {
            ASSERT_TRUE(status.error);
            EXPECT_TRUE(status.error->starts_with("no se pudo abrir el puerto " + std::to_string(port) + ": "))
                << *status.error;
        } else {
            EXPECT_EQ(status.error, std::nullopt);
        }
        auto file = nlohmann::json::parse(slurp(config_path()));
        EXPECT_EQ(file["enabled"], step.enabled);
        EXPECT_EQ(file["token"], TOKEN);
        EXPECT_EQ(status.urls, urls_for(TOKEN));
        // Switching off ends the viewers and drops the subscribers even when nothing ran.
        EXPECT_EQ(dropped, offs);
        EXPECT_EQ(viewers_stopped, offs);
        if (step.running) {
            EXPECT_EQ(http_status(TOKEN), 404);
        }
    }
}

TEST_F(StatusTest, NewTokenRefusesTheOldOneWithoutARestart) {
    auto state = start_counting(TOKEN, true);
    ASSERT_EQ(http_status(TOKEN), 404);
    auto regenerated = remote::regenerate_token(*state, run);
    ASSERT_TRUE(regenerated) << regenerated.error();
    auto const& status = *regenerated;
    EXPECT_NE(status.token, TOKEN);
    EXPECT_EQ(status.token.size(), 64u);
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.urls, urls_for(status.token));
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(viewers_stopped, 1);
    EXPECT_EQ(nlohmann::json::parse(slurp(config_path()))["token"], status.token);
    EXPECT_EQ(http_status(TOKEN), 401);
    EXPECT_EQ(http_status(status.token), 404);
}

TEST_F(StatusTest, PrefsMergeObjectsShallowlyAndReplaceEverythingElse) {
    auto state = start(TOKEN, true);
    struct Step {
        std::string name, given, stored, file;
    };
    std::vector<Step> const steps{
        {"first object", R"({"b":{"x":1},"a":1})", R"({"a":1,"b":{"x":1}})",
         "{\n  \"a\": 1,\n  \"b\": {\n    \"x\": 1\n  }\n}"},
        {"merged, nested object replaced whole", R"({"b":{"y":2},"c":"é"})", R"({"a":1,"b":{"y":2},"c":"é"})",
         "{\n  \"a\": 1,\n  \"b\": {\n    \"y\": 2\n  },\n  \"c\": \"é\"\n}"},
        {"null replaces", "null", "null", "null"},
        {"array replaces", "[3,1]", "[3,1]", "[\n  3,\n  1\n]"},
        {"number replaces", "5", "5", "5"},
        {"object replaces the number", R"({"Z":1,"_":2,"a":3})", R"({"Z":1,"_":2,"a":3})",
         "{\n  \"Z\": 1,\n  \"_\": 2,\n  \"a\": 3\n}"},
        {"empty object merges nothing", "{}", R"({"Z":1,"_":2,"a":3})", "{\n  \"Z\": 1,\n  \"_\": 2,\n  \"a\": 3\n}"},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        auto saved = remote::set_prefs(*state, nlohmann::json::parse(step.given));
        EXPECT_TRUE(saved) << saved.error();
        {
            std::lock_guard lock(state->prefs_mutex);
            EXPECT_EQ(state->prefs->dump(), step.stored);
        }
        auto path = app_folder() / "remote_prefs.json";
        EXPECT_EQ(slurp(path), step.file);
        struct stat info{};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

// On a full disk every change answers the write's error, yet holds at once: the old link is refused and a
// switch-off stops the server. remote.json is removed, so that a restart comes up switched off with a link
// that is neither the revoked one nor the unsaved one.
TEST_F(StatusTest, ChangesThatCannotBeSavedAnswerTheErrorAndHoldAtOnce) {
    proc_test::FullDisk disk(app_folder());
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    auto state = start_counting(TOKEN, true);
    ASSERT_EQ(http_status(TOKEN), 404);
    auto const config_file = config_path().string();
    auto const prefs_file = (app_folder() / "remote_prefs.json").string();
    std::string const full = ": No space left on device";
    std::string const removed = " (se borró remote.json: al volver a abrir PellMorane, el acceso desde el celular "
                                "arranca apagado y con un link nuevo)";
    auto error_of = [](auto const& result) { return result ? std::string("(saved)") : result.error(); };
    std::vector<std::string> tokens{TOKEN};

    struct Step {
        std::string name;
        std::function<std::string()> change;
        std::string error;
        std::function<void()> holds;
    };
    std::vector<Step> const steps{
        {"a new link", [&] { return error_of(remote::regenerate_token(*state, run)); },
         "no se pudo escribir " + config_file + full + removed,
         [&] {
             tokens.push_back(state->config.token);
             EXPECT_NE(tokens.back(), TOKEN);
             EXPECT_EQ(http_status(TOKEN), 401);
             EXPECT_EQ(http_status(tokens.back()), 404);
             EXPECT_EQ(dropped, 1);
             EXPECT_EQ(viewers_stopped, 1);
         }},
        {"the phone's preferences", [&] { return error_of(remote::set_prefs(*state, {{"usageLimits", 3}})); },
         "no se pudo escribir " + prefs_file + full,
         [&] {
             std::lock_guard lock(state->prefs_mutex);
             EXPECT_EQ(state->prefs->dump(), R"({"usageLimits":3})");
         }},
        {"switched off", [&] { return error_of(remote::set_enabled(state, false, run)); },
         "no se pudo escribir " + config_file + full + removed,
         [&] {
             EXPECT_FALSE(remote::is_enabled(*state));
             EXPECT_EQ(state->server, nullptr);
             EXPECT_EQ(http_status(tokens.back()), 0) << "nothing listens";
         }},
        {"switched on again", [&] { return error_of(remote::set_enabled(state, true, run)); },
         "no se pudo escribir " + config_file + full + removed,
         [&] {
             EXPECT_TRUE(remote::is_enabled(*state));
             EXPECT_EQ(http_status(tokens.back()), 404);
             EXPECT_EQ(http_status(TOKEN), 401);
         }},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        // Removing remote.json gave a page back.
        ASSERT_TRUE(disk.fill());
        EXPECT_EQ(step.change(), step.error);
        step.holds();
        EXPECT_FALSE(std::filesystem::exists(config_path()));
        EXPECT_FALSE(std::filesystem::exists(prefs_file));
        for (auto const& entry : std::filesystem::directory_iterator(app_folder()))
            EXPECT_EQ(entry.path().filename(), "filler") << "no temporary file is left";
    }

    // The next start, with room again: switched off, and a token that is neither of the earlier ones.
    remote::stop_server(*state);
    state.reset();
    disk.release();
    auto restarted = remote::init(environment());
    EXPECT_FALSE(restarted->config.enabled);
    EXPECT_EQ(restarted->config.port, remote::DEFAULT_PORT);
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), restarted->config.token), 0);
    EXPECT_EQ(remote::parse_config(slurp(config_path())).value_or(remote::RemoteConfig{}), restarted->config);
}

// Where remote.json can't even be removed the error says that the old settings may come back; the new link
// holds for this run all the same.
TEST_F(StatusTest, ASettingsFileThatCannotBeRemovedIsSaidSo) {
    proc_test::FullDisk disk(app_folder());
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    auto state = start_counting(TOKEN, true);
    ASSERT_TRUE(disk.make_read_only());
    auto regenerated = remote::regenerate_token(*state, run);
    ASSERT_FALSE(regenerated);
    auto const file = config_path().string();
    EXPECT_EQ(regenerated.error(), "no se pudo escribir " + file + ": Read-only file system; no se pudo borrar " + file +
                                       ": Read-only file system, así que al volver a abrir PellMorane puede volver la "
                                       "configuración anterior");
    EXPECT_EQ(http_status(TOKEN), 401);
    EXPECT_EQ(http_status(state->config.token), 404);
    EXPECT_EQ(remote::parse_config(slurp(config_path()))->token, TOKEN);
}

} // namespace
