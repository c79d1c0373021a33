#include "desktop/stream/viewer.h"

#include "base/log.h"
#include "desktop/stream/pipeline.h"
#include "http/http.h"
#include "json/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include <unistd.h>

namespace desktop::stream {
namespace {

constexpr char const* TOO_LARGE = "Cuadro demasiado grande";
constexpr char const* AREA_CHANGED = "Cambió el tamaño o la posición: reconectando…";
constexpr char const* NO_PICTURES = "El codificador no entregó imágenes; probá el modo JPEG";
constexpr char const* FALLBACK_WARNING = "[screen] GPU pipeline failed, using GDI/JPEG: {}";

class SocketWriter final : public Writer {
public:
    SocketWriter(int fd, std::chrono::milliseconds deadline) : m_fd(fd), m_deadline(deadline) {}
    Status write(std::string_view header, std::string_view payload) override {
        return http::write_all(m_fd, {header, payload}, m_deadline);
    }

private:
    int m_fd;
    std::chrono::milliseconds m_deadline;
};

class PipelineCapture final : public Capture {
public:
    explicit PipelineCapture(CapturePipeline pipeline) : m_pipeline(std::move(pipeline)) {}
    Result<std::vector<Picture>> step(Area area) override { return capture_step(m_pipeline, area); }
    Status to_fallback() override { return switch_to_fallback(m_pipeline); }
    Format format() const override { return m_pipeline.has_encoder() ? Format::h264 : Format::jpeg; }
    std::string codec() const override { return m_pipeline.codec(); }
    OutputSize size() const override { return {m_pipeline.width, m_pipeline.height}; }

private:
    CapturePipeline m_pipeline;
};

struct LastCursor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::string kind;
    bool visible = false;
    bool operator==(LastCursor const&) const = default;
};

std::string view_bytes(std::vector<std::uint8_t> const& bytes) {
    return std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

} // namespace

std::string message_header(std::uint8_t type, std::uint32_t seq, std::uint32_t length) {
    std::string header(9, '\0');
    header[0] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i) {
        header[1 + i] = static_cast<char>((seq >> (24 - 8 * i)) & 0xff);
        header[5 + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
    }
    return header;
}

Status write_message(Writer& writer, std::uint8_t type, std::uint32_t seq, std::string_view payload) {
    if (payload.size() > MAX_PAYLOAD) return fail(TOO_LARGE);
    return writer.write(message_header(type, seq, static_cast<std::uint32_t>(payload.size())), payload);
}

std::string session_text(Area area, Format format, std::string const& codec, std::uint32_t width, std::uint32_t height,
                         std::string const& id) {
    bool const h264 = format == Format::h264;
    nlohmann::json session{
        {"area", {{"h", area.h}, {"w", area.w}, {"x", area.x}, {"y", area.y}}},
        {"codec", h264 && !codec.empty() ? nlohmann::json(codec) : nlohmann::json(nullptr)},
        {"format", h264 ? "h264" : "jpeg"},
        {"height", height},
        {"id", id},
        {"version", 1},
        {"width", width},
    };
    return json::dump(session);
}

std::string cursor_text(std::optional<CursorInfo> const& cursor, Area area) {
    if (!cursor) return json::dump(nlohmann::json{{"visible", false}});
    auto inside = [](std::int32_t at, std::int32_t start, std::int32_t size) {
        return static_cast<std::int64_t>(at) >= start && static_cast<std::int64_t>(at) < static_cast<std::int64_t>(start) + size;
    };
    bool visible = cursor->visible && inside(cursor->x, area.x, area.w) && inside(cursor->y, area.y, area.h);
    double x = (static_cast<double>(cursor->x) - area.x) / std::max(area.w, 1);
    double y = (static_cast<double>(cursor->y) - area.y) / std::max(area.h, 1);
    return json::dump(nlohmann::json{{"kind", cursor->kind}, {"visible", visible}, {"x", x}, {"y", y}});
}

Result<std::unique_ptr<Capture>> open_capture(Area area, Format wanted, std::uint32_t max, std::uint32_t fps) {
    auto pipeline = open_pipeline(area, wanted, max, fps);
    if (!pipeline) return fail(pipeline.error());
    return std::make_unique<PipelineCapture>(std::move(*pipeline));
}

StreamRequest clamped(StreamRequest request) {
    request.max = std::clamp<std::uint32_t>(request.max, 320, 1920);
    request.fps = std::clamp<std::uint32_t>(request.fps, 1, 60);
    return request;
}

ViewerOptions complete(ViewerOptions options) {
    if (!options.hub) options.hub = &hub();
    if (!options.open) options.open = open_capture;
    if (!options.resolve) options.resolve = [](std::optional<std::string_view> target) { return resolve_target(target); };
    if (!options.cursor) options.cursor = [] { return cursor_info(); };
    if (!options.sleep) options.sleep = [](Clock::duration time) { std::this_thread::sleep_for(time); };
    return options;
}

std::optional<std::string> run_viewer(Writer& writer, StreamRequest const& request, std::string const& token,
                                      TokenCheck const& token_is_valid, ViewerOptions const& given) {
    ViewerOptions const options = complete(given);
    StreamHub& hub = *options.hub;
    if (&hub == &stream::hub()) start_janitor();
    // Declared before the capture, so the count drops only once the capture is closed.
    struct LoopCount {
        StreamHub& hub;
        explicit LoopCount(StreamHub& counted) : hub(counted) {
            std::lock_guard lock(hub.mutex);
            ++hub.running_loops;
        }
        ~LoopCount() {
            std::lock_guard lock(hub.mutex);
            --hub.running_loops;
            hub.loops_changed.notify_all();
        }
    } const loop_count(hub);
    auto target = request.target;
    auto view_target = [&]() -> std::optional<std::string_view> {
        if (!target) return std::nullopt;
        return std::string_view(*target);
    };
    auto area = options.resolve(view_target());
    if (!area) return area.error();
    std::string const id = new_viewer_id();
    if (auto registered = register_viewer(hub, id, target, *area); !registered) return registered.error();

    auto ended = [&](std::optional<std::string> text) {
        remove_viewer(hub, id);
        return text;
    };
    auto capture = options.open(*area, request.jpeg ? Format::jpeg : Format::h264, request.max, request.fps);
    if (!capture) return ended(capture.error());

    auto result = [&]() -> std::optional<std::string> {
        auto const started = hub.now();
        auto keep_alive_at = started;
        auto const period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / request.fps));
        std::uint32_t pictures = 0;
        std::string last_session;
        std::optional<LastCursor> last_cursor;
        while (true) {
            auto const pass_start = hub.now();
            if (!token_is_valid(token)) return std::nullopt;
            auto check = pass_check(hub, id);
            if (!check.registered || check.silent) return std::nullopt;
            auto now_area = options.resolve(view_target());
            if (!now_area) return now_area.error();
            if (*now_area != *area) return AREA_CHANGED;
            if (pictures == 0 && hub.now() - started > options.no_picture_window) return NO_PICTURES;
            if (check.unacknowledged < 2) {
                auto step = (*capture)->step(*area);
                if (!step) {
                    logging::warn(logging::Target::STREAM, FALLBACK_WARNING, step.error());
                    if (auto switched = (*capture)->to_fallback(); !switched) return switched.error();
                    step = (*capture)->step(*area);
                    if (!step) return step.error();
                }
                auto size = (*capture)->size();
                std::string session = session_text(*area, (*capture)->format(), (*capture)->codec(), size.width, size.height, id);
                if (session != last_session) {
                    if (auto sent = write_message(writer, message::session, pictures, session); !sent) return sent.error();
                    if (last_session.empty()) viewer_told(hub, id);
                    last_session = std::move(session);
                }
                for (auto const& picture : *step) {
                    if (!picture_sent(hub, id, pictures + 1)) return std::nullopt;
                    ++pictures;
                    if (auto sent = write_message(writer, picture.type, pictures, view_bytes(picture.bytes)); !sent)
                        return sent.error();
                }
            }
            auto cursor = options.cursor();
            if (!cursor) {
                if (last_cursor) {
                    if (auto sent = write_message(writer, message::cursor, pictures, cursor_text(std::nullopt, *area)); !sent)
                        return sent.error();
                    last_cursor.reset();
                }
            } else {
                LastCursor now_cursor{cursor->x, cursor->y, cursor->kind, cursor->visible};
                if (!last_cursor || *last_cursor != now_cursor) {
                    if (auto sent = write_message(writer, message::cursor, pictures, cursor_text(cursor, *area)); !sent)
                        return sent.error();
                    last_cursor = std::move(now_cursor);
                }
            }
            if (hub.now() - keep_alive_at >= options.keep_alive) {
                if (auto sent = write_message(writer, message::keep_alive, pictures, {}); !sent) return sent.error();
                keep_alive_at = hub.now();
            }
            auto const spent = hub.now() - pass_start;
            if (spent < period) options.sleep(period - spent);
        }
    }();
    capture->reset();
    return ended(std::move(result));
}

void serve(http::Exchange& exchange, StreamRequest request, TokenCheck const& token_is_valid, ViewerOptions options) {
    std::string const token = http::presented_token(exchange.request());
    auto taken = exchange.take_socket();
    if (!taken) return;
    SocketWriter writer(taken->fd, options.write_deadline);
    if (writer.write(STREAM_HEAD, {})) {
        if (auto error = run_viewer(writer, clamped(request), token, token_is_valid, options)) {
            (void)write_message(writer, message::error, 0, json::dump(nlohmann::json{{"error", *error}}));
        }
    }
    ::close(taken->fd);
}

} // namespace desktop::stream
