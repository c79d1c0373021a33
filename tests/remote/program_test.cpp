// The whole program headless with phone access on and the real opencode behind "/oc/".

#include "core/program.h"
#include "fetch/fetch.h"
#include "proc/full_disk.h"
#include "remote_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <thread>

namespace {

using core_test::Program;

class PhoneProgramTest : public remote_test::RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        port = remote_test::free_port();
        remote_test::write_file(root() / "XDG_DATA_HOME" / "com.pellmorane.desktop" / "remote.json",
                                R"({"enabled": true, "port": )" + std::to_string(port) + R"(, "token": ")" + TOKEN +
                                    "\"}");
        project = root() / "project";
        std::filesystem::create_directories(project);
    }

    fetch::Outcome<fetch::Response> call(std::string method, std::string const& target, bool with_token = true,
                                         std::optional<std::string> body = std::nullopt,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        fetch::Request request;
        request.method = std::move(method);
        request.url = "http://127.0.0.1:" + std::to_string(port) + target;
        if (with_token) request.headers.push_back({"Authorization", "Bearer " + TOKEN});
        request.headers.push_back({"x-opencode-directory", project.string()});
        if (body) request.headers.push_back({"Content-Type", "application/json"});
        request.body = std::move(body);
        request.timeout = timeout;
        return fetch::perform(request);
    }

    // Waits until opencode answers behind "/oc/": it starts on the first proxied request and needs a moment;
    // a request to a freshly started opencode may hang, so each try is short.
    void until_opencode_answers(Program& program) {
        ASSERT_TRUE(program.bridge());
        bool ready = false;
        for (int attempt = 0; attempt < 180 && !ready; ++attempt) {
            auto listed = call("GET", "/oc/session", true, std::nullopt, std::chrono::seconds(1));
            ready = listed && listed->status == 200;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(ready) << program.errors();
    }

    inline static std::string const TOKEN = std::string(32, 'f') + std::string(32, '0');
    std::filesystem::path project;
};

TEST_F(PhoneProgramTest, ProxiesRealOpencode) {
    Program program({"--headless"});
    ASSERT_TRUE(program.bridge());
    // The bridge's line can come before the set-up hook has started the phone server.
    bool listening = false;
    for (int attempt = 0; attempt < 300 && !listening; ++attempt) {
        listening = remote_test::exchange("127.0.0.1", port, remote_test::get("/")).has_value();
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening) << program.errors();

    auto refused = call("GET", "/hub/info", false);
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body, R"({"error":"token inválido: volvé a escanear el QR desde PellMorane"})");

    until_opencode_answers(program);
    if (HasFatalFailure()) return;

    auto created = call("POST", "/oc/session", true, "{}");
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_EQ(created->status, 200) << created->body;
    auto session = nlohmann::json::parse(created->body, nullptr, false);
    ASSERT_TRUE(session.is_object()) << created->body;
    EXPECT_EQ(session.value("directory", ""), project.string());

    auto listed = call("GET", "/oc/session");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->status, 200);
    auto sessions = nlohmann::json::parse(listed->body, nullptr, false);
    ASSERT_TRUE(sessions.is_array()) << listed->body;
    bool found = false;
    for (auto const& item : sessions) found = found || item.value("id", "") == session.value("id", "?");
    EXPECT_TRUE(found) << listed->body;

    auto missing = call("GET", "/oc/session/ses_doesnotexist");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->status, 404) << missing->body;
    EXPECT_FALSE(missing->body.empty());
    for (auto const& header : missing->headers) {
        if (header.name == "Cache-Control" || header.name == "cache-control") {
            EXPECT_EQ(header.value, "no-store");
        }
    }

    // The event stream's first line arrives while the answer is still open.
    fetch::Request events;
    events.url = "http://127.0.0.1:" + std::to_string(port) + "/oc/event";
    events.headers = {{"Authorization", "Bearer " + TOKEN}};
    events.timeout = std::chrono::seconds(15);
    std::string received;
    auto streamed = fetch::stream(
        events, [](int status, std::vector<fetch::Header> const&) { return status == 200; },
        [&](std::string_view piece) {
            received += piece;
            return received.find("server.connected") == std::string::npos;
        });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().kind, fetch::Failure::Kind::aborted) << streamed.error().message;
    EXPECT_NE(received.find("data:"), std::string::npos) << received;
    EXPECT_NE(received.find("server.connected"), std::string::npos) << received;
}

// The pid of a child of `parent` whose executable's name starts with `name`; 0 when none.
pid_t child_named(pid_t parent, std::string_view name) {
    std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
    std::error_code ec;
    for (auto const& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "children");
        pid_t pid = 0;
        while (in >> pid) {
            auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            if (!ec && exe.filename().string().starts_with(name)) return pid;
        }
    }
    return 0;
}

std::string sha256_of(std::filesystem::path const& file) {
    auto out = proc::run({.program = "sha256sum", .folder = "/", .args = {file.string()}, .quiet = true});
    return out ? out->substr(0, 64) : "sha256sum: " + out.error();
}

// A 20 MB file read through "/oc/file/content": whole, it equals opencode's own answer; cut by a kill of
// opencode while it streams to a slow reader, it must look cut to any HTTP client (proxy_test makes the cut
// for certain; here it is opencode's own).
TEST_F(PhoneProgramTest, LargeAnswerWholeOrVisiblyCut) {
    std::string line(99, 'x');
    line += '\n';
    std::string big;
    big.reserve(20'000'000);
    while (big.size() < 20'000'000) big += line;
    remote_test::write_file(project / "big.txt", big);

    Program program({"--headless"});
    until_opencode_answers(program);
    if (HasFatalFailure()) return;
    auto info = program.call("server_config");
    ASSERT_TRUE(info.ok) << info.value;
    auto server = nlohmann::json::parse(info.value);

    auto curl = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {"-s", "-S", "--max-time", "120", "-H", "x-opencode-directory: " + project.string()};
        all.insert(all.end(), args.begin(), args.end());
        return proc::Process::spawn({.program = "curl", .args = all});
    };
    std::string const target = "/file/content?path=big.txt";
    auto const direct_file = root() / "direct.json", whole_file = root() / "whole.json", cut_file = root() / "cut.json";
    auto direct = curl({"-o", direct_file.string(), "-u",
                        server.value("username", "") + ":" + server.value("password", ""),
                        server.value("url", "") + target});
    ASSERT_TRUE(direct) << direct.error();
    ASSERT_EQ((*direct)->wait().code, 0);
    ASSERT_GT(std::filesystem::file_size(direct_file), 20'000'000u);

    auto const phone_url = "http://127.0.0.1:" + std::to_string(port) + "/oc" + target;
    auto whole = curl({"-o", whole_file.string(), "-H", "Authorization: Bearer " + TOKEN, phone_url});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ((*whole)->wait().code, 0);
    EXPECT_EQ(sha256_of(whole_file), sha256_of(direct_file));

    // Slow enough that most of the answer is still in opencode when it dies.
    auto cut = curl({"-o", cut_file.string(), "--limit-rate", "2M", "-H", "Authorization: Bearer " + TOKEN, phone_url});
    ASSERT_TRUE(cut) << cut.error();
    auto size_of = [](std::filesystem::path const& file) -> std::uintmax_t {
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        return ec ? 0 : size;
    };
    for (int i = 0; i < 600 && size_of(cut_file) < 1'000'000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(size_of(cut_file), 1'000'000u);
    pid_t const opencode = child_named(program.pid(), "opencode");
    ASSERT_GT(opencode, 0);
    ASSERT_EQ(::kill(opencode, SIGKILL), 0);
    auto const exit = (*cut)->wait();
    // Where the sockets between had room for all of it (a large tcp_rmem), opencode had given the whole answer
    // before it died: then it must be whole. Otherwise curl must see the cut.
    if (exit.code == 0) {
        EXPECT_EQ(sha256_of(cut_file), sha256_of(direct_file)) << "a cut answer looked whole";
        return;
    }
    EXPECT_EQ(exit.code, 18) << "curl should see a partial file; got " << size_of(cut_file) << " of "
                             << size_of(direct_file) << " bytes";
    EXPECT_LT(size_of(cut_file), size_of(direct_file));
}

// The status of GET "/hub/push/key" with `token` as the bearer; 0 when nothing answers.
int key_status(std::uint16_t port, std::string const& token) {
    auto reply = remote_test::exchange("127.0.0.1", port,
                                       remote_test::get("/hub/push/key", "Authorization: Bearer " + token + "\r\n"));
    return reply ? reply->status : 0;
}

bool until_listening(std::uint16_t port) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (remote_test::exchange("127.0.0.1", port, remote_test::get("/"))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The application folder on a full disk: the desktop page's three changes and the phone's subscription
// answer the write's error, the new link and the switch-off hold at once, and no restart brings back the
// revoked link or the access the user switched off. The start on the full disk only logs its own write, and
// clears what a killed write left.
TEST_F(PhoneProgramTest, ChangesThatCannotBeSavedAreNeverRevived) {
    auto const folder = root() / "XDG_DATA_HOME" / "com.pellmorane.desktop";
    proc_test::FullDisk disk(folder, 4 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    auto const config = [&](bool enabled, std::string const& token) {
        auto const text = nlohmann::json{{"enabled", enabled}, {"port", port}, {"token", token}}.dump();
        remote_test::write_file(folder / "remote.json", text);
    };
    config(true, TOKEN);
    std::string const full = ": No space left on device";
    std::string next;
    {
        // The subscription below names a loopback endpoint, which only the tests' door admits.
        Program program({"--headless"}, {{"PELLMORANE_PUSH_ALLOW_LOOPBACK", "1"}});
        ASSERT_TRUE(program.bridge());
        ASSERT_TRUE(until_listening(port)) << program.errors();
        ASSERT_EQ(key_status(port, TOKEN), 200);

        ASSERT_TRUE(disk.fill());
        auto regenerated = program.call("remote_regenerate_token");
        ASSERT_FALSE(regenerated.ok) << regenerated.value;
        EXPECT_TRUE(regenerated.value.starts_with("no se pudo escribir " + (folder / "remote.json").string() + full))
            << regenerated.value;
        EXPECT_EQ(key_status(port, TOKEN), 401) << "the old link stops working at once";
        auto status = program.call("remote_status");
        ASSERT_TRUE(status.ok) << status.value;
        next = nlohmann::json::parse(status.value).value("token", "");
        EXPECT_NE(next, TOKEN);
        EXPECT_EQ(key_status(port, next), 200);

        // A subscription from the phone that push.json can't take is refused, and not kept.
        ASSERT_TRUE(disk.fill());
        nlohmann::json subscription = {
            {"endpoint", "https://127.0.0.1:9/push/phone"},
            {"keys",
             {{"p256dh", "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4"},
              {"auth", "BTBZMqHH6r4Tts7J_aSIgg"}}}};
        auto body = subscription.dump();
        auto subscribed = remote_test::exchange("127.0.0.1", port,
                                                "POST /hub/push/subscribe HTTP/1.0\r\nHost: x\r\nAuthorization: Bearer " +
                                                    next + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                                    std::to_string(body.size()) + "\r\n\r\n" + body);
        ASSERT_TRUE(subscribed);
        EXPECT_EQ(subscribed->status, 400);
        auto const refusal = nlohmann::json{{"error", "no se pudo escribir " + (folder / "push.json").string() + full}};
        EXPECT_EQ(subscribed->body, refusal.dump());
        status = program.call("remote_status");
        EXPECT_EQ(nlohmann::json::parse(status.value).value("pushDevices", -1), 0);

        ASSERT_TRUE(disk.fill());
        auto prefs = program.call("remote_set_prefs", R"({"prefs":{"usageLimits":{"daily":1}}})");
        EXPECT_FALSE(prefs.ok);
        EXPECT_EQ(prefs.value, "no se pudo escribir " + (folder / "remote_prefs.json").string() + full);

        ASSERT_TRUE(disk.fill());
        auto off = program.call("remote_set_enabled", R"({"enabled":false})");
        ASSERT_FALSE(off.ok) << off.value;
        EXPECT_TRUE(off.value.starts_with("no se pudo escribir " + (folder / "remote.json").string() + full))
            << off.value;
        EXPECT_EQ(key_status(port, next), 0) << "the server stopped at once";
        status = program.call("remote_status");
        EXPECT_FALSE(nlohmann::json::parse(status.value).value("enabled", true));
        program.kill();
        program.wait_exit();
    }

    // The next start, the disk still full.
    ASSERT_TRUE(disk.fill());
    auto const leftover = folder / ".routines.json.tmp-99999999999-0";
    { std::ofstream{leftover}; }
    ASSERT_TRUE(std::filesystem::exists(leftover));
    std::string fresh;
    {
        Program program({"--headless"}, {{"PELLMORANE_LOG", "warn"}});
        auto status = program.call("remote_status");
        ASSERT_TRUE(status.ok) << status.value << program.errors();
        auto value = nlohmann::json::parse(status.value);
        EXPECT_FALSE(value.value("enabled", true));
        EXPECT_FALSE(value.value("running", true));
        fresh = value.value("token", "");
        EXPECT_EQ(fresh.size(), 64u);
        EXPECT_NE(fresh, TOKEN);
        EXPECT_NE(fresh, next);
        EXPECT_EQ(key_status(port, next), 0);
        EXPECT_FALSE(std::filesystem::exists(leftover));
        EXPECT_NE(program.errors().find("[config] no se pudo escribir " + (folder / "remote.json").string() + full),
                  std::string::npos)
            << program.errors();
        program.kill();
        program.wait_exit();
    }

    // Switched on again on the same port: only the link of the last start opens the door.
    disk.release();
    config(true, fresh);
    Program program({"--headless"});
    ASSERT_TRUE(program.bridge());
    ASSERT_TRUE(until_listening(port)) << program.errors();
    EXPECT_EQ(key_status(port, TOKEN), 401);
    EXPECT_EQ(key_status(port, next), 401);
    EXPECT_EQ(key_status(port, fresh), 200);
}

TEST_F(PhoneProgramTest, QrCommand) {
    Program program({"--headless"});
    auto url = "http://localhost:" + std::to_string(port) + "/?t=" + TOKEN;
    auto reply = program.call("remote_qr", nlohmann::json{{"text", url}}.dump());
    ASSERT_TRUE(reply.ok) << reply.value;
    auto svg = nlohmann::json::parse(reply.value).get<std::string>();
    EXPECT_TRUE(svg.find("<svg") != std::string::npos);
    auto too_long = program.call("remote_qr", nlohmann::json{{"text", std::string(8000, 'x')}}.dump());
    EXPECT_FALSE(too_long.ok);
    EXPECT_EQ(too_long.value, "data too long");
}

} // namespace
