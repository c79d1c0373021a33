#include "remote_fixture.h"

#include "proc/full_disk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <regex>

namespace {

using remote_test::RemoteFixture;
using remote_test::slurp;
using remote_test::write_file;

class ConfigTest : public RemoteFixture {
protected:
    std::vector<std::filesystem::path> broken_files() const {
        std::vector<std::filesystem::path> found;
        for (auto const& entry : std::filesystem::directory_iterator(app_folder())) {
            if (entry.path().filename().string().starts_with("remote.json.broken-")) found.push_back(entry.path());
        }
        return found;
    }
};

TEST_F(ConfigTest, MissingFileGivesFreshConfigWrittenPrivately) {
    auto state = remote::init(environment());
    auto text = slurp(config_path());
    auto config = remote::parse_config(text);
    ASSERT_TRUE(config) << config.error();
    EXPECT_FALSE(config->enabled);
    EXPECT_EQ(config->port, 7430);
    EXPECT_TRUE(std::regex_match(config->token, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(state->config, *config);
    EXPECT_EQ(text, "{\n  \"enabled\": false,\n  \"port\": 7430,\n  \"token\": \"" + config->token + "\"\n}");
    struct stat info {};
    ASSERT_EQ(::stat(config_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(broken_files().empty());
    EXPECT_TRUE(state->prefs->is_null());
}

TEST_F(ConfigTest, UnreadableFileIsKeptAsideAndReplaced) {
    struct Case {
        std::string name, text;
    };
    std::vector<Case> const cases{
        {"port out of range", R"({"enabled": true, "port": 70000, "token": "abc"})"},
        {"port with fraction", R"({"enabled": true, "port": 7430.0, "token": "abc"})"},
        {"port with exponent", R"({"enabled": true, "port": 7e3, "token": "abc"})"},
        {"port as text", R"({"enabled": true, "port": "7430", "token": "abc"})"},
        {"negative port", R"({"enabled": true, "port": -1, "token": "abc"})"},
        {"missing token", R"({"enabled": true, "port": 7430})"},
        {"token not text", R"({"enabled": true, "port": 7430, "token": 5})"},
        {"enabled not boolean", R"({"enabled": 1, "port": 7430, "token": "abc"})"},
        {"repeated key", R"({"enabled": true, "port": 7430, "token": "abc", "token": "abd"})"},
        {"trailing text", R"({"enabled": true, "port": 7430, "token": "abc"} x)"},
        {"invalid json", R"({"enabled": true,)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(app_folder());
        write_file(config_path(), c.text);
        auto state = remote::init(environment());
        EXPECT_FALSE(state->config.enabled);
        EXPECT_EQ(state->config.port, 7430);
        EXPECT_EQ(state->config.token.size(), 64u);
        EXPECT_EQ(remote::parse_config(slurp(config_path())).value_or(remote::RemoteConfig{}), state->config);
        auto aside = broken_files();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(slurp(aside[0]), c.text);
        struct stat info {};
        ASSERT_EQ(::stat(aside[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(ConfigTest, ReadableFileIsNormalisedAndExtraKeysVanish) {
    write_file(config_path(), R"({"token":"short","extra":[1,2],"port":0,"enabled":false}   )" "\n");
    auto state = remote::init(environment());
    EXPECT_EQ(state->config, (remote::RemoteConfig{false, 0, "short"}));
    EXPECT_EQ(slurp(config_path()), "{\n  \"enabled\": false,\n  \"port\": 0,\n  \"token\": \"short\"\n}");
    EXPECT_TRUE(broken_files().empty());
}

// A start on a full disk can't write remote.json back: it goes on, and a file that read keeps the pairing.
TEST_F(ConfigTest, AStartOnAFullDiskKeepsTheFileThatRead) {
    proc_test::FullDisk disk(app_folder());
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    struct Case {
        std::string name;
        std::optional<std::string> file;
        bool fresh;
    };
    std::vector<Case> const cases{
        {"a file that reads", R"({"enabled": false, "port": 7431, "token": "kept"})", false},
        {"no file", std::nullopt, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(config_path());
        if (c.file) write_file(config_path(), *c.file);
        ASSERT_TRUE(disk.fill());
        auto state = remote::init(environment());
        if (c.fresh) {
            EXPECT_EQ(state->config.token.size(), 64u);
            EXPECT_FALSE(std::filesystem::exists(config_path()));
        } else {
            EXPECT_EQ(state->config, (remote::RemoteConfig{false, 7431, "kept"}));
            EXPECT_EQ(slurp(config_path()), *c.file);
        }
        disk.release();
    }
}

TEST_F(ConfigTest, PrefsAreAnyJsonWithSortedKeys) {
    struct Case {
        std::string name, text, held;
    };
    std::vector<Case> const cases{
        {"array", "[1, 2]", "[1,2]"},
        {"number", "7", "7"},
        {"nested object", R"({"b": {"z": 1, "a": 2}, "a": null})", R"({"a":null,"b":{"a":2,"z":1}})"},
        {"not json", "{", "null"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(app_folder() / "remote_prefs.json", c.text);
        auto state = remote::init(environment());
        EXPECT_EQ(state->prefs->dump(), c.held);
        EXPECT_EQ(slurp(app_folder() / "remote_prefs.json"), c.text); // not written at start
    }
}

TEST_F(ConfigTest, TokenIsValidOnlyWhenEnabledAndEqual) {
    struct Case {
        std::string name;
        bool enabled;
        std::string configured, presented;
        bool valid;
    };
    std::vector<Case> const cases{
        {"right token", true, "secret", "secret", true},
        {"right token while off", false, "secret", "secret", false},
        {"wrong last byte", true, "secret", "secreT", false},
        {"prefix", true, "secret", "secre", false},
        {"longer", true, "secret", "secrets", false},
        {"empty presented", true, "secret", "", false},
        {"both empty", true, "", "", false},
    };
    auto state = remote::init(environment());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        state->config.enabled = c.enabled;
        state->config.token = c.configured;
        EXPECT_EQ(remote::token_is_valid(*state, c.presented), c.valid);
        EXPECT_EQ(remote::is_enabled(*state), c.enabled);
    }
}

TEST_F(ConfigTest, TakenPortLeavesErrorAndEnabledFlag) {
    std::uint16_t blocker_port = remote_test::free_port();
    auto blocker = http::Server::bind("0.0.0.0", blocker_port, [](http::Exchange&) {});
    for (int attempt = 0; attempt < 20 && !blocker; ++attempt) {
        blocker_port = remote_test::free_port();
        blocker = http::Server::bind("0.0.0.0", blocker_port, [](http::Exchange&) {});
    }
    ASSERT_TRUE(blocker) << blocker.error();
    write_file(config_path(), R"({"enabled": true, "port": )" + std::to_string(blocker_port) + R"(, "token": "t"})");
    auto state = remote::init(environment());
    ASSERT_TRUE(state->error.has_value());
    EXPECT_TRUE(state->error->starts_with("no se pudo abrir el puerto " + std::to_string(blocker_port) + ": "))
        << *state->error;
    EXPECT_GT(state->error->size(), std::string("no se pudo abrir el puerto 1: ").size() + 3);
    EXPECT_TRUE(state->config.enabled);
    EXPECT_EQ(state->server, nullptr);
    EXPECT_TRUE(remote::parse_config(slurp(config_path()))->enabled);
}

TEST_F(ConfigTest, StartTwiceAndStopTwice) {
    std::vector<std::string> steps;
    auto env = environment();
    env.stop_viewers = [&steps] { steps.push_back("viewers"); };
    env.drop_subscribers = [&steps] { steps.push_back("subscribers"); };
    // Another suite's connection can take the picked port before the server binds it: pick again.
    std::uint16_t port = 0;
    std::shared_ptr<remote::RemoteState> state;
    for (int attempt = 0; attempt < 20 && (!state || !state->server); ++attempt) {
        port = remote_test::free_port();
        write_file(config_path(), R"({"enabled": true, "port": )" + std::to_string(port) + R"(, "token": "t"})");
        state = remote::init(env);
    }
    ASSERT_NE(state->server, nullptr);
    auto first = state->server;
    EXPECT_TRUE(remote::start_server(state));
    EXPECT_EQ(state->server, first);
    first.reset();
    remote::stop_server(*state);
    remote::stop_server(*state);
    EXPECT_EQ(steps, (std::vector<std::string>{"viewers", "subscribers", "viewers", "subscribers"}));
    EXPECT_EQ(state->server, nullptr);
    // The port is free again once the server is gone.
    EXPECT_TRUE(http::Server::bind("0.0.0.0", port, [](http::Exchange&) {}));
}

} // namespace
