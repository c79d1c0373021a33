#pragma once

// The screen stream a phone watches: one long-lived answer per viewer on a connection taken over from the
// phone server, carrying framed messages (session, pictures, cursor, keep-alives, one final error),
// paced by the phone's acknowledgements.

#include "base/result.h"
#include "desktop/stream/hub.h"
#include "desktop/stream/pipeline.h"
#include "desktop/stream/stream.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace http {
class Exchange;
}

namespace desktop::stream {

// The 133-byte answer head; raw messages follow until the connection closes.
inline constexpr std::string_view STREAM_HEAD = "HTTP/1.1 200 OK\r\n"
                                                "Content-Type: application/x-pellmorane-screen\r\n"
                                                "Cache-Control: no-store\r\n"
                                                "X-Accel-Buffering: no\r\n"
                                                "Connection: close\r\n"
                                                "\r\n";

inline constexpr std::uint32_t MAX_PAYLOAD = 16 * 1024 * 1024;

namespace message {
inline constexpr std::uint8_t session = 0, jpeg = 1, key_picture = 2, picture = 3, cursor = 4, error = 5, keep_alive = 6;
}

// Where messages go: the taken-over socket (every write under one deadline), or a buffer in tests.
class Writer {
public:
    virtual ~Writer() = default;
    virtual Status write(std::string_view header, std::string_view payload) = 0;
};

// Type, big-endian sequence number and length, then the payload, in one write. Fails with "Cuadro
// demasiado grande" past 16 MiB (nothing written) or with the write's text.
Status write_message(Writer& writer, std::uint8_t type, std::uint32_t seq, std::string_view payload);
std::string message_header(std::uint8_t type, std::uint32_t seq, std::uint32_t length);

// Compact JSON, keys in byte order.
std::string session_text(Area area, Format format, std::string const& codec, std::uint32_t width, std::uint32_t height,
                         std::string const& id);
std::string cursor_text(std::optional<CursorInfo> const& cursor, Area area);

// A viewer's capture, as the loop uses it (the real pipeline, or a scripted one in tests).
class Capture {
public:
    virtual ~Capture() = default;
    virtual Result<std::vector<Picture>> step(Area area) = 0;
    virtual Status to_fallback() = 0;
    virtual Format format() const = 0;
    virtual std::string codec() const = 0;
    virtual OutputSize size() const = 0;
};

struct StreamRequest {
    std::optional<std::string> target;
    bool jpeg = false;
    std::uint32_t max = 1600;
    std::uint32_t fps = 30;
};

// The loop's clocks, windows and parts; the defaults are the real ones.
struct ViewerOptions {
    StreamHub* hub = nullptr; // the process-wide one when null
    Clock::duration no_picture_window = std::chrono::seconds(5);
    Clock::duration keep_alive = std::chrono::seconds(1);
    std::chrono::milliseconds write_deadline{10'000};
    std::function<Result<std::unique_ptr<Capture>>(Area area, Format wanted, std::uint32_t max, std::uint32_t fps)> open;
    std::function<Result<Area>(std::optional<std::string_view> target)> resolve;
    std::function<std::optional<CursorInfo>()> cursor;
    std::function<void(Clock::duration)> sleep;
};

// max into 320-1920, fps into 1-60.
StreamRequest clamped(StreamRequest request);

// The real parts where `options` leaves them unset.
ViewerOptions complete(ViewerOptions options);

using TokenCheck = std::function<bool(std::string_view token)>;

// Runs the stream on the calling thread until it ends; returns the error text the phone is told, or
// nothing for a silent end. `request.max`/`fps` are taken as clamped.
std::optional<std::string> run_viewer(Writer& writer, StreamRequest const& request, std::string const& token,
                                      TokenCheck const& token_is_valid, ViewerOptions const& options);

// The stream route: takes the connection over, writes the head, clamps max (320-1920) and fps (1-60),
// runs the loop, sends its error message and closes.
void serve(http::Exchange& exchange, StreamRequest request, TokenCheck const& token_is_valid, ViewerOptions options = {});

// The real capture pipeline behind the loop's interface.
Result<std::unique_ptr<Capture>> open_capture(Area area, Format wanted, std::uint32_t max, std::uint32_t fps);

} // namespace desktop::stream
