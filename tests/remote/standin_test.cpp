// A copy of the program with a stand-in opencode beside it, so the test sees exactly what opencode
// receives through the phone proxy (opencode itself cannot report the headers it got).

#include "fetch/fetch.h"
#include "proc/proc.h"
#include "remote_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// The program, headless, with the stand-in as its opencode and phone access on at a free port.
class StandinTest : public remote_test::RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        auto folder = root() / "program";
        std::filesystem::create_directories(folder / "binaries");
        std::filesystem::copy_file(PM_PROGRAM, folder / "pellmorane");
        std::filesystem::copy_file(PM_STANDIN, folder / "binaries" / "opencode");
        ::chmod((folder / "binaries" / "opencode").c_str(), 0755);
        log = root() / "standin.jsonl";
        port = remote_test::free_port();
        remote_test::write_file(root() / "XDG_DATA_HOME" / "com.pellmorane.desktop" / "remote.json",
                                R"({"enabled": true, "port": )" + std::to_string(port) + R"(, "token": ")" + token + "\"}");
        proc::SpawnOptions options{.program = (folder / "pellmorane").string(), .args = {"--headless"},
                                   .env = {{"PM_STANDIN_LOG", log.string()}}};
        auto started = proc::Supervised::start(options, [this](proc::OutputEvent const& event) {
            std::lock_guard lock(m_mutex);
            if (event.kind == proc::OutputEvent::Kind::stderr_line) m_errors += event.line + "\n";
        });
        ASSERT_TRUE(started) << started.error();
        program = std::move(*started);
    }

    void TearDown() override {
        program.reset();
        RemoteFixture::TearDown();
    }

    std::string errors() {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }

    fetch::Request post(std::string const& path, std::string body) const {
        fetch::Request request;
        request.method = "POST";
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/oc" + path;
        request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
        request.body = std::move(body);
        request.timeout = std::chrono::seconds(60);
        return request;
    }

    // The stand-in needs a moment to listen after the first proxied request started it.
    std::optional<fetch::Response> until_answered(fetch::Request const& request) {
        std::optional<fetch::Response> answer;
        for (int attempt = 0; attempt < 100 && !(answer && answer->status < 500); ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto reply = fetch::perform(request);
            if (reply) answer = *reply;
        }
        return answer;
    }

    nlohmann::json last_seen() const {
        std::istringstream lines(remote_test::slurp(log));
        std::string line, last;
        while (std::getline(lines, line)) last = line;
        return nlohmann::json::parse(last, nullptr, false);
    }

    // VmHWM or VmRSS of the program, in KiB.
    long memory(std::string_view field) const {
        std::istringstream lines(remote_test::slurp("/proc/" + std::to_string(program->pid()) + "/status"));
        std::string line;
        while (std::getline(lines, line))
            if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1));
        return -1;
    }

    std::string const token = std::string(64, '7');
    std::filesystem::path log;
    std::unique_ptr<proc::Supervised> program;

private:
    std::mutex m_mutex;
    std::string m_errors;
};

TEST_F(StandinTest, OpencodeSeesChosenHeadersBasicAuthAndNoPhoneToken) {
    auto request = post("/session/abc/message?directory=%2Ftmp&x=a+b", R"({"parts":[]})");
    request.headers = {{"Authorization", "Bearer " + token}, {"X-Other", "no"}, {"Accept", "application/json"},
                       {"X-OpenCode-Directory", "/tmp/p"}, {"Content-Type", "application/json"}};
    request.timeout = std::chrono::seconds(10);
    auto answer = until_answered(request);
    ASSERT_TRUE(answer) << errors();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "[]");
    for (auto const& header : answer->headers) EXPECT_NE(header.name, "x-standin");

    auto seen = last_seen();
    ASSERT_TRUE(seen.is_object());
    EXPECT_TRUE(seen["authorized"].get<bool>());
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["url"], "/session/abc/message?directory=%2Ftmp&x=a+b");
    EXPECT_EQ(seen["body"], R"({"parts":[]})");
    std::vector<std::string> names;
    for (auto const& pair : seen["headers"]) {
        names.push_back(pair[0].get<std::string>());
        EXPECT_EQ(pair[1].get<std::string>().find(token), std::string::npos) << pair.dump();
    }
    auto has = [&](std::string const& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    EXPECT_TRUE(has("accept"));
    EXPECT_TRUE(has("x-opencode-directory"));
    EXPECT_TRUE(has("content-type"));
    EXPECT_FALSE(has("X-Other"));
    EXPECT_FALSE(has("x-other"));
}

// opencode answers prompt_async with 204; a framed empty body after it is what Node's client refuses.
TEST_F(StandinTest, PromptAsyncComesBackAsABare204ThatNodeAccepts) {
    auto answer = until_answered(post("/session/abc/prompt_async", "{}"));
    ASSERT_TRUE(answer) << errors();
    ASSERT_EQ(answer->status, 204);

    auto raw = remote_test::exchange("127.0.0.1", port,
                                     "POST /oc/session/abc/prompt_async HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                         token + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 204);
    EXPECT_FALSE(raw->header("Transfer-Encoding")) << raw->head;
    EXPECT_FALSE(raw->header("Content-Length")) << raw->head;
    EXPECT_EQ(raw->body, "");

    // Two requests on one kept-alive socket: stray bytes after the 204 would break the second.
    std::string const script = R"(
const http = require("node:http");
const [port, token] = process.argv.slice(1);
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const ask = (method, path, body) => new Promise((resolve, reject) => {
  const request = http.request({ host: "127.0.0.1", port, method, path, agent,
    headers: { authorization: "Bearer " + token, "content-type": "application/json" } }, (response) => {
    let data = "";
    response.setEncoding("utf8");
    response.on("data", (piece) => { data += piece; });
    response.on("end", () => resolve(response.statusCode + ":" + data));
  });
  request.on("error", reject);
  request.end(body);
});
(async () => {
  const first = await ask("POST", "/oc/session/abc/prompt_async", "{}");
  const second = await ask("POST", "/oc/session/abc/message", "{}");
  console.log(first + " " + second);
  agent.destroy();
})().catch((error) => { console.log("error: " + error.message); process.exitCode = 1; });
)";
    auto node = proc::capture({.program = "node", .args = {"-e", script, std::to_string(port), token}}, std::nullopt,
                              std::chrono::seconds(30));
    ASSERT_TRUE(node) << node.error();
    EXPECT_TRUE(node->exit.success()) << node->out << node->err;
    EXPECT_EQ(node->out, "204: 200:[]\n");
}

// The body goes through piece by piece: the program's peak memory does not grow with it.
TEST_F(StandinTest, ALargePostArrivesWholeWithoutGrowingTheProgram) {
    auto warm = until_answered(post("/session/abc/message", "{}"));
    ASSERT_TRUE(warm) << errors();
    ASSERT_EQ(warm->status, 200);

    constexpr std::size_t SIZE = 60 * 1024 * 1024;
    std::string body(SIZE, '\0');
    for (std::size_t i = 0; i < SIZE; ++i) body[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    auto const file = root() / "body.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    auto const digest = proc::capture({.program = "sha256sum", .args = {file.string()}}, std::nullopt, std::chrono::seconds(30));
    ASSERT_TRUE(digest && digest->exit.success());
    auto const sha256 = digest->out.substr(0, 64);

    auto const before = memory("VmHWM");
    ASSERT_GT(before, 0);
    struct Case {
        std::string name;
        bool chunked;
    };
    for (auto const& c : {Case{"with a length", false}, Case{"chunked", true}}) {
        SCOPED_TRACE(c.name);
        auto request = post("/session/abc/message", {});
        std::size_t at = 0;
        request.body.reset();
        request.upload = fetch::Upload{c.chunked ? std::nullopt : std::optional<std::uint64_t>(SIZE),
                                       [&](std::span<char> into) -> std::optional<std::size_t> {
                                           auto const size = std::min(into.size(), SIZE - at);
                                           std::copy_n(body.data() + at, size, into.data());
                                           at += size;
                                           return size;
                                       }};
        auto answer = fetch::perform(request);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->status, 200);
        auto seen = last_seen();
        ASSERT_TRUE(seen.is_object());
        EXPECT_EQ(seen["bodyLength"], SIZE);
        EXPECT_EQ(seen["bodySha256"], sha256);
        bool const sent_chunked = std::any_of(seen["headers"].begin(), seen["headers"].end(), [](auto const& pair) {
            return pair[0] == "Transfer-Encoding" && pair[1] == "chunked";
        });
        EXPECT_EQ(sent_chunked, c.chunked);
    }
    auto const after = memory("VmHWM");
    std::printf("program VmHWM %ld KiB before, %ld KiB after two %zu MiB posts (VmRSS now %ld KiB)\n", before, after,
                SIZE >> 20, memory("VmRSS"));
    // Held whole, one body alone would add 60 MiB.
    EXPECT_LT(after - before, 16 * 1024);
}

} // namespace
