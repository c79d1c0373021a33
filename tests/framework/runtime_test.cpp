// The bridge's checks and the command table mechanics, through the runtime's one entry for page messages.
#include "base/text.h"
#include "framework/command.h"
#include "framework/headless_window.h"
#include "framework/page.h"
#include "framework/runtime.h"
#include "json/json.h"

#include <glib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

struct DesktopPatch {
    std::optional<bool> enabled;
};

} // namespace

template <>
struct json::Describe<DesktopPatch> {
    static constexpr std::string_view name = "DesktopPatch";
    static constexpr auto fields = std::make_tuple(json::field("enabled", &DesktopPatch::enabled));
};

namespace {

using framework::Answer;
using framework::CommandCall;
using framework::CommandKind;

// Records what the runtime posts to the page.
class RecordingPage final : public framework::Page {
public:
    explicit RecordingPage(std::string origin, std::string label = "main") : m_origin(std::move(origin)), m_label(std::move(label)) {}
    std::string_view label() const override { return m_label; }
    std::string origin() const override { return m_origin; }
    void post(std::string message) override {
        {
            std::lock_guard lock(m_mutex);
            // A channel's bare text is kept as it came.
            if (message.starts_with('\x02')) m_messages.push_back({{"bare", message}});
            else m_messages.push_back(nlohmann::json::parse(message));
        }
        m_changed.notify_all();
    }
    // Waits for the message at `index`.
    nlohmann::json message(std::size_t index) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_messages.size() > index; });
        return index < m_messages.size() ? m_messages[index] : nlohmann::json();
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_messages.size();
    }

private:
    std::string m_origin;
    std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<nlohmann::json> m_messages;
};

struct Fixture {
    framework::Runtime runtime{[] {
        framework::Config config;
        config.product_name = "pellmorane";
        config.version = "0.2.0";
        config.identifier = "com.pellmorane.test";
        config.headless = true;
        return config;
    }()};
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>("pellmorane://localhost");

    Fixture() {
        runtime.add_command("autostart_set", CommandKind::sync, [](CommandCall const& call) -> Result<Answer> {
            auto enabled = call.arg<bool>("enabled");
            if (!enabled) return fail(enabled.error());
            return Answer(*enabled);
        });
        runtime.add_command("desktop_update", CommandKind::async, [](CommandCall const& call) -> Result<Answer> {
            auto patch = call.arg<DesktopPatch>("patch");
            if (!patch) return fail(patch.error());
            return Answer(patch->enabled.value_or(false));
        });
        runtime.add_command("fails", CommandKind::async, [](CommandCall const&) -> Result<Answer> {
            return fail("no se pudo: porque no");
        });
        runtime.add_command("throws", CommandKind::async, [](CommandCall const&) -> Result<Answer> {
            throw std::runtime_error("boom");
        });
        runtime.add_command("written", CommandKind::async, [](CommandCall const&) -> Result<framework::Reply> {
            return framework::JsonText(R"({"text":"ñ\n","n":1})");
        });
        runtime.add_page(page);
    }

    std::string call_text(std::string const& cmd, std::string const& args, long long id, std::string const& key) const {
        return nlohmann::json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"key", key}, {"args", nlohmann::json::parse(args)}}.dump();
    }

    // Sends one call and waits for its reply.
    nlohmann::json call(std::string const& cmd, std::string const& args = "{}", std::shared_ptr<RecordingPage> from = nullptr) {
        auto target = from ? from : page;
        auto index = target->count();
        runtime.receive(target, call_text(cmd, args, 7, runtime.invoke_key()));
        return target->message(index);
    }
};

TEST(Bridge, AnswersAndRefusalsWordForWord) {
    Fixture f;
    struct Case {
        std::string name, cmd, args;
        bool ok;
        nlohmann::json expected;
    };
    std::vector<Case> cases = {
        {"sync value", "autostart_set", R"({"enabled":true})", true, true},
        {"async value", "desktop_update", R"({"patch":{"enabled":true}})", true, true},
        {"unknown keys are ignored", "autostart_set", R"({"enabled":false,"other":1})", true, false},
        {"plugin operation", "plugin:app|version", "{}", true, "0.2.0"},
        {"value already written as JSON", "written", "{}", true, {{"text", "ñ\n"}, {"n", 1}}},
        {"error text unchanged", "fails", "{}", false, "no se pudo: porque no"},
        {"unknown command", "nope", "{}", false, "Command nope not found"},
        {"capital letter", "Autostart_set", R"({"enabled":true})", false, "Command Autostart_set not found"},
        {"trailing blank", "autostart_set ", R"({"enabled":true})", false, "Command autostart_set  not found"},
        {"missing key of a sync command", "autostart_set", "{}", false, "command autostart_set missing required key enabled"},
        {"null is missing", "autostart_set", R"({"enabled":null})", false, "command autostart_set missing required key enabled"},
        {"missing key of an async command", "desktop_update", "{}", false,
         "invalid args `patch` for command `desktop_update`: command desktop_update missing required key patch"},
        {"wrong type", "autostart_set", R"({"enabled":"yes"})", false,
         "invalid args `enabled` for command `autostart_set`: invalid type: string \"yes\", expected a boolean"},
        {"record given a string", "desktop_update", R"({"patch":"x"})", false,
         "invalid args `patch` for command `desktop_update`: invalid type: string \"x\", expected struct DesktopPatch"},
        {"plugin not granted", "plugin:autostart|enable", "{}", false, "Command plugin:autostart|enable not allowed by ACL"},
        {"spawn not granted", "plugin:shell|execute", "{}", false, "Command plugin:shell|execute not allowed by ACL"},
        {"unknown plugin", "plugin:nope|x", "{}", false, "Command plugin:nope|x not allowed by ACL"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = f.call(c.cmd, c.args);
        EXPECT_EQ(reply["kind"], "reply");
        EXPECT_EQ(reply["id"], 7);
        EXPECT_EQ(reply["ok"], c.ok);
        EXPECT_EQ(reply[c.ok ? "value" : "error"], c.expected);
    }
}

TEST(Bridge, AFailedTaskRejectsAndTheProgramGoesOn) {
    Fixture f;
    auto reply = f.call("throws");
    EXPECT_EQ(reply["ok"], false);
    auto error = reply["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("task ")) << error;
    EXPECT_TRUE(error.ends_with(" panicked with message \"boom\"")) << error;
    EXPECT_EQ(f.call("plugin:app|version")["value"], "0.2.0");
}

TEST(Bridge, RefusesWrongKeysForeignOriginsAndBrokenMessages) {
    Fixture f;
    f.runtime.receive(f.page, f.call_text("plugin:app|version", "{}", 1, std::string(64, '0')));
    EXPECT_EQ(f.page->message(0)["error"], "invalid invoke key");
    f.runtime.receive(f.page, f.call_text("plugin:app|version", "{}", 2, ""));
    EXPECT_EQ(f.page->message(1)["error"], "invalid invoke key");

    auto foreign = std::make_shared<RecordingPage>("https://evil.example");
    EXPECT_EQ(f.call("plugin:app|version", "{}", foreign)["error"], "Command plugin:app|version not allowed by ACL");
    EXPECT_EQ(f.call("autostart_set", R"({"enabled":true})", foreign)["error"], "Command autostart_set not allowed by ACL");
    auto other_window = std::make_shared<RecordingPage>("pellmorane://localhost", "other");
    EXPECT_EQ(f.call("plugin:app|version", "{}", other_window)["error"], "Command plugin:app|version not allowed by ACL");

    f.runtime.receive(f.page, R"({"kind":"invoke","id":)");
    auto broken = f.page->message(2);
    EXPECT_EQ(broken["ok"], false);
    EXPECT_TRUE(broken["id"].is_null());
    EXPECT_NE(broken["error"].get<std::string>().find("line 1 column"), std::string::npos) << broken;
}

TEST(Events, ReachListenersOnlyAndEmitToReportsThePresence) {
    Fixture f;
    auto silent = std::make_shared<RecordingPage>("pellmorane://localhost");
    f.runtime.add_page(silent);
    EXPECT_EQ(f.call("plugin:event|listen", R"({"event":"fs://changed","handler":41})")["value"], 41);
    f.runtime.emit("fs://changed", Answer{{"root", "/x"}});
    auto event = f.page->message(1);
    EXPECT_EQ(event["kind"], "event");
    EXPECT_EQ(event["event"], "fs://changed");
    EXPECT_EQ(event["payload"]["root"], "/x");
    EXPECT_EQ(silent->count(), 0u);

    EXPECT_FALSE(f.runtime.emit_to("main", "fs://changed", Answer(1))) << "no main window yet";
    f.runtime.set_main_window(framework::create_headless_window(f.runtime));
    EXPECT_TRUE(f.runtime.emit_to("main", "fs://changed", Answer(1)));
    EXPECT_EQ(f.page->message(2)["payload"], 1);
    EXPECT_FALSE(f.runtime.emit_to("other", "fs://changed", Answer(1)));
    EXPECT_TRUE(f.runtime.listens("main", "fs://changed"));
    EXPECT_FALSE(f.runtime.listens("main", "hub://quit")) << "nobody listens to it";
    EXPECT_FALSE(f.runtime.listens("other", "fs://changed"));

    f.call("plugin:event|unlisten", R"({"event":"fs://changed","eventId":41})");
    EXPECT_FALSE(f.runtime.listens("main", "fs://changed"));
    auto before = f.page->count();
    f.runtime.emit("fs://changed", Answer(2));
    EXPECT_EQ(f.page->count(), before);
}

// The headless stand-in acts on the page's window operations as the real window does: its queries answer
// what the operations set, a close request goes to the page, and destroy lets go of the window.
TEST(HeadlessWindow, ActsOnThePagesWindowOperations) {
    Fixture f;
    EXPECT_EQ(f.call("plugin:window|is_visible")["value"], false) << "no window yet";
    f.runtime.set_main_window(framework::create_headless_window(f.runtime));
    struct Case {
        std::string name, cmd, args;
        nlohmann::json visible, focused;
    };
    std::vector<Case> cases = {
        {"shown at start, not focused", "plugin:app|name", "{}", true, false},
        {"hide", "plugin:window|hide", "{}", false, false},
        {"focus shows it", "plugin:window|set_focus", "{}", true, true},
        {"hide drops the focus", "plugin:window|hide", "{}", false, false},
        {"show", "plugin:window|show", "{}", true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.call(c.cmd, c.args)["ok"], true);
        EXPECT_EQ(f.call("plugin:window|is_visible")["value"], c.visible);
        EXPECT_EQ(f.call("plugin:window|is_focused")["value"], c.focused);
        EXPECT_EQ(f.call("plugin:window|is_minimized")["value"], false);
    }
    f.call("plugin:window|set_title", R"({"value":"● 1 esperando · PellMorane"})");
    EXPECT_EQ(f.call("plugin:window|title")["value"], "● 1 esperando · PellMorane");
    EXPECT_FALSE(f.runtime.main_window()->in_front()) << "nobody looks at a headless program";
    EXPECT_EQ(f.call("plugin:tray|is_hosted")["value"], false) << "no tray was built";

    auto before = f.page->count();
    f.call("plugin:window|close");
    EXPECT_EQ(f.page->message(before)["kind"], "close-requested");
    EXPECT_NE(f.runtime.main_window(), nullptr) << "the page decides";

    f.call("plugin:window|destroy");
    for (int i = 0; i < 1000 && f.runtime.main_window(); ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(f.runtime.main_window(), nullptr);
    EXPECT_EQ(f.call("plugin:window|is_visible")["value"], false);
}

TEST(Channels, CarryIndexedMessagesInOrder) {
    Fixture f;
    f.runtime.add_command("burst", CommandKind::async, [](CommandCall const& call) -> Result<Answer> {
        auto channel = call.channel("onEvent");
        if (!channel) return fail(channel.error());
        for (int i = 0; i < 100; ++i) channel->send(Answer{{"n", i}});
        return Answer(channel->id());
    });
    auto reply = f.call("burst", R"({"onEvent":"__CHANNEL__:9"})");
    // The reply may come after the messages: collect all 100, the end and the reply.
    std::vector<int> seen;
    std::vector<nlohmann::json> ends;
    for (std::size_t i = 0; i < 102; ++i) {
        auto m = f.page->message(i);
        if (m["kind"] == "channel") {
            EXPECT_EQ(m["id"], 9);
            EXPECT_EQ(m["index"], m["message"]["n"]);
            seen.push_back(m["index"].get<int>());
        } else if (m["kind"] == "channel-end") {
            ends.push_back(m);
        }
    }
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    // Done with the channel, the program says how many messages the page is to wait for before dropping it.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], (nlohmann::json{{"kind", "channel-end"}, {"id", 9}, {"count", 100}}));
    EXPECT_EQ(f.call("burst", R"({"onEvent":"nope"})")["error"],
              "invalid args `onEvent` for command `burst`: invalid type: string \"nope\", expected a channel reference");
}

TEST(Channels, TextGoesBareInOneFrameAndKeepsTheIndexOrder) {
    Fixture f;
    std::string const long_text(framework::MESSAGE_PIECE_BYTES, 'x');
    f.runtime.add_command("texts", CommandKind::async, [&](CommandCall const& call) -> Result<Answer> {
        auto channel = call.channel("onEvent");
        if (!channel) return fail(channel.error());
        channel->send_text("ls\r\n\x1b[1mñ\"\x01\x02");
        channel->send(Answer{{"kind", "exit"}});
        channel->send_text("");
        // Past one frame the text could begin a piece with U+0001: it goes as JSON then.
        channel->send_text(long_text);
        return Answer(true);
    });
    f.call("texts", R"({"onEvent":"__CHANNEL__:7"})");
    std::vector<nlohmann::json> seen;
    for (std::size_t i = 0; seen.size() < 4 && i < 8; ++i) {
        auto m = f.page->message(i);
        if (m.contains("bare") || m["kind"] == "channel") seen.push_back(m);
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0]["bare"], "\x02" "7,0,ls\r\n\x1b[1mñ\"\x01\x02");
    EXPECT_EQ(seen[1], (nlohmann::json{{"kind", "channel"}, {"id", 7}, {"index", 1}, {"message", {{"kind", "exit"}}}}));
    EXPECT_EQ(seen[2]["bare"], "\x02" "7,2,");
    EXPECT_EQ(seen[3], (nlohmann::json{{"kind", "channel"}, {"id", 7}, {"index", 3}, {"message", long_text}}));
}

TEST(Channels, AChannelThePageClosedRefusesFurtherSends) {
    Fixture f;
    std::promise<framework::Channel> made;
    f.runtime.add_command("hold", CommandKind::sync, [&made](CommandCall const& call) -> Result<Answer> {
        auto channel = call.channel("onEvent");
        if (!channel) return fail(channel.error());
        made.set_value(*channel);
        return Answer(nullptr);
    });
    EXPECT_EQ(f.call("hold", R"({"onEvent":"__CHANNEL__:5"})")["ok"], true);
    auto channel = made.get_future().get();
    EXPECT_TRUE(channel.send(Answer(1)));
    EXPECT_EQ(f.call("plugin:channel|close", R"({"id":5})")["ok"], true);
    EXPECT_FALSE(channel.send(Answer(2)));
    EXPECT_EQ(f.call("plugin:channel|close", R"({"id":"cinco"})")["ok"], false);
}

// Every frame is valid UTF-8 on its own (a WebSocket text frame must be) and within the piece size, only
// the last lacks the lead, and the frames joined give the message back.
TEST(MessageFrames, CutALongMessageBetweenCharactersAndJoinBackToIt) {
    constexpr auto PIECE = framework::MESSAGE_PIECE_BYTES;
    auto repeated = [](std::string_view unit, std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += unit;
        return text;
    };
    struct Case {
        std::string_view name;
        std::string message;
        std::size_t frames;
    };
    std::vector<Case> const cases = {
        {"empty", "", 1},
        {"short", R"({"kind":"reply","id":1})", 1},
        {"exactly one piece", std::string(PIECE, 'a'), 1},
        {"one byte over", std::string(PIECE + 1, 'a'), 2},
        {"ASCII, many pieces", std::string(10 * PIECE + 7, 'a'), 11},
        {"two-byte characters", repeated("ñ", 3 * PIECE), 4},
        {"three-byte characters", repeated("漢", 3 * PIECE), 4},
        {"four-byte characters", repeated("😀", 3 * PIECE), 4},
        {"mixed widths", repeated("añ漢😀", 3 * PIECE), 4},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        auto frames = framework::message_frames(c.message);
        EXPECT_EQ(frames.size(), c.frames);
        std::string joined;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            std::string const frame = std::string(frames[i].lead) + std::string(frames[i].text);
            EXPECT_LE(frame.size(), PIECE);
            EXPECT_TRUE(base::is_utf8(frame)) << "frame " << i;
            bool const last = i + 1 == frames.size();
            EXPECT_EQ(frames[i].lead, last ? "" : "\x01") << "frame " << i;
            // Views into the message, not copies of it.
            EXPECT_TRUE(frames[i].text.empty() || (frames[i].text.data() >= c.message.data() &&
                                                   frames[i].text.data() + frames[i].text.size() <= c.message.data() + c.message.size()));
            joined.append(frames[i].text);
        }
        EXPECT_TRUE(joined == c.message);
    }
}

TEST(States, FirstRegistrationWins) {
    Fixture f;
    auto app = f.runtime.handle();
    app.manage(std::make_shared<int>(1));
    app.manage(std::make_shared<int>(2));
    EXPECT_EQ(*app.state<int>(), 1);
    EXPECT_EQ(app.state<double>(), nullptr);
}

} // namespace
