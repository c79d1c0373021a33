// The screen stream's rules that need no display: the framing, the session and cursor objects, the
// acknowledgements, the hub's limits and janitor on a clock of the test's own, the viewer loop against a
// scripted capture, the input batch checks and the coordinate mapping, and the injector's requests as a
// recording device sees them.

#include "desktop/stream/hub.h"
#include "desktop/stream/input.h"
#include "desktop/stream/remote_input.h"
#include "desktop/stream/viewer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <limits>
#include <thread>

using namespace desktop::stream;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct FakeClock {
    Clock::time_point at = Clock::time_point(100s);
    Now now() {
        return [this] { return at; };
    }
};

struct Message {
    std::uint8_t type = 0;
    std::uint32_t seq = 0;
    std::string payload;
};

std::uint32_t big_endian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

class RecordingWriter : public Writer {
public:
    Status write(std::string_view header, std::string_view payload) override {
        if (fail_after && messages.size() >= *fail_after) return fail("Broken pipe");
        EXPECT_EQ(header.size(), 9u);
        EXPECT_EQ(big_endian(header.substr(5, 4)), payload.size());
        messages.push_back({static_cast<std::uint8_t>(header[0]), big_endian(header.substr(1, 4)), std::string(payload)});
        if (on_message) on_message(messages.back());
        return {};
    }
    std::vector<Message> messages;
    std::optional<std::size_t> fail_after;
    std::function<void(Message const&)> on_message;

    std::vector<std::uint8_t> types() const {
        std::vector<std::uint8_t> out;
        for (auto const& m : messages) out.push_back(m.type);
        return out;
    }
};

// Steps answer from a script; an empty script answers no pictures.
class ScriptedCapture : public Capture {
public:
    std::deque<Result<std::vector<Picture>>> script;
    Format format_now = Format::h264;
    std::string codec_text = "avc1.64001f";
    bool switched = false;
    std::function<void()> on_close;

    ~ScriptedCapture() override {
        if (on_close) on_close();
    }
    Result<std::vector<Picture>> step(Area) override {
        if (script.empty()) return std::vector<Picture>{};
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    }
    Status to_fallback() override {
        switched = true;
        format_now = Format::jpeg;
        codec_text.clear();
        return {};
    }
    Format format() const override { return format_now; }
    std::string codec() const override { return codec_text; }
    OutputSize size() const override { return {640, 360}; }
};

Picture picture(std::uint8_t type, std::size_t size = 4) { return {type, std::vector<std::uint8_t>(size, 0xAB)}; }

struct Loop {
    FakeClock clock;
    StreamHub hub;
    RecordingWriter writer;
    ScriptedCapture* capture = nullptr;
    std::unique_ptr<ScriptedCapture> made = std::make_unique<ScriptedCapture>();
    Area area{10, 20, 640, 360};
    std::function<Result<Area>()> resolve = [this]() -> Result<Area> { return area; };
    std::optional<CursorInfo> cursor = CursorInfo{"arrow", 30, 40, true};
    int passes_left = 20;
    ViewerOptions options;

    Loop() {
        hub.now = clock.now();
        capture = made.get();
        options.hub = &hub;
        options.open = [this](Area, Format, std::uint32_t, std::uint32_t) -> Result<std::unique_ptr<Capture>> {
            if (!made) return fail("abierto dos veces");
            return std::unique_ptr<Capture>(std::move(made));
        };
        options.resolve = [this](std::optional<std::string_view>) { return resolve(); };
        options.cursor = [this] { return cursor; };
        options.sleep = [this](Clock::duration time) { clock.at += time; };
    }

    // Runs until the token check has been asked `passes_left` times.
    std::optional<std::string> run(StreamRequest request = {}) {
        return run_viewer(writer, clamped(request), "t", [this](std::string_view) { return passes_left-- > 0; }, options);
    }

    std::string viewer_id() {
        for (auto const& m : writer.messages)
            if (m.type == message::session) return Json::parse(m.payload)["id"].get<std::string>();
        return {};
    }
};

} // namespace

TEST(Framing, HeadAndHeader) {
    EXPECT_EQ(STREAM_HEAD.size(), 133u);
    EXPECT_EQ(STREAM_HEAD.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_TRUE(STREAM_HEAD.ends_with("Connection: close\r\n\r\n"));
    EXPECT_EQ(message_header(2, 0x01020304, 0x0A0B0C0D), std::string("\x02\x01\x02\x03\x04\x0A\x0B\x0C\x0D", 9));
    EXPECT_EQ(message_header(6, 0, 0), std::string("\x06\0\0\0\0\0\0\0\0", 9));
}

TEST(Framing, PayloadLimit) {
    RecordingWriter writer;
    std::string exact(MAX_PAYLOAD, 'x');
    ASSERT_TRUE(write_message(writer, message::jpeg, 1, exact));
    std::string over(MAX_PAYLOAD + 1, 'x');
    auto refused = write_message(writer, message::jpeg, 2, over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cuadro demasiado grande");
    EXPECT_EQ(writer.messages.size(), 1u);
}

TEST(Framing, SessionAndCursorObjects) {
    EXPECT_EQ(session_text({-1920, 0, 1920, 1080}, Format::h264, "avc1.64001f", 1600, 900, "ID"),
              R"({"area":{"h":1080,"w":1920,"x":-1920,"y":0},"codec":"avc1.64001f","format":"h264","height":900,"id":"ID","version":1,"width":1600})");
    EXPECT_EQ(session_text({0, 0, 8, 6}, Format::h264, "", 8, 6, "I"),
              R"({"area":{"h":6,"w":8,"x":0,"y":0},"codec":null,"format":"h264","height":6,"id":"I","version":1,"width":8})");
    EXPECT_EQ(session_text({0, 0, 8, 6}, Format::jpeg, "avc1.64001f", 8, 6, "I"),
              R"({"area":{"h":6,"w":8,"x":0,"y":0},"codec":null,"format":"jpeg","height":6,"id":"I","version":1,"width":8})");
    EXPECT_EQ(cursor_text(std::nullopt, {0, 0, 10, 10}), R"({"visible":false})");
    EXPECT_EQ(cursor_text(CursorInfo{"text", 150, 75, true}, {100, 50, 100, 100}), R"({"kind":"text","visible":true,"x":0.5,"y":0.25})");
    // Outside the area: not visible, fractions beyond 0..1; the right edge is outside.
    EXPECT_EQ(cursor_text(CursorInfo{"arrow", 200, 50, true}, {100, 50, 100, 100}), R"({"kind":"arrow","visible":false,"x":1.0,"y":0.0})");
    EXPECT_EQ(cursor_text(CursorInfo{"arrow", 150, 75, false}, {100, 50, 100, 100}), R"({"kind":"arrow","visible":false,"x":0.5,"y":0.25})");
}

TEST(Framing, RequestClamps) {
    struct Case {
        std::uint32_t max, fps, want_max, want_fps;
    } const cases[] = {{100, 0, 320, 1}, {5000, 1000, 1920, 60}, {1600, 30, 1600, 30}, {320, 1, 320, 1}, {1920, 60, 1920, 60}};
    for (auto const& c : cases) {
        auto out = clamped({std::nullopt, false, c.max, c.fps});
        EXPECT_EQ(out.max, c.want_max);
        EXPECT_EQ(out.fps, c.want_fps);
    }
}

TEST(Hub, ViewerIdsAreVersionFourUuids) {
    auto id = new_viewer_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(std::string("89ab").find(id[19]) != std::string::npos);
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << id;
    EXPECT_NE(id, new_viewer_id());
}

TEST(Hub, FourViewersAtMost) {
    StreamHub hub;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(register_viewer(hub, "v" + std::to_string(i), std::nullopt, {}));
    auto fifth = register_viewer(hub, "v4", std::nullopt, {});
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error(), "Ya hay cuatro visores abiertos");
    EXPECT_FALSE(hub.viewers.contains("v4"));
    remove_viewer(hub, "v0");
    EXPECT_TRUE(register_viewer(hub, "v4", std::nullopt, {}));
}

TEST(Hub, AcknowledgementRefusals) {
    FakeClock clock;
    StreamHub hub;
    hub.now = clock.now();
    ASSERT_TRUE(register_viewer(hub, "a", std::nullopt, {}));
    // Before any picture, seq 0 is accepted and refreshes the viewer.
    clock.at += 2s;
    ASSERT_TRUE(ack(hub, Json{{"id", "a"}, {"seq", 0}}));
    EXPECT_EQ(hub.viewers["a"].last_ack, clock.at);
    ASSERT_TRUE(picture_sent(hub, "a", 3));
    struct Case {
        Json body;
        std::string error;
    } const cases[] = {
        {Json::object(), "Falta la sesión"},
        {Json{{"id", 5}, {"seq", 1}}, "Falta la sesión"},
        {Json::array(), "Falta la sesión"},
        {Json{{"id", "nobody"}, {"seq", 1}}, "El visor se desconectó"},
        {Json{{"id", "a"}}, "Falta el cuadro"},
        {Json{{"id", "a"}, {"seq", 3.0}}, "Falta el cuadro"},
        {Json{{"id", "a"}, {"seq", -1}}, "Falta el cuadro"},
        {Json{{"id", "a"}, {"seq", "3"}}, "Falta el cuadro"},
        {Json{{"id", "a"}, {"seq", 4}}, "Cuadro inválido"},
    };
    for (auto const& c : cases) {
        auto answer = ack(hub, c.body);
        ASSERT_FALSE(answer) << c.body.dump();
        EXPECT_EQ(answer.error(), c.error) << c.body.dump();
    }
    EXPECT_EQ(hub.viewers["a"].acked, 0u);
    auto ok = ack(hub, Json{{"id", "a"}, {"seq", 3}, {"other", true}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, Json({{"ok", true}}));
    ASSERT_TRUE(ack(hub, Json{{"id", "a"}, {"seq", 1}}));
    EXPECT_EQ(hub.viewers["a"].acked, 3u);
}

TEST(Hub, JanitorOnTheBoundaries) {
    FakeClock clock;
    StreamHub hub;
    hub.now = clock.now();
    int released_held = 0, released_all = 0;
    hub.release_held = [&] { ++released_held; };
    hub.release_all = [&] { ++released_all; };
    ASSERT_TRUE(register_viewer(hub, "old", std::nullopt, {}));
    viewer_told(hub, "old");
    clock.at += 1s;
    ASSERT_TRUE(register_viewer(hub, "new", std::nullopt, {}));
    viewer_told(hub, "new");
    hub.controller = "old";
    clock.at += 4s; // "old" is exactly 5 s silent: it stays
    janitor_pass(hub);
    EXPECT_TRUE(hub.viewers.contains("old"));
    EXPECT_EQ(pass_check(hub, "old").silent, false);
    clock.at += 1ms;
    EXPECT_EQ(pass_check(hub, "old").silent, true);
    janitor_pass(hub);
    EXPECT_FALSE(hub.viewers.contains("old"));
    EXPECT_TRUE(hub.viewers.contains("new"));
    EXPECT_FALSE(hub.controller);
    EXPECT_EQ(released_held, 1);
    janitor_pass(hub);
    EXPECT_EQ(released_held, 1);

    // Removing an unknown id still ends its control; release_control keeps the viewers.
    hub.controller = "ghost";
    remove_viewer(hub, "ghost");
    EXPECT_FALSE(hub.controller);
    EXPECT_EQ(released_all, 1);
    hub.controller = "new";
    release_control(hub);
    EXPECT_FALSE(hub.controller);
    EXPECT_TRUE(hub.viewers.contains("new"));
    stop_all(hub);
    EXPECT_TRUE(hub.viewers.empty());
    EXPECT_EQ(released_all, 3);
}

TEST(Hub, SilenceCountsFromTheSessionMessage) {
    FakeClock clock;
    StreamHub hub;
    hub.now = clock.now();
    ASSERT_TRUE(register_viewer(hub, "slow", std::nullopt, {}));
    // The capture took long to open: the phone could not acknowledge a viewer it had not been told of.
    clock.at += 7s;
    janitor_pass(hub);
    ASSERT_TRUE(hub.viewers.contains("slow"));
    EXPECT_FALSE(pass_check(hub, "slow").silent);
    viewer_told(hub, "slow");
    clock.at += 5s; // exactly the window after the session message: it stays
    janitor_pass(hub);
    ASSERT_TRUE(hub.viewers.contains("slow"));
    // Told once: a later session message (a codec change) gives no new grace.
    viewer_told(hub, "slow");
    clock.at += 1ms;
    EXPECT_TRUE(pass_check(hub, "slow").silent);
    janitor_pass(hub);
    EXPECT_FALSE(hub.viewers.contains("slow"));
}

TEST(ViewerLoop, ACaptureSlowToOpenStillHoldsTheFirstAcknowledgement) {
    Loop loop;
    auto open = loop.options.open;
    loop.options.open = [&](Area area, Format wanted, std::uint32_t max, std::uint32_t fps) {
        loop.clock.at += 6s; // longer than the acknowledgement window
        return open(area, wanted, max, fps);
    };
    loop.capture->script.push_back(std::vector<Picture>{picture(2)});
    std::optional<Result<Json>> first_ack;
    loop.writer.on_message = [&](Message const& m) {
        if (m.type == message::key_picture && !first_ack) {
            loop.clock.at += 100ms; // the phone's round trip
            first_ack = ack(loop.hub, Json{{"id", loop.viewer_id()}, {"seq", m.seq}});
        }
    };
    loop.passes_left = 10;
    EXPECT_FALSE(loop.run());
    ASSERT_TRUE(first_ack);
    EXPECT_TRUE(*first_ack) << first_ack->error();
}

TEST(ViewerLoop, MessagesOfAPassInOrder) {
    Loop loop;
    loop.capture->script.push_back(std::vector<Picture>{picture(2)});
    loop.passes_left = 40; // 30 fps: a little over a second of passes
    auto ended = loop.run();
    EXPECT_FALSE(ended);
    auto const& m = loop.writer.messages;
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(m[0].type, message::session);
    EXPECT_EQ(m[0].seq, 0u);
    auto session = Json::parse(m[0].payload);
    EXPECT_EQ(session["codec"], "avc1.64001f");
    EXPECT_EQ(session["width"], 640);
    EXPECT_EQ(m[1].type, message::key_picture);
    EXPECT_EQ(m[1].seq, 1u);
    EXPECT_EQ(m[2].type, message::cursor);
    EXPECT_EQ(m[2].seq, 1u);
    EXPECT_EQ(Json::parse(m[2].payload), Json::parse(R"({"kind":"arrow","visible":true,"x":0.03125,"y":0.05555555555555555})"));
    // An unchanged cursor and session go out once; keep-alives once a second, counting pictures.
    std::size_t keep_alives = 0;
    for (std::size_t i = 3; i < m.size(); ++i) {
        EXPECT_EQ(m[i].type, message::keep_alive);
        EXPECT_EQ(m[i].seq, 1u);
        EXPECT_TRUE(m[i].payload.empty());
        ++keep_alives;
    }
    EXPECT_EQ(keep_alives, 1u);
    // The loop removed its viewer.
    EXPECT_TRUE(loop.hub.viewers.empty());
}

TEST(ViewerLoop, NoAcknowledgementsStopCaptureAndEndSilently) {
    Loop loop;
    for (int i = 0; i < 10; ++i) loop.capture->script.push_back(std::vector<Picture>{picture(3)});
    loop.passes_left = 1000;
    auto ended = loop.run();
    EXPECT_FALSE(ended); // dropped after 5 s without an acknowledgement, no error message
    std::size_t pictures = 0;
    for (auto t : loop.writer.types()) pictures += t == message::picture;
    EXPECT_EQ(pictures, 2u);
    EXPECT_EQ(loop.capture ? loop.hub.viewers.size() : 0u, 0u);
}

TEST(ViewerLoop, SeveralUnitsOfOneStepAllGoOut) {
    Loop loop;
    loop.capture->script.push_back(std::vector<Picture>{picture(2), picture(3), picture(3)});
    loop.capture->script.push_back(std::vector<Picture>{picture(3)});
    loop.passes_left = 5;
    (void)loop.run();
    std::vector<std::uint32_t> seqs;
    for (auto const& m : loop.writer.messages)
        if (m.type == message::key_picture || m.type == message::picture) seqs.push_back(m.seq);
    EXPECT_EQ(seqs, (std::vector<std::uint32_t>{1, 2, 3})); // three unacknowledged: no further step
}

TEST(ViewerLoop, AcknowledgedStreamGoesOn) {
    Loop loop;
    for (int i = 0; i < 6; ++i) loop.capture->script.push_back(std::vector<Picture>{picture(3)});
    loop.writer.on_message = [&](Message const& m) {
        if (m.type == message::picture) (void)ack(loop.hub, Json{{"id", loop.viewer_id()}, {"seq", m.seq}});
    };
    loop.passes_left = 8;
    (void)loop.run();
    std::size_t pictures = 0;
    for (auto t : loop.writer.types()) pictures += t == message::picture;
    EXPECT_EQ(pictures, 6u);
}

TEST(ViewerLoop, FailedStepSwitchesToJpeg) {
    Loop loop;
    loop.capture->script.push_back(std::vector<Picture>{picture(2)});
    loop.capture->script.push_back(fail("device lost"));
    loop.capture->script.push_back(std::vector<Picture>{picture(1)});
    loop.writer.on_message = [&](Message const& m) {
        if (m.type != message::session && m.type != message::cursor && m.type != message::keep_alive)
            (void)ack(loop.hub, Json{{"id", loop.viewer_id()}, {"seq", m.seq}});
    };
    loop.passes_left = 3;
    (void)loop.run();
    EXPECT_TRUE(loop.capture->switched);
    auto types = loop.writer.types();
    ASSERT_GE(types.size(), 5u);
    EXPECT_EQ((std::vector<std::uint8_t>(types.begin(), types.begin() + 5)),
              (std::vector<std::uint8_t>{message::session, message::key_picture, message::cursor, message::session, message::jpeg}));
    auto second = Json::parse(loop.writer.messages[3].payload);
    EXPECT_EQ(second["format"], "jpeg");
    EXPECT_TRUE(second["codec"].is_null());
    EXPECT_EQ(loop.writer.messages[3].seq, 1u);
    EXPECT_EQ(loop.writer.messages[4].seq, 2u);
}

TEST(ViewerLoop, Endings) {
    struct Case {
        std::string name;
        std::function<void(Loop&)> setup;
        std::optional<std::string> error;
    } const cases[] = {
        {"area changed",
         [](Loop& l) {
             l.capture->script.push_back(std::vector<Picture>{picture(2)});
             int calls = 0;
             l.resolve = [&l, calls]() mutable -> Result<Area> { return ++calls > 2 ? Area{0, 0, 10, 10} : l.area; };
         },
         "Cambió el tamaño o la posición: reconectando…"},
        {"target refused later",
         [](Loop& l) {
             int calls = 0;
             l.resolve = [&l, calls]() mutable -> Result<Area> {
                 if (++calls > 1) return fail("La ventana está minimizada");
                 return l.area;
             };
         },
         "La ventana está minimizada"},
        {"no pictures for 5 s",
         [](Loop& l) {
             l.passes_left = 1000;
             // Kept alive by acknowledging keep-alives, the way a phone does on a still screen.
             l.writer.on_message = [&l](Message const& m) {
                 if (m.type == message::keep_alive) (void)ack(l.hub, Json{{"id", l.hub.viewers.begin()->first}, {"seq", 0}});
             };
         },
         "El codificador no entregó imágenes; probá el modo JPEG"},
        {"picture too large",
         [](Loop& l) { l.capture->script.push_back(std::vector<Picture>{picture(1, MAX_PAYLOAD + 1)}); },
         "Cuadro demasiado grande"},
        {"write fails", [](Loop& l) { l.writer.fail_after = 0; }, "Broken pipe"},
        {"token no longer valid", [](Loop& l) { l.passes_left = 0; }, std::nullopt},
        {"viewer removed", [](Loop& l) { l.writer.on_message = [&l](Message const&) { stop_all(l.hub); }; }, std::nullopt},
    };
    for (auto const& c : cases) {
        Loop loop;
        c.setup(loop);
        auto ended = loop.run();
        EXPECT_EQ(ended, c.error) << c.name;
        EXPECT_TRUE(loop.hub.viewers.empty()) << c.name;
    }
}

TEST(ViewerLoop, TheWaitAfterStopAllLastsUntilTheCaptureIsClosed) {
    Loop loop;
    loop.passes_left = std::numeric_limits<int>::max();
    loop.hub.ack_window = std::chrono::hours(1);
    std::atomic<bool> closed = false;
    loop.capture->on_close = [&] {
        std::this_thread::sleep_for(300ms);
        closed = true;
    };
    // One picture, so the loop never ends on its own for want of pictures.
    loop.capture->script.push_back(std::vector<Picture>{picture(2)});
    EXPECT_TRUE(wait_loops_ended(loop.hub, 0s));
    std::optional<std::string> ended = "not ended";
    std::thread viewer([&] { ended = loop.run(); });
    bool registered = false;
    for (int i = 0; i < 3000 && !registered; ++i) {
        {
            std::lock_guard lock(loop.hub.mutex);
            registered = !loop.hub.viewers.empty();
        }
        if (!registered) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(registered);
    stop_all(loop.hub);
    EXPECT_TRUE(wait_loops_ended(loop.hub, 30s));
    EXPECT_TRUE(closed);
    viewer.join();
    EXPECT_EQ(ended, std::nullopt);
}

TEST(ViewerLoop, RefusedBeforeRegistering) {
    Loop full;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(register_viewer(full.hub, "v" + std::to_string(i), std::nullopt, {}));
    EXPECT_EQ(full.run(), "Ya hay cuatro visores abiertos");
    EXPECT_EQ(full.hub.viewers.size(), 4u);
    EXPECT_TRUE(full.writer.messages.empty());

    Loop refused;
    refused.resolve = []() -> Result<Area> { return fail("Esa ventana ya no existe"); };
    EXPECT_EQ(refused.run(), "Esa ventana ya no existe");
    EXPECT_TRUE(refused.hub.viewers.empty());

    Loop unopened;
    unopened.options.open = [](Area, Format, std::uint32_t, std::uint32_t) -> Result<std::unique_ptr<Capture>> {
        return fail("no hay captura");
    };
    EXPECT_EQ(unopened.run(), "no hay captura");
    EXPECT_TRUE(unopened.hub.viewers.empty());
}

TEST(InputBatch, Validation) {
    auto repeat = [](std::size_t n) {
        Json events = Json::array();
        for (std::size_t i = 0; i < n; ++i) events.push_back({{"t", "hold"}});
        return events;
    };
    struct Case {
        Json events;
        std::optional<std::string> error;
    } const cases[] = {
        {Json::array(), "Lote de eventos inválido"},
        {repeat(65), "Lote de eventos inválido"},
        {repeat(64), std::nullopt},
        {Json::array({Json{{"x", 0}}}), "Falta el tipo de evento"},
        {Json::array({Json{{"t", 3}}}), "Falta el tipo de evento"},
        {Json::array({Json{{"t", "move"}, {"x", "0.5"}, {"y", 0.5}}}), "Falta x"},
        {Json::array({Json{{"t", "click"}, {"x", 0.5}}}), "Falta y"},
        {Json::array({Json{{"t", "down"}, {"x", 1.0000001}, {"y", 0}}}), "Posición fuera de la imagen"},
        {Json::array({Json{{"t", "up"}, {"x", 0}, {"y", -0.1}}}), "Posición fuera de la imagen"},
        {Json::array({Json{{"t", "down"}, {"x", 0}, {"y", 1}, {"b", nullptr}}}), "Botón inválido"},
        {Json::array({Json{{"t", "down"}, {"x", 0}, {"y", 1}, {"b", "Left"}}}), "Botón inválido"},
        {Json::array({Json{{"t", "down"}, {"x", 0}, {"y", 1}}}), std::nullopt},
        {Json::array({Json{{"t", "wheel"}, {"x", 1}, {"y", 1}, {"b", "middle"}, {"dy", 120}}}), std::nullopt},
        {Json::array({Json{{"t", "focus"}}}), "Evento inválido"},
        {Json::array({Json{{"t", "keydown"}, {"k", std::string(81, 'a')}}}), "Evento inválido"},
        {Json::array({Json{{"t", "keydown"}, {"k", std::string(80, 'a')}}}), std::nullopt},
        {Json::array({Json{{"t", "key"}, {"k", ""}}}), "Evento inválido"},
        {Json::array({Json{{"t", "text"}, {"s", std::string(4097, 's')}}}), "Evento inválido"},
        {Json::array({Json{{"t", "text"}, {"s", ""}}}), std::nullopt},
        {Json::array({Json{{"t", "type"}, {"s", std::string(4097, 's')}}}), "Evento inválido"},
        {Json::array({Json{{"t", "type"}, {"s", 5}}}), "Evento inválido"},
        {Json::array({Json{{"t", "type"}, {"s", "Ñandú A"}}}), std::nullopt},
        {Json::array({Json{{"t", "release"}, {"b", 7}}}), std::nullopt},
        // The first failure decides.
        {Json::array({Json{{"t", "hold"}}, Json{{"t", "focus"}}, Json{{"x", 1}}}), "Evento inválido"},
    };
    for (auto const& c : cases) EXPECT_EQ(validate_events(c.events), c.error) << c.events.dump().substr(0, 120);
}

TEST(InputBatch, CoordinateMapping) {
    Area const area{100, 50, 800, 600};
    struct Case {
        double x, y;
        Point expected;
    } const cases[] = {{0, 0, {100, 50}}, {1, 1, {899, 649}}, {0.5, 0.5, {500, 350}}, {0.25, 0.75, {300, 499}}};
    for (auto const& c : cases) EXPECT_EQ(map_point(c.x, c.y, area), c.expected) << c.x << "," << c.y;
}

namespace {

class RecordingDevice : public input::Device {
public:
    std::vector<std::vector<input::Fake>>* calls;
    std::vector<std::string>* keys;
    bool refuse = false;
    RecordingDevice(std::vector<std::vector<input::Fake>>* c, std::vector<std::string>* k) : calls(c), keys(k) {}
    bool send(std::vector<input::Fake> const& fakes) override {
        calls->push_back(fakes);
        return !refuse;
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> root_size() override { return std::pair{1920, 1080}; }
    std::optional<std::uint32_t> keycode(std::uint32_t keysym) override {
        // A tiny map: letters, Return, Up, Shift, Control.
        if (keysym >= 'a' && keysym <= 'z') return 38 + (keysym - 'a');
        if (keysym >= 'A' && keysym <= 'Z') return 38 + (keysym - 'A');
        switch (keysym) {
        case 0xff0d: return 36;  // Return
        case 0xff52: return 111; // Up
        case 0xffe1: return 50;  // Shift_L
        case 0xffe3: return 37;  // Control_L
        default: return std::nullopt;
        }
    }
    Status send_keys(std::string_view text) override {
        keys->push_back("keys:" + std::string(text));
        return {};
    }
    Status type_text(std::string_view text) override {
        keys->push_back("typed:" + std::string(text));
        return {};
    }
    Status write_clipboard(std::string_view text) override {
        keys->push_back("clipboard:" + std::string(text));
        return {};
    }
};

using input::Fake;
Fake move(std::int32_t x, std::int32_t y) { return {Fake::Kind::motion, 0, false, x, y}; }
Fake button(std::uint32_t b, bool down) { return {Fake::Kind::button, b, down}; }
Fake key(std::uint32_t code, bool down) { return {Fake::Kind::key, code, down}; }

struct Injection : ::testing::Test {
    std::vector<std::vector<Fake>> calls;
    std::vector<std::string> keys;
    RecordingDevice* device = nullptr;
    FakeClock clock;
    void SetUp() override {
        auto made = std::make_unique<RecordingDevice>(&calls, &keys);
        device = made.get();
        input::set_device(std::move(made));
        input::set_clock(clock.now());
        input::set_stale_after(3s);
        input::reset();
    }
    void TearDown() override {
        input::reset();
        input::set_device(input::x11_device());
        input::set_clock([] { return Clock::now(); });
    }
    Result<std::size_t> run(Json events) { return input::apply(events); }
};

} // namespace

TEST_F(Injection, ClicksAndButtons) {
    struct Case {
        Json event;
        std::vector<Fake> expected;
    } const cases[] = {
        {{{"t", "click"}, {"x", 10}, {"y", 20}, {"n", 2}}, {move(10, 20), button(1, true), button(1, false), button(1, true), button(1, false)}},
        {{{"t", "click"}, {"b", "right"}, {"n", 7}}, {button(3, true), button(3, false), button(3, true), button(3, false), button(3, true), button(3, false)}},
        {{{"t", "click"}, {"b", "middle"}, {"n", 0}}, {button(2, true), button(2, false)}},
        {{{"t", "click"}, {"n", -1}}, {button(1, true), button(1, false)}},
        {{{"t", "click"}, {"n", 1.5}}, {button(1, true), button(1, false)}},
        {{{"t", "click"}, {"n", "2"}}, {button(1, true), button(1, false)}},
        // Off the root's right and bottom edges: the last pixel; rounding half away from zero.
        {{{"t", "move"}, {"x", 5000}, {"y", 1079.5}}, {move(1919, 1079)}},
        {{{"t", "move"}, {"x", -3}, {"y", 2.5}}, {move(0, 3)}},
    };
    for (auto const& c : cases) {
        calls.clear();
        ASSERT_TRUE(run(Json::array({c.event}))) << c.event.dump();
        ASSERT_EQ(calls.size(), 1u) << c.event.dump();
        EXPECT_EQ(calls[0], c.expected) << c.event.dump();
    }
    auto missing = run(Json::array({Json{{"t", "move"}, {"x", 1}}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "falta la posición");
    auto unknown = run(Json::array({Json{{"t", "focus"}}}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "acción desconocida «focus»");
}

TEST_F(Injection, WheelNotchesAndRemainders) {
    struct Step {
        Json event;
        std::vector<Fake> expected; // empty: nothing sent
    } const steps[] = {
        {{{"t", "wheel"}, {"dy", 240}}, {button(4, true), button(4, false), button(4, true), button(4, false)}},
        {{{"t", "wheel"}, {"dy", 60}}, {}},                                 // half a notch waits
        {{{"t", "wheel"}, {"dy", 60}}, {button(4, true), button(4, false)}}, // and completes one
        {{{"t", "wheel"}, {"dy", 100}}, {}},
        {{{"t", "wheel"}, {"dy", -120.6}}, {button(5, true), button(5, false)}}, // -121: the other way drops the rest
        {{{"t", "wheel"}, {"dx", 120}, {"x", 5}, {"y", 6}}, {move(5, 6), button(7, true), button(7, false)}},
        {{{"t", "wheel"}, {"dx", -120}}, {button(6, true), button(6, false)}},
        {{{"t", "wheel"}}, {}},
    };
    for (auto const& s : steps) {
        calls.clear();
        ASSERT_TRUE(run(Json::array({s.event}))) << s.event.dump();
        if (s.expected.empty()) {
            EXPECT_TRUE(calls.empty()) << s.event.dump();
        } else {
            ASSERT_EQ(calls.size(), 1u) << s.event.dump();
            EXPECT_EQ(calls[0], s.expected) << s.event.dump();
        }
    }
    // 5000 is clamped to 2400: twenty notches.
    input::reset();
    calls.clear();
    ASSERT_TRUE(run(Json::array({Json{{"t", "wheel"}, {"dy", 5000}}})));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].size(), 40u);
}

TEST_F(Injection, KeysAndTheHeldRecord) {
    struct Case {
        std::string name;
        std::optional<std::uint32_t> code;
    } const cases[] = {{" Enter ", 36}, {"Up", 111}, {"A", 38}, {"a", 38}, {"ctrl+c", std::nullopt}, {"ñ", std::nullopt}};
    for (auto const& c : cases) {
        calls.clear();
        auto done = run(Json::array({Json{{"t", "keydown"}, {"k", c.name}}, Json{{"t", "keyup"}, {"k", c.name}}}));
        if (c.code) {
            ASSERT_TRUE(done) << c.name;
            EXPECT_EQ(calls, (std::vector<std::vector<Fake>>{{key(*c.code, true)}, {key(*c.code, false)}})) << c.name;
        } else {
            ASSERT_FALSE(done) << c.name;
            EXPECT_EQ(done.error(), "no conozco la tecla «" + c.name + "»");
        }
    }
    // Twice down is one entry; held buttons go up oldest first, keys newest first, in one call.
    calls.clear();
    ASSERT_TRUE(run(Json::array({Json{{"t", "down"}}, Json{{"t", "keydown"}, {"k", "ctrl"}}, Json{{"t", "keydown"}, {"k", "ctrl"}},
                                 Json{{"t", "keydown"}, {"k", "shift"}}, Json{{"t", "down"}, {"b", "right"}}})));
    EXPECT_EQ(input::held().keys, (std::vector<std::uint32_t>{37, 50}));
    EXPECT_EQ(input::held().buttons, (std::vector<std::uint32_t>{1, 3}));
    calls.clear();
    ASSERT_TRUE(run(Json::array({Json{{"t", "release"}}})));
    EXPECT_EQ(calls, (std::vector<std::vector<Fake>>{{button(1, false), button(3, false), key(50, false), key(37, false)}}));
    calls.clear();
    ASSERT_TRUE(run(Json::array({Json{{"t", "release"}}})));
    input::release_all();
    EXPECT_TRUE(calls.empty());
}

TEST_F(Injection, AFailingEventReleasesAndStops) {
    auto done = run(Json::array({Json{{"t", "keydown"}, {"k", "shift"}}, Json{{"t", "keydown"}, {"k", "nope"}}, Json{{"t", "keydown"}, {"k", "a"}}}));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no conozco la tecla «nope»");
    EXPECT_EQ(calls, (std::vector<std::vector<Fake>>{{key(50, true)}, {key(50, false)}}));
    EXPECT_TRUE(input::held().keys.empty());

    // A refused request leaves the record as it was, then the batch releases it.
    calls.clear();
    ASSERT_TRUE(run(Json::array({Json{{"t", "down"}}})));
    device->refuse = true;
    auto refused = run(Json::array({Json{{"t", "up"}}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Linux bloqueó el mouse/teclado simulado: la PC puede estar bloqueada o la ventana corre como administrador");
    EXPECT_TRUE(input::held().buttons.empty());
}

TEST_F(Injection, TextAndKeyCombinationsGoThroughDesktopControl) {
    ASSERT_TRUE(run(Json::array({Json{{"t", "text"}, {"s", ""}}, Json{{"t", "text"}, {"s", "ñandú 🚀"}}, Json{{"t", "key"}, {"k", "ctrl+s"}}})));
    EXPECT_EQ(keys, (std::vector<std::string>{"clipboard:ñandú 🚀", "keys:ctrl+v", "keys:ctrl+s"}));
    EXPECT_TRUE(calls.empty());
}

TEST_F(Injection, TypedTextGoesAsTypingNotThroughTheClipboard) {
    ASSERT_TRUE(run(Json::array({Json{{"t", "type"}, {"s", ""}}, Json{{"t", "type"}, {"s", "Ñ"}}, Json{{"t", "type"}, {"s", "andú A 🚀"}}})));
    EXPECT_EQ(keys, (std::vector<std::string>{"typed:Ñ", "typed:andú A 🚀"}));
    EXPECT_TRUE(calls.empty());
}

TEST_F(Injection, WatchdogStaleness) {
    ASSERT_TRUE(run(Json::array({Json{{"t", "keydown"}, {"k", "shift"}}})));
    calls.clear();
    clock.at += 3s; // exactly 3 s is not stale
    input::watchdog_pass();
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(run(Json::array({Json{{"t", "hold"}}})));
    clock.at += 3s;
    input::watchdog_pass();
    EXPECT_TRUE(calls.empty());
    clock.at += 1ms;
    input::watchdog_pass();
    EXPECT_EQ(calls, (std::vector<std::vector<Fake>>{{key(50, false)}}));
    EXPECT_TRUE(input::held().keys.empty());
}
