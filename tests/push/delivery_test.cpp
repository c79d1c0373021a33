// Delivery to the fake push service over HTTPS on loopback: it checks the headers and the VAPID token,
// decrypts as the phone would, and answers the status scripted for each path.

#include "push_fixture.h"

#include "fetch/fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using push_test::FakePushService;
using push_test::slurp;

// The log's warnings and info lines are part of what is checked: on for this program, before anything logs.
[[maybe_unused]] int const log_on = setenv("PELLMORANE_LOG", "info", 1);

// Collects what the log writes to standard error while it lives.
class StderrCapture {
public:
    explicit StderrCapture(std::filesystem::path path) : m_path(std::move(path)) {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        return slurp(m_path);
    }

private:
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    std::filesystem::path m_path;
    int m_saved = -1;
};

std::string const LONG_BODY = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}();

nlohmann::json script() {
    return {
        {"/ok", {{"status", 201}}},
        {"/ok2", {{"status", 201}}},
        {"/gone", {{"status", 410}}},
        {"/missing", {{"status", 404}}},
        {"/broken", {{"status", 500}, {"body", "roto"}}},
        {"/busy", {{"status", 503}, {"body", LONG_BODY}}},
        {"/slow", {{"stall", true}}},
    };
}

class Delivery : public push_test::PushHome {
protected:
    void SetUp() override {
        PushHome::SetUp();
        m_service = std::make_unique<FakePushService>(root() / "service", script());
        ASSERT_TRUE(m_service->ready());
    }
    void TearDown() override {
        m_service.reset();
        PushHome::TearDown();
    }

    std::shared_ptr<push::PushState> start(std::vector<std::string> const& paths,
                                           std::chrono::milliseconds timeout = push::REQUEST_TIMEOUT) {
        auto state = push::init(environment(timeout));
        for (auto const& path : paths) {
            auto answer = push::subscribe(*state, m_service->subscription(path));
            EXPECT_TRUE(answer) << answer.error();
        }
        return state;
    }
    std::vector<std::string> stored_endpoints() const {
        std::vector<std::string> found;
        auto const file = nlohmann::json::parse(slurp(store_file()));
        for (auto const& s : file["subscriptions"]) found.push_back(s["endpoint"]);
        return found;
    }
    // The paths the service saw a request for, sorted: a send makes several at once.
    std::vector<std::string> requested() const {
        std::vector<std::string> paths;
        for (auto const& line : m_service->log_lines())
            if (line.starts_with("POST ")) paths.push_back(line.substr(5, line.find(' ', 5) - 5));
        return sorted(std::move(paths));
    }
    static std::vector<std::string> sorted(std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::unique_ptr<FakePushService> m_service;
};

push::PushMessage const TEST_MESSAGE{
    "PellMorane", "Prueba desde la PC: así te llega el aviso cuando el agente termina o te necesita.", "test", "/",
    push::NoticeKind::test};
std::string const TEST_PAYLOAD =
    R"({"body":"Prueba desde la PC: así te llega el aviso cuando el agente termina o te necesita.","kind":"test","tag":"test","title":"PellMorane","url":"/"})";

TEST_F(Delivery, OutcomesByStatus) {
    std::string const gone = "la suscripción ya no existe";
    std::string const busy = "el servicio de push respondió 503: " + LONG_BODY.substr(0, 200);
    struct Case {
        std::string_view name;
        std::vector<std::string> paths;
        std::variant<std::size_t, std::string> result;
        std::vector<std::string> left; // stored paths afterwards
        std::vector<std::string> warnings;
    };
    std::vector<Case> const cases = {
        {"accepted", {"/ok"}, std::size_t{1}, {"/ok"}, {}},
        {"410 removes the subscription", {"/gone"}, gone, {}, {gone}},
        {"404 removes the subscription", {"/missing"}, gone, {}, {gone}},
        {"mixed counts the accepted", {"/broken", "/ok", "/gone", "/ok2"}, std::size_t{2}, {"/broken", "/ok", "/ok2"},
         {"el servicio de push respondió 500: roto", gone}},
        {"all failed: the last failure", {"/gone", "/busy"}, busy, {"/busy"}, {gone, busy}},
        {"503 with a long body", {"/busy"}, busy, {"/busy"}, {busy}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(app_folder());
        std::filesystem::remove(m_service->log_path());
        auto state = start(c.paths);
        StderrCapture captured(root() / "stderr.txt");
        auto sent = push::send(*state, TEST_MESSAGE);
        auto log = captured.text();
        if (std::holds_alternative<std::size_t>(c.result)) {
            ASSERT_TRUE(sent) << sent.error();
            EXPECT_EQ(*sent, std::get<std::size_t>(c.result));
        } else {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.error(), std::get<std::string>(c.result));
        }
        // Every recipient was tried once, each request passing the service's checks.
        EXPECT_EQ(requested(), sorted(c.paths));
        for (auto const& line : m_service->log_lines())
            if (line.starts_with("POST ")) { EXPECT_TRUE(line.ends_with(" vapid ok")) << line; }
        for (auto const& path : c.paths) EXPECT_EQ(m_service->payloads(path), std::vector<std::string>{TEST_PAYLOAD});
        std::vector<std::string> left;
        for (auto const& path : c.left) left.push_back(m_service->endpoint(path));
        EXPECT_EQ(stored_endpoints(), left);
        EXPECT_EQ(push::subscription_count(*state), left.size());
        EXPECT_EQ(push_test::ls_mode(store_file()), "-rw-------");
        for (auto const& warning : c.warnings)
            EXPECT_NE(log.find("[tamblor::push] [warning] [push] no se pudo enviar: " + warning), std::string::npos) << log;
        bool removed = c.left.size() < c.paths.size();
        EXPECT_EQ(log.find("[tamblor::push] [info] [push] suscripción vencida, la quito") != std::string::npos, removed) << log;
    }
}

TEST_F(Delivery, AStalledServiceEndsWithTheClientsTimeOut) {
    auto state = start({"/slow"}, 1s);
    auto sent = push::send(*state, TEST_MESSAGE);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with("no se pudo llegar al servicio de push: ")) << sent.error();
    EXPECT_NE(sent.error().find("timed out"), std::string::npos) << sent.error();
    EXPECT_EQ(requested(), std::vector<std::string>{"/slow"});
    EXPECT_EQ(stored_endpoints(), std::vector<std::string>{m_service->endpoint("/slow")});
}

TEST_F(Delivery, RecipientsByKindAndEndpoint) {
    auto state = push::init(environment());
    auto none = nlohmann::json{{"attention", false}, {"done", false}, {"error", false}};
    auto done_only = nlohmann::json{{"attention", false}, {"done", true}, {"error", false}};
    auto ok = m_service->subscription("/ok");
    ok["prefs"] = none;
    auto ok2 = m_service->subscription("/ok2");
    ok2["prefs"] = done_only;
    ASSERT_TRUE(push::subscribe(*state, ok));
    ASSERT_TRUE(push::subscribe(*state, ok2));
    struct Case {
        std::string_view name;
        push::NoticeKind kind;
        std::optional<std::string> endpoint;
        std::size_t count;
        std::vector<std::string> paths;
    };
    Case const cases[] = {
        {"attention: nobody wants it", push::NoticeKind::attention, std::nullopt, 0, {}},
        {"done: only the one that wants it", push::NoticeKind::done, std::nullopt, 1, {"/ok2"}},
        {"test: everybody", push::NoticeKind::test, std::nullopt, 2, {"/ok", "/ok2"}},
        {"test to one endpoint", push::NoticeKind::test, m_service->endpoint("/ok"), 1, {"/ok"}},
        {"test to an unknown endpoint", push::NoticeKind::test, m_service->endpoint("/other"), 0, {}},
        {"test to the empty endpoint", push::NoticeKind::test, std::string(), 0, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_service->log_path());
        auto message = TEST_MESSAGE;
        message.kind = c.kind;
        StderrCapture captured(root() / "stderr.txt");
        auto sent = push::send(*state, message, c.endpoint);
        auto log = captured.text();
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_EQ(*sent, c.count);
        EXPECT_EQ(requested(), sorted(c.paths));
        if (c.count == 0) { EXPECT_EQ(log, ""); }
    }
}

// What never reaches the service: broken stored keys and a payload too long for one record.
TEST_F(Delivery, FailuresWithoutARequest) {
    auto phone = m_service->subscription("/ok")["keys"];
    auto point = *push::decode_b64url(phone["p256dh"].get<std::string>());
    point[64] = static_cast<char>(point[64] ^ 1);
    auto vapid = nlohmann::json::parse(slurp((push::init(environment()), store_file())))["vapid"];
    auto entry = [&](std::string const& path, std::string const& p256dh) {
        return nlohmann::ordered_json{{"endpoint", m_service->endpoint(path)}, {"p256dh", p256dh}, {"auth", phone["auth"]}};
    };
    struct Case {
        std::string_view name;
        std::string p256dh;
        std::string url;
        std::string error;
    };
    Case const cases[] = {
        {"stored p256dh off the curve", push::encode_b64url(point), "/", "clave del dispositivo inválida"},
        {"stored p256dh not base64url", "no!", "/", "clave p256dh inválida"},
        {"payload over the record", phone["p256dh"], std::string(4100, 'u'), "el aviso es demasiado largo para enviarlo"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_service->log_path());
        push_test::write_file(store_file(),
                              nlohmann::ordered_json{{"vapid", vapid}, {"subscriptions", {entry("/ok", c.p256dh)}}}.dump());
        auto state = push::init(environment());
        ASSERT_TRUE(kept_aside().empty());
        auto message = TEST_MESSAGE;
        message.url = c.url;
        StderrCapture captured(root() / "stderr.txt");
        auto sent = push::send(*state, message);
        auto log = captured.text();
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.error);
        EXPECT_TRUE(requested().empty());
        EXPECT_EQ(push::subscription_count(*state), 1u);
        EXPECT_NE(log.find("[tamblor::push] [warning] [push] no se pudo enviar: " + c.error), std::string::npos) << log;
    }
}

// A url that leaves no room for the body: the body goes, the rest is sent whole and decrypts.
TEST_F(Delivery, AnOversizedPayloadThatFitsTheRecordIsSentWithAnEmptyBody) {
    auto state = start({"/ok"});
    auto message = TEST_MESSAGE;
    message.url = "/" + std::string(3000, 'u');
    auto sent = push::send(*state, message);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, 1u);
    auto payloads = m_service->payloads("/ok");
    ASSERT_EQ(payloads.size(), 1u);
    auto payload = nlohmann::json::parse(payloads[0]);
    EXPECT_EQ(payload["body"], "");
    EXPECT_EQ(payload["url"], message.url);
    EXPECT_EQ(payloads[0], push::payload_text(message));
}

// The service itself: what it refuses, so that its "vapid ok" means something.
TEST_F(Delivery, TheServiceRefusesWhatARealOneWould) {
    auto state = push::init(environment());
    auto keys = m_service->subscription("/ok")["keys"];
    auto endpoint = m_service->endpoint("/ok");
    auto authorization = push::vapid_authorization(*state, endpoint);
    auto tampered = authorization;
    auto comma = tampered.find(',');
    tampered[comma - 2] = tampered[comma - 2] == 'A' ? 'B' : 'A';
    auto body = *push::encrypt_payload("{}", keys["p256dh"].get<std::string>(), keys["auth"].get<std::string>());
    auto flipped = body;
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    auto headers = [&](std::string auth_value) {
        return std::vector<fetch::Header>{{"TTL", "86400"},
                                          {"Urgency", "high"},
                                          {"Content-Encoding", "aes128gcm"},
                                          {"Content-Type", "application/octet-stream"},
                                          {"Authorization", auth_value}};
    };
    struct Case {
        std::string_view name;
        std::vector<fetch::Header> headers;
        std::string body;
        int status;
        std::string_view reason;
    };
    auto reordered = headers(authorization);
    std::swap(reordered[0], reordered[1]);
    auto other_audience = push::vapid_authorization(*state, "https://127.0.0.2:1/ok");
    Case const cases[] = {
        {"as the program sends it", headers(authorization), body, 201, ""},
        {"signature changed", headers(tampered), body, 400, "vapid: bad signature"},
        {"another audience", headers(other_audience), body, 400, "vapid: aud https://127.0.0.2:1"},
        {"headers out of order", reordered, body, 400, "header order"},
        {"ciphertext changed", headers(authorization), flipped, 400, "decrypt:"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = fetch::perform({.method = "POST", .url = endpoint, .headers = c.headers, .body = c.body, .timeout = 20s});
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->status, c.status) << reply->body;
        EXPECT_TRUE(reply->body.starts_with(c.reason)) << reply->body;
    }
}

// A service that takes the request and never answers holds up no other phone: the answer for the other
// one, subscribed after it, is taken (its 410 removes it) while the send still waits on the dead one.
TEST_F(Delivery, ADeadServiceHoldsUpNoOtherPhone) {
    auto state = start({"/slow", "/gone"}, 10min);
    auto sending = std::async(std::launch::async, [&] { return push::send(*state, TEST_MESSAGE); });
    // The limit only bounds a broken run.
    for (int i = 0; i < 1200 && push::subscription_count(*state) == 2; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(stored_endpoints(), std::vector<std::string>{m_service->endpoint("/slow")});
    EXPECT_EQ(sending.wait_for(0s), std::future_status::timeout);
    // The dead one's connection ends with the service.
    m_service.reset();
    auto sent = sending.get();
    ASSERT_FALSE(sent);
    // The last failure in the stored order, whichever ended last.
    EXPECT_EQ(sent.error(), "la suscripción ya no existe");
}

// A name is looked up again before each request: one pointed at this PC since it subscribed, or gone, is
// refused without a request and kept; an endpoint stored before the checks, refused by its text, goes.
TEST_F(Delivery, EndpointsAreCheckedAgainBeforeEachRequest) {
    std::string const refused = "la suscripción apunta a una dirección que no es de un servicio de push";
    std::string const by_name = "https://push.example.com:" + std::to_string(m_service->port()) + "/ok";
    struct Case {
        std::string_view name;
        std::string endpoint;
        std::optional<std::vector<std::string>> at_send; // none: not found
        std::string error;
        bool kept;
    };
    Case const cases[] = {
        {"a name pointed at this PC", by_name, std::vector<std::string>{"127.0.0.1"}, refused, true},
        {"a name no longer found", by_name, std::nullopt, "no se encontró la dirección de push.example.com", true},
        {"a stored loopback address", m_service->endpoint("/ok"), std::nullopt, refused, false},
    };
    auto keys = m_service->subscription("/ok")["keys"];
    auto vapid = nlohmann::json::parse(slurp((push::init(environment()), store_file())))["vapid"];
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_service->log_path());
        auto names = std::make_shared<push_test::FakeNames>();
        names->answer("push.example.com", {"142.250.185.74"});
        auto checked = environment();
        checked.allow_loopback = false;
        checked.resolve = push_test::FakeNames::resolver(names);
        // Written as an earlier version, which checked nothing, would have kept it.
        push_test::write_file(store_file(), nlohmann::ordered_json{{"vapid", vapid},
                                                                   {"subscriptions",
                                                                    {{{"endpoint", c.endpoint},
                                                                      {"p256dh", keys["p256dh"]},
                                                                      {"auth", keys["auth"]}}}}}
                                                .dump());
        auto state = push::init(checked);
        ASSERT_EQ(push::subscription_count(*state), 1u);
        if (c.at_send) {
            names->answer("push.example.com", *c.at_send);
        } else {
            names->forget("push.example.com");
        }
        StderrCapture captured(root() / "stderr.txt");
        auto sent = push::send(*state, TEST_MESSAGE);
        auto log = captured.text();
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.error);
        EXPECT_TRUE(requested().empty());
        EXPECT_EQ(push::subscription_count(*state), c.kept ? 1u : 0u);
        EXPECT_EQ(stored_endpoints().size(), c.kept ? 1u : 0u);
        EXPECT_NE(log.find("[tamblor::push] [warning] [push] no se pudo enviar: " + c.error), std::string::npos) << log;
        bool dropped = log.find("[tamblor::push] [info] [push] la suscripción no es de un servicio de push, la quito") != std::string::npos;
        EXPECT_EQ(dropped, !c.kept) << log;
        if (c.endpoint == by_name) { EXPECT_EQ(names->asked(), std::vector<std::string>{"push.example.com"}); }
    }
}

// A name's request goes to the addresses checked for it, never to a lookup of the HTTP client's own.
TEST_F(Delivery, ANameIsReachedAtTheAddressesCheckedForIt) {
    auto const port = m_service->port();
    auto const by_name = "https://localhost:" + std::to_string(port) + "/ok";
    auto state = push::init(environment());
    auto subscription = m_service->subscription("/ok");
    subscription["endpoint"] = by_name;
    ASSERT_TRUE(push::subscribe(*state, subscription));
    auto sent = push::send(*state, TEST_MESSAGE);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, 1u);
    EXPECT_EQ(m_service->payloads("/ok"), std::vector<std::string>{TEST_PAYLOAD});

    // The client's pin itself: the system's lookup of localhost would always reach the service.
    struct Case {
        std::string_view name;
        std::vector<std::string> addresses;
        bool reached;
    };
    Case const cases[] = {
        {"pinned at the service", {"127.0.0.1"}, true},
        {"pinned at ::1, then the service", {"::1", "127.0.0.1"}, true},
        {"pinned elsewhere on loopback", {"127.0.0.3"}, false},
        {"pinned at ::1 alone", {"::1"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = fetch::perform({.url = by_name, .timeout = 20s, .pin = fetch::Pin{"localhost", port, c.addresses}});
        EXPECT_EQ(reply.has_value(), c.reached) << (reply ? reply->body : reply.error().message);
        if (reply) { EXPECT_EQ(reply->status, 405); }
    }
}

TEST_F(Delivery, InTheBackground) {
    auto state = start({"/ok"});
    push::send_in_background(state, TEST_MESSAGE);
    // Waits for the service to have seen it; the limit only bounds a broken run.
    for (int i = 0; i < 600 && m_service->payloads("/ok").empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_service->payloads("/ok"), std::vector<std::string>{TEST_PAYLOAD});
}

} // namespace
