#pragma once

// Web Push under a temporary home: a PushState made by push::init in the real application folder, the
// phone's side run by node (tests/push/phone.mjs) and the fake push service on a loopback port.

#include "proc/listening_child.h"
#include "proc/proc.h"
#include "proc/loopback_certificate.h"
#include "proc/test_home.h"
#include "push/push.h"

#include "fs/app_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace push_test {

using namespace std::chrono_literals;

inline constexpr std::string_view APP_ID = "com.pellmorane.desktop";

using proc_test::slurp;
using proc_test::write_file;

// The permission bits as `ls -l` shows them.
inline std::string ls_mode(std::filesystem::path const& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "missing";
    std::string text = S_ISDIR(info.st_mode) ? "d" : S_ISREG(info.st_mode) ? "-" : "?";
    char const* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) text += (info.st_mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

// Runs a node script of this folder; answers its standard output parsed as JSON.
inline nlohmann::json run_node(std::string const& script, std::vector<std::string> args,
                               std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), std::string(PM_PUSH_TEST_DIR) + "/" + script);
    auto ran = proc::capture({.program = "node", .args = args}, std::move(input), 60s);
    if (!ran) {
        ADD_FAILURE() << ran.error();
        return nullptr;
    }
    if (!ran->exit.success()) ADD_FAILURE() << script << " failed: " << ran->out << ran->err;
    return nlohmann::json::parse(ran->out, nullptr, false);
}

struct Phone {
    std::string public_key;
    std::string compressed_public_key;
    std::string private_key;
    std::string auth;
};

inline Phone make_phone() {
    auto keys = run_node("phone.mjs", {"keys"});
    return {keys.value("publicKey", ""), keys.value("compressedPublicKey", ""), keys.value("privateKey", ""),
            keys.value("auth", "")};
}

// The phone's decryption of a body: the plaintext with its delimiter, or the error node gave.
inline std::string phone_decrypt(Phone const& phone, std::string const& body) {
    auto input = nlohmann::json{{"privateKey", phone.private_key}, {"auth", phone.auth}, {"body", push::encode_b64url(body)}};
    auto out = run_node("phone.mjs", {"decrypt"}, input.dump());
    if (!out.is_object() || !out.contains("plaintext")) return "error: " + out.dump();
    auto hex = out["plaintext"].get<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Name lookups without the network: the answer set for each name (none: not found), and every name asked.
class FakeNames {
public:
    void answer(std::string const& host, std::vector<std::string> addresses) {
        std::lock_guard lock(m_mutex);
        m_answers[host] = std::move(addresses);
    }
    void forget(std::string const& host) {
        std::lock_guard lock(m_mutex);
        m_answers.erase(host);
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    // Keeps the names alive as long as it is kept.
    static push::Resolver resolver(std::shared_ptr<FakeNames> names) {
        return [names](std::string const& host) -> Result<std::vector<std::string>> {
            std::lock_guard lock(names->m_mutex);
            names->m_asked.push_back(host);
            auto found = names->m_answers.find(host);
            if (found == names->m_answers.end()) return fail("no se encontró la dirección de " + host);
            return found->second;
        };
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_answers;
    std::vector<std::string> m_asked;
};

class PushHome : public proc_test::TempHome {
protected:
    std::filesystem::path app_folder() const { return root() / "XDG_DATA_HOME" / std::string(APP_ID); }
    std::filesystem::path store_file() const { return app_folder() / "push.json"; }

    // With loopback admitted, as the stand-in push service listens there.
    static push::Environment environment(std::chrono::milliseconds timeout = push::REQUEST_TIMEOUT) {
        return {.app_file = [](std::string_view name) { return fs::app_file(APP_ID, name); },
                .request_timeout = timeout,
                .allow_loopback = true};
    }

    std::vector<std::filesystem::path> kept_aside() const {
        std::vector<std::filesystem::path> found;
        if (!std::filesystem::exists(app_folder())) return found;
        for (auto const& entry : std::filesystem::directory_iterator(app_folder()))
            if (entry.path().filename().string().starts_with("push.json.broken-")) found.push_back(entry.path());
        return found;
    }
};

// The fake push service with its own certificate, trusted through CURL_CA_BUNDLE for this process.
class FakePushService {
public:
    // `script`: path -> answer, as fake_push_service.mjs takes it.
    FakePushService(std::filesystem::path folder, nlohmann::json const& script) : m_folder(std::move(folder)) {
        std::filesystem::create_directories(m_folder);
        auto [cert, key] = proc_test::loopback_certificate(m_folder);
        if (cert.empty()) return;
        setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
        write_file(m_folder / "script.json", script.dump());
        m_service = std::make_unique<proc_test::ListeningChild>(
            "node",
            std::vector<std::string>{std::string(PM_PUSH_TEST_DIR) + "/fake_push_service.mjs", "--cert", cert, "--key", key,
                                     "--script", (m_folder / "script.json").string(), "--phones",
                                     (m_folder / "phones.json").string(), "--log", log_path().string()},
            "the fake push service");
        if (m_service->port() == 0) return;
        m_phones = nlohmann::json::parse(slurp(m_folder / "phones.json"));
    }
    ~FakePushService() {
        m_service.reset();
        unsetenv("CURL_CA_BUNDLE");
    }

    bool ready() const { return !m_phones.is_null(); }
    std::string origin() const { return m_phones.value("origin", ""); }
    std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(origin().substr(origin().rfind(':') + 1))); }
    std::string endpoint(std::string const& path) const { return origin() + path; }
    // The subscription as the phone's browser gives it, ready for push::subscribe.
    nlohmann::json subscription(std::string const& path) const { return m_phones.at("phones").at(path).at("subscription"); }
    std::filesystem::path log_path() const { return m_folder / "service.log"; }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The decrypted payloads received for `path`, in order.
    std::vector<std::string> payloads(std::string const& path) const {
        std::vector<std::string> found;
        auto prefix = "payload " + path + " ";
        for (auto const& line : log_lines())
            if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
        return found;
    }

private:
    std::filesystem::path m_folder;
    std::unique_ptr<proc_test::ListeningChild> m_service;
    nlohmann::json m_phones;
};

} // namespace push_test
