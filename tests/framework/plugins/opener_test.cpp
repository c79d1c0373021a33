// The opener's URL scope, observed by what really launches: a fake default handler (a desktop entry
// in a temp XDG_DATA_HOME chosen by a temp mimeapps.list) appends every URL it is given to a file.
#include "framework/command.h"
#include "framework/page.h"
#include "framework/plugins/plugins.h"
#include "framework/runtime.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// GLib reads the XDG folders once per process, so they are set before any test touches GLib.
struct LaunchWorld {
    fs::path root;
    fs::path marker;

    LaunchWorld() {
        std::string pattern = (fs::temp_directory_path() / "pm-opener-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern;
        marker = root / "launched.txt";
        for (auto const* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            fs::create_directories(root / name);
            setenv(name, (root / name).c_str(), 1);
        }
        // No system applications at all, only the MIME database (for content types of files).
        fs::create_directories(root / "data-dirs");
        if (fs::exists("/usr/share/mime")) fs::create_directory_symlink("/usr/share/mime", root / "data-dirs" / "mime");
        setenv("XDG_DATA_DIRS", (root / "data-dirs").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "data-dirs").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");

        auto handler = root / "handler.sh";
        std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << marker.string() << "'\n";
        fs::permissions(handler, fs::perms::owner_all);
        // Every scheme and file type a wrong check could let through is handled too, so it would show.
        std::vector<std::string> types = {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                                          "x-scheme-handler/tel", "x-scheme-handler/javascript", "x-scheme-handler/data",
                                          "x-scheme-handler/vscode", "x-scheme-handler/ftp", "x-scheme-handler/file",
                                          "text/plain", "application/octet-stream", "inode/directory"};
        std::string mime_list;
        for (auto const& type : types) mime_list += type + ";";
        fs::create_directories(root / "XDG_DATA_HOME" / "applications");
        std::ofstream(root / "XDG_DATA_HOME" / "applications" / "pm-test-handler.desktop")
            << "[Desktop Entry]\nType=Application\nName=Handler\nNoDisplay=true\nExec=" << handler.string()
            << " %u\nMimeType=" << mime_list << "\n";
        std::ofstream list(root / "XDG_CONFIG_HOME" / "mimeapps.list");
        list << "[Default Applications]\n";
        for (auto const& type : types) list << type << "=pm-test-handler.desktop\n";
    }

    ~LaunchWorld() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::vector<std::string> launched() const {
        std::vector<std::string> lines;
        std::ifstream in(marker);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The launches run on their own: wait (bounded) until `count` URLs have arrived.
    std::vector<std::string> wait_for_launches(std::size_t count) const {
        for (int i = 0; i < 300 && launched().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return launched();
    }
};

LaunchWorld& world() {
    static LaunchWorld instance;
    return instance;
}
[[maybe_unused]] auto const& g_world = world();

class RecordingPage final : public framework::Page {
public:
    std::string_view label() const override { return "main"; }
    std::string origin() const override { return "pellmorane://localhost"; }
    void post(std::string message) override {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(nlohmann::json::parse(message));
        m_changed.notify_all();
    }
    nlohmann::json reply(long long id) {
        std::unique_lock lock(m_mutex);
        nlohmann::json found;
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (auto const& m : m_messages) {
                if (m.value("kind", "") == "reply" && m.value("id", -1LL) == id) {
                    found = m;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<nlohmann::json> m_messages;
};

struct Case {
    std::string_view name;
    std::string url;
    bool allowed;
};

std::vector<Case> const CASES = {
    {"https", "https://127.0.0.1/a?b=c#d", true},
    {"http upper case", "HTTP://127.0.0.1/x", true},
    {"mixed case https", "HtTpS://127.0.0.1/y", true},
    {"mailto", "mailto:someone@127.0.0.1?subject=hola", true},
    {"tel", "tel:+5491100000000", true},
    {"javascript", "JavaScript:alert(1)", false},
    {"file", "FILE:///etc/passwd", false},
    {"data", "data:text/html,x", false},
    {"custom scheme", "vscode://x", false},
    {"empty", "", false},
    {"http without authority", "http:/x", false},
    {"https without host", "https://", false},
    {"https host only a port", "https://:443/x", false},
    {"no scheme", "//127.0.0.1/x", false},
    {"relative path", "index.html", false},
    {"leading space", " https://127.0.0.1/", false},
    {"control character", "https://127.0.0.1/\nx", false},
    {"ftp", "ftp://127.0.0.1/", false},
    {"mailto without colon", "mailto", false},
};

std::string refusal(std::string const& url) { return "Not allowed to open url " + url; }

TEST(Opener, OpenUrlLaunchesOnlyMailTelAndWebAddresses) {
    std::vector<std::string> expected;
    for (auto const& c : CASES) {
        SCOPED_TRACE(c.name);
        auto opened = framework::opener::open_url(c.url);
        EXPECT_EQ(opened.has_value(), c.allowed) << (opened ? "" : opened.error());
        if (c.allowed) {
            expected.push_back(c.url);
        } else if (!opened) {
            EXPECT_EQ(opened.error(), refusal(c.url));
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(world().wait_for_launches(expected.size()), expected);
}

TEST(Opener, PluginOperationAppliesTheSameScope) {
    framework::Config config;
    config.identifier = "com.pellmorane.opener-test";
    framework::Builder builder(config);
    framework::plugins::register_opener(builder);
    auto* runtime = builder.handle().runtime();
    auto page = std::make_shared<RecordingPage>();
    auto before = world().launched().size();
    std::size_t allowed = 0;
    long long id = 0;
    for (auto const& c : CASES) {
        SCOPED_TRACE(c.name);
        nlohmann::json call = {{"kind", "invoke"},
                               {"id", ++id},
                               {"cmd", "plugin:opener|open_url"},
                               {"args", {{"url", c.url}}},
                               {"key", runtime->invoke_key()}};
        runtime->receive(page, call.dump());
        auto reply = page->reply(id);
        ASSERT_FALSE(reply.is_null());
        EXPECT_EQ(reply["ok"], c.allowed) << reply.dump();
        if (!c.allowed) {
            EXPECT_EQ(reply["error"], refusal(c.url));
        }
        allowed += c.allowed;
    }
    EXPECT_EQ(world().wait_for_launches(before + allowed).size(), before + allowed);
}

TEST(Opener, WithNamesAnInstalledApplicationOnly) {
    framework::Config config;
    framework::Builder builder(config);
    framework::plugins::register_opener(builder);
    auto* runtime = builder.handle().runtime();
    auto page = std::make_shared<RecordingPage>();
    struct WithCase {
        std::string_view name;
        std::string with;
        bool ok;
    };
    std::vector<WithCase> const cases = {
        {"desktop id", "pm-test-handler", true},
        {"desktop file name", "pm-test-handler.desktop", true},
        {"a command is not an application", "sh", false},
        {"a path is not an application", "/bin/sh", false},
    };
    long long id = 100;
    auto before = world().launched().size();
    std::size_t launched = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json call = {{"kind", "invoke"},
                               {"id", ++id},
                               {"cmd", "plugin:opener|open_url"},
                               {"args", {{"url", "https://127.0.0.1/with/" + std::to_string(id)}, {"with", c.with}}},
                               {"key", runtime->invoke_key()}};
        runtime->receive(page, call.dump());
        auto reply = page->reply(id);
        EXPECT_EQ(reply["ok"], c.ok) << reply.dump();
        launched += c.ok;
    }
    EXPECT_EQ(world().wait_for_launches(before + launched).size(), before + launched);
}

// The check above means something only if the fake handler would have caught a refused URL.
TEST(Opener, RefusedUrlsWouldBeSeenIfLaunched) {
    auto before = world().launched().size();
    std::vector<std::string> const bypassed = {"vscode://x", "javascript:alert(1)", "file:///etc/passwd"};
    for (auto const& url : bypassed) {
        SCOPED_TRACE(url);
        GError* error = nullptr;
        EXPECT_TRUE(g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) << (error ? error->message : "");
        if (error) g_error_free(error);
    }
    EXPECT_EQ(world().wait_for_launches(before + bypassed.size()).size(), before + bypassed.size());
}

} // namespace
