// Screen capture's rules that need no display: target texts, picture sizes, H.264 unit handling, the
// cursor names, the display order and the encoder's choice among candidates.

#include "desktop/stream/environment.h"
#include "desktop/stream/h264/annexb.h"
#include "desktop/stream/h264/encoder.h"
#include "desktop/stream/pipeline.h"
#include "desktop/stream/stream.h"
#include "desktop/stream/texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>

using namespace desktop::stream;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string describe(Target const& target) {
    if (std::holds_alternative<WholeScreen>(target)) return "screen";
    if (auto* d = std::get_if<DisplayTarget>(&target)) return "d" + std::to_string(d->index);
    if (auto* w = std::get_if<WindowTarget>(&target)) return "w" + std::to_string(w->id);
    return "invalid";
}

} // namespace

TEST(Targets, Grammar) {
    struct Case {
        std::optional<std::string_view> text;
        std::string expected;
    } const cases[] = {
        {std::nullopt, "screen"},
        {"", "screen"},
        {"d0", "d0"},
        {"d1", "d1"},
        {"d+1", "d1"},
        {"d007", "d7"},
        {"d18446744073709551615", "d18446744073709551615"},
        {"d18446744073709551616", "invalid"},
        {"d-1", "invalid"},
        {"d", "invalid"},
        {"d+", "invalid"},
        {"dx", "invalid"},
        {"D1", "invalid"},
        {"d1x", "invalid"},
        {"d 1", "invalid"},
        {"d++1", "invalid"},
        {"w5", "w5"},
        {"w+5", "w5"},
        {"w-5", "w-5"},
        {"w0", "w0"},
        {"w9223372036854775807", "w9223372036854775807"},
        {"w-9223372036854775808", "w-9223372036854775808"},
        {"w9223372036854775808", "invalid"},
        {"w-9223372036854775809", "invalid"},
        {"w", "invalid"},
        {"w-", "invalid"},
        {"W5", "invalid"},
        {"w5 ", "invalid"},
        {"x1", "invalid"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(describe(parse_target(c.text)), c.expected) << (c.text ? std::string(*c.text) : "<none>");
    }
}

TEST(Targets, InvalidTextsAreRefusedBeforeAnyDisplayIsAsked) {
    // No display here: the grammar alone decides, on an unlocked session.
    environment().input_desktop_interactive = [] { return true; };
    for (auto text : {"d-1", "d", "dx", "D1", "d1x", "d18446744073709551616"}) {
        auto area = resolve_target(std::string_view(text));
        ASSERT_FALSE(area) << text;
        EXPECT_EQ(area.error(), "Ventana inválida") << text;
    }
    // Window numbers that are no X id never reach the server.
    for (auto text : {"w0", "w-5", "w4294967297", "w536870912"}) {
        auto area = resolve_target(std::string_view(text));
        ASSERT_FALSE(area) << text;
        EXPECT_EQ(area.error(), "Esa ventana ya no existe") << text;
    }
    reset_environment();
}

TEST(Pipeline, OutputSizes) {
    struct Case {
        Area area;
        std::uint32_t max;
        OutputSize expected;
    } const cases[] = {
        {{0, 0, 3840, 2160}, 1600, {1600, 900}},
        {{0, 0, 3440, 1440}, 1920, {1920, 802}},
        {{0, 0, 1000, 1001}, 1600, {1000, 1000}},
        {{0, 0, 1366, 768}, 1600, {1366, 768}},
        {{0, 0, 2, 2}, 1600, {2, 2}},
        {{0, 0, 1920, 1080}, 1600, {1600, 900}},
        {{0, 0, 1921, 3}, 320, {320, 2}},
        {{5, 7, 1001, 999}, 1920, {1000, 998}},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(output_size(c.area, c.max), c.expected) << c.area.w << "x" << c.area.h << " at " << c.max;
    }
}

TEST(AnnexB, SplitsAtThreeAndFourByteStartCodes) {
    Bytes four{0, 0, 0, 1, 0x67, 1, 2, 3, 4, 0, 0, 0, 1, 0x68, 9, 0, 0, 0, 1, 0x65, 7, 7};
    Bytes three{0, 0, 1, 0x67, 1, 2, 3, 4, 0, 0, 1, 0x68, 9, 0, 0, 1, 0x65, 7, 7};
    for (auto const& bytes : {four, three}) {
        auto units = h264::nal_units(bytes);
        ASSERT_EQ(units.size(), 3u);
        EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 1, 2, 3, 4}));
        EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 9}));
        EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 7, 7}));
    }
    // Bytes before the first start code and empty units are dropped.
    Bytes leading{9, 9, 0, 0, 1, 0, 0, 1, 0x41, 5};
    auto units = h264::nal_units(leading);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0][0], 0x41);
}

TEST(AnnexB, IdrUnitsCarryTheParameterSets) {
    h264::ParameterSets sets;
    Bytes first{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xAA, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65, 1, 2};
    auto unit = h264::split_access_unit(sets, first);
    EXPECT_TRUE(unit.key);
    EXPECT_EQ(unit.bytes, first); // already complete: passed unchanged
    EXPECT_TRUE(sets.sps_seen);
    EXPECT_EQ(h264::codec_string(sets), "avc1.64001f");
    EXPECT_EQ(sets.header, (Bytes{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xAA, 0, 0, 0, 1, 0x68, 0xEE}));

    auto later = h264::split_access_unit(sets, Bytes{0, 0, 1, 0x65, 3, 4});
    EXPECT_TRUE(later.key);
    EXPECT_EQ(later.bytes, (Bytes{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xAA, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65, 3, 4}));

    auto other = h264::split_access_unit(sets, Bytes{0, 0, 0, 1, 0x41, 5});
    EXPECT_FALSE(other.key);
    EXPECT_EQ(other.bytes, (Bytes{0, 0, 0, 1, 0x41, 5}));
}

TEST(AnnexB, AnIdrBeforeAnySpsTakesTheCodecsHeader) {
    h264::ParameterSets sets;
    // avcC of the codec: profile 77, level 30, one SPS, one PPS.
    Bytes avcc{1, 77, 0x40, 30, 0xFF, 0xE1, 0, 4, 0x67, 77, 0x40, 30, 1, 0, 2, 0x68, 0xCE};
    auto unit = h264::split_access_unit(sets, Bytes{0, 0, 0, 1, 0x65, 9}, [&] { return h264::annex_b_header(avcc); });
    EXPECT_TRUE(unit.key);
    EXPECT_EQ(unit.bytes, (Bytes{0, 0, 0, 1, 0x67, 77, 0x40, 30, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 9}));
    EXPECT_EQ(h264::codec_string(sets), "avc1.4d401e");

    // Without a header from the codec the unit stays as it is.
    h264::ParameterSets empty;
    auto bare = h264::split_access_unit(empty, Bytes{0, 0, 0, 1, 0x65, 9}, [] { return Bytes{}; });
    EXPECT_EQ(bare.bytes, (Bytes{0, 0, 0, 1, 0x65, 9}));
    EXPECT_EQ(h264::codec_string(empty), "");
}

TEST(AnnexB, AShortSpsIsNotTakenForOne) {
    h264::ParameterSets sets;
    h264::split_access_unit(sets, Bytes{0, 0, 0, 1, 0x67, 0x64, 0x00});
    EXPECT_FALSE(sets.sps_seen);
    EXPECT_EQ(h264::codec_string(sets), "");
}

TEST(Cursor, ShapeNames) {
    struct Case {
        char const* name;
        char const* kind;
    } const cases[] = {
        {"left_ptr", "arrow"}, {"default", "arrow"}, {"xterm", "text"}, {"text", "text"},
        {"watch", "wait"}, {"wait", "wait"}, {"left_ptr_watch", "progress"}, {"progress", "progress"},
        {"crosshair", "crosshair"}, {"nwse-resize", "nwse"}, {"bottom_right_corner", "nwse"},
        {"nesw-resize", "nesw"}, {"top_right_corner", "nesw"}, {"sb_h_double_arrow", "ew"}, {"ew-resize", "ew"},
        {"sb_v_double_arrow", "ns"}, {"ns-resize", "ns"}, {"fleur", "move"}, {"move", "move"},
        {"not-allowed", "no"}, {"crossed_circle", "no"}, {"hand2", "hand"}, {"pointer", "hand"},
        {"question_arrow", "help"}, {"help", "help"}, {"my-app-cursor", "arrow"}, {"", "arrow"}, {"XTERM", "arrow"},
    };
    for (auto const& c : cases) EXPECT_EQ(cursor_kind(c.name), c.kind) << c.name;
}

TEST(Displays, PrimaryFirstThenLeftThenTop) {
    std::vector<Monitor> monitors{
        {0, {1920, 0, 1280, 1024}, 11, false},
        {0, {-1280, 200, 1280, 1024}, 12, false},
        {0, {0, 0, 1920, 1080}, 13, true},
        {0, {1920, -1024, 1280, 1024}, 14, false},
    };
    sort_monitors(monitors);
    std::vector<std::uint64_t> order;
    for (auto const& m : monitors) order.push_back(m.handle);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{13, 12, 14, 11}));
    for (std::uint32_t i = 0; i < monitors.size(); ++i) EXPECT_EQ(monitors[i].index, i);

    auto entries = display_entries(monitors);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].id, "d0");
    EXPECT_EQ(entries[0].name, "Pantalla 1");
    EXPECT_TRUE(entries[0].primary);
    EXPECT_EQ(entries[3].id, "d3");
    EXPECT_EQ(entries[3].name, "Pantalla 4");
    EXPECT_FALSE(entries[3].primary);
}

// --- the encoder's choice, with stand-in codecs (no hardware encoder can open here) ---

namespace {

struct FakeCodec {
    std::vector<h264::Profile> accepted; // empty: refuses every profile
    bool no_device = false;
    bool stuck = false;                  // never takes a picture
    std::vector<std::pair<std::string, int>>* log = nullptr;
};

class FakeSession : public h264::Session {
public:
    explicit FakeSession(bool stuck) : m_stuck(stuck), m_luma(64 * 64), m_chroma(64 * 32) {}
    h264::PixelFormat format() const override { return h264::PixelFormat::NV12; }
    Result<h264::Planes> picture() override {
        h264::Planes planes;
        planes.data[0] = m_luma.data();
        planes.data[1] = m_chroma.data();
        planes.stride[0] = planes.stride[1] = 64;
        return planes;
    }
    Result<Sent> send(h264::KeyFrame key) override {
        if (m_stuck) return Sent::Busy;
        m_queue.push_back(key == h264::KeyFrame::Forced ? Bytes{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 1, 0, 0, 0, 1, 0x65, 1}
                              : Bytes{0, 0, 0, 1, 0x41, 1});
        return Sent::Accepted;
    }
    Result<std::optional<Bytes>> receive() override {
        if (m_queue.empty()) return std::nullopt;
        Bytes bytes = std::move(m_queue.front());
        m_queue.pop_front();
        return bytes;
    }
    Bytes extradata() const override { return {}; }

private:
    bool m_stuck;
    Bytes m_luma, m_chroma;
    std::deque<Bytes> m_queue;
};

h264::Candidate fake(std::string name, bool hardware, FakeCodec codec) {
    return {name, hardware, [name, codec](h264::Settings const&, h264::Profile profile)
                                -> std::expected<std::unique_ptr<h264::Session>, h264::OpenFailure> {
                if (codec.log) codec.log->push_back({name, int(profile)});
                if (codec.no_device) return std::unexpected(h264::OpenFailure{true, "no vaapi device: No such file or directory"});
                for (auto p : codec.accepted) {
                    if (p == profile) return std::make_unique<FakeSession>(codec.stuck);
                }
                return std::unexpected(h264::OpenFailure{false, "Function not implemented"});
            }};
}

} // namespace

TEST(Encoder, CandidatesInOrderWithTheirProfiles) {
    std::vector<std::pair<std::string, int>> log;
    std::vector<h264::Candidate> candidates{
        fake("hw_broken", true, {.no_device = true, .log = &log}),
        fake("hw_main", true, {.accepted = {h264::Profile::Main, h264::Profile::Baseline}, .log = &log}),
        fake("software", false, {.accepted = {h264::Profile::High}, .log = &log}),
    };
    std::string failures;
    auto encoder = h264::Encoder::open({640, 360, 30}, candidates, &failures);
    ASSERT_TRUE(encoder) << encoder.error();
    EXPECT_EQ((*encoder)->name(), "hw_main");
    EXPECT_EQ((*encoder)->profile(), h264::Profile::Main);
    EXPECT_EQ(failures, "hw_broken: no vaapi device: No such file or directory");
    EXPECT_EQ(log, (std::vector<std::pair<std::string, int>>{{"hw_broken", 100}, {"hw_main", 100}, {"hw_main", 77}}));
}

TEST(Encoder, EveryCandidateFailing) {
    std::vector<h264::Candidate> candidates{fake("a", true, {.no_device = true}), fake("b", false, {})};
    auto encoder = h264::Encoder::open({640, 360, 30}, candidates);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error(), "ningún codificador H.264 aceptó la configuración (a: no vaapi device: No such file or "
                               "directory; b: no acepta 640x360: Function not implemented)");
    auto none = h264::Encoder::open({640, 360, 30}, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Linux no tiene un codificador H.264 instalado");
}

TEST(Encoder, KeyUnitsAndTheCodecString) {
    auto encoder = h264::Encoder::open({64, 64, 30}, {fake("software", false, {.accepted = {h264::Profile::High}})});
    ASSERT_TRUE(encoder);
    auto units = (*encoder)->encode(h264::KeyFrame::Forced);
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 1u);
    EXPECT_TRUE((*units)[0].key);
    EXPECT_EQ(h264::codec_string((*encoder)->parameters()), "avc1.42c01e");
    auto next = (*encoder)->encode(h264::KeyFrame::Auto);
    ASSERT_TRUE(next);
    ASSERT_EQ(next->size(), 1u);
    EXPECT_FALSE((*next)[0].key);
    auto still = (*encoder)->collect();
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->empty());
}

TEST(Encoder, AnEncoderThatStopsAnswering) {
    auto encoder = h264::Encoder::open({64, 64, 30}, {fake("stuck", true, {.accepted = {h264::Profile::High}, .stuck = true})});
    ASSERT_TRUE(encoder);
    auto units = (*encoder)->encode(h264::KeyFrame::Forced);
    ASSERT_FALSE(units);
    EXPECT_EQ(units.error(), "el codificador de video dejó de responder");
}

TEST(Encoder, TheInstalledLibx264OpensAfterTheHardwareOnes) {
    auto candidates = h264::installed_candidates();
    std::vector<std::string> names;
    bool software_seen = false;
    for (auto const& c : candidates) {
        names.push_back(c.name);
        if (!c.hardware) software_seen = true;
        EXPECT_FALSE(c.hardware && software_seen) << c.name << " listed after a software encoder";
        EXPECT_NE(c.name, "libx264rgb");
    }
    ASSERT_NE(std::find(names.begin(), names.end(), "libx264"), names.end());
    std::string failures;
    auto encoder = h264::Encoder::open({640, 360, 30}, candidates, &failures);
    ASSERT_TRUE(encoder) << encoder.error();
    EXPECT_EQ((*encoder)->name(), "libx264");
    EXPECT_EQ((*encoder)->profile(), h264::Profile::High);
    // No GPU here: every hardware candidate before it failed and said why.
    for (auto const& c : candidates) {
        if (c.name == "libx264") break;
        EXPECT_NE(failures.find(c.name + ": "), std::string::npos) << failures;
    }
}
