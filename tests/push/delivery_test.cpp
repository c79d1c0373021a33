// Delivery to the fake push service over HTTPS on loopback: it checks the headers and the VAPID token,
// decrypts as the phone would, and answers the status scripted for each path.

#include "push_fixture.h"

#include "fetch/fetch.h"

#include <fcntl.h>
#include <unistd.h>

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
    // The paths the service saw a request for, in order.
    std::vector<std::string> requested() const {
        std::vector<std::string> paths;
        for (auto const& line : m_service->log_lines())
            if (line.starts_with("POST ")) paths.push_back(line.substr(5, line.find(' ', 5) - 5));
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
        // Every recipient was tried, in order, each request passing the service's checks.
        EXPECT_EQ(requested(), c.paths);
        for (auto const& line : m_service->log_lines())
            if (line.starts_with("POST ")) { EXPECT_TRUE(line.ends_with(" vapid ok")) << line; }
        for (auto const& path : c.paths) EXPECT_EQ(m_service->payloads(path), std::vector<std::string>{TEST_PAYLOAD});
        std::vector<std::string> left;
        for (auto const& path : c.left) left.push_back(m_service->endpoint(path));
        EXPECT_EQ(stored_endpoints(), left);
        EXPECT_EQ(push::subscription_count(*state), left.size());
        EXPECT_EQ(push_test::ls_mode(store_file()), "-rw-------");
        for (auto const& warning : c.warnings)
            EXPECT_NE(log.find("[push] [warning] [push] no se pudo enviar: " + warning), std::string::npos) << log;
        bool removed = c.left.size() < c.paths.size();
        EXPECT_EQ(log.find("[push] [info] [push] suscripción vencida, la quito") != std::string::npos, removed) << log;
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
        EXPECT_EQ(requested(), c.paths);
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
        EXPECT_NE(log.find("[push] [warning] [push] no se pudo enviar: " + c.error), std::string::npos) << log;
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

TEST_F(Delivery, InTheBackground) {
    auto state = start({"/ok"});
    push::send_in_background(state, TEST_MESSAGE);
    // Waits for the service to have seen it; the limit only bounds a broken run.
    for (int i = 0; i < 600 && m_service->payloads("/ok").empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_service->payloads("/ok"), std::vector<std::string>{TEST_PAYLOAD});
}

} // namespace
