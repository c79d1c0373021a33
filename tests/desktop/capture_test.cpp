// Still captures without a display: the reduced size, the box filter, the darkness test, the JPEG, the
// picture-to-screen mapping and the phone's window entry.

#include "desktop/tools/tools.h"
#include "desktop/win/capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include <cstdint>
#include <limits>

namespace {

namespace win = desktop::win;
namespace tools = desktop::tools;

win::Capture solid(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    win::Capture capture;
    capture.width = width;
    capture.height = height;
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) capture.pixels.insert(capture.pixels.end(), {b, g, r, 0});
    return capture;
}

TEST(ReducedSize, LongestSideTable) {
    struct Case {
        std::uint32_t width, height, longest, want_width, want_height;
    } const cases[] = {
        {1280, 720, 1280, 1280, 720}, // not reduced
        {2560, 1440, 1280, 1280, 720},
        {3000, 10, 1280, 1280, 4},
        {10, 3000, 1280, 4, 1280},
        {800, 600, 5000, 800, 600}, // never enlarged
        {2560, 1440, 0, 1, 1},      // at least 1x1
        {4, 3, 2, 2, 2},            // 1.5 rounds away from zero
        {5, 3, 4, 4, 2},            // 2.4 rounds down
        {0, 0, 1280, 1, 1},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(win::reduced_size(c.width, c.height, c.longest), (win::PictureSize{c.want_width, c.want_height}))
            << c.width << "x" << c.height << " at " << c.longest;
    }
}

TEST(BoxReduce, AveragesEachBoxRoundingDownAndSetsTheFourthByte) {
    // One row of three pixels into two: the boxes are [0,1) and [1,3).
    std::vector<std::uint8_t> row = {10, 20, 30, 7, 1, 2, 3, 7, 2, 4, 6, 7};
    auto out = win::box_reduce(row, 3, 1, {2, 1});
    EXPECT_EQ(out, (std::vector<std::uint8_t>{10, 20, 30, 255, 1, 3, 4, 255}));
    // Two rows of two into one pixel: (0 + 1 + 1 + 1) / 4 rounds down to 0.
    std::vector<std::uint8_t> square = {0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 200, 0};
    EXPECT_EQ(win::box_reduce(square, 2, 2, {1, 1}), (std::vector<std::uint8_t>{0, 0, 50, 255}));
    // The same size keeps the pixels as they are, fourth byte included.
    EXPECT_EQ(win::box_reduce(row, 3, 1, {3, 1}), row);
}

TEST(NotBlack, LooksAtEvery97thPixelFromTheFirst) {
    struct Case {
        std::size_t pixel;
        int byte;
        std::uint8_t value;
        bool want;
    } const cases[] = {
        {0, 0, 4, true},   {0, 2, 4, true},    {0, 1, 3, false}, // above 3 counts
        {97, 1, 255, true}, {194, 2, 9, true}, {96, 0, 255, false}, {98, 2, 255, false},
        {0, 3, 255, false}, // the fourth byte is not a colour
    };
    for (auto const& c : cases) {
        std::vector<std::uint8_t> pixels(300 * 4, 0);
        pixels[c.pixel * 4 + c.byte] = c.value;
        EXPECT_EQ(win::not_black(pixels), c.want) << "pixel " << c.pixel << " byte " << c.byte;
    }
    EXPECT_FALSE(win::not_black({}));
}

TEST(Crop, CopiesTheRectangleRowByRow) {
    std::vector<std::uint8_t> pixels;
    for (std::uint8_t i = 0; i < 12; ++i) pixels.insert(pixels.end(), {i, i, i, i});
    // 4 x 3 picture, the middle two columns of the last two rows.
    auto out = win::crop(pixels, 4, 1, 1, 3, 3);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{5, 5, 5, 5, 6, 6, 6, 6, 9, 9, 9, 9, 10, 10, 10, 10}));
}

struct Header {
    int width = 0, height = 0, subsampling = -1;
};

Header decode_header(std::vector<std::uint8_t> const& jpeg) {
    Header header;
    tjhandle handle = tjInitDecompress();
    int colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &header.width, &header.height, &header.subsampling, &colorspace) != 0) {
        header = {};
    }
    tjDestroy(handle);
    return header;
}

bool has_marker(std::vector<std::uint8_t> const& jpeg, std::uint8_t marker) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return true;
    return false;
}

TEST(EncodeCapture, BaselineJfifOfTheReducedSize) {
    struct Case {
        std::uint32_t width, height, longest, want_width, want_height;
        double scale;
    } const cases[] = {
        {2560, 1440, 1280, 1280, 720, 0.5},
        {1280, 720, 1280, 1280, 720, 1.0},
        {3000, 10, 1280, 1280, 4, 1280.0 / 3000},
        {64, 48, 0, 1, 1, 1.0 / 64},
    };
    for (auto const& c : cases) {
        auto encoded = win::encode_capture(solid(c.width, c.height, 200, 100, 50), c.longest, 75);
        ASSERT_TRUE(encoded) << encoded.error();
        EXPECT_EQ(encoded->width, c.want_width);
        EXPECT_EQ(encoded->height, c.want_height);
        EXPECT_DOUBLE_EQ(encoded->scale, c.scale);
        auto header = decode_header(encoded->jpeg);
        EXPECT_EQ(header.width, int(c.want_width));
        EXPECT_EQ(header.height, int(c.want_height));
        EXPECT_EQ(header.subsampling, TJSAMP_420);
        ASSERT_GE(encoded->jpeg.size(), 11u);
        EXPECT_EQ(encoded->jpeg[0], 0xFF);
        EXPECT_EQ(encoded->jpeg[1], 0xD8);
        EXPECT_EQ(std::string(encoded->jpeg.begin() + 6, encoded->jpeg.begin() + 10), "JFIF");
        EXPECT_TRUE(has_marker(encoded->jpeg, 0xC0)) << "no baseline frame header";
        EXPECT_FALSE(has_marker(encoded->jpeg, 0xC2)) << "progressive";
    }
    // The colours survive the blue-green-red order.
    auto encoded = win::encode_capture(solid(16, 16, 255, 0, 0), 16, 95);
    ASSERT_TRUE(encoded);
    std::vector<std::uint8_t> rgb(16 * 16 * 3);
    tjhandle handle = tjInitDecompress();
    ASSERT_EQ(tjDecompress2(handle, encoded->jpeg.data(), encoded->jpeg.size(), rgb.data(), 16, 0, 16, TJPF_RGB, 0), 0);
    tjDestroy(handle);
    EXPECT_LT(rgb[0], 20);
    EXPECT_LT(rgb[1], 20);
    EXPECT_GT(rgb[2], 235);
}

TEST(EncodeCapture, APictureWhoseBufferDoesNotMatchItsSizeIsRefused) {
    auto capture = solid(4, 4, 1, 2, 3);
    capture.pixels.pop_back();
    EXPECT_FALSE(win::encode_capture(capture, 1280, 75));
}

TEST(ToScreen, RoundsHalvesAwayFromZeroSaturatesAndAddsTheOrigin) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        double value, scale;
        std::int32_t origin;
        std::int64_t want;
    } const cases[] = {
        {100, 0.5, 0, 200},      {50, 0.5, 30, 130},   {0.25, 0.5, 0, 1},  // 0.5 away from zero
        {-0.25, 0.5, 0, -1},     {10.4, 1.0, -20, -10}, {1e12, 0.5, 0, max}, {-1e12, 0.5, 5, std::int64_t(min) + 5},
        {1e12, 0.5, 10, std::int64_t(max) + 10},
    };
    for (auto const& c : cases) EXPECT_EQ(tools::to_screen(c.value, c.scale, c.origin), c.want) << c.value << " / " << c.scale;
}

TEST(WindowEntry, KeysInByteOrder) {
    win::WindowInfo window;
    window.hwnd = 4194310;
    window.title = "Cálculo \"1\"";
    window.process = "gnome-calculator";
    window.foreground = true;
    EXPECT_EQ(tools::window_entry(window).dump(),
              R"({"blocked":false,"foreground":true,"id":"w4194310","minimized":false,"process":"gnome-calculator","title":"Cálculo \"1\""})");
}

} // namespace
