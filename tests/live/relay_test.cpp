// The relay against scripted event sources: lines real opencode never sends on demand, the session
// picture and notices they leave, and what a subscriber receives.

#include "live/live.h"

#include "http/http.h"
#include "http/test_client.h"
#include "json/json.h"
#include "proc/test_home.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// The relay's warnings reach stderr only with logging on, read once at the first log call.
[[maybe_unused]] int const LOGGING_ON = ::setenv("PELLMORANE_LOG", "warn", 1);

using http_test::Mailbox;

constexpr std::string_view RESYNC = R"({"type":"resync"})";

struct Notice {
    push::NoticeKind kind;
    std::string session;
    std::string directory;
    std::string text;
    std::string permission_id = {};
    bool operator==(Notice const&) const = default;
};

void PrintTo(Notice const& n, std::ostream* out) {
    *out << push::kind_text(n.kind) << " " << n.session << " " << n.directory << " \"" << n.text << "\" " << n.permission_id;
}

// A state whose notices are recorded, checking that none arrives while one of the four locks is held.
struct Recorded {
    std::shared_ptr<std::vector<Notice>> notices = std::make_shared<std::vector<Notice>>();
    std::shared_ptr<live::LiveState> state;

    explicit Recorded(std::function<Result<opencode::ServerInfo>()> ensure_server = {}, live::Limits limits = {}) {
        auto weak = std::make_shared<std::weak_ptr<live::LiveState>>();
        live::Environment environment;
        environment.ensure_server = std::move(ensure_server);
        environment.raise_notice = [notices = notices, weak](push::NoticeKind kind, std::string const& session,
                                                             std::string const& directory, std::string const& text,
                                                             std::string const& permission_id) {
            if (auto s = weak->lock()) {
                for (std::mutex* m : {&s->subscribers_mutex, &s->next_id_mutex, &s->sessions_mutex, &s->meta_mutex}) {
                    bool const free = m->try_lock();
                    EXPECT_TRUE(free) << "a lock is held while a notice is raised";
                    if (free) m->unlock();
                }
            }
            notices->push_back({kind, session, directory, text, permission_id});
        };
        state = live::make_state(std::move(environment), limits);
        *weak = state;
    }
};

// A subscriber registered straight into the list, read without a phone in between.
class Listener {
public:
    Listener(live::LiveState& state, std::optional<std::string> session)
        : m_channel(std::make_shared<live::PhoneChannel>(state.limits.queue_cap)) {
        std::lock_guard lock(state.subscribers_mutex);
        std::uint64_t const id = 1000 + state.subscribers.size();
        state.subscribers.push_back(
            std::make_shared<live::PhoneSubscriber>(live::PhoneSubscriber{m_channel, std::move(session), id}));
    }

    // Everything queued now.
    std::vector<std::string> drain() {
        std::vector<std::string> out(m_held.begin(), m_held.end());
        m_held.clear();
        for (auto const& message : m_channel->receive(std::chrono::milliseconds(0)).messages) out.push_back(*message);
        return out;
    }

    // The next message; the wait only guards against a hang.
    std::optional<std::string> next() {
        if (m_held.empty()) {
            for (auto const& message : m_channel->receive(std::chrono::seconds(20)).messages)
                m_held.push_back(*message);
        }
        if (m_held.empty()) return std::nullopt;
        std::string text = std::move(m_held.front());
        m_held.pop_front();
        return text;
    }

private:
    std::shared_ptr<live::PhoneChannel> m_channel;
    std::deque<std::string> m_held;
};

// One event line as opencode writes it; `directory` none leaves the member out.
std::string line(std::string_view type, std::string_view properties,
                 std::optional<std::string_view> directory = "/p") {
    std::string dir = directory ? fmt::format(R"("directory":"{}",)", *directory) : "";
    return fmt::format(R"(data: {{{}"payload":{{"type":"{}","properties":{}}}}})", dir, type, properties);
}

// The forwarded text of such a line.
std::string forwarded(std::string_view type, std::string_view properties, std::string_view directory = "/p") {
    return fmt::format(R"({{"directory":"{}","properties":{},"type":"{}"}})", directory, properties, type);
}

std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

constexpr auto done = push::NoticeKind::done;
constexpr auto error = push::NoticeKind::error;
constexpr auto attention = push::NoticeKind::attention;

std::string const BUSY = R"({"sessionID":"S","status":{"type":"busy"}})";
std::string const IDLE_STATUS = R"({"sessionID":"S","status":{"type":"idle"}})";
std::string const S = R"({"sessionID":"S"})";

using relay_lines = proc_test::TempHome;

TEST_F(relay_lines, TableOfEffects) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::vector<std::string> to_all;                  // received by a subscriber without a filter
        std::optional<std::vector<std::string>> to_s;     // by one filtered on "S"; none: same as to_all
        std::vector<Notice> notices;
        std::vector<std::string> busy;
        std::string errors = "{}";
    };
    std::string const idle = line("session.idle", S);
    std::string const replied = line("question.replied", S);
    std::vector<Case> const cases = {
        {"data with or without a space, white space around",
         {idle, "data:" + idle.substr(6), "data:\t " + replied.substr(6) + " \t", "data:\xC2\xA0" + replied.substr(6)},
         {forwarded("session.idle", S), forwarded("session.idle", S), forwarded("question.replied", S),
          forwarded("question.replied", S)}},
        {"lines that are not one JSON event on a data line",
         {"", "data", "data:", "data:    ", "data: {not json", "event: message", "id: 7", ": comment", "retry: 10",
          R"(data: {"directory":"/p",)", R"(data: "payload":{"type":"session.idle","properties":{}}})", "data: [1,2]",
          R"(data: "session.idle")", R"(data: {"directory":"/p"})", R"(data: {"payload":{"type":5}})",
          R"(data: {"payload":"session.idle"})", R"(data: {"payload":{"type":null,"properties":{}}})",
          "DATA: " + idle.substr(6), " " + idle, "data " + idle.substr(5)},
         {}},
        {"unknown and prefix-alike types",
         {line("session.idled", S), line("session", S), line("message.part", S), line("message.part.delta.x", S),
          line("Session.idle", S), line("session.idle ", S), line("permission.updated", S), line("question", S),
          line("server.heartbeat", S), line("", S), line("session.compacted", S), line("message.part.deltas", S)},
         {}},
        {"missing or non-text directory",
         {line("session.status", BUSY, std::nullopt),
          R"(data: {"directory":5,"payload":{"type":"question.replied","properties":{}}})"},
         {forwarded("session.status", BUSY, ""), forwarded("question.replied", "{}", "")},
         std::nullopt,
         {},
         {"S"}},
        {"missing properties",
         {R"(data: {"directory":"/p","payload":{"type":"session.idle"}})",
          R"(data: {"directory":"/p","payload":{"type":"session.error"}})",
          R"(data: {"directory":"/p","payload":{"type":"permission.asked","properties":null}})"},
         {forwarded("session.idle", "null"), forwarded("session.error", "null"), forwarded("permission.asked", "null")}},
        {"server.connected becomes a resync for everyone",
         {line("server.connected", "{}")},
         {std::string(RESYNC)}},
        {"busy then idle raises one done notice",
         {line("session.status", BUSY), idle, line("session.status", IDLE_STATUS), idle},
         {forwarded("session.status", BUSY), forwarded("session.idle", S), forwarded("session.status", IDLE_STATUS),
          forwarded("session.idle", S)},
         std::nullopt,
         {{done, "S", "/p", ""}}},
        {"idle status of a busy session also ends it",
         {line("session.status", BUSY), line("session.status", IDLE_STATUS, "/q")},
         {forwarded("session.status", BUSY), forwarded("session.status", IDLE_STATUS, "/q")},
         std::nullopt,
         {{done, "S", "/q", ""}}},
        {"an error holds back the done notice; the next busy clears it",
         {line("session.status", BUSY),
          line("session.error", R"({"sessionID":"S","error":{"name":"APIError","data":{"message":"sin cuota"}}})"),
          idle, line("session.status", BUSY), idle},
         {forwarded("session.status", BUSY),
          forwarded("session.error", R"({"error":{"data":{"message":"sin cuota"},"name":"APIError"},"sessionID":"S"})"),
          forwarded("session.idle", S), forwarded("session.status", BUSY), forwarded("session.idle", S)},
         std::nullopt,
         {{error, "S", "/p", "Falló: sin cuota"}, {done, "S", "/p", ""}}},
        {"an error stays recorded while idle and busy is unchanged",
         {line("session.status", BUSY), line("session.error", R"({"sessionID":"S","error":{"name":"APIError"}})"),
          idle},
         {forwarded("session.status", BUSY), forwarded("session.error", R"({"error":{"name":"APIError"},"sessionID":"S"})"),
          forwarded("session.idle", S)},
         std::nullopt,
         {{error, "S", "/p", "Falló: APIError"}},
         {},
         R"({"S":"APIError"})"},
        {"an aborted run records nothing",
         {line("session.status", BUSY),
          line("session.error", R"({"sessionID":"S","error":{"name":"MessageAbortedError","data":{"message":"x"}}})"),
          idle},
         {forwarded("session.status", BUSY),
          forwarded("session.error", R"({"error":{"data":{"message":"x"},"name":"MessageAbortedError"},"sessionID":"S"})"),
          forwarded("session.idle", S)},
         std::nullopt,
         {{done, "S", "/p", ""}}},
        {"error texts fall back to the name, then to a default; the last one wins",
         {line("session.error", R"({"sessionID":"A","error":{}})"), line("session.error", R"({"sessionID":"B"})"),
          line("session.error", R"({"sessionID":"C","error":{"name":"ProviderError","data":{"message":7}}})"),
          line("session.error", R"({"sessionID":"D","error":{"name":3,"data":{"message":"uno"}}})"),
          line("session.error", R"({"sessionID":"D","error":{"data":{"message":"dos"}}})")},
         {forwarded("session.error", R"({"error":{},"sessionID":"A"})"), forwarded("session.error", R"({"sessionID":"B"})"),
          forwarded("session.error", R"({"error":{"data":{"message":7},"name":"ProviderError"},"sessionID":"C"})"),
          forwarded("session.error", R"({"error":{"data":{"message":"uno"},"name":3},"sessionID":"D"})"),
          forwarded("session.error", R"({"error":{"data":{"message":"dos"}},"sessionID":"D"})")},
         std::nullopt,
         {{error, "A", "/p", "Falló: error desconocido"},
          {error, "B", "/p", "Falló: error desconocido"},
          {error, "C", "/p", "Falló: ProviderError"},
          {error, "D", "/p", "Falló: uno"},
          {error, "D", "/p", "Falló: dos"}},
         {},
         R"({"A":"error desconocido","B":"error desconocido","C":"ProviderError","D":"dos"})"},
        {"events without a text session id are forwarded only",
         {line("session.error", R"({"error":{"name":"APIError"}})"), line("session.status", R"({"sessionID":5})"),
          line("question.asked", "{}"), line("permission.asked", R"({"sessionID":null,"permission":"bash"})")},
         {forwarded("session.error", R"({"error":{"name":"APIError"}})"), forwarded("session.status", R"({"sessionID":5})"),
          forwarded("question.asked", "{}"), forwarded("permission.asked", R"({"permission":"bash","sessionID":null})")}},
        {"status types other than idle mean busy",
         {line("session.status", R"({"sessionID":"A","status":{"type":"retry","attempt":2}})"),
          line("session.status", R"({"sessionID":"B"})"),
          line("session.status", R"({"sessionID":"C","status":{"type":"IDLE"}})"),
          line("session.status", R"({"sessionID":"D","status":{"type":"idle"}})")},
         {forwarded("session.status", R"({"sessionID":"A","status":{"attempt":2,"type":"retry"}})"),
          forwarded("session.status", R"({"sessionID":"B"})"),
          forwarded("session.status", R"({"sessionID":"C","status":{"type":"IDLE"}})"),
          forwarded("session.status", R"({"sessionID":"D","status":{"type":"idle"}})")},
         std::nullopt,
         {},
         {"A", "B", "C"}},
        {"question texts",
         {line("question.asked", R"({"sessionID":"S","questions":[{"question":"¿Sigo?"},{"question":"no"}]})"),
          line("question.asked", R"({"sessionID":"S","questions":[]})"),
          line("question.asked", R"({"sessionID":"S","questions":[{"question":5}]})"),
          line("question.asked", R"({"sessionID":"S","questions":"¿Sigo?"})"), line("question.asked", S)},
         {forwarded("question.asked", R"({"questions":[{"question":"¿Sigo?"},{"question":"no"}],"sessionID":"S"})"),
          forwarded("question.asked", R"({"questions":[],"sessionID":"S"})"),
          forwarded("question.asked", R"({"questions":[{"question":5}],"sessionID":"S"})"),
          forwarded("question.asked", R"({"questions":"¿Sigo?","sessionID":"S"})"), forwarded("question.asked", S)},
         std::nullopt,
         {{attention, "S", "/p", "Te pregunta: ¿Sigo?"},
          {attention, "S", "/p", "Te pregunta: Tiene una pregunta"},
          {attention, "S", "/p", "Te pregunta: Tiene una pregunta"},
          {attention, "S", "/p", "Te pregunta: Tiene una pregunta"},
          {attention, "S", "/p", "Te pregunta: Tiene una pregunta"}}},
        {"permission texts",
         {line("permission.asked", R"({"sessionID":"S","patterns":["git push"]})"),
          line("permission.asked", R"({"sessionID":"S","permission":"bash","patterns":["ls *","rm"]})"),
          line("permission.asked", R"({"sessionID":"S","permission":"bash","patterns":[]})"),
          line("permission.asked", R"({"sessionID":"S","permission":"bash","patterns":[3,"x"]})"),
          line("permission.asked", R"({"sessionID":"S","permission":"bash","patterns":[""]})"),
          line("permission.asked", R"({"sessionID":"S","permission":7,"patterns":"ls"})"),
          line("permission.asked", R"({"id":"per_1","sessionID":"S","permission":"bash","patterns":["ls"]})")},
         {forwarded("permission.asked", R"({"patterns":["git push"],"sessionID":"S"})"),
          forwarded("permission.asked", R"({"patterns":["ls *","rm"],"permission":"bash","sessionID":"S"})"),
          forwarded("permission.asked", R"({"patterns":[],"permission":"bash","sessionID":"S"})"),
          forwarded("permission.asked", R"({"patterns":[3,"x"],"permission":"bash","sessionID":"S"})"),
          forwarded("permission.asked", R"({"patterns":[""],"permission":"bash","sessionID":"S"})"),
          forwarded("permission.asked", R"({"patterns":"ls","permission":7,"sessionID":"S"})"),
          forwarded("permission.asked", R"({"id":"per_1","patterns":["ls"],"permission":"bash","sessionID":"S"})")},
         std::nullopt,
         {{attention, "S", "/p", "Pide permiso: una acción · git push"},
          {attention, "S", "/p", "Pide permiso: bash · ls *"},
          {attention, "S", "/p", "Pide permiso: bash"},
          {attention, "S", "/p", "Pide permiso: bash"},
          {attention, "S", "/p", "Pide permiso: bash"},
          {attention, "S", "/p", "Pide permiso: una acción"},
          {attention, "S", "/p", "Pide permiso: bash · ls", "per_1"}}},
        {"an ask seen again by its id is noticed once",
         {line("permission.asked", R"({"id":"per_2","sessionID":"S","permission":"bash"})"),
          line("permission.asked", R"({"id":"per_2","sessionID":"S","permission":"bash"})"),
          line("question.asked", R"({"id":"que_2","sessionID":"S"})"),
          line("question.asked", R"({"id":"que_2","sessionID":"S"})")},
         {forwarded("permission.asked", R"({"id":"per_2","permission":"bash","sessionID":"S"})"),
          forwarded("permission.asked", R"({"id":"per_2","permission":"bash","sessionID":"S"})"),
          forwarded("question.asked", R"({"id":"que_2","sessionID":"S"})"),
          forwarded("question.asked", R"({"id":"que_2","sessionID":"S"})")},
         std::nullopt,
         {{attention, "S", "/p", "Pide permiso: bash", "per_2"}, {attention, "S", "/p", "Te pregunta: Tiene una pregunta"}}},
        {"message events reach only the phones of their session",
         {line("message.part.delta", R"({"sessionID":"S","delta":"ho"})"),
          line("message.updated", R"({"info":{"sessionID":"S","id":"m"}})"),
          line("message.part.updated", R"({"part":{"sessionID":"S"}})"),
          line("message.removed", R"({"sessionID":7,"info":{"sessionID":8},"part":{"sessionID":"S"}})"),
          line("message.part.removed", R"({"sessionID":"T"})"), line("message.part.delta", R"({"sessionID":""})"),
          line("message.part.delta", "{}"), R"(data: {"payload":{"type":"message.updated"}})"},
         {},
         std::vector<std::string>{forwarded("message.part.delta", R"({"delta":"ho","sessionID":"S"})"),
                                  forwarded("message.updated", R"({"info":{"id":"m","sessionID":"S"}})"),
                                  forwarded("message.part.updated", R"({"part":{"sessionID":"S"}})"),
                                  forwarded("message.removed",
                                            R"({"info":{"sessionID":8},"part":{"sessionID":"S"},"sessionID":7})")}},
        {"keys sorted at every depth, values as received",
         {R"(data: {"payload":{"properties":{"z":1,"a":{"y":[{"d":1.5,"c":"é\n"}],"b":null}},"type":"question.replied"},"directory":"/p","extra":1})"},
         {forwarded("question.replied", R"({"a":{"b":null,"y":[{"c":"é\n","d":1.5}]},"z":1})")}},
        {"deleted forgets the session",
         {line("session.status", BUSY), line("session.error", R"({"sessionID":"S","error":{"name":"E"}})"),
          line("session.deleted", R"({"info":{"id":"S"}})"), idle},
         {forwarded("session.status", BUSY), forwarded("session.error", R"({"error":{"name":"E"},"sessionID":"S"})"),
          forwarded("session.deleted", R"({"info":{"id":"S"}})"), forwarded("session.idle", S)},
         std::nullopt,
         {{error, "S", "/p", "Falló: E"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded recorded;
        auto& state = *recorded.state;
        Listener all(state, std::nullopt);
        Listener only_s(state, "S");
        for (auto const& l : c.lines) live::handle_line(state, l);
        EXPECT_EQ(all.drain(), c.to_all);
        EXPECT_EQ(only_s.drain(), c.to_s.value_or(c.to_all));
        EXPECT_EQ(*recorded.notices, c.notices);
        EXPECT_EQ(sorted(live::busy_sessions_list(state)), c.busy);
        EXPECT_EQ(json::dump(live::session_errors(state)), c.errors);
    }
}

TEST_F(relay_lines, SessionMetaFromCreatedUpdatedDeleted) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::map<std::string, std::tuple<std::string, std::optional<std::string>, std::string>> meta;
    };
    std::vector<Case> const cases = {
        {"created keeps title, parent and folder",
         {line("session.created", R"({"info":{"id":"S","title":"Arreglo","parentID":"P","directory":"/q"}})")},
         {{"S", {"Arreglo", "P", "/q"}}}},
        {"updated replaces the whole entry, folder from the event",
         {line("session.created", R"({"info":{"id":"S","title":"Arreglo","parentID":"P","directory":"/q"}})"),
          line("session.updated", R"({"info":{"id":"S"}})")},
         {{"S", {"", std::nullopt, "/p"}}}},
        {"members of the wrong kind fall back",
         {line("session.created", R"({"info":{"id":"S","title":null,"parentID":3,"directory":[]}})", std::nullopt)},
         {{"S", {"", std::nullopt, ""}}}},
        {"no text id, nothing written",
         {line("session.created", R"({"info":{"id":5,"title":"x"}})"), line("session.updated", R"({"id":"S"})"),
          line("session.created", R"({"info":"S"})"), R"(data: {"payload":{"type":"session.updated"}})"},
         {}},
        {"deleted forgets; deleted without an id changes nothing",
         {line("session.created", R"({"info":{"id":"S"}})"), line("session.created", R"({"info":{"id":"T"}})"),
          line("session.deleted", R"({"info":{"id":"S"}})"), line("session.deleted", R"({"info":{}})"),
          line("session.deleted", R"({"id":"T"})")},
         {{"T", {"", std::nullopt, "/p"}}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded recorded;
        auto& state = *recorded.state;
        for (auto const& l : c.lines) live::handle_line(state, l);
        std::map<std::string, std::tuple<std::string, std::optional<std::string>, std::string>> seen;
        for (auto const& [id, meta] : state.meta) seen[id] = {meta.title, meta.parent_id, meta.directory};
        EXPECT_EQ(seen, c.meta);
        EXPECT_TRUE(recorded.notices->empty());
    }
}

TEST_F(relay_lines, QueriesOfTheSessionPicture) {
    Recorded recorded;
    auto& state = *recorded.state;
    EXPECT_TRUE(live::busy_sessions(state).empty());
    EXPECT_TRUE(live::busy_sessions_list(state).empty());
    EXPECT_EQ(json::dump(live::session_errors(state)), "{}");

    for (auto const& l : {
             line("session.status", R"({"sessionID":"A","status":{"type":"busy"}})", "/a"),
             line("session.status", R"({"sessionID":"B","status":{"type":"busy"}})", std::nullopt),
             line("session.status", R"({"sessionID":"C","status":{"type":"busy"}})", "/c"),
             line("session.status", R"({"sessionID":"A","status":{"type":"busy"}})", ""),
             line("session.idle", R"({"sessionID":"C"})"),
             line("session.idle", R"({"sessionID":"N"})"),
         })
        live::handle_line(state, l);
    auto pairs = live::busy_sessions(state);
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"A", "/a"}}));
    EXPECT_EQ(sorted(live::busy_sessions_list(state)), (std::vector<std::string>{"A", "B"}));
    // An idle event for a session never seen working leaves a quiet entry.
    ASSERT_TRUE(state.sessions.contains("N"));
    EXPECT_FALSE(state.sessions["N"].busy);
    EXPECT_EQ(*recorded.notices, (std::vector<Notice>{{done, "C", "/p", ""}}));
}

TEST(relay_text, EventTextShape) {
    struct Case {
        std::string name;
        std::string directory;
        nlohmann::json properties;
        std::string type;
        std::string expected;
    };
    std::vector<Case> const cases = {
        {"null properties", "", nullptr, "session.idle", R"({"directory":"","properties":null,"type":"session.idle"})"},
        {"nested keys sorted", "/p", nlohmann::json::parse(R"({"b":{"d":[{"f":1,"e":2}],"c":true},"a":"x"})"),
         "question.replied", R"({"directory":"/p","properties":{"a":"x","b":{"c":true,"d":[{"e":2,"f":1}]}},"type":"question.replied"})"},
        {"bad bytes never throw", "/p\xFF", "caf\xE9", "message.part.delta",
         "{\"directory\":\"/p\xEF\xBF\xBD\",\"properties\":\"caf\xEF\xBF\xBD\",\"type\":\"message.part.delta\"}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(live::event_text(c.directory, c.properties, c.type), c.expected);
    }
}

// --- connections to a scripted source ---

struct Script {
    int status = 200;
    std::vector<std::string> pieces; // each written on its own
    bool hold = false;               // keep the body open until released
};

struct Seen {
    std::string method;
    std::string target;
    std::string authorization;
    std::string accept;
};

// A stand-in for opencode's "/global/event": plays one script per connection.
class Source {
public:
    explicit Source(std::vector<Script> scripts) : m_shared(std::make_shared<Shared>()) {
        m_shared->scripts.assign(scripts.begin(), scripts.end());
        auto shared = m_shared;
        auto server = http::Server::bind("127.0.0.1", 0, [shared](http::Exchange& exchange) {
            auto const& request = exchange.request();
            shared->seen.push({std::string(request.method()), std::string(request.target()),
                               std::string(request.header("Authorization").value_or("")),
                               std::string(request.header("Accept").value_or(""))});
            Script script;
            {
                std::lock_guard lock(shared->mutex);
                if (!shared->scripts.empty()) {
                    script = std::move(shared->scripts.front());
                    shared->scripts.pop_front();
                }
            }
            if (script.status != 200) {
                std::string body;
                for (auto const& piece : script.pieces) body += piece;
                (void)exchange.respond({script.status, {{"Content-Type", "text/plain"}}, body});
                return;
            }
            auto writer = exchange.respond_stream(200, {{"Content-Type", "text/event-stream"}});
            if (!writer) return;
            for (auto const& piece : script.pieces) {
                if (!(*writer)->write(piece)) return;
                // Separate pieces should reach the relay as separate reads where they can.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (script.hold) {
                std::unique_lock lock(shared->mutex);
                shared->released_signal.wait(lock, [&] { return shared->released; });
            }
            (void)(*writer)->finish();
        });
        EXPECT_TRUE(server) << (server ? "" : server.error());
        if (server) m_server = std::move(*server);
    }

    ~Source() { release(); }

    void release() {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->released = true;
        }
        m_shared->released_signal.notify_all();
    }

    opencode::ServerInfo info() const {
        return {fmt::format("http://127.0.0.1:{}", m_server ? m_server->port() : 0), "opencode",
                "0123456789abcdef0123456789abcdef", "/p"};
    }

    std::optional<Seen> next_seen() { return m_shared->seen.pop(); }

private:
    struct Shared {
        std::mutex mutex;
        std::deque<Script> scripts;
        std::condition_variable released_signal;
        bool released = false;
        Mailbox<Seen> seen;
    };
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<http::Server> m_server;
};

using relay_connection = proc_test::TempHome;

TEST_F(relay_connection, OneConnectionPerScript) {
    enum class Target { source, closed_port, server_fails };
    struct Case {
        std::string name;
        Script script;
        std::string reason;                 // exact, or the start of it with `prefix`
        std::vector<std::string> to_all;
        std::vector<Notice> notices = {};
        Target target = Target::source;
        bool prefix = false;
    };
    std::string const status = line("session.status", BUSY);
    std::string const replied = line("question.replied", S);
    std::string const idle = line("session.idle", S);
    std::string const closed = "opencode cerró la conexión";
    std::string const not_utf8 = "el stream de opencode no es UTF-8 válido";
    std::vector<Case> const cases = {
        {"lines across pieces, CRLF, comments, a last line without a line feed",
         {200, {status.substr(0, 30), status.substr(30) + "\r\n: ping\r\n\r\nevent: x\n", replied + "\n\n" + idle}},
         closed,
         {forwarded("session.status", BUSY), forwarded("question.replied", S), forwarded("session.idle", S)},
         {{done, "S", "/p", ""}}},
        {"a character split between pieces is whole",
         {200, {R"(data: {"directory":"/caf)" "\xC3", "\xA9\",\"payload\":{\"type\":\"question.replied\",\"properties\":{}}}\n"}},
         closed,
         {forwarded("question.replied", "{}", "/caf\xC3\xA9")}},
        {"an object split over data lines is lost, the connection kept",
         {200, {"data: {\"directory\":\"/p\",\n", "data: \"payload\":{\"type\":\"session.idle\",\"properties\":{}}}\n",
                replied + "\n"}},
         closed,
         {forwarded("question.replied", S)}},
        {"server.connected sends a resync",
         {200, {line("server.connected", "{}") + "\n", replied + "\n"}},
         closed,
         {std::string(RESYNC), forwarded("question.replied", S)}},
        {"a comment that is not UTF-8 ends the connection",
         {200, {replied + "\n", ": caf\xE9\n", idle + "\n"}},
         not_utf8,
         {forwarded("question.replied", S)}},
        {"a data line that is not UTF-8 ends the connection",
         {200, {"data: {\"directory\":\"/p\xFF\",\"payload\":{\"type\":\"question.replied\",\"properties\":{}}}\n",
                replied + "\n"}},
         not_utf8,
         {}},
        {"an overlong form is not UTF-8", {200, {"data: \xC0\xAF\n", replied + "\n"}}, not_utf8, {}},
        {"HTTP error status", {503, {"ocupado"}}, "opencode respondió 503: ocupado", {}},
        {"an empty body", {200, {}}, closed, {}},
        {"nothing listening", {}, "no se pudo hablar con opencode: ", {}, {}, Target::closed_port, true},
        {"opencode can't be started", {}, "no se pudo iniciar opencode", {}, {}, Target::server_fails},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Source source({c.script});
        auto info = source.info();
        if (c.target == Target::closed_port) {
            auto spare = http::Server::bind("127.0.0.1", 0, [](http::Exchange&) {});
            ASSERT_TRUE(spare);
            info.url = fmt::format("http://127.0.0.1:{}", (*spare)->port());
        }
        Recorded recorded([&]() -> Result<opencode::ServerInfo> {
            if (c.target == Target::server_fails) return fail("no se pudo iniciar opencode");
            return info;
        });
        Listener all(*recorded.state, std::nullopt);
        std::string const reason = live::follow_events(*recorded.state);
        if (c.prefix) {
            EXPECT_TRUE(reason.starts_with(c.reason)) << reason;
        } else {
            EXPECT_EQ(reason, c.reason);
        }
        EXPECT_EQ(all.drain(), c.to_all);
        EXPECT_EQ(*recorded.notices, c.notices);
        if (c.target != Target::source) continue;
        auto seen = source.next_seen();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->method, "GET");
        EXPECT_EQ(seen->target, "/global/event");
        EXPECT_EQ(seen->authorization, opencode::basic_auth(info));
        EXPECT_EQ(seen->authorization, "Basic b3BlbmNvZGU6MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");
        EXPECT_EQ(seen->accept, "text/event-stream");
    }
}

// On connecting, what opencode asked while nobody listened is noticed, each ask once: from the catch-up
// or from its event, whichever comes first.
TEST_F(relay_connection, ConnectingNoticesWhatWasAskedMeanwhile) {
    Source source({
        {200,
         {line("server.connected", "{}") + "\n",
          line("permission.asked", R"({"id":"per_b","sessionID":"S","permission":"bash"})") + "\n",
          line("question.asked", R"({"id":"que_z","sessionID":"S"})") + "\n"}},
        {200, {R"([{"id":"per_a","sessionID":"S","permission":"bash","patterns":["echo hola"]},)"
               R"({"id":"per_b","sessionID":"S","permission":"bash"},{"sessionID":"S"},{"id":"per_c"}])"}},
        {200, {R"([{"id":"que_a","sessionID":"T","questions":[{"question":"¿Sigo?"}]}])"}},
        {200, {"[]"}},
        {503, {"ocupado"}},
    });
    Recorded recorded([&] { return Result<opencode::ServerInfo>(source.info()); });
    recorded.state->environment.project_folders = [] { return std::vector<std::string>{"/p", "/q"}; };
    EXPECT_EQ(live::follow_events(*recorded.state), "opencode cerró la conexión");
    EXPECT_EQ(*recorded.notices, (std::vector<Notice>{
                                     {attention, "S", "/p", "Pide permiso: bash · echo hola", "per_a"},
                                     {attention, "S", "/p", "Pide permiso: bash", "per_b"},
                                     {attention, "T", "/p", "Te pregunta: ¿Sigo?"},
                                     {attention, "S", "/p", "Te pregunta: Tiene una pregunta"},
                                 }));
    std::vector<std::string> targets;
    while (targets.size() < 5) {
        auto seen = source.next_seen();
        ASSERT_TRUE(seen);
        targets.push_back(seen->target);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"/global/event", "/permission?directory=%2Fp",
                                                 "/question?directory=%2Fp", "/permission?directory=%2Fq",
                                                 "/question?directory=%2Fq"}));
}

// The loop: a warning and a resync after each end, then a new connection to whatever server is current.
TEST_F(relay_connection, LoopReconnectsToTheNewServer) {
    // The first stream stays open after a line that is not UTF-8: the relay itself ends the connection.
    auto first = std::make_shared<Source>(std::vector<Script>{
        {200,
         {line("server.connected", "{}") + "\n", line("question.replied", S) + "\n", ": \xFF\n",
          line("session.idle", S) + "\n"},
         true}});
    auto second = std::make_shared<Source>(std::vector<Script>{{200, {line("server.connected", "{}") + "\n"}, true}});
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto parked = std::make_shared<Mailbox<bool>>();
    live::Limits limits;
    limits.reconnect_delay = std::chrono::milliseconds(20);
    Recorded recorded(
        [first, second, calls, parked]() -> Result<opencode::ServerInfo> {
            int const call = ++*calls;
            if (call == 1) return first->info();
            if (call == 2) return second->info();
            // The thread runs for the rest of the process; from here on it stays out of the way.
            parked->push(true);
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        },
        limits);
    Listener all(*recorded.state, std::nullopt);
    Listener filtered(*recorded.state, "S");

    testing::internal::CaptureStderr();
    live::start(recorded.state);
    auto seen_first = first->next_seen();
    auto seen_second = second->next_seen();
    for (auto* listener : {&all, &filtered}) {
        EXPECT_EQ(listener->next(), std::string(RESYNC));
        EXPECT_EQ(listener->next(), forwarded("question.replied", S));
        EXPECT_EQ(listener->next(), std::string(RESYNC)); // the relay left the first stream
        EXPECT_EQ(listener->next(), std::string(RESYNC)); // the second one connected
    }
    std::string const log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(seen_first);
    ASSERT_TRUE(seen_second);
    EXPECT_EQ(seen_second->target, "/global/event");
    std::string const warning = "[live] se cortó el stream de opencode: el stream de opencode no es UTF-8 válido";
    auto const at = log.find(warning);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << log;

    first->release();
    second->release();
    EXPECT_TRUE(parked->pop());
    for (auto* listener : {&all, &filtered}) EXPECT_EQ(listener->next(), std::string(RESYNC));
}

} // namespace
