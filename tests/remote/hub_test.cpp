// The hub router on a real phone server: exact routes, the info overview, the event stream with its
// session filter (a real LiveState), and the shared query-number and capped-body readers.

#include "remote_fixture.h"

#include "live/live.h"
#include "routines/routines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>

#include <chrono>
#include <thread>

namespace {

using remote_test::exchange;
using remote_test::get;
using remote_test::write_file;

std::string const TOKEN(64, 'a');
std::string const AUTH = "Authorization: Bearer " + TOKEN + "\r\n";
std::string const HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
                         "X-Accel-Buffering: no\r\nConnection: close\r\n\r\n: ok\n\n";

// A raw client that keeps its connection open and reads what arrives.
class StreamClient {
public:
    StreamClient(std::uint16_t port, std::string const& request) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~StreamClient() { ::close(m_fd); }

    // Reads until `done` holds for what arrived, the peer closes, or the generous bound runs out.
    template <class Done>
    bool read_until(Done done, std::chrono::seconds bound = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done(received)) {
            if (closed || std::chrono::steady_clock::now() > deadline) return false;
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char chunk[65536];
            auto got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0) closed = true;
            else received.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    bool read_to_end() {
        return read_until([this](std::string const&) { return closed; });
    }

    std::string received;
    bool closed = false;

private:
    int m_fd = -1;
};

std::string frame(std::string const& text) { return "data: " + text + "\n\n"; }

class HubTest : public remote_test::RemoteFixture {
protected:
    std::shared_ptr<live::LiveState> live_state = live::make_state({});

    remote::Environment base() {
        remote::Environment env;
        env.live_state = [this] { return live_state; };
        return env;
    }

    std::size_t subscriber_count() {
        std::lock_guard lock(live_state->subscribers_mutex);
        return live_state->subscribers.size();
    }

    bool wait_subscribers(std::size_t count) {
        for (int attempt = 0; attempt < 400; ++attempt) {
            if (subscriber_count() == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
};

TEST_F(HubTest, OnlyExactMethodAndPathAreRoutes) {
    auto state = start(TOKEN, true, base());
    struct Case {
        std::string name, method, target;
        int status;
    };
    std::vector<Case> const cases{
        {"info", "GET", "/hub/info", 200},
        {"info with a query", "GET", "/hub/info?x=1", 200},
        {"trailing slash", "GET", "/hub/info/", 404},
        {"capital letter", "GET", "/hub/Info", 404},
        {"escaped letter", "GET", "/hub/%69nfo", 404},
        {"double slash", "GET", "/hub//info", 404},
        {"head", "HEAD", "/hub/info", 404},
        {"post info", "POST", "/hub/info", 404},
        {"lower-case method", "get", "/hub/info", 404},
        {"post events", "POST", "/hub/events", 404},
        {"put events", "PUT", "/hub/events", 404},
        {"events with a slash", "GET", "/hub/events/", 404},
        {"hub root", "GET", "/hub/", 404},
        {"unknown", "GET", "/hub/nothing", 404},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = exchange("127.0.0.1", port, c.method + " " + c.target + " HTTP/1.0\r\nHost: x\r\n" + AUTH +
                                                     "Content-Length: 0\r\n\r\n");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.status == 404 && c.method != "HEAD") {
            EXPECT_EQ(reply->body, R"({"error":"no existe"})");
            EXPECT_EQ(reply->header("Content-Type"), "application/json");
            EXPECT_EQ(reply->header("Cache-Control"), "no-store");
        }
    }
}

TEST_F(HubTest, InfoComposesCurrentProjectsErrorsAndPrefs) {
    struct Case {
        std::string name;
        Result<opencode::ServerInfo> server;
        std::vector<std::string> recent;
        std::optional<std::string> prefs_file;
        std::string body;
    };
    opencode::ServerInfo running{"http://127.0.0.1:1", "opencode", "x", "/p/current"};
    std::vector<Case> const cases{
        {"current first, exact duplicates dropped, case kept",
         running,
         {"/p/a", "/p/current", "/p/A", "", "/p/a"},
         R"({"z": 1, "a": {"y": [1, {"d": 2, "c": 3}], "b": null}})",
         R"({"current":"/p/current","errors":{"ses_1":"boom"},"prefs":{"a":{"b":null,"y":[1,{"c":3,"d":2}]},"z":1},)"
         R"("projects":["/p/current","/p/a","/p/A"],"voice":true})"},
        {"opencode fails: empty current dropped, no prefs",
         fail("no se pudo iniciar opencode: x"),
         {"/home/u/C", "/home/u/c"},
         std::nullopt,
         R"({"current":"","errors":{"ses_1":"boom"},"prefs":null,"projects":["/home/u/C","/home/u/c"],"voice":false})"},
        {"nothing known", opencode::ServerInfo{"u", "o", "p", ""}, {}, "[1,2]",
         R"({"current":"","errors":{"ses_1":"boom"},"prefs":[1,2],"projects":[],"voice":false})"},
    };
    live::handle_line(*live_state,
                      R"(data: {"directory":"/p","payload":{"type":"session.error","properties":{"sessionID":"ses_1",)"
                      R"("error":{"name":"UnknownError","data":{"message":"boom"}}}}})");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(app_folder() / "remote_prefs.json");
        if (c.prefs_file) write_file(app_folder() / "remote_prefs.json", *c.prefs_file);
        auto env = base();
        env.ensure_server = [server = c.server] { return server; };
        env.recent_projects = [recent = c.recent] { return recent; };
        // Transcription set up in the first case only; the others have no voice hook at all or a false one.
        if (&c == &cases[0]) env.voice_configured = [] { return true; };
        if (&c == &cases[1]) env.voice_configured = [] { return false; };
        auto state = start(TOKEN, true, env);
        auto reply = exchange("127.0.0.1", port, get("/hub/info", AUTH));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, c.body);
        remote::stop_server(*state);
    }
}

TEST_F(HubTest, EventsFollowTheRawSessionFilter) {
    auto state = start(TOKEN, true, base());
    struct Client {
        std::string name, target;
        std::vector<std::string> frames;
    };
    std::vector<Client> const clients{
        {"no filter", "/hub/events", {"A", "E"}},
        {"empty filter", "/hub/events?session=", {"A", "E"}},
        {"filter S", "/hub/events?x=1&session=S", {"A", "B", "E"}},
        {"filter sent escaped", "/hub/events?session=%53", {"A", "C", "E"}},
    };
    std::vector<std::unique_ptr<StreamClient>> streams;
    for (auto const& c : clients) streams.push_back(std::make_unique<StreamClient>(port, get(c.target, AUTH)));
    ASSERT_TRUE(wait_subscribers(clients.size()));
    for (auto const& [session, text] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {std::nullopt, "A"}, {"S", "B"}, {"%53", "C"}, {"", "D"}, {std::nullopt, "E"}})
        live::broadcast(*live_state, session, text);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(clients[i].name);
        std::string want = HEAD;
        for (auto const& text : clients[i].frames) want += frame(text);
        EXPECT_TRUE(streams[i]->read_until([&](std::string const& got) { return got.size() >= want.size(); }));
        EXPECT_EQ(streams[i]->received, want);
    }
    // Dropping the subscribers ends every stream and frees its request thread.
    live::clear_subscribers(*live_state);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(clients[i].name);
        EXPECT_TRUE(streams[i]->read_to_end());
    }
}

TEST_F(HubTest, EventsWithoutTheRelayAnswerAtOnce) {
    auto env = base();
    env.live_state = [] { return std::shared_ptr<live::LiveState>(); };
    auto state = start(TOKEN, true, env);
    auto reply = exchange("127.0.0.1", port, get("/hub/events", AUTH));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
}

TEST_F(HubTest, RoutineRunsStartByPatternAndInfoCarriesTheRoutinesSorted) {
    std::vector<std::pair<std::string, bool>> launched;
    routines::Environment routine_env;
    routine_env.app_file = [this](std::string_view name) {
        std::filesystem::create_directories(app_folder());
        return (app_folder() / name).string();
    };
    routine_env.launch = [&](auto const&, routines::Routine routine, std::string) {
        launched.emplace_back(routine.id, routine.runs.at(0).manual);
    };
    auto routines_state = routines::init(std::move(routine_env));
    routines::Routine draft;
    draft.name = "Informe";
    draft.project = root().string();
    draft.prompt = "p";
    draft.schedule = routines::Interval{2};
    draft.model = routines::ModelRef{"opencode-go", "fake-model"};
    auto saved = routines::save_routine(*routines_state, draft);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    auto const id = saved->id;

    auto env = base();
    env.routines_state = [&] { return routines_state; };
    auto state = start(TOKEN, true, env);
    auto post = [&](std::string const& target) {
        return exchange("127.0.0.1", port, "POST " + target + " HTTP/1.0\r\nHost: x\r\n" + AUTH + "Content-Length: 0\r\n\r\n");
    };
    struct Case {
        std::string name, method, target;
        int status;
        std::string body;
    };
    std::string const missing = R"({"error":"no existe esa rutina"})";
    std::string const not_found = R"({"error":"no existe"})";
    std::vector<Case> const cases{
        {"unknown id", "POST", "/hub/routines/nope/run", 409, missing},
        {"empty id", "POST", "/hub/routines//run", 409, missing},
        {"no id", "POST", "/hub/routines/run", 409, missing},
        {"get", "GET", "/hub/routines/" + id + "/run", 404, not_found},
        {"trailing slash", "POST", "/hub/routines/" + id + "/run/", 404, not_found},
        {"prefix only", "POST", "/hub/routines/", 404, not_found},
        {"repeated prefix and suffix", "POST", "/hub/routines//hub/routines/" + id + "/run/run", 200, R"({"ok":true})"},
        {"running", "POST", "/hub/routines/" + id + "/run", 409, R"({"error":"la rutina ya está corriendo"})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = c.method == "POST" ? post(c.target) : exchange("127.0.0.1", port, get(c.target, AUTH));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, c.body);
    }
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], std::make_pair(id, true));

    auto reply = exchange("127.0.0.1", port, get("/hub/info", AUTH));
    ASSERT_TRUE(reply);
    auto info = nlohmann::json::parse(reply->body);
    auto views = routines::list(*routines_state);
    EXPECT_EQ(info["routines"], nlohmann::json(json::write(views)));
    auto at = reply->body.find(R"("routines":[{"agent":null,"createdAt":)");
    EXPECT_NE(at, std::string::npos) << reply->body;
    EXPECT_NE(reply->body.find(R"("model":{"modelID":"fake-model","providerID":"opencode-go"},"name":"Informe","nextRun":)", at),
              std::string::npos);
    remote::stop_server(*state);
}

TEST_F(HubTest, TranscribeRefusesLongAudioBeforeAskingAndAnswersTheTextOrTheError) {
    bool configured = false;
    struct Seen {
        std::size_t size = 0;
        std::string content_type;
    };
    std::vector<Seen> seen;
    auto env = base();
    env.voice_configured = [&] { return configured; };
    env.transcribe = [&](std::string_view audio, std::string_view content_type) -> Result<std::string> {
        seen.push_back({audio.size(), std::string(content_type)});
        if (audio.starts_with("bad")) return fail("El servicio rechazó la clave (401): bad key");
        return std::string("hola \"mundo\"");
    };
    auto state = start(TOKEN, true, env);
    auto post = [&](std::string const& headers, std::string const& body) {
        return exchange("127.0.0.1", port, "POST /hub/transcribe HTTP/1.0\r\nHost: x\r\n" + AUTH + headers +
                                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    constexpr std::size_t LIMIT = 26'214'400;
    struct Case {
        std::string name;
        bool configured;
        std::string headers;
        std::string body;
        int status;
        std::string answer;
        std::optional<std::string> content_type; // what the service was given, none when it was not asked
    };
    std::string const not_set_up = R"({"error":"Falta configurar la transcripción en la PC: PellMorane → «Conectar el celular» → Audios"})";
    std::string const too_large = R"({"error":"El audio es demasiado grande: el máximo es 25 MiB"})";
    std::vector<Case> const cases{
        {"not set up", false, "Content-Type: audio/ogg\r\n", "OggS", 409, not_set_up, std::nullopt},
        {"one byte too many, even when not set up", false, "", std::string(LIMIT + 1, 'a'), 413, too_large, std::nullopt},
        {"one byte too many", true, "Content-Type: audio/ogg\r\n", std::string(LIMIT + 1, 'a'), 413, too_large, std::nullopt},
        {"exactly the limit", true, "Content-Type: audio/ogg\r\n", std::string(LIMIT, 'a'), 200, R"({"text":"hola \"mundo\""})", "audio/ogg"},
        {"first Content-Type, any case", true, "content-type: audio/webm;codecs=opus\r\nContent-Type: audio/ogg\r\n", "x", 200,
         R"({"text":"hola \"mundo\""})", "audio/webm;codecs=opus"},
        {"no Content-Type", true, "", "x", 200, R"({"text":"hola \"mundo\""})", ""},
        {"the service refuses", true, "Content-Type: audio/wav\r\n", "bad", 502,
         R"({"error":"El servicio rechazó la clave (401): bad key"})", "audio/wav"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        configured = c.configured;
        seen.clear();
        auto reply = post(c.headers, c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, c.answer);
        if (c.content_type) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].size, c.body.size());
            EXPECT_EQ(seen[0].content_type, *c.content_type);
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
    remote::stop_server(*state);
}

TEST(QueryNumber, DigitsWithAnOptionalPlusThatFit32Bits) {
    struct Case {
        std::string name, target;
        std::uint32_t want;
    };
    std::vector<Case> const cases{
        {"absent", "/x", 1600},
        {"other key", "/x?maxi=5", 1600},
        {"empty", "/x?max=", 1600},
        {"digits", "/x?max=800", 800},
        {"plus", "/x?max=+800", 800},
        {"leading zeros", "/x?max=000000000000042", 42},
        {"zero", "/x?fps=0&max=0", 0},
        {"largest", "/x?max=4294967295", 4294967295u},
        {"overflow", "/x?max=4294967296", 1600},
        {"far overflow", "/x?max=99999999999999999999999", 1600},
        {"minus", "/x?max=-5", 1600},
        {"two plus", "/x?max=++5", 1600},
        {"plus alone", "/x?max=+", 1600},
        {"letters", "/x?max=abc", 1600},
        {"trailing letter", "/x?max=12a", 1600},
        {"escaped plus", "/x?max=%2B5", 1600},
        {"space", "/x?max=1%202", 1600},
        {"first pair counts", "/x?max=7&max=9", 7},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remote::query_number(c.target, "max", 1600), c.want);
    }
}

class BatchBodyTest : public ::testing::Test {};

TEST_F(BatchBodyTest, CappedAtLimitThenParsedAsJson) {
    auto server = http::Server::bind("127.0.0.1", 0, [](http::Exchange& exchange) {
        auto value = remote::read_batch_body(exchange);
        if (value) remote::json_reply(exchange, 200, {{"size", value->dump().size()}});
    });
    ASSERT_TRUE(server) << server.error();
    auto const port = (*server)->port();
    auto quoted = [](std::size_t total) { return "\"" + std::string(total - 2, 'x') + "\""; };
    struct Case {
        std::string name, body;
        int status;
        std::string answer;
    };
    std::vector<Case> const cases{
        {"object", R"({"a":1})", 200, R"({"size":7})"},
        {"exactly the limit", quoted(65536), 200, R"({"size":65536})"},
        {"one byte over", quoted(65537), 413, R"({"error":"Lote demasiado grande"})"},
        {"not json", "{\"a\":", 400, R"({"error":"JSON inválido"})"},
        {"trailing text", "{} x", 400, R"({"error":"JSON inválido"})"},
        {"empty", "", 400, R"({"error":"JSON inválido"})"},
        {"bad UTF-8 in a string", "\"\xff\"", 400, R"({"error":"JSON inválido"})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = exchange("127.0.0.1", port,
                              "POST /b HTTP/1.0\r\nHost: x\r\nContent-Length: " + std::to_string(c.body.size()) +
                                  "\r\n\r\n" + c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, c.answer);
    }
}

} // namespace
