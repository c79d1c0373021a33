#include "desktop/stream/h264/encoder.h"

#include "base/log.h"
#include "desktop/stream/texts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace desktop::stream::h264 {

namespace {

constexpr int MAX_RECEIVES = 16;
constexpr std::int64_t MEAN_RATE = 3'000'000;
constexpr int MAX_RATE = 6'000'000;

std::string av_text(int error) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, buffer, sizeof buffer);
    return buffer;
}

// libavcodec's own messages go to our debug log, not to stderr.
void route_av_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback([](void* object, int level, char const* format, va_list args) {
            if (level > AV_LOG_WARNING || !logging::enabled(logging::Level::debug)) return;
            char line[1024];
            int prefix = 1;
            av_log_format_line(object, level, format, args, line, sizeof line, &prefix);
            logging::debug(logging::Target::STREAM, "[screen] libav: {}", line);
        });
    });
}

char const* profile_name(Profile profile) {
    switch (profile) {
    case Profile::High: return "high";
    case Profile::Main: return "main";
    case Profile::Baseline: return "baseline";
    }
    return "high";
}

int av_profile(Profile profile) {
    switch (profile) {
    case Profile::High: return FF_PROFILE_H264_HIGH;
    case Profile::Main: return FF_PROFILE_H264_MAIN;
    case Profile::Baseline: return FF_PROFILE_H264_CONSTRAINED_BASELINE;
    }
    return FF_PROFILE_H264_HIGH;
}

bool supports(AVCodec const* codec, AVPixelFormat format) {
    if (!codec->pix_fmts) return false;
    for (auto const* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == format) return true;
    }
    return false;
}

// The device a hardware encoder is fed through, none for encoders that take plain memory.
std::optional<AVHWDeviceType> device_type(AVCodec const* codec, bool* frames) {
    for (int i = 0;; ++i) {
        AVCodecHWConfig const* config = avcodec_get_hw_config(codec, i);
        if (!config) return std::nullopt;
        if (config->methods & (AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX | AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) {
            *frames = (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX) && config->pix_fmt != AV_PIX_FMT_NONE &&
                      !supports(codec, AV_PIX_FMT_NV12) && !supports(codec, AV_PIX_FMT_YUV420P);
            return config->device_type;
        }
    }
}

class AvSession final : public Session {
public:
    ~AvSession() override {
        av_packet_free(&m_packet);
        av_frame_free(&m_hw);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
        av_buffer_unref(&m_frames);
        av_buffer_unref(&m_device);
    }

    static std::expected<std::unique_ptr<Session>, OpenFailure> open(AVCodec const* codec, AVBufferRef* device,
                                                                     bool hw_frames, Settings const& s, Profile profile) {
        auto session = std::unique_ptr<AvSession>(new AvSession);
        session->m_format = hw_frames || supports(codec, AV_PIX_FMT_NV12) ? PixelFormat::NV12 : PixelFormat::YUV420P;
        AVPixelFormat sw_format = session->m_format == PixelFormat::NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
        AVCodecContext* c = session->m_context = avcodec_alloc_context3(codec);
        if (!c) return std::unexpected(OpenFailure{true, av_text(AVERROR(ENOMEM))});
        c->width = int(s.width);
        c->height = int(s.height);
        c->time_base = AVRational{1, int(s.fps)};
        c->framerate = AVRational{int(s.fps), 1};
        c->sample_aspect_ratio = AVRational{1, 1};
        c->bit_rate = MEAN_RATE;
        c->rc_max_rate = MAX_RATE;
        c->rc_buffer_size = MAX_RATE;
        c->gop_size = int(s.fps * 600);
        c->max_b_frames = 0;
        c->profile = av_profile(profile);
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        c->pix_fmt = sw_format;
        std::string name = codec->name;
        if (name == "libx264") {
            av_opt_set(c->priv_data, "preset", "veryfast", 0);
            av_opt_set(c->priv_data, "tune", "zerolatency", 0);
            av_opt_set(c->priv_data, "profile", profile_name(profile), 0);
            av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        } else if (name.find("vaapi") != std::string::npos || name.find("qsv") != std::string::npos) {
            av_opt_set_int(c->priv_data, "async_depth", 1, 0);
        } else if (name.find("nvenc") != std::string::npos) {
            av_opt_set(c->priv_data, "tune", "ll", 0);
            av_opt_set_int(c->priv_data, "zerolatency", 1, 0);
            av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        }
        if (device) {
            session->m_device = av_buffer_ref(device);
            if (hw_frames) {
                AVBufferRef* frames = av_hwframe_ctx_alloc(device);
                if (!frames) return std::unexpected(OpenFailure{true, av_text(AVERROR(ENOMEM))});
                auto* f = reinterpret_cast<AVHWFramesContext*>(frames->data);
                f->format = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_VAAPI;
                f->sw_format = AV_PIX_FMT_NV12;
                f->width = c->width;
                f->height = c->height;
                f->initial_pool_size = 6;
                if (int rc = av_hwframe_ctx_init(frames); rc < 0) {
                    av_buffer_unref(&frames);
                    return std::unexpected(OpenFailure{true, av_text(rc)});
                }
                session->m_frames = frames;
                c->pix_fmt = f->format;
                c->hw_frames_ctx = av_buffer_ref(frames);
            } else {
                c->hw_device_ctx = av_buffer_ref(device);
            }
        }
        if (int rc = avcodec_open2(c, codec, nullptr); rc < 0) {
            return std::unexpected(OpenFailure{false, av_text(rc)});
        }
        session->m_frame = av_frame_alloc();
        session->m_packet = av_packet_alloc();
        if (!session->m_frame || !session->m_packet) return std::unexpected(OpenFailure{true, av_text(AVERROR(ENOMEM))});
        session->m_frame->format = sw_format;
        session->m_frame->width = c->width;
        session->m_frame->height = c->height;
        session->m_frame->color_range = AVCOL_RANGE_MPEG;
        session->m_frame->colorspace = AVCOL_SPC_BT709;
        if (int rc = av_frame_get_buffer(session->m_frame, 0); rc < 0) return std::unexpected(OpenFailure{true, av_text(rc)});
        if (session->m_frames) {
            session->m_hw = av_frame_alloc();
            if (!session->m_hw) return std::unexpected(OpenFailure{true, av_text(AVERROR(ENOMEM))});
        }
        return session;
    }

    PixelFormat format() const override { return m_format; }

    Result<Planes> picture() override {
        if (int rc = av_frame_make_writable(m_frame); rc < 0) return fail(fmt::format(fmt::runtime(text::ENCODER_FAILED), av_text(rc)));
        Planes planes;
        for (int i = 0; i < 3; ++i) {
            planes.data[i] = m_frame->data[i];
            planes.stride[i] = m_frame->linesize[i];
        }
        return planes;
    }

    Result<Sent> send(KeyFrame key) override {
        bool const forced = key == KeyFrame::Forced;
        AVFrame* frame = m_frame;
        frame->pts = m_pts;
        frame->pict_type = forced ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame->key_frame = forced ? 1 : 0;
        if (m_frames) {
            av_frame_unref(m_hw);
            if (int rc = av_hwframe_get_buffer(m_frames, m_hw, 0); rc < 0) {
                return fail(fmt::format(fmt::runtime(text::ENCODER_REFUSED), av_text(rc)));
            }
            if (int rc = av_hwframe_transfer_data(m_hw, m_frame, 0); rc < 0) {
                return fail(fmt::format(fmt::runtime(text::ENCODER_REFUSED), av_text(rc)));
            }
            m_hw->pts = m_pts;
            m_hw->pict_type = frame->pict_type;
            m_hw->key_frame = frame->key_frame;
            frame = m_hw;
        }
        int rc = avcodec_send_frame(m_context, frame);
        if (rc == AVERROR(EAGAIN)) return Sent::Busy;
        if (rc < 0) return fail(fmt::format(fmt::runtime(text::ENCODER_REFUSED), av_text(rc)));
        ++m_pts;
        return Sent::Accepted;
    }

    Result<std::optional<std::vector<std::uint8_t>>> receive() override {
        int rc = avcodec_receive_packet(m_context, m_packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
        if (rc < 0) return fail(fmt::format(fmt::runtime(text::NO_OUTPUT), av_text(rc)));
        std::vector<std::uint8_t> bytes(m_packet->data, m_packet->data + m_packet->size);
        av_packet_unref(m_packet);
        return bytes;
    }

    std::vector<std::uint8_t> extradata() const override {
        if (!m_context->extradata || m_context->extradata_size <= 0) return {};
        return annex_b_header({m_context->extradata, std::size_t(m_context->extradata_size)});
    }

private:
    AvSession() = default;
    PixelFormat m_format = PixelFormat::NV12;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_hw = nullptr;
    AVPacket* m_packet = nullptr;
    AVBufferRef* m_device = nullptr;
    AVBufferRef* m_frames = nullptr;
    std::int64_t m_pts = 0;
};

Candidate candidate_of(AVCodec const* codec) {
    Candidate candidate;
    candidate.name = codec->name;
    bool frames = false;
    auto type = device_type(codec, &frames);
    candidate.hardware = (codec->capabilities & AV_CODEC_CAP_HARDWARE) || type.has_value();
    candidate.open = [codec, type, frames](Settings const& settings,
                                           Profile profile) -> std::expected<std::unique_ptr<Session>, OpenFailure> {
        AVBufferRef* device = nullptr;
        if (type) {
            if (int rc = av_hwdevice_ctx_create(&device, *type, nullptr, nullptr, 0); rc < 0) {
                return std::unexpected(
                    OpenFailure{true, fmt::format("no {} device: {}", av_hwdevice_get_type_name(*type), av_text(rc))});
            }
        }
        auto session = AvSession::open(codec, device, frames, settings, profile);
        av_buffer_unref(&device);
        return session;
    };
    return candidate;
}

} // namespace

std::vector<Candidate> installed_candidates() {
    route_av_log();
    std::vector<Candidate> hardware, software;
    void* state = nullptr;
    while (AVCodec const* codec = av_codec_iterate(&state)) {
        if (!av_codec_is_encoder(codec) || codec->id != AV_CODEC_ID_H264) continue;
        bool frames = false;
        bool hw = (codec->capabilities & AV_CODEC_CAP_HARDWARE) || device_type(codec, &frames);
        // Only encoders that take 4:2:0 pictures: an RGB encoder gives streams phones can't play.
        if (!hw && !supports(codec, AV_PIX_FMT_NV12) && !supports(codec, AV_PIX_FMT_YUV420P)) continue;
        (hw ? hardware : software).push_back(candidate_of(codec));
    }
    for (auto& candidate : software) hardware.push_back(std::move(candidate));
    return hardware;
}

Result<std::unique_ptr<Encoder>> Encoder::open(Settings const& settings, std::vector<Candidate> const& candidates,
                                               std::string* failures) {
    std::vector<std::string> causes;
    auto joined = [&] {
        std::string text;
        for (auto const& cause : causes) text += (text.empty() ? "" : "; ") + cause;
        return text;
    };
    for (auto const& candidate : candidates) {
        std::string last;
        bool dropped = false;
        for (Profile profile : {Profile::High, Profile::Main, Profile::Baseline}) {
            auto session = candidate.open(settings, profile);
            if (session) {
                std::unique_ptr<Encoder> encoder(new Encoder);
                encoder->m_name = candidate.name;
                encoder->m_profile = profile;
                encoder->m_session = std::move(*session);
                if (failures) *failures = joined();
                return encoder;
            }
            last = session.error().text;
            if (session.error().candidate) {
                dropped = true;
                break;
            }
        }
        causes.push_back(candidate.name + ": " +
                         (dropped ? last : fmt::format(fmt::runtime(text::PROFILE_REFUSED), settings.width, settings.height, last)));
    }
    if (failures) *failures = joined();
    if (candidates.empty()) return fail(text::NO_ENCODER);
    return fail(fmt::format(fmt::runtime(text::NO_ENCODER_ACCEPTED), joined()));
}

Result<void> Encoder::drain(std::vector<AccessUnit>& units) {
    for (int i = 0; i < MAX_RECEIVES; ++i) {
        auto bytes = m_session->receive();
        if (!bytes) return fail(bytes.error());
        if (!*bytes) return {};
        if ((*bytes)->empty()) continue;
        units.push_back(split_access_unit(m_sets, std::move(**bytes), [this] { return m_session->extradata(); }));
    }
    return {};
}

Result<std::vector<AccessUnit>> Encoder::encode(KeyFrame key) {
    std::vector<AccessUnit> units;
    auto deadline = std::chrono::steady_clock::now() + STUCK_AFTER;
    while (true) {
        auto sent = m_session->send(key);
        if (!sent) return fail(sent.error());
        if (*sent == Session::Sent::Accepted) break;
        std::size_t before = units.size();
        if (auto drained = drain(units); !drained) return fail(drained.error());
        if (units.size() == before) {
            if (std::chrono::steady_clock::now() >= deadline) return fail(text::ENCODER_STUCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (auto drained = drain(units); !drained) return fail(drained.error());
    return units;
}

Result<std::vector<AccessUnit>> Encoder::collect() {
    std::vector<AccessUnit> units;
    if (auto drained = drain(units); !drained) return fail(drained.error());
    return units;
}

} // namespace desktop::stream::h264
