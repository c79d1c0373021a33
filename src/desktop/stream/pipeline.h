#pragma once

// One viewer's capture pipeline: opened for an area, a picture size, a frame rate and a mode, it answers
// at every step the pictures that are ready (JPEG, or H.264 access units). Used by one thread only.
// Paths, in the order they are tried: fast capture + H.264, fast capture + JPEG, fallback capture + JPEG.

#include "base/result.h"
#include "desktop/stream/h264/encoder.h"
#include "desktop/stream/sources.h"
#include "desktop/stream/stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SwsContext;

namespace desktop::stream {

// The size of every picture: the area scaled so its longer side is at most `max` (never enlarged),
// each side even and at least 2.
struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(OutputSize const&) const = default;
};
OutputSize output_size(Area area, std::uint32_t max);

struct Picture {
    std::uint8_t type = 1; // 1 JPEG, 2 H.264 unit with an IDR picture, 3 any other H.264 unit
    std::vector<std::uint8_t> bytes;
};

// For tests: other encoders than the installed ones, a stand-in root size, no fast path.
struct PipelineOptions {
    std::optional<std::vector<h264::Candidate>> candidates;
    SourceHooks hooks;
    bool fast = true;
};

class Jpeg;

struct CapturePipeline {
    CapturePipeline();
    ~CapturePipeline();
    CapturePipeline(CapturePipeline&&) noexcept;
    CapturePipeline& operator=(CapturePipeline&&) noexcept;

    std::unique_ptr<FastSource> fast;
    std::unique_ptr<FallbackSource> fallback;
    std::unique_ptr<h264::Encoder> encoder;
    std::unique_ptr<Jpeg> jpeg;
    SwsContext* scaler = nullptr;
    std::vector<std::uint8_t> pixels; // BGRX at the output size, for JPEG
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool had_frame = false;
    std::string encoder_failures; // why the H.264 candidates were passed over

    bool fast_path() const { return fast != nullptr; }
    bool has_encoder() const { return encoder != nullptr; }
    // "avc1.PPCCLL" once the encoder produced its SPS, empty otherwise.
    std::string codec() const;
};

// Fails only when the fallback capture can't be set up.
Result<CapturePipeline> open_pipeline(Area area, Format wanted, std::uint32_t max, std::uint32_t fps,
                                      PipelineOptions options = {});

Result<std::vector<Picture>> capture_step(CapturePipeline& pipeline, Area area);

// After a failed step: drops the encoder and the fast capture, keeps the output size, captures with the
// fallback from then on.
Status switch_to_fallback(CapturePipeline& pipeline);

} // namespace desktop::stream
