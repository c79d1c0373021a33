#include "desktop/stream/sources.h"

#include "base/text.h"
#include "desktop/stream/environment.h"
#include "desktop/stream/texts.h"
#include "desktop/win/detail/x11.h"

#include "desktop/stream/xext.h"

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace desktop::stream {

using win::detail::Connection;

std::string capture_error_text(CaptureError const& error) {
    switch (error.kind) {
    case CaptureErrorKind::AccessLost: return text::ACCESS_LOST;
    case CaptureErrorKind::Protected: return text::PROTECTED;
    case CaptureErrorKind::Unsupported: return fmt::format(fmt::runtime(text::UNSUPPORTED), error.text);
    case CaptureErrorKind::Other: return error.text;
    }
    return error.text;
}

namespace {

// How the screen's pixels turn into BGRX: as they are (32-bit little-endian 0xRRGGBB), or by the
// visual's masks.
class PixelReader {
public:
    // Fails with a text for visuals without colour masks (palettes).
    static Result<PixelReader> of(Visual const* visual, int depth) {
        if (!visual || (visual->c_class != TrueColor && visual->c_class != DirectColor)) {
            return fail(fmt::format(fmt::runtime(text::PALETTE_SCREEN), depth));
        }
        PixelReader reader;
        reader.m_masks = {visual->red_mask, visual->green_mask, visual->blue_mask};
        return reader;
    }

    // Whether the image already is BGRX.
    bool direct(XImage const* image) const {
        return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && m_masks[0] == 0xFF0000 &&
               m_masks[1] == 0xFF00 && m_masks[2] == 0xFF;
    }

    // Converts the image into `out` (width * 4 per row).
    void convert(XImage const* image, std::vector<std::uint8_t>& out) {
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

private:
    static std::uint32_t channel(std::uint32_t pixel, unsigned long mask) {
        if (!mask) return 0;
        int shift = std::countr_zero(mask);
        int bits = std::popcount(mask);
        std::uint32_t value = std::uint32_t((pixel & mask) >> shift);
        std::uint32_t max = bits >= 32 ? 0xFFFFFFFF : (1u << bits) - 1;
        return std::uint32_t((std::uint64_t(value) * 255 + max / 2) / max);
    }
    std::uint32_t bgrx(std::uint32_t pixel) const {
        return channel(pixel, m_masks[2]) | (channel(pixel, m_masks[1]) << 8) | (channel(pixel, m_masks[0]) << 16) | 0xFF000000u;
    }

    std::array<unsigned long, 3> m_masks{};
    std::vector<std::uint32_t> m_table; // 16-bit pixels, looked up
};

std::optional<std::pair<int, int>> server_root_size(Connection& x) {
    if (x.lost()) return std::nullopt;
    Window root = 0;
    int rx = 0, ry = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(x.display(), x.root(), &root, &rx, &ry, &width, &height, &border, &depth)) return std::nullopt;
    return std::pair{int(width), int(height)};
}

bool inside(Area const& area, std::pair<int, int> size) {
    return area.x >= 0 && area.y >= 0 && area.w > 0 && area.h > 0 && std::int64_t(area.x) + area.w <= size.first &&
           std::int64_t(area.y) + area.h <= size.second;
}

CaptureError other(std::string text) { return {CaptureErrorKind::Other, std::move(text)}; }
CaptureError unsupported(std::string text) { return {CaptureErrorKind::Unsupported, std::move(text)}; }

} // namespace

// --- fast path ---

struct FastSource::State {
    std::unique_ptr<Connection> x;
    SourceHooks hooks;
    Area area;
    std::pair<int, int> root_size{0, 0};
    XShmSegmentInfo shm{};
    bool attached = false;
    XImage* image = nullptr;
    Damage damage = 0;
    XserverRegion region = 0;
    bool first = true;
    std::optional<PixelReader> reader;
    bool direct = true;
    std::vector<std::uint8_t> converted;

    ~State() {
        if (!x) return;
        Display* d = x->display();
        bool live = !x->lost();
        if (live && region) XFixesDestroyRegion(d, region);
        if (live && damage) XDamageDestroy(d, damage);
        if (live && attached) XShmDetach(d, &shm);
        if (image) {
            image->data = nullptr; // the segment is detached below, not freed by Xlib
            XDestroyImage(image);
        }
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
        if (live) x->sync();
        x.reset();
    }

    std::optional<std::pair<int, int>> current_root_size() {
        if (hooks.root_size) {
            if (auto size = hooks.root_size()) return size;
        }
        return server_root_size(*x);
    }
};

FastSource::FastSource(std::unique_ptr<State> state) : m_state(std::move(state)) {}
FastSource::~FastSource() = default;

std::expected<std::unique_ptr<FastSource>, CaptureError> FastSource::open(Area area, SourceHooks hooks) {
    auto state = std::make_unique<State>();
    state->hooks = std::move(hooks);
    state->area = area;
    state->x = Connection::open();
    if (!state->x) return std::unexpected(other(text::GRAB_FAILED));
    auto& x = *state->x;
    Display* d = x.display();
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) return std::unexpected(unsupported("the X server lacks MIT-SHM"));
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(d, &event_base, &error_base) || !XDamageQueryVersion(d, &major, &minor)) {
        return std::unexpected(unsupported("the X server lacks DAMAGE"));
    }
    if (!XFixesQueryExtension(d, &event_base, &error_base) || !XFixesQueryVersion(d, &major, &minor) || major < 2) {
        return std::unexpected(unsupported("the X server lacks XFIXES 2"));
    }
    auto root = state->current_root_size();
    if (!root) return std::unexpected(other(text::GRAB_FAILED));
    state->root_size = *root;
    if (!inside(area, state->root_size)) return std::unexpected(CaptureError{CaptureErrorKind::AccessLost, {}});

    int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    int depth = DefaultDepth(d, screen);
    auto reader = PixelReader::of(visual, depth);
    if (!reader) return std::unexpected(other(reader.error()));
    state->reader = *reader;

    state->image = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, &state->shm, unsigned(area.w), unsigned(area.h));
    if (!state->image) return std::unexpected(unsupported("XShmCreateImage failed"));
    std::size_t bytes = std::size_t(state->image->bytes_per_line) * state->image->height;
    state->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (state->shm.shmid < 0) return std::unexpected(unsupported("shmget: " + base::system_text(errno)));
    state->shm.shmaddr = static_cast<char*>(shmat(state->shm.shmid, nullptr, 0));
    int shmat_error = errno;
    // Marked for removal now: the segment goes away with its last user, even if we crash.
    shmctl(state->shm.shmid, IPC_RMID, nullptr);
    if (state->shm.shmaddr == reinterpret_cast<char*>(-1)) {
        return std::unexpected(unsupported("shmat: " + base::system_text(shmat_error)));
    }
    state->image->data = state->shm.shmaddr;
    state->shm.readOnly = False;
    int errors = x.errors();
    XShmAttach(d, &state->shm);
    if (!x.sync() || x.errors() != errors) return std::unexpected(unsupported("the X server refused the shared memory"));
    state->attached = true;
    state->direct = state->reader->direct(state->image);

    state->damage = XDamageCreate(d, x.root(), XDamageReportNonEmpty);
    state->region = XFixesCreateRegion(d, nullptr, 0);
    if (!x.sync() || x.errors() != errors) return std::unexpected(unsupported("the X server refused DAMAGE on the root window"));
    return std::unique_ptr<FastSource>(new FastSource(std::move(state)));
}

std::expected<bool, CaptureError> FastSource::grab(Area area) {
    auto& s = *m_state;
    auto& x = *s.x;
    Display* d = x.display();
    if (x.lost()) return std::unexpected(other(text::GRAB_FAILED));
    if (!environment().input_desktop_interactive()) return std::unexpected(CaptureError{CaptureErrorKind::Protected, {}});
    auto size = s.current_root_size();
    if (!size || x.lost()) return std::unexpected(other(text::GRAB_FAILED));
    if (*size != s.root_size || area.w != s.area.w || area.h != s.area.h || !inside(area, *size)) {
        return std::unexpected(CaptureError{CaptureErrorKind::AccessLost, {}});
    }
    // DAMAGE notifications only say "something changed"; the region tells where.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
    }
    int errors = x.errors();
    XDamageSubtract(d, s.damage, None, s.region);
    int count = 0;
    XRectangle bounds{};
    XRectangle* rects = XFixesFetchRegionAndBounds(d, s.region, &count, &bounds);
    if (x.lost() || x.errors() != errors) {
        if (rects) XFree(rects);
        return std::unexpected(other(text::GRAB_FAILED));
    }
    bool changed = s.first;
    for (int i = 0; i < count && !changed; ++i) {
        auto const& r = rects[i];
        changed = r.x < area.x + area.w && area.x < r.x + r.width && r.y < area.y + area.h && area.y < r.y + r.height;
    }
    if (rects) XFree(rects);
    if (!changed) return false;
    if (!XShmGetImage(d, x.root(), s.image, area.x, area.y, AllPlanes) || x.lost() || x.errors() != errors) {
        return std::unexpected(other(text::GRAB_FAILED));
    }
    s.first = false;
    s.area = area;
    if (!s.direct) s.reader->convert(s.image, s.converted);
    return true;
}

Image FastSource::image() const {
    auto const& s = *m_state;
    if (s.direct) {
        return {reinterpret_cast<std::uint8_t const*>(s.image->data), s.image->bytes_per_line, s.image->width, s.image->height};
    }
    return {s.converted.data(), s.image->width * 4, s.image->width, s.image->height};
}

// --- fallback ---

struct FallbackSource::State {
    std::unique_ptr<Connection> x;
    std::uint32_t width = 0, height = 0;
    XImage* image = nullptr;
    std::optional<PixelReader> reader;
    std::vector<std::uint8_t> converted;
    std::vector<std::uint8_t> picture; // the output of this grab
    std::vector<std::uint8_t> last;    // the last picture handed out
    bool has_last = false;
    SwsContext* scaler = nullptr;
    Area scaler_area;

    ~State() {
        sws_freeContext(scaler);
        drop_image();
    }

    // XGetSubImage would read into a kept image, but copies pixel by pixel: a fresh XGetImage reply is
    // far cheaper, kept until the next grab.
    void drop_image() {
        if (image) XDestroyImage(image);
        image = nullptr;
    }
};

FallbackSource::FallbackSource(std::unique_ptr<State> state) : m_state(std::move(state)) {}
FallbackSource::~FallbackSource() = default;

Result<std::unique_ptr<FallbackSource>> FallbackSource::open(std::uint32_t width, std::uint32_t height) {
    auto state = std::make_unique<State>();
    state->width = width;
    state->height = height;
    try {
        state->picture.reserve(std::size_t(width) * height * 4);
        state->last.reserve(std::size_t(width) * height * 4);
    } catch (std::bad_alloc const&) {
        return fail(fmt::format(fmt::runtime(text::SURFACE_FAILED), base::system_text(ENOMEM)));
    }
    state->x = Connection::open();
    if (!state->x) return fail(fmt::format(fmt::runtime(text::SURFACE_FAILED), "cannot open the X display"));
    Display* d = state->x->display();
    int screen = DefaultScreen(d);
    auto reader = PixelReader::of(DefaultVisual(d, screen), DefaultDepth(d, screen));
    if (!reader) return fail(reader.error());
    state->reader = *reader;
    return std::unique_ptr<FallbackSource>(new FallbackSource(std::move(state)));
}

Result<std::optional<Image>> FallbackSource::grab(Area area) {
    auto& s = *m_state;
    auto& x = *s.x;
    if (x.lost() || area.w <= 0 || area.h <= 0) return fail(text::GRAB_FAILED);
    s.drop_image();
    int errors = x.errors();
    s.image = XGetImage(x.display(), x.root(), area.x, area.y, unsigned(area.w), unsigned(area.h), AllPlanes, ZPixmap);
    if (!s.image || x.lost() || x.errors() != errors) return fail(text::GRAB_FAILED);

    std::uint8_t const* pixels = reinterpret_cast<std::uint8_t const*>(s.image->data);
    int stride = s.image->bytes_per_line;
    if (!s.reader->direct(s.image)) {
        s.reader->convert(s.image, s.converted);
        pixels = s.converted.data();
        stride = area.w * 4;
    }
    std::size_t const n = std::size_t(s.width) * s.height * 4;
    s.picture.resize(n);
    if (std::uint32_t(area.w) == s.width && std::uint32_t(area.h) == s.height) {
        for (std::uint32_t row = 0; row < s.height; ++row) {
            std::memcpy(s.picture.data() + std::size_t(row) * s.width * 4, pixels + std::size_t(row) * stride, std::size_t(s.width) * 4);
        }
    } else {
        if (!s.scaler || !(s.scaler_area.w == area.w && s.scaler_area.h == area.h)) {
            sws_freeContext(s.scaler);
            s.scaler = sws_getContext(area.w, area.h, AV_PIX_FMT_BGR0, int(s.width), int(s.height), AV_PIX_FMT_BGR0, SWS_AREA,
                                      nullptr, nullptr, nullptr);
            s.scaler_area = area;
            if (!s.scaler) return fail(text::GRAB_FAILED);
        }
        std::uint8_t const* src[4] = {pixels, nullptr, nullptr, nullptr};
        int src_stride[4] = {stride, 0, 0, 0};
        std::uint8_t* dst[4] = {s.picture.data(), nullptr, nullptr, nullptr};
        int dst_stride[4] = {int(s.width) * 4, 0, 0, 0};
        sws_scale(s.scaler, src, src_stride, 0, area.h, dst, dst_stride);
    }
    if (s.has_last && s.last.size() == n && std::memcmp(s.last.data(), s.picture.data(), n) == 0) return std::nullopt;
    std::swap(s.last, s.picture);
    s.has_last = true;
    return Image{s.last.data(), int(s.width) * 4, int(s.width), int(s.height)};
}

} // namespace desktop::stream
