// What a run reads of opencode's replies (providers, messages), the session title and the notification
// text, on replies in opencode's own shapes.

#include "routines/routines.h"

#include "base/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>

namespace {

using nlohmann::json;

json provider(std::string id, json options, std::string source = "config",
              json models = json{{"fake-model", {{"id", "fake-model"}}}}) {
    return json{{"id", std::move(id)}, {"source", std::move(source)}, {"options", std::move(options)}, {"models", std::move(models)}};
}

TEST(RoutineModels, ProviderConnectedFollowsTheAccountRules) {
    struct Case {
        std::string_view name;
        json provider;
        bool connected;
    };
    Case const cases[] = {
        {"a configured key", provider("opencode-go", {{"apiKey", "test-key"}}), true},
        {"the built-in public key", provider("opencode", {{"apiKey", "public"}}), false},
        {"public even from the api", provider("opencode", {{"apiKey", "public"}}, "api"), false},
        {"an api login without key", provider("openai", json::object(), "api"), true},
        {"an environment key", provider("openai", json::object(), "env"), true},
        {"an empty key", provider("openai", {{"apiKey", ""}}), false},
        {"no options", json{{"id", "opencode"}, {"source", "custom"}}, false},
        {"a key that is not text", provider("openai", {{"apiKey", 7}}), false},
        {"another provider", provider("anthropic", {{"apiKey", "k"}}, "api"), false},
        {"id not text", json{{"id", 1}, {"source", "api"}}, false},
        {"not an object", json::array(), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(routines::provider_connected(c.provider), c.connected);
    }
}

TEST(RoutineModels, AvailableModelsKeepTheProvidersOrderAndSortModelsByKey) {
    auto reply = json{
        {"providers",
         json::array({provider("opencode", {{"apiKey", "public"}}),
                      provider("openai", json::object(), "api",
                               json{{"z", {{"id", "gpt-z"}}}, {"a", {{"id", "gpt-a"}}}, {"m", {{"id", 3}}}}),
                      provider("opencode-go", {{"apiKey", "k"}}, "config", json{{"b", {{"id", "own-id"}}}}),
                      provider("opencode-go", {{"apiKey", "k"}}, "config", json::array())})},
        {"default", json::object()}};
    std::vector<routines::ModelChoice> expected{{"openai", "gpt-a"}, {"openai", "gpt-z"}, {"opencode-go", "own-id"}};
    EXPECT_EQ(routines::available_models(reply), expected);
    EXPECT_TRUE(routines::available_models(json{{"providers", json::object()}}).empty());
    EXPECT_TRUE(routines::available_models(json()).empty());
}

TEST(RoutineModels, ChooseModelTakesTheStoredPairOrTheFirstOffered) {
    std::vector<routines::ModelChoice> offered{{"openai", "gpt-a"}, {"opencode-go", "fake-model"}};
    EXPECT_EQ(*routines::choose_model(offered, std::nullopt), (routines::ModelChoice{"openai", "gpt-a"}));
    EXPECT_EQ(*routines::choose_model(offered, routines::ModelRef{"opencode-go", "fake-model"}),
              (routines::ModelChoice{"opencode-go", "fake-model"}));
    EXPECT_EQ(routines::choose_model(offered, routines::ModelRef{"opencode-go", "Fake-Model"}).error(), routines::MODEL_GONE);
    EXPECT_EQ(routines::choose_model({}, std::nullopt).error(), routines::NO_MODELS);
    EXPECT_EQ(routines::choose_model({}, routines::ModelRef{"openai", "gpt-a"}).error(), routines::NO_MODELS);
}

json message(std::string role, json parts, json error = nullptr) {
    json info{{"role", std::move(role)}};
    if (!error.is_null()) info["error"] = std::move(error);
    return json{{"info", std::move(info)}, {"parts", std::move(parts)}};
}

json text_part(std::string text, bool synthetic = false) {
    json part{{"type", "text"}, {"text", std::move(text)}};
    if (synthetic) part["synthetic"] = true;
    return part;
}

TEST(RoutineModels, TheLastAssistantMessageGivesTheSummaryAndTheError) {
    struct Case {
        std::string_view name;
        json messages;
        bool found;
        std::string summary;
        std::optional<std::string> error;
    };
    auto answer = message("assistant", json::array({text_part("uno"), json{{"type", "tool"}}, text_part("oculto", true),
                                                    text_part("dos")}));
    Case const cases[] = {
        {"texts joined, tools and synthetic parts left out",
         json::array({message("assistant", json::array({text_part("viejo")})), answer, message("user", json::array({text_part("hola")}))}),
         true, "uno\ndos", std::nullopt},
        {"only a synthetic part", json::array({message("assistant", json::array({text_part("x", true)}))}), true, "", std::nullopt},
        {"parts not an array", json::array({json{{"info", {{"role", "assistant"}}}, {"parts", "x"}}}), true, "", std::nullopt},
        {"the error's message", json::array({message("assistant", json::array({text_part("a medias")}),
                                                     json{{"name", "APIError"}, {"data", {{"message", "sin cuota"}}}})}),
         true, "a medias", "sin cuota"},
        {"only a name", json::array({message("assistant", json::array(), json{{"name", "MessageAbortedError"}})}), true, "",
         "MessageAbortedError"},
        {"no assistant", json::array({message("user", json::array({text_part("hola")}))}), false, "", std::nullopt},
        {"not an array", json::object(), false, "", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const* last = routines::last_assistant(c.messages);
        ASSERT_EQ(last != nullptr, c.found);
        if (!last) continue;
        EXPECT_EQ(routines::summary_text(*last), c.summary);
        EXPECT_EQ(routines::message_error(*last), c.error);
    }
}

TEST(RoutineModels, TheSessionTitleIsInLocalTime) {
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
    // 2026-03-07 13:05 UTC is 14:05 in winter time, 2026-07-07 12:05 UTC is 14:05 in summer time.
    EXPECT_EQ(routines::session_title("Informe", 1'772'888'700'000), "Rutina · Informe · 07/03 14:05");
    EXPECT_EQ(routines::session_title("Informe", 1'783'425'900'000), "Rutina · Informe · 07/07 14:05");
}

TEST(RoutineModels, NotificationBodiesAreCutByCharactersAndShownLiterally) {
    std::vector<std::pair<std::string, std::string>> shown;
    routines::Environment environment;
    environment.notify = [&](std::string const& title, std::string const& body) -> Status {
        shown.emplace_back(title, body);
        return fail("no hay servidor de notificaciones");
    };
    std::string long_text;
    for (int i = 0; i < 1000; ++i) long_text += "ñaño€";
    struct Case {
        std::string_view name;
        std::string body;
        std::string sent;
    };
    Case const cases[] = {
        {"empty", "", " "},
        {"markup", "a < b & c > d", "a &lt; b &amp; c &gt; d"},
        {"multibyte, cut at 220 characters", long_text, std::string(base::cut_code_points(long_text, 220))},
        {"cut before escaping", std::string(219, 'x') + "&&", std::string(219, 'x') + "&amp;"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        routines::notify(environment, "Rutina lista: «Informe»", c.body);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, "Rutina lista: «Informe»");
        EXPECT_EQ(shown[0].second, c.sent);
        EXPECT_TRUE(base::is_utf8(shown[0].second));
    }
    EXPECT_EQ(base::cut_code_points(long_text, 220).size(), 44u * 9u);
}

} // namespace
