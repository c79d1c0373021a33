// The screen stream through the real phone server on loopback, on a desktop of its own (run under
// tests/desktop-session.sh): phone access started by remote::init on a temporary home, wired to the stream
// as the program wires it, the fixture's windows streamed, driven and watched.

// GoogleTest before the X headers: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "desktop/stream/hub.h"
#include "desktop/stream/input.h"
#include "desktop/stream/remote_input.h"
#include "desktop/stream/stream.h"
#include "desktop/stream/viewer.h"
#include "desktop/win/win.h"
#include "fixtures/zoo_driver.h"
#include "remote/remote_fixture.h"
#include "stream_client.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using desktop_test::output_of;
using desktop_test::Zoo;
using namespace std::chrono_literals;
using stream_test::Frame;
using Json = nlohmann::json;
namespace ds = desktop::stream;

constexpr char const* TOKEN = "tok-stream";

class StreamRemote : public remote_test::RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        ds::stop_all();
        ds::hub().ack_window = 5s;
        remote::Environment env;
        env.stream = [this](http::Exchange& exchange, remote::StreamRequest const& r) {
            ds::ViewerOptions options;
            options.write_deadline = write_deadline;
            ++serving;
            ds::serve(exchange, {r.target, r.jpeg, r.max, r.fps}, token_check(), options);
            --serving;
        };
        env.stream_ack = [](Json const& body) { return ds::ack(body); };
        env.stream_input = [this](Json const& body, std::string_view token) {
            ds::Access access;
            access.token_is_valid = token_check();
            access.control_refusal = [this]() -> std::optional<std::string> {
                std::lock_guard lock(refusal_mutex);
                return refusal;
            };
            return ds::handle_input(access, body, token);
        };
        env.stream_displays = [] { return Json(ds::displays()); };
        env.stop_viewers = [] { ds::stop_all(); };
        state = start(TOKEN, true, env);
    }

    void TearDown() override {
        remote::stop_server(*state);
        // A viewer loop asks this fixture about the token at each pass: every one must have ended before
        // the fixture goes.
        EXPECT_TRUE(eventually([this] { return serving == 0; }));
        ds::hub().ack_window = 5s;
        ds::input::set_stale_after(3s);
    }

    ds::TokenCheck token_check() {
        return [this](std::string_view token) { return state && remote::token_is_valid(*state, token); };
    }

    // Waits for the first session message; the frames before it are kept.
    std::optional<Json> session(stream_test::Stream& stream) {
        while (auto frame = stream.next()) {
            if (frame->type == ds::message::session) return Json::parse(frame->payload);
            if (frame->type == ds::message::error) return Json{{"error", Json::parse(frame->payload)["error"]}};
        }
        return std::nullopt;
    }

    // The next picture, acknowledging keep-alives on the way.
    std::optional<Frame> picture(stream_test::Stream& stream, std::string const& id) {
        while (auto frame = stream.next()) {
            if (frame->type >= 1 && frame->type <= 3) return frame;
            if (frame->type == ds::message::keep_alive) (void)stream.ack(id, frame->seq);
            if (frame->type == ds::message::error) return std::nullopt;
        }
        return std::nullopt;
    }

    std::size_t viewers() {
        std::lock_guard lock(ds::hub().mutex);
        return ds::hub().viewers.size();
    }

    template <class Condition>
    bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    std::shared_ptr<remote::RemoteState> state;
    std::atomic<int> serving{0}; // stream requests still inside ds::serve
    std::chrono::milliseconds write_deadline{10'000};
    std::mutex refusal_mutex;
    std::optional<std::string> refusal;
};

std::string hex(unsigned char byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

TEST_F(StreamRemote, H264AndJpegThroughThePhoneServer) {
    auto zoo = Zoo::start({"pattern", "1280x720+0+0"});
    ASSERT_TRUE(zoo) << zoo.error();
    ASSERT_TRUE((*zoo)->wait_for([](Json const& l) { return l.value("opened", "") == "pattern"; }));

    struct Case {
        std::string query;
        std::string format;
    } const cases[] = {{"fps=30", "h264"}, {"mode=JPEG&max=100", "h264"}, {"mode=jpeg&max=5000&fps=0", "jpeg"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        stream_test::Stream stream;
        ASSERT_TRUE(stream.open(port, TOKEN, c.query));
        auto head = stream.head();
        ASSERT_TRUE(head);
        EXPECT_EQ(*head, std::string(ds::STREAM_HEAD));
        auto first = stream.next();
        ASSERT_TRUE(first);
        ASSERT_EQ(first->type, ds::message::session);
        EXPECT_EQ(first->seq, 0u);
        auto described = Json::parse(first->payload);
        EXPECT_EQ(described["format"], c.format);
        EXPECT_EQ(described["area"], Json::parse(R"({"h":1080,"w":1920,"x":0,"y":0})"));
        std::string id = described["id"];
        std::string units;
        std::size_t count = 0;
        std::uint32_t last = 0;
        while (count < 12) {
            auto frame = stream.next(30s);
            ASSERT_TRUE(frame);
            if (frame->type == ds::message::session) {
                described = Json::parse(frame->payload);
                continue;
            }
            if (frame->type == ds::message::keep_alive) {
                (void)stream.ack(id, frame->seq);
                continue;
            }
            if (frame->type == ds::message::cursor) continue;
            ASSERT_NE(frame->type, ds::message::error) << frame->payload;
            EXPECT_EQ(frame->seq, last + 1);
            last = frame->seq;
            if (c.format == "jpeg") {
                EXPECT_EQ(frame->type, ds::message::jpeg);
                EXPECT_EQ(frame->payload.substr(0, 2), "\xFF\xD8");
            } else {
                if (count == 0) EXPECT_EQ(frame->type, ds::message::key_picture);
                units += frame->payload;
            }
            ++count;
            auto acked = stream.ack(id, frame->seq);
            ASSERT_TRUE(acked);
            EXPECT_EQ(acked->status, 200) << acked->body.dump();
        }
        if (c.query == "mode=JPEG&max=100") EXPECT_EQ(described["width"], 320);
        if (c.query == "mode=jpeg&max=5000&fps=0") EXPECT_EQ(described["width"], 1920);
        if (c.format != "h264") continue;
        // The codec string is the SPS's profile, constraints and level.
        auto sps = units.find(std::string("\x00\x00\x00\x01", 4));
        ASSERT_NE(sps, std::string::npos);
        ASSERT_EQ(units[sps + 4] & 0x1f, 7);
        auto bytes = reinterpret_cast<unsigned char const*>(units.data() + sps + 5);
        EXPECT_EQ(described["codec"], "avc1." + hex(bytes[0]) + hex(bytes[1]) + hex(bytes[2]));
        auto file = root() / "out.h264";
        std::ofstream(file, std::ios::binary) << units;
        auto probed = output_of({PM_FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_read_frames,codec_name", "-of", "json", file.string()});
        auto report = Json::parse(probed, nullptr, false);
        ASSERT_TRUE(report.contains("streams")) << probed;
        EXPECT_EQ(report["streams"][0]["codec_name"], "h264");
        EXPECT_EQ(report["streams"][0]["nb_read_frames"], std::to_string(count));
    }
    auto displays = remote_test::exchange("127.0.0.1", port, remote_test::get("/hub/desktop/stream/displays", std::string("Authorization: Bearer ") + TOKEN + "\r\n"));
    ASSERT_TRUE(displays);
    EXPECT_EQ(displays->status, 200);
    EXPECT_EQ(Json::parse(displays->body), Json::parse(R"([{"id":"d0","name":"Pantalla 1","primary":true}])"));
}

TEST_F(StreamRemote, AFifthViewerIsRefusedAndASilentOneDropped) {
    ds::hub().ack_window = 60s;
    std::vector<std::unique_ptr<stream_test::Stream>> streams;
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(std::make_unique<stream_test::Stream>());
        ASSERT_TRUE(streams.back()->open(port, TOKEN, "mode=jpeg&max=320&fps=5"));
        ASSERT_TRUE(streams.back()->head());
        auto described = session(*streams.back());
        ASSERT_TRUE(described && described->contains("id"));
        ids.push_back((*described)["id"]);
    }
    stream_test::Stream fifth;
    ASSERT_TRUE(fifth.open(port, TOKEN, "mode=jpeg"));
    ASSERT_TRUE(fifth.head());
    auto refused = fifth.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, ds::message::error);
    EXPECT_EQ(refused->seq, 0u);
    EXPECT_EQ(refused->payload, R"({"error":"Ya hay cuatro visores abiertos"})");
    EXPECT_FALSE(fifth.next(5s));
    EXPECT_TRUE(fifth.closed());

    // The first never acknowledges: at most two pictures, then closed without an error message.
    ds::hub().ack_window = 1500ms;
    std::atomic<bool> keep{true};
    std::thread acks([&] {
        while (keep) {
            for (std::size_t i = 1; i < ids.size(); ++i) (void)streams[i]->ack(ids[i], 0);
            std::this_thread::sleep_for(200ms);
        }
    });
    std::size_t pictures = 0;
    bool error = false;
    while (auto frame = streams[0]->next(5s)) {
        pictures += frame->type >= 1 && frame->type <= 3;
        error |= frame->type == ds::message::error;
    }
    keep = false;
    acks.join();
    EXPECT_TRUE(streams[0]->closed());
    EXPECT_LE(pictures, 2u);
    EXPECT_FALSE(error);
    auto gone = streams[0]->ack(ids[0], 0);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 409);
    EXPECT_EQ(gone->body, Json::parse(R"({"error":"El visor se desconectó"})"));
}

TEST_F(StreamRemote, AClientThatNeverReadsIsEndedByTheWriteDeadline) {
    write_deadline = 400ms;
    ds::hub().ack_window = 60s;
    auto zoo = Zoo::start({"pattern"});
    ASSERT_TRUE(zoo) << zoo.error();
    ASSERT_TRUE((*zoo)->wait_for([](Json const& l) { return l.value("opened", "") == "pattern"; }));
    stream_test::Stream stream;
    ASSERT_TRUE(stream.open(port, TOKEN, "mode=jpeg&max=1920&fps=60", 4096));
    ASSERT_TRUE(eventually([&] { return viewers() == 1; }));
    std::string id;
    {
        std::lock_guard lock(ds::hub().mutex);
        id = ds::hub().viewers.begin()->first;
    }
    // Acknowledges every picture the loop counts, without reading a byte.
    std::atomic<bool> keep{true};
    std::thread acks([&] {
        std::uint32_t seq = 0;
        while (keep) {
            auto answer = stream.ack(id, seq + 1);
            if (answer && answer->status == 200) ++seq;
            if (answer && answer->body.value("error", "") == "El visor se desconectó") break;
            std::this_thread::sleep_for(20ms);
        }
    });
    bool freed = eventually([&] { return viewers() == 0; }, 60s);
    keep = false;
    acks.join();
    EXPECT_TRUE(freed);
    stream_test::Stream next;
    ASSERT_TRUE(next.open(port, TOKEN, "mode=jpeg&max=320"));
    ASSERT_TRUE(next.head());
    auto described = session(next);
    ASSERT_TRUE(described);
    EXPECT_TRUE(described->contains("id")) << described->dump();
}

TEST_F(StreamRemote, MovingTheStreamedWindowEndsTheStream) {
    auto zoo = Zoo::start();
    ASSERT_TRUE(zoo) << zoo.error();
    auto xid = (*zoo)->open("normal", "Ventana que se mueve");
    ASSERT_NE(xid, 0u);
    stream_test::Stream stream;
    ASSERT_TRUE(stream.open(port, TOKEN, "mode=jpeg&target=w" + std::to_string(xid)));
    ASSERT_TRUE(stream.head());
    auto described = session(stream);
    ASSERT_TRUE(described && described->contains("id")) << (described ? described->dump() : "");
    output_of({"xdotool", "windowmove", std::to_string(xid), "300", "200"});
    std::optional<std::string> error;
    while (auto frame = stream.next(10s)) {
        if (frame->type == ds::message::keep_alive) (void)stream.ack((*described)["id"], frame->seq);
        if (frame->type == ds::message::error) error = Json::parse(frame->payload)["error"];
    }
    EXPECT_EQ(error, "Cambió el tamaño o la posición: reconectando…");
}

// Whatever form of the token the gate lets in, the viewer and the input route read the same token from it:
// a bare one used to pass the gate and then end the stream without a word.
TEST_F(StreamRemote, EveryTokenFormTheGateAdmitsStreamsAndDrives) {
    std::string const token = TOKEN;
    struct Case {
        std::string_view name;
        std::string authorization;
        bool admitted;
    } const cases[] = {
        {"scheme and token", "Bearer " + token, true},
        {"bare token", token, true},
        {"scheme twice", "Bearer Bearer " + token, true},
        {"scheme in lower case", "bearer " + token, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stream_test::Stream stream;
        ASSERT_TRUE(stream.open_authorized(port, c.authorization, "mode=jpeg&max=320"));
        auto head = stream.head();
        ASSERT_TRUE(head);
        if (!c.admitted) {
            EXPECT_TRUE(head->starts_with("HTTP/1.1 401 ")) << *head;
            auto input = stream.input(Json{{"id", "nadie"}, {"release", true}});
            ASSERT_TRUE(input);
            EXPECT_EQ(input->status, 401);
            continue;
        }
        EXPECT_EQ(*head, std::string(ds::STREAM_HEAD));
        auto described = session(stream);
        ASSERT_TRUE(described && described->contains("id")) << (described ? described->dump() : "closed without a message");
        std::string const id = (*described)["id"];
        auto first = picture(stream, id);
        ASSERT_TRUE(first) << "the stream ended before its first picture";
        EXPECT_EQ(first->type, ds::message::jpeg);
        auto acked = stream.ack(id, first->seq);
        ASSERT_TRUE(acked);
        EXPECT_EQ(acked->status, 200) << acked->body.dump();
        auto held = stream.input(Json{{"id", id}, {"events", Json::array({Json{{"t", "hold"}}})}});
        ASSERT_TRUE(held);
        EXPECT_EQ(held->body, Json({{"ok", true}}));
        auto released = stream.input(Json{{"id", id}, {"release", true}});
        ASSERT_TRUE(released);
        EXPECT_EQ(released->body, Json({{"ok", true}}));
    }
}

// A stream of the zoo window whose first picture was acknowledged: the phone may drive it.
struct Controlled {
    stream_test::Stream stream;
    std::string id;
    Json area;
};

class StreamControl : public StreamRemote {
protected:
    void SetUp() override {
        StreamRemote::SetUp();
        auto started = Zoo::start();
        ASSERT_TRUE(started) << started.error();
        zoo = std::move(*started);
        xid = zoo->open("zoo", "Zoo del stream");
        ASSERT_NE(xid, 0u);
        ASSERT_TRUE(view.stream.open(port, TOKEN, "mode=jpeg&target=w" + std::to_string(xid)));
        ASSERT_TRUE(view.stream.head());
        auto described = session(view.stream);
        ASSERT_TRUE(described && described->contains("id")) << (described ? described->dump() : "");
        view.id = (*described)["id"];
        view.area = (*described)["area"];
        auto first = picture(view.stream, view.id);
        ASSERT_TRUE(first);
        ASSERT_EQ(view.stream.ack(view.id, first->seq)->status, 200);
        // Acknowledge on, as a phone does, so the viewer stays.
        acking = std::thread([this] {
            while (keep) {
                (void)view.stream.ack(view.id, 0);
                std::this_thread::sleep_for(100ms);
            }
        });
        zoo->drain(200ms);
    }
    void TearDown() override {
        keep = false;
        if (acking.joinable()) acking.join();
        StreamRemote::TearDown();
    }

    // A window with an entry in front, holding the focus, for the typing tests.
    void type_into_entry() {
        auto typing = zoo->open("normal", "Escritura");
        ASSERT_NE(typing, 0u);
        ASSERT_TRUE(desktop::win::focus_window(typing));
        zoo->send("focus-entry");
        ASSERT_TRUE(zoo->wait_for([](Json const& l) { return l.contains("focused"); }));
        zoo->clear_entry();
    }

    // The stream ends without an error message and its viewer is gone.
    void expect_silent_close() {
        std::optional<std::string> error;
        while (auto frame = view.stream.next(10s)) {
            if (frame->type == ds::message::error) error = frame->payload;
        }
        EXPECT_TRUE(view.stream.closed());
        EXPECT_FALSE(error);
        EXPECT_TRUE(eventually([&] { return viewers() == 0; }));
    }

    std::optional<stream_test::Reply> events(Json batch) { return view.stream.input(Json{{"id", view.id}, {"events", std::move(batch)}}); }

    // Fractions of the streamed area for a root point.
    Json at(double x, double y) {
        return Json{{"x", (x - view.area["x"].get<double>()) / (view.area["w"].get<double>() - 1)},
                    {"y", (y - view.area["y"].get<double>()) / (view.area["h"].get<double>() - 1)}};
    }

    std::unique_ptr<Zoo> zoo;
    unsigned long xid = 0;
    Controlled view;
    std::atomic<bool> keep{true};
    std::thread acking;
};

TEST_F(StreamControl, RefusalsOfTheInputRoute) {
    struct Case {
        Json body;
        std::string error;
    } const cases[] = {
        {Json{{"events", Json::array()}}, "Falta la sesión del visor"},
        {Json{{"id", "nadie"}, {"events", Json::array({Json{{"t", "hold"}}})}}, "El visor se desconectó"},
        {Json{{"id", view.id}, {"release", false}}, "Faltan los eventos"},
        {Json{{"id", view.id}, {"events", Json::array()}}, "Lote de eventos inválido"},
        {Json{{"id", view.id}, {"events", Json::array({Json{{"t", "move"}, {"x", "0.5"}, {"y", 0}}})}}, "Falta x"},
        {Json{{"id", view.id}, {"clipboard", "write"}, {"text", std::string(32769, 'a')}}, "Texto de portapapeles inválido"},
        {Json{{"id", view.id}, {"clipboard", "copy"}}, "Acción de portapapeles inválida"},
    };
    for (auto const& c : cases) {
        auto reply = view.stream.input(c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 409) << c.body.dump().substr(0, 100);
        EXPECT_EQ(reply->body, Json({{"error", c.error}})) << c.body.dump().substr(0, 100);
    }
    // A release is answered for anyone; the clipboard goes both ways.
    EXPECT_EQ(view.stream.input(Json{{"id", "nadie"}, {"release", true}})->body, Json({{"ok", true}}));
    EXPECT_EQ(view.stream.input(Json{{"id", view.id}, {"clipboard", "write"}, {"text", std::string(32768, 'a')}})->status, 200);
    auto read = view.stream.input(Json{{"id", view.id}, {"clipboard", "read"}});
    EXPECT_EQ(read->body, Json({{"text", std::string(32768, 'a')}}));

    // A second viewer, not yet acknowledging, then while the first holds control.
    stream_test::Stream other;
    ASSERT_TRUE(other.open(port, TOKEN, "mode=jpeg&max=320"));
    ASSERT_TRUE(other.head());
    auto described = session(other);
    ASSERT_TRUE(described && described->contains("id"));
    std::string other_id = (*described)["id"];
    auto early = other.input(Json{{"id", other_id}, {"events", Json::array({Json{{"t", "hold"}}})}});
    EXPECT_EQ(early->body, Json({{"error", "Esperá a recibir la pantalla antes de controlar"}}));
    auto pic = picture(other, other_id);
    ASSERT_TRUE(pic);
    ASSERT_EQ(other.ack(other_id, pic->seq)->status, 200);
    ASSERT_EQ(events(Json::array({Json{{"t", "hold"}}}))->status, 200);
    auto taken = other.input(Json{{"id", other_id}, {"events", Json::array({Json{{"t", "hold"}}})}});
    EXPECT_EQ(taken->body, Json({{"error", "Otro visor tiene el control"}}));
    EXPECT_EQ(view.stream.input(Json{{"id", view.id}, {"release", true}})->status, 200);
    EXPECT_EQ(other.input(Json{{"id", other_id}, {"events", Json::array({Json{{"t", "hold"}}})}})->status, 200);

    // Desktop control switched off: its text.
    {
        std::lock_guard lock(refusal_mutex);
        refusal = "El control de la PC está apagado.";
    }
    EXPECT_EQ(other.input(Json{{"id", other_id}, {"events", Json::array({Json{{"t", "hold"}}})}})->body,
              Json({{"error", "El control de la PC está apagado."}}));
}

TEST_F(StreamControl, ClickingGuardarAndPastingText) {
    zoo->send("where-save");
    auto where = zoo->wait_for([](Json const& l) { return l.contains("save"); });
    ASSERT_TRUE(where);
    auto save = (*where)["save"];
    double cx = save["x"].get<double>() + save["w"].get<double>() / 2, cy = save["y"].get<double>() + save["h"].get<double>() / 2;
    Json click = at(cx, cy);
    click["t"] = "click";
    auto reply = events(Json::array({click}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, Json({{"ok", true}}));
    auto clicked = zoo->wait_for([](Json const& l) { return l.value("event", "") == "clicked"; });
    ASSERT_TRUE(clicked);
    EXPECT_EQ((*clicked)["name"], "Guardar");

    type_into_entry();
    auto pasted = events(Json::array({Json{{"t", "text"}, {"s", "ñandú 🚀"}}}));
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->body, Json({{"ok", true}}));
    EXPECT_EQ(zoo->entry_when("ñandú 🚀"), "ñandú 🚀");
}

TEST_F(StreamControl, ALongKeyBatchKeepsTheViewerWhileAcknowledgementsAreAnswered) {
    ds::hub().ack_window = 1s;
    type_into_entry();
    Json batch = Json::array();
    for (int i = 0; i < 30; ++i) batch.push_back(Json{{"t", "key"}, {"k", "a"}}); // 40 ms each: past the window
    auto started = std::chrono::steady_clock::now();
    auto reply = events(batch);
    auto spent = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, Json({{"ok", true}}));
    if (spent > 1s) {
        std::lock_guard lock(ds::hub().mutex);
        EXPECT_TRUE(ds::hub().viewers.contains(view.id));
        EXPECT_EQ(ds::hub().controller, view.id);
    }
    EXPECT_EQ(zoo->entry_when(std::string(30, 'a')), std::string(30, 'a'));
}

bool key_is_down(KeySym keysym) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    char keys[32];
    XQueryKeymap(display, keys);
    KeyCode code = XKeysymToKeycode(display, keysym);
    bool down = (keys[code / 8] >> (code % 8)) & 1;
    XCloseDisplay(display);
    return down;
}

TEST_F(StreamControl, AHeldShiftIsReleasedByTheWatchdog) {
    ds::input::set_stale_after(300ms);
    auto reply = events(Json::array({Json{{"t", "keydown"}, {"k", "shift"}}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, Json({{"ok", true}}));
    EXPECT_TRUE(key_is_down(XK_Shift_L));
    EXPECT_TRUE(eventually([] { return !key_is_down(XK_Shift_L); }, 10s));
}

TEST_F(StreamControl, RegeneratingTheTokenClosesTheStreamSilently) {
    remote::regenerate_token(*state, remote::TailscaleRun{{}, 1s});
    expect_silent_close();
}

} // namespace

namespace {

TEST_F(StreamControl, PausingControlMidBatchFailsTheNextEvent) {
    type_into_entry();
    Json batch = Json::array();
    for (int i = 0; i < 40; ++i) batch.push_back(Json{{"t", "key"}, {"k", "b"}});
    std::optional<stream_test::Reply> reply;
    std::thread typing([&] { reply = events(batch); });
    // Once the first key has arrived, the user pauses control, as desktop control's patch does.
    auto first = zoo->wait_for([](Json const& l) { return l.value("event", "") == "key"; });
    std::string const paused = "El usuario pausó el control de la PC. Esperá a que lo reanude y no intentes otra forma de manejar la interfaz.";
    {
        std::lock_guard lock(refusal_mutex);
        refusal = paused;
    }
    ds::release_control();
    typing.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 409);
    EXPECT_EQ(reply->body, Json({{"error", paused}}));
    std::lock_guard lock(ds::hub().mutex);
    EXPECT_FALSE(ds::hub().controller);
    EXPECT_TRUE(ds::hub().viewers.contains(view.id));
}

TEST_F(StreamControl, SwitchingPhoneAccessOffClosesTheStreamSilently) {
    remote::set_enabled(state, false, remote::TailscaleRun{{}, 1s});
    expect_silent_close();
}

} // namespace
