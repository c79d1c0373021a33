#include "desktop/stream/sources.h"

#include "base/text.h"
#include "desktop/stream/environment.h"
#include "desktop/stream/texts.h"
#include "x11/pixels.h"
#include "x11/x11.h"

#include "desktop/stream/xext.h"

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include <fmt/format.h>

#include <cstring>

namespace desktop::stream {

using x11::Connection;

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

using x11::PixelReader;
using x11::ShmImage;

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
    std::unique_ptr<ShmImage> shm;
    XImage* image = nullptr; // shm's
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
        shm.reset();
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
    if (!x11::has_shm(x)) return std::unexpected(unsupported("the X server lacks MIT-SHM"));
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

    auto shm = ShmImage::create(x, visual, depth, unsigned(area.w), unsigned(area.h));
    if (!shm) return std::unexpected(unsupported(shm.error()));
    state->shm = std::move(*shm);
    state->image = state->shm->image();
    int errors = x.errors();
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
    if (!s.shm->get(x.root(), area.x, area.y)) return std::unexpected(other(text::GRAB_FAILED));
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
