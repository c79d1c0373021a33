#include "x11/pixels.h"

#include "base/text.h"

#define Status int
#include <X11/extensions/XShm.h>
#undef Status

#include <turbojpeg.h>

#include <fmt/format.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace x11 {

// --- PixelReader ---

Result<PixelReader> PixelReader::of(Visual const* visual, int depth) {
    if (!visual || (visual->c_class != TrueColor && visual->c_class != DirectColor)) {
        return fail(fmt::format(fmt::runtime(PALETTE_SCREEN), depth));
    }
    PixelReader reader;
    reader.m_masks = {visual->red_mask, visual->green_mask, visual->blue_mask};
    return reader;
}

bool PixelReader::direct(XImage const* image) const {
    return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && m_masks[0] == 0xFF0000 && m_masks[1] == 0xFF00 &&
           m_masks[2] == 0xFF;
}

namespace {

std::uint32_t channel(std::uint32_t pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    std::uint32_t value = std::uint32_t((pixel & mask) >> shift);
    std::uint32_t max = bits >= 32 ? 0xFFFFFFFF : (1u << bits) - 1;
    return std::uint32_t((std::uint64_t(value) * 255 + max / 2) / max);
}

} // namespace

std::uint32_t PixelReader::bgrx(std::uint32_t pixel) const {
    return channel(pixel, m_masks[2]) | (channel(pixel, m_masks[1]) << 8) | (channel(pixel, m_masks[0]) << 16) | 0xFF000000u;
}

void PixelReader::convert(XImage const* image, std::vector<std::uint8_t>& out) {
    int const width = image->width, height = image->height, bpp = image->bits_per_pixel;
    out.resize(std::size_t(width) * height * 4);
    if (bpp == 16 && m_table.empty()) {
        m_table.resize(65536);
        for (std::uint32_t v = 0; v < 65536; ++v) m_table[v] = bgrx(v);
    }
    bool const msb = image->byte_order == MSBFirst;
    auto* dst = reinterpret_cast<std::uint32_t*>(out.data());
    for (int row = 0; row < height; ++row) {
        auto const* src = reinterpret_cast<std::uint8_t const*>(image->data) + std::size_t(row) * image->bytes_per_line;
        for (int col = 0; col < width; ++col) {
            std::uint32_t value = 0;
            if (bpp == 16) {
                auto const* p = src + col * 2;
                value = msb ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
                *dst++ = m_table[value];
                continue;
            }
            if (bpp == 24) {
                auto const* p = src + col * 3;
                value = msb ? (p[0] << 16) | (p[1] << 8) | p[2] : p[0] | (p[1] << 8) | (p[2] << 16);
            } else if (bpp == 32) {
                auto const* p = src + col * 4;
                value = msb ? (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]
                            : p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
            } else if (bpp == 8) {
                value = src[col];
            } else {
                value = std::uint32_t(XGetPixel(const_cast<XImage*>(image), col, row));
            }
            *dst++ = bgrx(value);
        }
    }
}

void PixelReader::read(XImage const* image, std::vector<std::uint8_t>& out) {
    if (!direct(image)) return convert(image, out);
    std::size_t const row_bytes = std::size_t(image->width) * 4;
    out.resize(row_bytes * image->height);
    if (std::size_t(image->bytes_per_line) == row_bytes) {
        std::memcpy(out.data(), image->data, out.size());
        return;
    }
    for (int row = 0; row < image->height; ++row) {
        std::memcpy(out.data() + row * row_bytes, image->data + std::size_t(row) * image->bytes_per_line, row_bytes);
    }
}

// --- ShmImage ---

struct ShmImage::Segment {
    XShmSegmentInfo info{};
    bool attached = false;
};

ShmImage::ShmImage(Connection& x, std::unique_ptr<Segment> segment) : m_x(x), m_segment(std::move(segment)) {}

ShmImage::~ShmImage() {
    auto& info = m_segment->info;
    if (m_segment->attached && !m_x.lost()) {
        XShmDetach(m_x.display(), &info);
        m_x.sync();
    }
    if (m_image) {
        m_image->data = nullptr; // the segment is detached below, not freed by Xlib
        XDestroyImage(m_image);
    }
    if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
}

bool has_shm(Connection& x) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    return !x.lost() && XShmQueryVersion(x.display(), &major, &minor, &pixmaps);
}

Result<std::unique_ptr<ShmImage>> ShmImage::create(Connection& x, Visual* visual, int depth, unsigned width, unsigned height) {
    if (!has_shm(x)) return fail("the X server lacks MIT-SHM");
    std::unique_ptr<ShmImage> shm(new ShmImage(x, std::make_unique<Segment>()));
    auto& info = shm->m_segment->info;
    Display* d = x.display();
    shm->m_image = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, &info, width, height);
    if (!shm->m_image) return fail("XShmCreateImage failed");
    std::size_t bytes = std::size_t(shm->m_image->bytes_per_line) * shm->m_image->height;
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) return fail("shmget: " + base::system_text(errno));
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    int shmat_error = errno;
    // Marked for removal now: the segment goes away with its last user, even if we crash.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (info.shmaddr == reinterpret_cast<char*>(-1)) return fail("shmat: " + base::system_text(shmat_error));
    shm->m_image->data = info.shmaddr;
    info.readOnly = False;
    int errors = x.errors();
    XShmAttach(d, &info);
    if (!x.sync() || x.errors() != errors) return fail("the X server refused the shared memory");
    shm->m_segment->attached = true;
    return shm;
}

bool ShmImage::get(Drawable drawable, int x, int y) {
    if (m_x.lost()) return false;
    int errors = m_x.errors();
    if (!XShmGetImage(m_x.display(), drawable, m_image, x, y, AllPlanes)) return false;
    return !m_x.lost() && m_x.errors() == errors;
}

// --- JpegEncoder ---

Result<std::unique_ptr<JpegEncoder>> JpegEncoder::open() {
    tjhandle handle = tjInitCompress();
    if (!handle) return fail(fmt::format("libturbojpeg: {}", tjGetErrorStr2(nullptr)));
    std::unique_ptr<JpegEncoder> jpeg(new JpegEncoder);
    jpeg->m_handle = handle;
    return jpeg;
}

JpegEncoder::~JpegEncoder() {
    if (m_buffer) tjFree(m_buffer);
    if (m_handle) tjDestroy(static_cast<tjhandle>(m_handle));
}

Result<std::vector<std::uint8_t>> JpegEncoder::encode(std::uint8_t const* bgrx, int width, int stride, int height, int quality) {
    unsigned long size = m_capacity;
    auto handle = static_cast<tjhandle>(m_handle);
    if (tjCompress2(handle, bgrx, width, stride, height, TJPF_BGRX, &m_buffer, &size, TJSAMP_420, quality, 0) != 0) {
        return fail(fmt::format("libturbojpeg: {}", tjGetErrorStr2(handle)));
    }
    m_capacity = std::max(m_capacity, size);
    return std::vector<std::uint8_t>(m_buffer, m_buffer + size);
}

} // namespace x11
