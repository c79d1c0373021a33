// The usage windows of the OpenCode Go and ChatGPT endpoints, against the fake endpoints.
#include "usage/describe.h"
#include "usage/usage.h"

#include "proc/test_home.h"
#include "usage/usage_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using usage_test::UsageService;

template <class T>
std::string error_of(Result<T> const& result) {
    return result ? std::string("(succeeded)") : result.error();
}

std::string window_text(std::optional<usage::UsageWindow> const& window) {
    return window ? json::dump(json::write(*window)) : "none";
}

TEST(Rfc3339, ParsesOffsetsAndTruncatesFractions) {
    constexpr std::int64_t TEN = 1767261600000; // 2026-01-01T10:00:00Z
    struct Case {
        char const* text;
        std::optional<std::int64_t> ms;
    };
    Case const cases[] = {
        {"2026-01-01T10:00:00Z", TEN},
        {"2026-01-01T12:00:00+02:00", TEN},
        {"2026-01-01T07:30:00-02:30", TEN},
        {"2026-01-01T10:00:00.123456Z", TEN + 123},
        {"2026-01-01T10:00:00.9999z", TEN + 999},
        {"2026-01-01t10:00:00.5Z", TEN + 500},
        {"2026-01-01 10:00:00Z", TEN},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1000},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2016-12-31T23:59:60Z", 1483228800000},
        {"2026-01-01T10:00:00", std::nullopt},
        {"2026-01-01", std::nullopt},
        {"2026-02-30T10:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
        {"2026-01-01T10:00:00.Z", std::nullopt},
        {"2026-01-01T10:00:00+0200", std::nullopt},
        {"2026-01-01T10:00:00Z ", std::nullopt},
        {"mañana", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(usage::parse_rfc3339_ms(c.text), c.ms);
    }
}

TEST(UsageWindows, GoAndChatGptWindowsTakeOnlyUsableFigures) {
    struct GoCase {
        char const* name;
        char const* usage;
        char const* window;
    };
    GoCase const go[] = {
        {"percent and a time", R"({"rolling":{"percent":12.5,"resetsAt":"2026-01-01T10:00:00Z"}})",
         R"({"usedPercent":12.5,"windowSeconds":18000,"resetsAt":1767261600000})"},
        {"a time that is no RFC 3339", R"({"rolling":{"percent":1,"resetsAt":"mañana"}})",
         R"({"usedPercent":1.0,"windowSeconds":18000,"resetsAt":null})"},
        {"a time given as a number", R"({"rolling":{"percent":1,"resetsAt":1767261600}})",
         R"({"usedPercent":1.0,"windowSeconds":18000,"resetsAt":null})"},
        {"percent as a string", R"({"rolling":{"percent":"12"}})", "none"},
        {"no such window", R"({"weekly":{"percent":3}})", "none"},
        {"usage not an object", "[]", "none"},
    };
    for (auto const& c : go) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window_text(usage::go_window(Json::parse(c.usage), "rolling", 18000)), c.window);
    }
    constexpr std::int64_t NOW = 1767261600000;
    struct ChatCase {
        char const* name;
        char const* rate_limit;
        char const* window;
    };
    ChatCase const chat[] = {
        {"reset after seconds counts from now", R"({"primary_window":{"used_percent":40,"limit_window_seconds":18000,"reset_after_seconds":3600}})",
         R"({"usedPercent":40.0,"windowSeconds":18000,"resetsAt":1767265200000})"},
        {"reset_at wins", R"({"primary_window":{"used_percent":1.5,"limit_window_seconds":60,"reset_at":1767300000,"reset_after_seconds":5}})",
         R"({"usedPercent":1.5,"windowSeconds":60,"resetsAt":1767300000000})"},
        {"no reset", R"({"primary_window":{"used_percent":0,"limit_window_seconds":60}})",
         R"({"usedPercent":0.0,"windowSeconds":60,"resetsAt":null})"},
        {"a fractional reset is no integer", R"({"primary_window":{"used_percent":0,"limit_window_seconds":60,"reset_at":5.0}})",
         R"({"usedPercent":0.0,"windowSeconds":60,"resetsAt":null})"},
        {"window length 18000.0 is no integer", R"({"primary_window":{"used_percent":40,"limit_window_seconds":18000.0}})", "none"},
        {"used percent missing", R"({"primary_window":{"limit_window_seconds":60}})", "none"},
        {"rate limit absent", "null", "none"},
    };
    for (auto const& c : chat) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window_text(usage::chatgpt_window(Json::parse(c.rate_limit), NOW, "primary_window")), c.window);
    }
}

class Usage : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        m_service = std::make_unique<UsageService>(root() / "service");
        ASSERT_NE(m_service->port(), 0);
    }
    void TearDown() override {
        m_service.reset();
        TempHome::TearDown();
    }
    void write_auth(std::string const& text) const {
        proc_test::write_file(root() / "XDG_DATA_HOME" / "opencode" / "auth.json", text);
    }
    UsageService& service() { return *m_service; }

private:
    std::unique_ptr<UsageService> m_service;
};

TEST_F(Usage, GoUsageSendsTheKeyAndReadsTheWindows) {
    write_auth(R"({"opencode-go":{"type":"api","key":" sk-go"}})");
    service().answer(usage_test::GO_PATH, 200, R"({"usage":{"rolling":{"percent":12.5,"resetsAt":"2026-01-01T10:00:00.123456Z"}}})");
    auto before = usage::now_ms();
    auto usage = usage::go_usage();
    ASSERT_TRUE(usage) << usage.error();
    ASSERT_EQ(usage->windows.size(), 1u);
    EXPECT_EQ(usage->windows[0].window_seconds, 18000);
    EXPECT_EQ(usage->windows[0].resets_at, 1767261600123);
    EXPECT_GE(usage->measured_at, before);
    auto seen = service().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer  sk-go") << "the stored key, as stored";
    std::vector<std::string> order;
    for (auto const& [name, value] : seen[0].headers)
        if (name == "Authorization" || name == "Accept") order.push_back(name + ": " + value);
    EXPECT_EQ(order, (std::vector<std::string>{"Authorization: Bearer  sk-go", "Accept: application/json"}));

    service().answer(usage_test::GO_PATH, 200,
                     R"({"usage":{"monthly":{"percent":3,"resetsAt":"x"},"weekly":{"percent":2},"rolling":{"percent":1}}})");
    usage = usage::go_usage();
    ASSERT_TRUE(usage) << usage.error();
    auto written = json::write(*usage);
    EXPECT_EQ(json::dump(written["windows"]),
              R"([{"usedPercent":1.0,"windowSeconds":18000,"resetsAt":null},{"usedPercent":2.0,"windowSeconds":604800,"resetsAt":null},)"
              R"({"usedPercent":3.0,"windowSeconds":2592000,"resetsAt":null}])");
    EXPECT_TRUE(json::dump(usage::go_to_json(*usage))
                    .starts_with(R"({"measuredAt":)" + std::to_string(usage->measured_at) + R"(,"windows":[{"resetsAt":null,"usedPercent":1.0,)"))
        << "the phone's value keeps sorted keys";
    service().answer(usage_test::GO_PATH, 200, R"({"other":1})");
    EXPECT_TRUE(usage::go_usage().value().windows.empty()) << "no usage member";
}

TEST_F(Usage, GoUsageFailures) {
    struct Case {
        char const* name;
        std::string auth;
        int status;
        std::string body;
        std::string error;
        bool sent = true;
    };
    std::string const key = R"({"opencode-go":{"key":"k"}})";
    Case const cases[] = {
        {"no Go entry", R"({"openai":{"type":"oauth"}})", 200, "{}", "OpenCode Go no está conectado: pegá tu clave en Cuentas de IA", false},
        {"key not a string", R"({"opencode-go":{"key":5}})", 200, "{}", "OpenCode Go no está conectado: pegá tu clave en Cuentas de IA", false},
        {"unreadable auth.json", "{", 200, "{}", "auth.json ilegible: EOF while parsing an object at line 1 column 1", false},
        {"401", key, 401, "", "OpenCode Go rechazó la clave: volvé a conectarla desde Cuentas de IA"},
        {"403", key, 403, "", "OpenCode Go rechazó la clave: volvé a conectarla desde Cuentas de IA"},
        {"502", key, 502, "", "OpenCode Go respondió 502"},
        {"garbage", key, 200, "no json", "respuesta de OpenCode Go ilegible: expected ident at line 1 column 2"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_auth(c.auth);
        service().answer(usage_test::GO_PATH, c.status, c.body);
        EXPECT_EQ(error_of(usage::go_usage()), c.error);
        EXPECT_EQ(service().requests().size(), c.sent ? 1u : 0u);
    }
    write_auth(key);
    setenv("PELLMORANE_OPENCODE_GO_USAGE_URL", "http://127.0.0.1:1/zen/go/v1/usage", 1);
    auto error = error_of(usage::go_usage());
    EXPECT_TRUE(error.starts_with("no se pudo consultar OpenCode Go: ")) << error;
    EXPECT_EQ(error.find("\"k\""), std::string::npos);
}

TEST_F(Usage, ChatGptUsageChecksTheSignInBeforeAsking) {
    auto const future = std::to_string(usage::now_ms() + 3'600'000);
    struct Case {
        char const* name;
        std::string auth;
        int status;
        std::string error;
        bool sent;
    };
    Case const cases[] = {
        {"an API key", R"({"openai":{"type":"api","key":"sk"}})", 200, "ChatGPT no está conectado con tu suscripción", false},
        {"no entry", "{}", 200, "ChatGPT no está conectado con tu suscripción", false},
        {"no access", R"({"openai":{"type":"oauth"}})", 200, "falta el token de ChatGPT en auth.json", false},
        {"expired", R"({"openai":{"type":"oauth","access":"t","expires":1000}})", 200,
         "la sesión de ChatGPT venció: se renueva sola con el próximo mensaje que mandes con un modelo de ChatGPT", false},
        {"expires as a string is not tested", R"({"openai":{"type":"oauth","access":"t","expires":"1000"}})", 500, "ChatGPT respondió 500", true},
        {"403", R"({"openai":{"type":"oauth","access":"t","expires":)" + future + "}}", 403,
         "ChatGPT rechazó la sesión: cerrá sesión y volvé a entrar desde Cuentas de IA", true},
        {"401", R"({"openai":{"type":"oauth","access":"t"}})", 401, "ChatGPT rechazó la sesión: cerrá sesión y volvé a entrar desde Cuentas de IA", true},
        {"garbage", R"({"openai":{"type":"oauth","access":"t"}})", 200, "respuesta de ChatGPT ilegible: EOF while parsing a value at line 1 column 0", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_auth(c.auth);
        service().answer(usage_test::CHATGPT_PATH, c.status, "");
        EXPECT_EQ(error_of(usage::chatgpt_usage()), c.error);
        EXPECT_EQ(service().requests().size(), c.sent ? 1u : 0u);
    }
    EXPECT_EQ(usage::chatgpt_http_error(std::nullopt, "Connection refused"), "no se pudo consultar ChatGPT: Connection refused");
}

TEST_F(Usage, ChatGptUsageSendsItsHeadersInOrderAndReadsTheReply) {
    write_auth(R"({"openai":{"type":"oauth","access":"tok","accountId":"acc-1","expires":)" + std::to_string(usage::now_ms() + 60000) + "}}");
    service().answer(usage_test::CHATGPT_PATH, 200,
                     R"({"plan_type":"plus","rate_limit":{"limit_reached":true,)"
                     R"("primary_window":{"used_percent":40,"limit_window_seconds":18000,"reset_after_seconds":3600},)"
                     R"("secondary_window":{"used_percent":5.5,"limit_window_seconds":604800.0,"reset_at":1}}})");
    auto usage = usage::chatgpt_usage();
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_EQ(usage->plan, "plus");
    EXPECT_TRUE(usage->limit_reached);
    ASSERT_EQ(usage->windows.size(), 1u) << "a window length of 604800.0 is no integer";
    EXPECT_EQ(usage->windows[0].resets_at, usage->measured_at + 3600000);
    auto written = json::dump(json::write(*usage));
    EXPECT_TRUE(written.starts_with(R"({"plan":"plus","windows":[{"usedPercent":40.0,"windowSeconds":18000,"resetsAt":)")) << written;
    EXPECT_TRUE(json::dump(usage::chatgpt_to_json(*usage)).starts_with(R"({"limitReached":true,"measuredAt":)"));
    auto seen = service().requests();
    ASSERT_EQ(seen.size(), 1u);
    std::vector<std::string> order;
    for (auto const& [name, value] : seen[0].headers)
        if (name == "Authorization" || name == "Accept" || name == "ChatGPT-Account-Id") order.push_back(name + ": " + value);
    EXPECT_EQ(order, (std::vector<std::string>{"Authorization: Bearer tok", "Accept: application/json", "ChatGPT-Account-Id: acc-1"}));

    write_auth(R"({"openai":{"type":"oauth","access":"tok"}})");
    service().answer(usage_test::CHATGPT_PATH, 200, R"({"rate_limit":7})");
    usage = usage::chatgpt_usage();
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_EQ(usage->plan, "");
    EXPECT_TRUE(usage->windows.empty());
    EXPECT_FALSE(usage->limit_reached);
    EXPECT_EQ(service().requests().at(0).header("ChatGPT-Account-Id"), "") << "sent only with an account id";
}

} // namespace
