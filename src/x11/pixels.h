#pragma once

// Reading X pixels as BGRX and writing them as JPEG, shared by the still captures of the desktop tools
// and the screen stream: the visual's masks, a shared-memory image for XShmGetImage, a libturbojpeg
// compressor.

#include "base/result.h"
#include "x11/x11.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace x11 {

inline constexpr char const* PALETTE_SCREEN = "la pantalla usa colores de paleta ({} bits), que la captura no lee";

// How a visual's pixels turn into BGRX: as they are (32-bit little-endian 0xRRGGBB), or by its masks.
class PixelReader {
public:
    // Fails with the palette text for visuals without colour masks.
    static Result<PixelReader> of(Visual const* visual, int depth);

    // Whether the image already is BGRX.
    bool direct(XImage const* image) const;

    // Converts the image into `out` (width * 4 per row).
    void convert(XImage const* image, std::vector<std::uint8_t>& out);

    // The image's pixels into `out` as tight BGRX rows, converted or copied.
    void read(XImage const* image, std::vector<std::uint8_t>& out);

private:
    std::uint32_t bgrx(std::uint32_t pixel) const;

    std::array<unsigned long, 3> m_masks{};
    std::vector<std::uint32_t> m_table; // 16-bit pixels, looked up
};

// An XImage whose data lives in a System V shared memory segment attached to the X server.
class ShmImage {
public:
    // Fails with an English text: the server lacks MIT-SHM, or refused the segment.
    static Result<std::unique_ptr<ShmImage>> create(Connection& x, Visual* visual, int depth, unsigned width, unsigned height);
    ~ShmImage();
    ShmImage(ShmImage const&) = delete;
    ShmImage& operator=(ShmImage const&) = delete;

    XImage* image() const { return m_image; }
    // XShmGetImage of the drawable at (x, y), checked for X errors.
    bool get(Drawable drawable, int x, int y);

    struct Segment;

private:
    ShmImage(Connection& x, std::unique_ptr<Segment> segment);
    Connection& m_x;
    std::unique_ptr<Segment> m_segment;
    XImage* m_image = nullptr;
};

// Whether the server offers MIT-SHM.
bool has_shm(Connection& x);

// One libturbojpeg compressor and its output buffer, kept between pictures.
class JpegEncoder {
public:
    static Result<std::unique_ptr<JpegEncoder>> open();
    ~JpegEncoder();
    JpegEncoder(JpegEncoder const&) = delete;
    JpegEncoder& operator=(JpegEncoder const&) = delete;

    // Baseline JFIF, 4:2:0, from BGRX rows.
    Result<std::vector<std::uint8_t>> encode(std::uint8_t const* bgrx, int width, int stride, int height, int quality);

private:
    JpegEncoder() = default;
    void* m_handle = nullptr;
    unsigned char* m_buffer = nullptr;
    unsigned long m_capacity = 0;
};

} // namespace x11
