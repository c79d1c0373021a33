// opencode's data folder and auth.json, the Go key check against the fake usage endpoint, and the Zen
// switch's steps before opencode (real opencode is in tests/e2e/accounts.test.mjs).
#include "accounts/accounts.h"
#include "accounts/describe.h"
#include "base/text.h"

#include "proc/test_home.h"
#include "usage/usage_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using usage_test::UsageService;

class Accounts : public proc_test::TempHome {
protected:
    stdfs::path opencode_folder() const { return root() / "XDG_DATA_HOME" / "opencode"; }
    void write_auth(std::string const& text) const { proc_test::write_file(opencode_folder() / "auth.json", text); }
};

template <class T>
std::string error_of(Result<T> const& result) {
    return result ? std::string("(succeeded)") : result.error();
}

std::string passwd_home() { return getpwuid(getuid())->pw_dir; }

TEST_F(Accounts, TheDataFolderFollowsTheXdgRule) {
    struct Case {
        char const* name;
        std::optional<std::string> xdg, home;
        std::string folder;
    };
    Case const cases[] = {
        {"absolute XDG_DATA_HOME", "/datos", "/home/u", "/datos/opencode"},
        {"with a final slash", "/datos/", "/home/u", "/datos/opencode"},
        {"empty XDG_DATA_HOME counts as unset", "", "/home/u", "/home/u/.local/share/opencode"},
        {"relative XDG_DATA_HOME counts as unset", "datos", "/home/u", "/home/u/.local/share/opencode"},
        {"no XDG_DATA_HOME", std::nullopt, "/home/u", "/home/u/.local/share/opencode"},
        {"empty HOME falls through to the passwd entry", "", "", passwd_home() + "/.local/share/opencode"},
        {"no HOME at all", std::nullopt, std::nullopt, passwd_home() + "/.local/share/opencode"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg) setenv("XDG_DATA_HOME", c.xdg->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        if (c.home) setenv("HOME", c.home->c_str(), 1);
        else unsetenv("HOME");
        EXPECT_EQ(accounts::opencode_data_dir(), c.folder);
    }
}

TEST_F(Accounts, AuthFileCases) {
    std::string const no_file = "no encontré las credenciales de opencode (auth.json)";
    struct Case {
        char const* name;
        std::optional<std::string> content; // none: no file
        std::string entries;                // the written list, or the error text
        std::string read;                   // read_auth's answer (compact) or its error text
    };
    Case const cases[] = {
        {"absent", std::nullopt, "[]", no_file},
        {"sorted by id, kind only when a string",
         R"({"opencode-go":{"type":"api","key":"k"},"openai":{"type":"oauth"},"x":5,"y":{"type":3}})",
         R"([{"id":"openai","kind":"oauth"},{"id":"opencode-go","kind":"api"},{"id":"x","kind":""},{"id":"y","kind":""}])",
         R"({"openai":{"type":"oauth"},"opencode-go":{"key":"k","type":"api"},"x":5,"y":{"type":3}})"},
        {"a repeated id keeps its last value", R"({"a":{"type":"api"},"a":{"type":"oauth"}})", R"([{"id":"a","kind":"oauth"}])",
         R"({"a":{"type":"oauth"}})"},
        {"empty object", "{}", "[]", "{}"},
        {"an array", "[1]", "[]", "[1]"},
        {"a string", "\"x\"", "[]", "\"x\""},
        {"an opening brace alone", "{", "auth.json ilegible: EOF while parsing an object at line 1 column 1",
         "auth.json ilegible: EOF while parsing an object at line 1 column 1"},
        {"invalid UTF-8", "{\"a\":\"\xFF\"}", no_file, no_file},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(opencode_folder());
        stdfs::create_directories(opencode_folder());
        if (c.content) write_auth(*c.content);
        auto entries = accounts::auth_entries();
        EXPECT_EQ(entries ? json::dump(json::write(*entries)) : entries.error(), c.entries);
        auto read = accounts::read_auth();
        EXPECT_EQ(read ? json::dump(*read) : read.error(), c.read);
    }
    stdfs::remove_all(opencode_folder());
    stdfs::create_directories(opencode_folder() / "auth.json");
    EXPECT_EQ(error_of(accounts::auth_entries()), no_file) << "a folder named auth.json";
    EXPECT_EQ(error_of(accounts::read_auth()), no_file);
}

TEST_F(Accounts, ValidatingAKeyMapsEveryAnswer) {
    UsageService service(root() / "service");
    ASSERT_NE(service.port(), 0);
    std::string const path = usage_test::GO_PATH;
    struct Case {
        char const* name;
        std::string key;
        int status;
        std::string body;
        std::string error; // "" for success
        bool sent = true;
    };
    std::string const spaces = "Pegá una API key de OpenCode Go válida, sin espacios";
    Case const cases[] = {
        {"accepted", "sk-go-1", 200, R"({"usage":{}})", ""},
        {"spaces at the ends are trimmed", " \t sk-go-2\xC2\xA0\n", 200, R"({"usage":{"rolling":{}}})", ""},
        {"inner space", "sk go", 200, "{}", spaces, false},
        {"inner tab", "sk\tgo", 200, "{}", spaces, false},
        {"inner no-break space", "sk\xC2\xA0go", 200, "{}", spaces, false},
        {"empty", "   ", 200, "{}", spaces, false},
        {"401", "k", 401, "", "OpenCode Go rechazó la clave. Revisá que sea de una cuenta con Go activo"},
        {"403", "k", 403, "", "OpenCode Go rechazó la clave. Revisá que sea de una cuenta con Go activo"},
        {"429", "k", 429, "", "OpenCode está limitando pedidos. Probá de nuevo en un momento"},
        {"500", "k", 500, "", "OpenCode no pudo verificar la clave (HTTP 500)"},
        {"not JSON", "k", 200, "<html>", "OpenCode devolvió una respuesta ilegible"},
        {"usage null", "k", 200, R"({"usage":null})", "OpenCode no devolvió la información de tu cuenta Go"},
        {"usage an array", "k", 200, R"({"usage":[]})", "OpenCode no devolvió la información de tu cuenta Go"},
        {"not an object", "k", 200, "[]", "OpenCode no devolvió la información de tu cuenta Go"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        service.answer(path, c.status, c.body);
        auto checked = accounts::validate_opencode_key(c.key);
        EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
        auto seen = service.requests();
        ASSERT_EQ(seen.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + std::string(base::trim(c.key)));
        EXPECT_EQ(seen[0].header("Accept"), "*/*") << "the one header of its own is Authorization";
    }
    service.answer(path, 200, R"({"usage":{}})", 3000);
    EXPECT_EQ(error_of(accounts::validate_opencode_key("k", 300ms)),
              "No se pudo conectar con OpenCode. Revisá tu conexión e intentá otra vez")
        << "a time-out";
}

TEST_F(Accounts, ValidatingAgainstNothingOrAnUntrustedCertificateCannotConnect) {
    std::string const text = "No se pudo conectar con OpenCode. Revisá tu conexión e intentá otra vez";
    int closed_port = 0;
    {
        UsageService gone(root() / "gone");
        closed_port = gone.port();
    }
    setenv("PELLMORANE_OPENCODE_GO_USAGE_URL", ("http://127.0.0.1:" + std::to_string(closed_port) + "/zen/go/v1/usage").c_str(), 1);
    EXPECT_EQ(error_of(accounts::validate_opencode_key("k")), text) << "nothing listening";

    UsageService tls(root() / "tls", usage_test::Transport::tls);
    ASSERT_NE(tls.port(), 0);
    tls.answer(usage_test::GO_PATH, 200, R"({"usage":{}})");
    unsetenv("CURL_CA_BUNDLE");
    EXPECT_EQ(error_of(accounts::validate_opencode_key("k")), text) << "a certificate nobody vouches for";
    setenv("CURL_CA_BUNDLE", tls.certificate().c_str(), 1);
    EXPECT_TRUE(accounts::validate_opencode_key("k")) << "the same server, trusted";
    unsetenv("CURL_CA_BUNDLE");
}

TEST_F(Accounts, EndpointOverridesNeverSendTheKeyInTheClearToAnotherHost) {
    struct Case {
        char const* value;
        std::string url;
    };
    Case const cases[] = {
        {"https://usage.example.com/zen/go/v1/usage", "https://usage.example.com/zen/go/v1/usage"},
        {"http://127.0.0.1:9/zen/go/v1/usage", "http://127.0.0.1:9/zen/go/v1/usage"},
        {"http://localhost:9/x", "http://localhost:9/x"},
        {"http://[::1]:9/x", "http://[::1]:9/x"},
        {"http://usage.example.com/zen/go/v1/usage", std::string(accounts::DEFAULT_GO_USAGE_URL)},
        {"http://127.0.0.1.example.com/x", std::string(accounts::DEFAULT_GO_USAGE_URL)},
        {"http://127.1.2.3:80/x", "http://127.1.2.3:80/x"},
        {"http://127.0.0.1.example.com/x", std::string(accounts::DEFAULT_GO_USAGE_URL)},
        {"http://127.1.2.3:80/x", "http://127.1.2.3:80/x"},
        {"ftp://127.0.0.1/x", std::string(accounts::DEFAULT_GO_USAGE_URL)},
        {"", std::string(accounts::DEFAULT_GO_USAGE_URL)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("PELLMORANE_OPENCODE_GO_USAGE_URL", c.value, 1);
        EXPECT_EQ(accounts::go_usage_url(), c.url);
    }
    unsetenv("PELLMORANE_OPENCODE_GO_USAGE_URL");
    EXPECT_EQ(accounts::chatgpt_usage_url(), accounts::DEFAULT_CHATGPT_USAGE_URL);
}

TEST_F(Accounts, TheZenSwitchStartsOpencodeOnlyWhenThereIsSomethingToSend) {
    int starts = 0;
    accounts::Opencode opencode{.ensure_server = [&]() -> Result<opencode::ServerInfo> {
        ++starts;
        return fail("no se pudo iniciar opencode: prueba");
    }};
    auto missing = accounts::set_opencode_zen(false, opencode);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no encontré las credenciales de opencode (auth.json)") << "read_auth's text";
    write_auth(R"({"opencode-go":{"type":"api","key":"k"}})");
    EXPECT_TRUE(accounts::set_opencode_zen(false, opencode)) << "no Zen entry to remove";
    EXPECT_EQ(starts, 0);
    auto on = accounts::set_opencode_zen(true, opencode);
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(), "no se pudo iniciar opencode: prueba");
    write_auth(R"({"opencode":null})");
    auto off = accounts::set_opencode_zen(false, opencode);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "no se pudo iniciar opencode: prueba") << "a null entry still counts as present";
    EXPECT_EQ(starts, 2);
}

} // namespace
