#pragma once

// Still pictures of the screen or of one window, and their JPEG: the agent's screenshot and the phone's
// still picture. Pixels are BGRX, rows top to bottom; positions are root coordinates.

#include "base/result.h"
#include "desktop/win/win.h"

#include <cstdint>
#include <vector>

namespace desktop::win {

struct Capture {
    std::vector<std::uint8_t> pixels; // width * height * 4
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct EncodedCapture {
    std::vector<std::uint8_t> jpeg; // baseline JFIF
    double scale = 1.0;             // encoded width / captured width
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The whole root window: shared memory when the server offers it, else a plain XGetImage. Fails with
// "Linux no devolvió la imagen de la pantalla" or, when it is dark everywhere, the black-capture text.
Result<Capture> capture_screen();

// The window's visible frame: its own pixmap when a compositing manager redirects it (covered parts
// included), else the screen's pixels at its place. Fails with the gone, minimised, no-size and
// off-screen texts, or capture_screen's failure.
Result<Capture> capture_window(WindowId window);

// The rectangle [x0, x1) x [y0, y1), which lies inside the picture.
std::vector<std::uint8_t> crop(std::vector<std::uint8_t> const& pixels, std::uint32_t width, std::uint32_t x0, std::uint32_t y0,
                               std::uint32_t x1, std::uint32_t y1);

// Whether one of every 97 pixels, from the first, has a colour byte above 3.
bool not_black(std::vector<std::uint8_t> const& pixels);

// The picture's size once its longer side is at most `longest` (never enlarged, each side at least 1).
struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(PictureSize const&) const = default;
};
PictureSize reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t longest);

// Box-filtered BGRX pixels at the reduced size (the pixels as they are when it is the same).
std::vector<std::uint8_t> box_reduce(std::vector<std::uint8_t> const& pixels, std::uint32_t width, std::uint32_t height,
                                     PictureSize size);

// Reduced to `longest`, then a baseline JPEG at `quality` (1 to 100), 4:2:0.
Result<EncodedCapture> encode_capture(Capture const& capture, std::uint32_t longest, int quality);

} // namespace desktop::win
