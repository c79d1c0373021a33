#include "desktop/stream/pipeline.h"

#include "base/log.h"
#include "base/text.h"
#include "desktop/stream/texts.h"
#include "x11/pixels.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}


#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>

namespace desktop::stream {

// The stream's JPEG pictures, at one quality.
class Jpeg {
public:
    explicit Jpeg(std::unique_ptr<x11::JpegEncoder> encoder) : m_encoder(std::move(encoder)) {}
    Result<std::vector<std::uint8_t>> encode(std::uint8_t const* bgrx, int width, int stride, int height) {
        return m_encoder->encode(bgrx, width, stride, height, 75);
    }

private:
    std::unique_ptr<x11::JpegEncoder> m_encoder;
};

CapturePipeline::CapturePipeline() = default;
CapturePipeline::~CapturePipeline() { sws_freeContext(scaler); }
CapturePipeline::CapturePipeline(CapturePipeline&& other) noexcept { *this = std::move(other); }
CapturePipeline& CapturePipeline::operator=(CapturePipeline&& other) noexcept {
    if (this == &other) return *this;
    sws_freeContext(scaler);
    fast = std::move(other.fast);
    fallback = std::move(other.fallback);
    encoder = std::move(other.encoder);
    jpeg = std::move(other.jpeg);
    scaler = std::exchange(other.scaler, nullptr);
    pixels = std::move(other.pixels);
    width = other.width;
    height = other.height;
    had_frame = other.had_frame;
    encoder_failures = std::move(other.encoder_failures);
    return *this;
}

std::string CapturePipeline::codec() const { return encoder ? h264::codec_string(encoder->parameters()) : std::string{}; }

OutputSize output_size(Area area, std::uint32_t max) {
    double longer = std::max(area.w, area.h);
    double scale = longer > 0 ? double(max) / longer : 1.0;
    if (scale > 1) scale = 1;
    auto side = [&](std::int32_t length) {
        double value = std::trunc(double(length) * scale);
        std::uint32_t n = value <= 0 ? 0 : value >= double(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(value);
        n &= ~1u;
        return n < 2 ? 2u : n;
    };
    return {side(area.w), side(area.h)};
}

namespace {

// Crops nothing (the source is the area), scales and converts BGRX with BT.709 limited-range coefficients
// when the target is YUV.
SwsContext* make_scaler(SwsContext* old, int in_w, int in_h, int out_w, int out_h, AVPixelFormat out_format) {
    SwsContext* scaler = sws_getCachedContext(old, in_w, in_h, AV_PIX_FMT_BGR0, out_w, out_h, out_format, SWS_BILINEAR,
                                              nullptr, nullptr, nullptr);
    if (scaler && out_format != AV_PIX_FMT_BGR0) {
        int const* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    return scaler;
}

Result<void> scale_to_encoder(CapturePipeline& p, Image const& image) {
    AVPixelFormat format = p.encoder->format() == h264::PixelFormat::NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    p.scaler = make_scaler(p.scaler, image.width, image.height, int(p.width), int(p.height), format);
    if (!p.scaler) return fail(text::GRAB_FAILED);
    auto planes = p.encoder->picture();
    if (!planes) return fail(planes.error());
    std::uint8_t const* src[4] = {image.data, nullptr, nullptr, nullptr};
    int src_stride[4] = {image.stride, 0, 0, 0};
    std::uint8_t* dst[4] = {planes->data[0], planes->data[1], planes->data[2], nullptr};
    int dst_stride[4] = {planes->stride[0], planes->stride[1], planes->stride[2], 0};
    sws_scale(p.scaler, src, src_stride, 0, image.height, dst, dst_stride);
    return {};
}

Result<std::vector<Picture>> jpeg_picture(CapturePipeline& p, std::uint8_t const* bgrx, int stride) {
    auto bytes = p.jpeg->encode(bgrx, int(p.width), stride, int(p.height));
    if (!bytes) return fail(bytes.error());
    std::vector<Picture> pictures;
    pictures.push_back({1, std::move(*bytes)});
    return pictures;
}

Result<std::vector<Picture>> pictures_of(Result<std::vector<h264::AccessUnit>> units) {
    if (!units) return fail(units.error());
    std::vector<Picture> pictures;
    for (auto& unit : *units) pictures.push_back({std::uint8_t(unit.key ? 2 : 3), std::move(unit.bytes)});
    return pictures;
}

Result<std::vector<Picture>> fast_step(CapturePipeline& p, Area area) {
    auto grabbed = p.fast->grab(area);
    if (!grabbed) return fail(capture_error_text(grabbed.error()));
    bool force_key = p.encoder && !p.encoder->parameters().sps_seen;
    if (!*grabbed) {
        if (!p.had_frame || !p.encoder) return std::vector<Picture>{};
        // The encoder's picture still holds the last screen: encode it again until a key picture is out.
        if (force_key) return pictures_of(p.encoder->encode(h264::KeyFrame::Forced));
        return pictures_of(p.encoder->collect());
    }
    p.had_frame = true;
    Image image = p.fast->image();
    if (p.encoder) {
        if (auto scaled = scale_to_encoder(p, image); !scaled) return fail(scaled.error());
        return pictures_of(p.encoder->encode(force_key ? h264::KeyFrame::Forced : h264::KeyFrame::Auto));
    }
    if (image.width == int(p.width) && image.height == int(p.height)) return jpeg_picture(p, image.data, image.stride);
    p.scaler = make_scaler(p.scaler, image.width, image.height, int(p.width), int(p.height), AV_PIX_FMT_BGR0);
    if (!p.scaler) return fail(text::GRAB_FAILED);
    p.pixels.resize(std::size_t(p.width) * p.height * 4);
    std::uint8_t const* src[4] = {image.data, nullptr, nullptr, nullptr};
    int src_stride[4] = {image.stride, 0, 0, 0};
    std::uint8_t* dst[4] = {p.pixels.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {int(p.width) * 4, 0, 0, 0};
    sws_scale(p.scaler, src, src_stride, 0, image.height, dst, dst_stride);
    return jpeg_picture(p, p.pixels.data(), int(p.width) * 4);
}

} // namespace

Result<CapturePipeline> open_pipeline(Area area, Format wanted, std::uint32_t max, std::uint32_t fps, PipelineOptions options) {
    CapturePipeline p;
    auto size = output_size(area, max);
    p.width = size.width;
    p.height = size.height;
    auto jpeg = x11::JpegEncoder::open();
    if (!jpeg) return fail(fmt::format(fmt::runtime(text::SURFACE_FAILED), jpeg.error()));
    p.jpeg = std::make_unique<Jpeg>(std::move(*jpeg));
    if (options.fast) {
        auto fast = FastSource::open(area, options.hooks);
        if (fast) {
            p.fast = std::move(*fast);
        } else {
            logging::debug(logging::Target::STREAM, "[screen] fast capture unavailable: {}", capture_error_text(fast.error()));
        }
    }
    if (p.fast) {
        if (wanted == Format::h264) {
            auto candidates = options.candidates ? std::move(*options.candidates) : h264::installed_candidates();
            auto encoder = h264::Encoder::open({p.width, p.height, fps == 0 ? 30 : fps}, candidates, &p.encoder_failures);
            if (encoder) {
                p.encoder = std::move(*encoder);
                if (!p.encoder_failures.empty())
                    logging::debug(logging::Target::STREAM, "[screen] H.264 candidates passed over: {}", p.encoder_failures);
            } else {
                logging::debug(logging::Target::STREAM, "[screen] no H.264 encoder, streaming JPEG: {}", encoder.error());
                p.encoder_failures = encoder.error();
            }
        }
        return p;
    }
    auto fallback = FallbackSource::open(p.width, p.height);
    if (!fallback) return fail(fallback.error());
    p.fallback = std::move(*fallback);
    return p;
}

Result<std::vector<Picture>> capture_step(CapturePipeline& p, Area area) {
    if (p.fast) return fast_step(p, area);
    if (!p.fallback) return fail(text::NO_CAPTURER);
    auto grabbed = p.fallback->grab(area);
    if (!grabbed) return fail(grabbed.error());
    if (!*grabbed) return std::vector<Picture>{};
    return jpeg_picture(p, (*grabbed)->data, (*grabbed)->stride);
}

Status switch_to_fallback(CapturePipeline& p) {
    p.encoder.reset();
    p.fast.reset();
    p.fallback.reset();
    auto fallback = FallbackSource::open(p.width, p.height);
    if (!fallback) return fail(fallback.error());
    p.fallback = std::move(*fallback);
    return {};
}

} // namespace desktop::stream
