#pragma once

// The two ways of reading the screen: the fast one (shared memory, and DAMAGE to skip a still screen) and
// the fallback (a plain XGetImage, compared with the last picture). Both hand out BGRX pixels of the area
// at its own size, whatever the screen's pixel format.

#include "base/result.h"
#include "desktop/stream/stream.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktop::stream {

enum class CaptureErrorKind { AccessLost, Protected, Unsupported, Other };

struct CaptureError {
    CaptureErrorKind kind = CaptureErrorKind::Other;
    std::string text; // Unsupported and Other: what went wrong
};

// The pipeline's text for a capture error.
std::string capture_error_text(CaptureError const& error);

// BGRX pixels, top row first.
struct Image {
    std::uint8_t const* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

// For tests: stands in for the server's root size (a server that changed resolution).
struct SourceHooks {
    std::function<std::optional<std::pair<int, int>>()> root_size;
};

class FastSource {
public:
    static std::expected<std::unique_ptr<FastSource>, CaptureError> open(Area area, SourceHooks hooks = {});
    ~FastSource();

    // true: image() holds a new picture of the area; false: nothing in the area changed since the last
    // grab. The first grab is always a new picture.
    std::expected<bool, CaptureError> grab(Area area);
    Image image() const;

    struct State;

private:
    explicit FastSource(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

class FallbackSource {
public:
    // Fails with "no se pudo reservar la imagen de captura: {}".
    static Result<std::unique_ptr<FallbackSource>> open(std::uint32_t width, std::uint32_t height);
    ~FallbackSource();

    // The picture scaled to the output size (area-averaged when the size differs), or none when it equals
    // the last picture handed out byte for byte. Fails with "Linux no devolvió la imagen de la pantalla".
    Result<std::optional<Image>> grab(Area area);

    struct State;

private:
    explicit FallbackSource(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace desktop::stream
