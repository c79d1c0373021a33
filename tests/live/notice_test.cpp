#include "live/notice.h"

#include "http/http.h"
#include "proc/test_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char const* PASSWORD = "0123456789abcdef0123456789abcdef";
// base64 of "opencode:<PASSWORD>", worked out by hand so the check does not lean on the code under test.
constexpr char const* AUTHORIZATION = "Basic b3BlbmNvZGU6MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";

struct Route {
    std::string path;
    std::string body;
    int status = 200;
};

// One request as opencode saw it: the path, the decoded directory query and the limit ("" when absent).
struct Seen {
    std::string path;
    std::string directory;
    std::string limit;
    bool operator==(Seen const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Seen const& seen) {
    return out << seen.path << " directory=" << seen.directory << " limit=" << seen.limit;
}

// Answers GET /session/{id} and /session/{id}/message from scripted routes, like opencode: Basic auth
// required, anything unscripted is 404. A request without the directory query is refused, since every
// call of the notices names its project folder.
class OpencodeStandIn {
public:
    OpencodeStandIn() {
        auto server = http::Server::bind("127.0.0.1", 0, [this](http::Exchange& exchange) { serve(exchange); });
        if (!server) throw std::runtime_error(server.error());
        m_server = std::move(*server);
    }

    void script(std::vector<Route> const& routes) {
        std::lock_guard lock(m_mutex);
        m_routes.clear();
        m_seen.clear();
        m_refused = 0;
        for (auto const& route : routes) m_routes[route.path] = route;
    }

    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    int refused() {
        std::lock_guard lock(m_mutex);
        return m_refused;
    }

    opencode::ServerInfo info(std::string password = PASSWORD) const {
        return {"http://127.0.0.1:" + std::to_string(m_server->port()), "opencode", std::move(password), ""};
    }

private:
    void serve(http::Exchange& exchange) {
        auto const& request = exchange.request();
        std::string path(http::target_path(request.target()));
        auto query = http::target_query(request.target());
        auto directory = http::query_value(query, "directory");
        auto limit = http::query_value(query, "limit");
        http::Response response{404, {{"Content-Type", "application/json"}}, R"({"name":"NotFoundError"})"};
        {
            std::lock_guard lock(m_mutex);
            if (request.method() != "GET" || request.header("Authorization") != AUTHORIZATION || !directory) {
                ++m_refused;
                response.status = 401;
                response.body = "{}";
            } else {
                m_seen.push_back({path, *directory, limit.value_or("")});
                auto route = m_routes.find(path);
                if (route != m_routes.end()) {
                    response.status = route->second.status;
                    response.body = route->second.body;
                }
            }
        }
        (void)exchange.respond(std::move(response));
    }

    std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::vector<Seen> m_seen;
    int m_refused = 0;
    std::unique_ptr<http::Server> m_server;
};

// What the core's hooks would have seen; shared with notice threads that may outlive a failed test.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<push::PushMessage> sent;
    int phone_queries = 0;
    int count_queries = 0;
    int focus_queries = 0;

    std::optional<push::PushMessage> wait_for_one() {
        std::unique_lock lock(mutex);
        // A generous bound so a stuck thread fails the test instead of hanging it; never a timing check.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return !sent.empty(); });
        if (sent.empty()) return std::nullopt;
        return sent.front();
    }
};

live::NoticeEnvironment hooks(std::shared_ptr<Recorder> recorder, bool phone_on, std::size_t subscriptions,
                              bool focused) {
    live::NoticeEnvironment environment;
    environment.phone_access_on = [recorder, phone_on] {
        std::lock_guard lock(recorder->mutex);
        ++recorder->phone_queries;
        return phone_on;
    };
    environment.subscription_count = [recorder, subscriptions] {
        std::lock_guard lock(recorder->mutex);
        ++recorder->count_queries;
        return subscriptions;
    };
    environment.main_window_focused = [recorder, focused] {
        std::lock_guard lock(recorder->mutex);
        ++recorder->focus_queries;
        return focused;
    };
    environment.send_in_background = [recorder](push::PushMessage message) {
        std::lock_guard lock(recorder->mutex);
        recorder->sent.push_back(std::move(message));
        recorder->changed.notify_all();
    };
    return environment;
}

enum class Server { up, down, wrong_password };

std::shared_ptr<live::LiveState> state_for(OpencodeStandIn const& standin, Server server) {
    auto state = std::make_shared<live::LiveState>();
    auto info = standin.info(server == Server::wrong_password ? "ffffffffffffffffffffffffffffffff" : PASSWORD);
    state->environment.ensure_server = [info, server]() -> Result<opencode::ServerInfo> {
        if (server == Server::down) return fail("no se pudo iniciar opencode");
        return info;
    };
    return state;
}

struct Expected {
    std::string title;
    std::string body;
    std::string tag;
    std::string url;
};

using Kind = push::NoticeKind;

class Notices : public proc_test::TempHome {
protected:
    OpencodeStandIn standin;
};

TEST_F(Notices, ComposeOrDrop) {
    std::string const root_web = R"({"id":"ses_root","title":"Arreglar el login","directory":"/home/ana/web"})";
    std::string const child = R"({"id":"ses_child","title":"Explorar","parentID":"ses_parent","directory":"/home/ana/web/sub"})";
    std::string const orphan = R"({"id":"ses_child","title":"Explorar","parentID":"ses_gone","directory":"/home/ana/web/sub"})";
    std::string const parent = R"({"id":"ses_parent","title":"Plan","directory":"/home/ana/app"})";
    std::string const refactor = R"({"id":"ses_done","title":"Refactor","directory":"/home/ana/api"})";
    std::string const own = R"({"id":"ses_own","title":"pellmorane·resumen","directory":"/home/ana/web"})";
    std::vector<Seen> const child_then_parent = {{"/session/ses_child", "/home/ana/web", ""},
                                                 {"/session/ses_parent", "/home/ana/web", ""}};
    std::vector<Seen> const done_requests = {{"/session/ses_done", "/home/ana/notice", ""},
                                             {"/session/ses_done/message", "/home/ana/api", "1"}};
    Expected const plain_done{"Refactor · api", "Terminó", "ses_done", "/?p=%2Fhome%2Fana%2Fapi&s=ses_done"};
    auto messages = [&](std::string parts) {
        return std::vector<Route>{{"/session/ses_done", refactor}, {"/session/ses_done/message", R"([{"parts":)" + parts + "}]"}};
    };

    struct Case {
        std::string_view name;
        Kind kind;
        std::string session_id;
        std::string directory;
        std::string body;
        std::vector<Route> routes;
        std::optional<Expected> sent;
        std::vector<Seen> requests;
        std::vector<std::pair<std::string, live::SessionMeta>> cached = {};
        bool focused = false;
        Server server = Server::up;
    };
    std::vector<Case> const cases = {
        {.name = "question in a root session",
         .kind = Kind::attention, .session_id = "ses_root", .directory = "/home/ana/web", .body = "Te pregunta: ¿Sigo?",
         .routes = {{"/session/ses_root", root_web}},
         .sent = Expected{"Arreglar el login · web", "Te pregunta: ¿Sigo?", "ses_root", "/?p=%2Fhome%2Fana%2Fweb&s=ses_root"},
         .requests = {{"/session/ses_root", "/home/ana/web", ""}}},
        {.name = "error keeps the relay's text",
         .kind = Kind::error, .session_id = "ses_root", .directory = "/home/ana/web", .body = "Falló: sin conexión",
         .routes = {{"/session/ses_root", root_web}},
         .sent = Expected{"Arreglar el login · web", "Falló: sin conexión", "ses_root", "/?p=%2Fhome%2Fana%2Fweb&s=ses_root"},
         .requests = {{"/session/ses_root", "/home/ana/web", ""}}},
        {.name = "main window in front: nothing asked, nothing sent",
         .kind = Kind::attention, .session_id = "ses_root", .directory = "/home/ana/web", .body = "Te pregunta: ¿Sigo?",
         .routes = {{"/session/ses_root", root_web}}, .sent = std::nullopt, .requests = {}, .focused = true},
        {.name = "opencode can't be started",
         .kind = Kind::attention, .session_id = "ses_root", .directory = "/home/ana/web", .body = "Te pregunta: ¿Sigo?",
         .routes = {{"/session/ses_root", root_web}}, .sent = std::nullopt, .requests = {}, .server = Server::down},
        {.name = "opencode refuses the credentials",
         .kind = Kind::attention, .session_id = "ses_root", .directory = "/home/ana/web", .body = "Te pregunta: ¿Sigo?",
         .routes = {{"/session/ses_root", root_web}}, .sent = std::nullopt, .requests = {},
         .server = Server::wrong_password},
        {.name = "session unknown to opencode",
         .kind = Kind::attention, .session_id = "ses_x", .directory = "/home/ana/web", .body = "Te pregunta: ¿Sigo?",
         .routes = {}, .sent = std::nullopt, .requests = {{"/session/ses_x", "/home/ana/web", ""}}},
        {.name = "child question: the parent's title, folder, tag and link",
         .kind = Kind::attention, .session_id = "ses_child", .directory = "/home/ana/web", .body = "Te pregunta: ¿Cuál?",
         .routes = {{"/session/ses_child", child}, {"/session/ses_parent", parent}},
         .sent = Expected{"Plan · app", "Te pregunta: ¿Cuál?", "ses_parent", "/?p=%2Fhome%2Fana%2Fapp&s=ses_parent"},
         .requests = child_then_parent},
        {.name = "child permission with the parent unreachable: the child's meta, the parent's id",
         .kind = Kind::attention, .session_id = "ses_child", .directory = "/home/ana/web",
         .body = "Pide permiso: bash · ls *",
         .routes = {{"/session/ses_child", orphan}},
         .sent = Expected{"Explorar · sub", "Pide permiso: bash · ls *", "ses_gone",
                          "/?p=%2Fhome%2Fana%2Fweb%2Fsub&s=ses_gone"},
         .requests = {{"/session/ses_child", "/home/ana/web", ""}, {"/session/ses_gone", "/home/ana/web", ""}}},
        {.name = "child that finished",
         .kind = Kind::done, .session_id = "ses_child", .directory = "/home/ana/web", .body = "",
         .routes = {{"/session/ses_child", child}, {"/session/ses_parent", parent}}, .sent = std::nullopt,
         .requests = {{"/session/ses_child", "/home/ana/web", ""}}},
        {.name = "child that failed",
         .kind = Kind::error, .session_id = "ses_child", .directory = "/home/ana/web", .body = "Falló: x",
         .routes = {{"/session/ses_child", child}, {"/session/ses_parent", parent}}, .sent = std::nullopt,
         .requests = {{"/session/ses_child", "/home/ana/web", ""}}},
        {.name = "the program's own session asks",
         .kind = Kind::attention, .session_id = "ses_own", .directory = "/home/ana/web", .body = "Te pregunta: ¿Sigo?",
         .routes = {{"/session/ses_own", own}}, .sent = std::nullopt,
         .requests = {{"/session/ses_own", "/home/ana/web", ""}}},
        {.name = "the program's own session finished",
         .kind = Kind::done, .session_id = "ses_own", .directory = "/home/ana/web", .body = "",
         .routes = {{"/session/ses_own", own}, {"/session/ses_own/message", R"([{"parts":[{"type":"text","text":"x"}]}])"}},
         .sent = std::nullopt, .requests = {{"/session/ses_own", "/home/ana/web", ""}}},
        {.name = "done: the last answer cleaned of marks and white space",
         .kind = Kind::done, .session_id = "ses_done", .directory = "/home/ana/notice", .body = "",
         .routes = {{"/session/ses_done", refactor},
                    {"/session/ses_done/message",
                     R"([{"parts":[{"type":"text","text":"viejo"}]},)"
                     R"({"info":{"role":"assistant"},"parts":[{"type":"step-start"},)"
                     R"({"type":"text","text":"## Listo\n\nCambié **dos** archivos: `a.ts` y\u00a0`b.ts`.\n> nota\n| a | b |"},)"
                     R"({"type":"tool","tool":"bash"},{"type":"text","synthetic":true,"text":"oculto"},)"
                     R"({"type":"text","synthetic":false,"text":"Fin\t\u2003\u3000\u2028ok  "},{"type":"text","text":7}]}])"}},
         .sent = Expected{"Refactor · api", "Terminó · Listo Cambié dos archivos: a.ts y b.ts. nota a b Fin ok",
                          "ses_done", "/?p=%2Fhome%2Fana%2Fapi&s=ses_done"},
         .requests = done_requests},
        {.name = "done: no text part",
         .kind = Kind::done, .session_id = "ses_done", .directory = "/home/ana/notice", .body = "",
         .routes = messages(R"([{"type":"tool","tool":"bash"},{"type":"reasoning","text":"pienso"}])"),
         .sent = plain_done, .requests = done_requests},
        {.name = "done: only synthetic text",
         .kind = Kind::done, .session_id = "ses_done", .directory = "/home/ana/notice", .body = "",
         .routes = messages(R"([{"type":"text","synthetic":true,"text":"Resumen"}])"),
         .sent = plain_done, .requests = done_requests},
        {.name = "done: only characters the cleaning removes",
         .kind = Kind::done, .session_id = "ses_done", .directory = "/home/ana/notice", .body = "",
         .routes = messages(R"([{"type":"text","text":"## **`>`** |"},{"type":"text","text":" \u00a0\n"}])"),
         .sent = plain_done, .requests = done_requests},
        {.name = "done: parts not an array",
         .kind = Kind::done, .session_id = "ses_done", .directory = "/home/ana/notice", .body = "",
         .routes = messages(R"({"type":"text","text":"hola"})"), .sent = plain_done, .requests = done_requests},
        {.name = "done: a newer prompt is the last message",
         .kind = Kind::done, .session_id = "ses_done", .directory = "/home/ana/notice", .body = "",
         .routes = {{"/session/ses_done", refactor},
                    {"/session/ses_done/message", R"([{"info":{"role":"user"},"parts":[{"type":"text","text":"otra cosa"}]}])"}},
         .sent = plain_done, .requests = done_requests},
        {.name = "done: no messages",
         .kind = Kind::done, .session_id = "ses_done", .directory = "/home/ana/notice", .body = "",
         .routes = {{"/session/ses_done", refactor}, {"/session/ses_done/message", "[]"}},
         .sent = plain_done, .requests = done_requests},
        {.name = "done: the messages can't be read",
         .kind = Kind::done, .session_id = "ses_done", .directory = "/home/ana/notice", .body = "",
         .routes = {{"/session/ses_done", refactor}, {"/session/ses_done/message", "{}", 500}},
         .sent = plain_done, .requests = done_requests},
        {.name = "empty root title: the folder name alone",
         .kind = Kind::attention, .session_id = "ses_root", .directory = "/home/ana/web", .body = "Te pregunta: ¿Sigo?",
         .routes = {{"/session/ses_root", R"({"title":"","directory":"/home/ana/web"})"}},
         .sent = Expected{"web", "Te pregunta: ¿Sigo?", "ses_root", "/?p=%2Fhome%2Fana%2Fweb&s=ses_root"},
         .requests = {{"/session/ses_root", "/home/ana/web", ""}}},
        {.name = "no title or folder from opencode: the notice's folder, backslashes, colon and spaces encoded",
         .kind = Kind::attention, .session_id = "ses_win", .directory = "C:\\Users\\Ana\\Mi Proyecto",
         .body = "Te pregunta: ¿Sigo?", .routes = {{"/session/ses_win", R"({"title":5,"directory":""})"}},
         .sent = Expected{"Mi Proyecto", "Te pregunta: ¿Sigo?", "ses_win",
                          "/?p=C%3A%5CUsers%5CAna%5CMi%20Proyecto&s=ses_win"},
         .requests = {{"/session/ses_win", "C:\\Users\\Ana\\Mi Proyecto", ""}}},
        {.name = "folder beyond ASCII with a trailing separator",
         .kind = Kind::attention, .session_id = "ses_ano", .directory = "", .body = "Te pregunta: ¿Sigo?",
         .routes = {{"/session/ses_ano", R"({"title":"Notas","directory":"/home/ana/Año 2024/"})"}},
         .sent = Expected{"Notas · Año 2024", "Te pregunta: ¿Sigo?", "ses_ano",
                          "/?p=%2Fhome%2Fana%2FA%C3%B1o%202024%2F&s=ses_ano"},
         .requests = {{"/session/ses_ano", "", ""}}},
        {.name = "cached meta spares the request; the id is encoded in the link",
         .kind = Kind::attention, .session_id = "ses ñ/1", .directory = "/otro", .body = "Te pregunta: ¿Sigo?",
         .routes = {}, .sent = Expected{"Cacheado · web", "Te pregunta: ¿Sigo?", "ses ñ/1",
                                        "/?p=%2Fhome%2Fana%2Fweb&s=ses%20%C3%B1%2F1"},
         .requests = {}, .cached = {{"ses ñ/1", {"Cacheado", std::nullopt, "/home/ana/web"}}}},
        {.name = "cached child and parent",
         .kind = Kind::attention, .session_id = "ses_child", .directory = "/otro", .body = "Pide permiso: edit",
         .routes = {}, .sent = Expected{"Plan · app", "Pide permiso: edit", "ses_parent",
                                        "/?p=%2Fhome%2Fana%2Fapp&s=ses_parent"},
         .requests = {},
         .cached = {{"ses_child", {"Explorar", "ses_parent", "/home/ana/web/sub"}},
                    {"ses_parent", {"Plan", std::nullopt, "/home/ana/app"}}}},
    };

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        standin.script(c.routes);
        auto state = state_for(standin, c.server);
        for (auto const& [id, meta] : c.cached) state->meta[id] = meta;
        auto recorder = std::make_shared<Recorder>();
        live::send_notice({state, hooks(recorder, true, 1, c.focused), c.session_id, c.directory, c.body, c.kind});

        EXPECT_EQ(standin.seen(), c.requests);
        EXPECT_EQ(standin.refused(), c.server == Server::wrong_password ? 1 : 0);
        std::lock_guard lock(recorder->mutex);
        EXPECT_EQ(recorder->focus_queries, 1);
        EXPECT_EQ(recorder->phone_queries + recorder->count_queries, 0);
        if (!c.sent) {
            EXPECT_TRUE(recorder->sent.empty());
            continue;
        }
        ASSERT_EQ(recorder->sent.size(), 1u);
        auto const& message = recorder->sent.front();
        EXPECT_EQ(message.kind, c.kind);
        EXPECT_EQ(message.title, c.sent->title);
        EXPECT_EQ(message.body, c.sent->body);
        EXPECT_EQ(message.tag, c.sent->tag);
        EXPECT_EQ(message.url, c.sent->url);
    }
}

TEST_F(Notices, FetchedMetaIsCachedButFailuresAreNot) {
    auto state = state_for(standin, Server::up);
    standin.script({});
    EXPECT_FALSE(live::fetch_session(*state, "ses_a", "/home/ana/web"));
    EXPECT_TRUE(state->meta.empty());

    standin.script({{"/session/ses_a", R"({"title":"Uno","parentID":"ses_p"})"}});
    auto fetched = live::fetch_session(*state, "ses_a", "/home/ana/web");
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->title, "Uno");
    EXPECT_EQ(fetched->parent_id, "ses_p");
    EXPECT_EQ(fetched->directory, "/home/ana/web"); // opencode gave none: the asked folder
    ASSERT_EQ(state->meta.count("ses_a"), 1u);
    EXPECT_EQ(state->meta["ses_a"].title, "Uno");

    standin.script({});
    auto cached = live::fetch_session(*state, "ses_a", "/elsewhere");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->title, "Uno");
    EXPECT_TRUE(standin.seen().empty());
}

TEST_F(Notices, RaiseStartsAThreadOnlyWithPhoneAccessAndASubscription) {
    struct Case {
        std::string_view name;
        bool phone_on;
        std::size_t subscriptions;
        bool started;
    };
    Case const cases[] = {
        {"phone access off", false, 2, false},
        {"no subscription", true, 0, false},
        {"on with one phone", true, 1, true},
        {"on with several phones", true, 3, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        standin.script({{"/session/ses_root", R"({"title":"Arreglar el login","directory":"/home/ana/web"})"}});
        auto recorder = std::make_shared<Recorder>();
        bool started = live::raise_notice(state_for(standin, Server::up), hooks(recorder, c.phone_on, c.subscriptions, false),
                                          Kind::attention, "ses_root", "/home/ana/web", "Te pregunta: ¿Sigo?");
        EXPECT_EQ(started, c.started);
        if (!c.started) {
            EXPECT_TRUE(standin.seen().empty());
            std::lock_guard lock(recorder->mutex);
            EXPECT_EQ(recorder->focus_queries, 0);
            EXPECT_TRUE(recorder->sent.empty());
            continue;
        }
        auto message = recorder->wait_for_one();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->title, "Arreglar el login · web");
        EXPECT_EQ(message->tag, "ses_root");
        EXPECT_EQ(standin.seen(), (std::vector<Seen>{{"/session/ses_root", "/home/ana/web", ""}}));
        std::lock_guard lock(recorder->mutex);
        // Read once, on the caller's side; the thread doesn't look again.
        EXPECT_EQ(recorder->phone_queries, 1);
        EXPECT_EQ(recorder->count_queries, 1);
    }
}

TEST_F(Notices, RaiseWithoutHooksDrops) {
    auto state = state_for(standin, Server::up);
    EXPECT_FALSE(live::raise_notice(state, {}, Kind::done, "ses_root", "/home/ana/web", ""));
    EXPECT_FALSE(live::raise_notice(nullptr, hooks(std::make_shared<Recorder>(), true, 1, false), Kind::done,
                                    "ses_root", "/home/ana/web", ""));
    EXPECT_TRUE(standin.seen().empty());
}

TEST(FolderName, LastNonEmptyComponent) {
    struct Case {
        std::string_view name, path, expected;
    };
    Case const cases[] = {
        {"plain path", "/home/ana/web", "web"},
        {"trailing slash", "/home/ana/web/", "web"},
        {"several trailing separators", "/home/ana/web//\\", "web"},
        {"no separator", "web", "web"},
        {"backslashes", "C:\\Users\\Ana\\Mi Proyecto", "Mi Proyecto"},
        {"trailing backslash", "C:\\Users\\Ana\\", "Ana"},
        {"mixed separators", "C:\\Users/ana\\web", "web"},
        {"drive root", "C:\\", "C:"},
        {"only separators", "//", "//"},
        {"root", "/", "/"},
        {"empty", "", ""},
        {"beyond ASCII", "/home/ana/Año 2024", "Año 2024"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(live::folder_name(c.path), c.expected);
    }
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
    struct Case {
        std::string_view name, text, expected;
    };
    Case const cases[] = {
        {"empty", "", ""},
        {"unreserved kept", "AZaz09-._~", "AZaz09-._~"},
        {"space", "Mi Proyecto", "Mi%20Proyecto"},
        {"backslash and colon", "C:\\x", "C%3A%5Cx"},
        {"beyond ASCII, byte by byte", "año ☃", "a%C3%B1o%20%E2%98%83"},
        {"reserved and percent", "/?&=+#%!*'()", "%2F%3F%26%3D%2B%23%25%21%2A%27%28%29"},
        {"control and high bytes", std::string_view("\x00\x7f\xff", 3), "%00%7F%FF"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(live::percent_encode(c.text), c.expected);
        std::string appended = "x=";
        live::percent_encode_into(c.text, appended);
        EXPECT_EQ(appended, "x=" + std::string(c.expected));
    }
}

} // namespace
