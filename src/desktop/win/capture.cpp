#include "desktop/win/capture.h"

#include "x11/pixels.h"
#include "desktop/win/detail/records.h"
#include "desktop/win/texts.h"

#define Status int
#include <X11/extensions/Xcomposite.h>
#undef Status

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>

namespace desktop::win {

using x11::Connection;
using x11::PixelReader;

namespace {

// The root's pixels as BGRX: shared memory first, a plain XGetImage when the server has no MIT-SHM or
// refuses the segment.
Result<Capture> screen_pixels(Connection& x) {
    if (x.lost()) return fail(text::GRAB_FAILED);
    Display* d = x.display();
    XWindowAttributes root{};
    int errors = x.errors();
    if (!XGetWindowAttributes(d, x.root(), &root) || x.errors() != errors || root.width < 1 || root.height < 1) {
        return fail(text::GRAB_FAILED);
    }
    auto reader = PixelReader::of(root.visual, root.depth);
    if (!reader) return fail(reader.error());
    Capture capture;
    capture.width = std::uint32_t(root.width);
    capture.height = std::uint32_t(root.height);
    if (auto shm = x11::ShmImage::create(x, root.visual, root.depth, unsigned(root.width), unsigned(root.height))) {
        if ((*shm)->get(x.root(), 0, 0)) {
            reader->read((*shm)->image(), capture.pixels);
            return capture;
        }
    }
    errors = x.errors();
    XImage* image = XGetImage(d, x.root(), 0, 0, unsigned(root.width), unsigned(root.height), AllPlanes, ZPixmap);
    if (!image || x.lost() || x.errors() != errors) {
        if (image) XDestroyImage(image);
        return fail(text::GRAB_FAILED);
    }
    reader->read(image, capture.pixels);
    XDestroyImage(image);
    return capture;
}

// The child of the root that holds the client: the window manager's frame, or the client itself.
std::optional<Window> outer_window(Connection& x, Window window) {
    Window current = window;
    for (int depth = 0; depth < 64; ++depth) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        int errors = x.errors();
        if (!XQueryTree(x.display(), current, &root, &parent, &children, &count) || x.errors() != errors) return std::nullopt;
        if (children) XFree(children);
        if (parent == root || parent == None) return current;
        current = parent;
    }
    return std::nullopt;
}

// The outer window's own pixmap, which a compositing manager keeps for every window it redirects
// (covered parts included); none when the window is not redirected or the pixmap can't be read.
std::optional<std::vector<std::uint8_t>> composite_pixels(Connection& x, Window outer, XWindowAttributes const& attributes,
                                                          unsigned width, unsigned height) {
    Display* d = x.display();
    int event_base = 0, error_base = 0;
    if (x.lost() || !XCompositeQueryExtension(d, &event_base, &error_base)) return std::nullopt;
    int major = 0, minor = 2;
    if (!XCompositeQueryVersion(d, &major, &minor) || (major == 0 && minor < 2)) return std::nullopt;
    auto reader = PixelReader::of(attributes.visual, attributes.depth);
    if (!reader) return std::nullopt;
    int errors = x.errors();
    Pixmap pixmap = XCompositeNameWindowPixmap(d, outer);
    if (!x.sync() || x.errors() != errors) return std::nullopt;
    XImage* image = XGetImage(d, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
    bool read = image && !x.lost() && x.errors() == errors;
    std::optional<std::vector<std::uint8_t>> pixels;
    if (read) {
        pixels.emplace();
        reader->read(image, *pixels);
    }
    if (image) XDestroyImage(image);
    XFreePixmap(d, pixmap);
    x.sync();
    return pixels;
}

std::int64_t clamp(std::int64_t value, std::int64_t low, std::int64_t high) { return std::clamp(value, low, high); }

} // namespace

std::vector<std::uint8_t> crop(std::vector<std::uint8_t> const& pixels, std::uint32_t width, std::uint32_t x0, std::uint32_t y0,
                               std::uint32_t x1, std::uint32_t y1) {
    std::vector<std::uint8_t> out;
    std::size_t const row_bytes = std::size_t(x1 - x0) * 4;
    out.reserve(row_bytes * (y1 - y0));
    for (std::uint32_t y = y0; y < y1; ++y) {
        auto const* start = pixels.data() + (std::size_t(y) * width + x0) * 4;
        out.insert(out.end(), start, start + row_bytes);
    }
    return out;
}

bool not_black(std::vector<std::uint8_t> const& pixels) {
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 97 * 4) {
        if (pixels[i] > 3 || pixels[i + 1] > 3 || pixels[i + 2] > 3) return true;
    }
    return false;
}

Result<Capture> capture_screen() {
    auto x = Connection::open();
    if (!x) return fail(text::GRAB_FAILED);
    auto capture = screen_pixels(*x);
    if (!capture) return fail(capture.error());
    if (!not_black(capture->pixels)) return fail(text::DARK_CAPTURE);
    return capture;
}

Result<Capture> capture_window(WindowId id) {
    auto x = Connection::open();
    if (!x) return fail(text::GRAB_FAILED);
    if (id == 0 || id > ULONG_MAX || !x11::window_exists(*x, Window(id))) return fail(text::WINDOW_GONE);
    auto window = Window(id);
    if (detail::is_iconic(*x, window)) return fail(text::MINIMIZED);
    auto outer = outer_window(*x, window);
    XWindowAttributes attributes{};
    int errors = x->errors();
    if (!outer || !XGetWindowAttributes(x->display(), *outer, &attributes) || x->errors() != errors) return fail(text::WINDOW_GONE);
    // The outer window's place and size, border included: what the window manager put on screen.
    std::int64_t const left = attributes.x, top = attributes.y;
    std::int64_t const w = std::int64_t(attributes.width) + 2 * attributes.border_width;
    std::int64_t const h = std::int64_t(attributes.height) + 2 * attributes.border_width;
    if (!(w > 1 && h > 1)) return fail(text::NO_VISIBLE_SIZE);

    Rect frame = detail::rect_of(*x, window);
    std::int64_t cx0 = clamp(frame.left - left, 0, w), cx1 = clamp(frame.right - left, 0, w);
    std::int64_t cy0 = clamp(frame.top - top, 0, h), cy1 = clamp(frame.bottom - top, 0, h);
    if (cx1 - cx0 < 2 || cy1 - cy0 < 2) cx0 = 0, cy0 = 0, cx1 = w, cy1 = h;

    auto printed = composite_pixels(*x, *outer, attributes, unsigned(w), unsigned(h));
    if (printed && not_black(*printed)) {
        Capture capture;
        capture.pixels = crop(*printed, std::uint32_t(w), std::uint32_t(cx0), std::uint32_t(cy0), std::uint32_t(cx1), std::uint32_t(cy1));
        capture.x = std::int32_t(left + cx0);
        capture.y = std::int32_t(top + cy0);
        capture.width = std::uint32_t(cx1 - cx0);
        capture.height = std::uint32_t(cy1 - cy0);
        return capture;
    }

    // No compositing manager, or its picture is dark: the screen at the window's place, with whatever
    // covers it.
    auto screen = screen_pixels(*x);
    if (!screen) return fail(screen.error());
    if (!not_black(screen->pixels)) return fail(text::DARK_CAPTURE);
    std::int64_t const vw = screen->width, vh = screen->height;
    std::int64_t sx0 = clamp(frame.left, 0, vw), sx1 = clamp(frame.right, 0, vw);
    std::int64_t sy0 = clamp(frame.top, 0, vh), sy1 = clamp(frame.bottom, 0, vh);
    if (!(sx1 - sx0 > 1 && sy1 - sy0 > 1)) return fail(text::OFF_SCREEN);
    Capture capture;
    capture.pixels = crop(screen->pixels, screen->width, std::uint32_t(sx0), std::uint32_t(sy0), std::uint32_t(sx1), std::uint32_t(sy1));
    capture.x = std::int32_t(sx0);
    capture.y = std::int32_t(sy0);
    capture.width = std::uint32_t(sx1 - sx0);
    capture.height = std::uint32_t(sy1 - sy0);
    return capture;
}

PictureSize reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t longest) {
    std::uint32_t m = std::max(width, height);
    if (m == 0) m = 1;
    double const s = std::min(double(longest) / double(m), 1.0);
    auto side = [s](std::uint32_t length) {
        double value = std::round(double(length) * s); // halves away from zero
        std::uint32_t n = value >= double(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
                          : value <= 0                                              ? 0
                                                                                    : std::uint32_t(value);
        return std::max<std::uint32_t>(n, 1);
    };
    return {side(width), side(height)};
}

std::vector<std::uint8_t> box_reduce(std::vector<std::uint8_t> const& pixels, std::uint32_t width, std::uint32_t height,
                                     PictureSize size) {
    if (size.width == width && size.height == height) return pixels;
    auto bounds = [](std::uint32_t source, std::uint32_t target) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(target);
        for (std::uint32_t o = 0; o < target; ++o) {
            auto x0 = std::uint32_t(std::uint64_t(o) * source / target);
            auto x1 = std::uint32_t(std::uint64_t(o + 1) * source / target);
            spans[o] = {x0, std::min(std::max(x1, x0 + 1), source)};
        }
        return spans;
    };
    auto columns = bounds(width, size.width);
    auto rows = bounds(height, size.height);
    std::vector<std::uint8_t> out(std::size_t(size.width) * size.height * 4);
    std::vector<std::uint64_t> sums(std::size_t(size.width) * 3);
    for (std::uint32_t oy = 0; oy < size.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        auto [y0, y1] = rows[oy];
        for (std::uint32_t y = y0; y < y1; ++y) {
            auto const* row = pixels.data() + std::size_t(y) * width * 4;
            for (std::uint32_t ox = 0; ox < size.width; ++ox) {
                auto [x0, x1] = columns[ox];
                std::uint64_t b = 0, g = 0, r = 0;
                for (std::uint32_t x = x0; x < x1; ++x) {
                    b += row[x * 4];
                    g += row[x * 4 + 1];
                    r += row[x * 4 + 2];
                }
                sums[ox * 3] += b;
                sums[ox * 3 + 1] += g;
                sums[ox * 3 + 2] += r;
            }
        }
        auto* dst = out.data() + std::size_t(oy) * size.width * 4;
        for (std::uint32_t ox = 0; ox < size.width; ++ox) {
            auto [x0, x1] = columns[ox];
            std::uint64_t count = std::uint64_t(x1 - x0) * (y1 - y0);
            dst[ox * 4] = std::uint8_t(sums[ox * 3] / count);
            dst[ox * 4 + 1] = std::uint8_t(sums[ox * 3 + 1] / count);
            dst[ox * 4 + 2] = std::uint8_t(sums[ox * 3 + 2] / count);
            dst[ox * 4 + 3] = 255;
        }
    }
    return out;
}

Result<EncodedCapture> encode_capture(Capture const& capture, std::uint32_t longest, int quality) {
    if (capture.width == 0 || capture.height == 0 ||
        capture.pixels.size() != std::size_t(capture.width) * capture.height * 4) {
        return fail(text::GRAB_FAILED);
    }
    auto size = reduced_size(capture.width, capture.height, longest);
    std::vector<std::uint8_t> reduced;
    std::uint8_t const* pixels = capture.pixels.data();
    if (size.width != capture.width || size.height != capture.height) {
        reduced = box_reduce(capture.pixels, capture.width, capture.height, size);
        pixels = reduced.data();
    }
    if (size.width > 65535 || size.height > 65535) return fail("libturbojpeg: the picture is larger than 65535 pixels");
    auto encoder = x11::JpegEncoder::open();
    if (!encoder) return fail(encoder.error());
    auto jpeg = (*encoder)->encode(pixels, int(size.width), int(size.width) * 4, int(size.height), std::clamp(quality, 1, 100));
    if (!jpeg) return fail(jpeg.error());
    EncodedCapture encoded;
    encoded.jpeg = std::move(*jpeg);
    encoded.scale = double(size.width) / double(capture.width);
    encoded.width = size.width;
    encoded.height = size.height;
    return encoded;
}

} // namespace desktop::win
