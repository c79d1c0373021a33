#pragma once

// The H.264 encoder of a capture pipeline on libavcodec: the installed H.264 encoders tried hardware first
// (each with its device), then the software ones, each with the profiles High, Main and Baseline in turn,
// all set for low delay. A candidate list can be given instead of the installed one (tests).

#include "base/result.h"
#include "desktop/stream/h264/annexb.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktop::stream::h264 {

enum class Profile : int { High = 100, Main = 77, Baseline = 66 };

struct Settings {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 30;
};

// Planar 4:2:0 picture: NV12 (luma, interleaved CbCr) or YUV420P (luma, Cb, Cr).
enum class PixelFormat { NV12, YUV420P };

struct Planes {
    std::uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0};
};

// Whether a picture must be an IDR one, or the codec chooses.
enum class KeyFrame { Auto, Forced };

// One opened codec.
class Session {
public:
    virtual ~Session() = default;
    virtual PixelFormat format() const = 0;
    // The picture to fill before send(); it keeps the last picture sent.
    virtual Result<Planes> picture() = 0;
    enum class Sent { Accepted, Busy };
    // Busy: the codec wants its output read first.
    virtual Result<Sent> send(KeyFrame key) = 0;
    // One finished access unit, or none when nothing is ready.
    virtual Result<std::optional<std::vector<std::uint8_t>>> receive() = 0;
    // The codec's global header (parameter sets), empty when it has none.
    virtual std::vector<std::uint8_t> extradata() const = 0;
};

struct OpenFailure {
    bool candidate = false; // the candidate itself can't work (no device); otherwise the profile was refused
    std::string text;
};

struct Candidate {
    std::string name;
    bool hardware = false;
    std::function<std::expected<std::unique_ptr<Session>, OpenFailure>(Settings const&, Profile)> open;
};

// The H.264 encoders of the installed libavcodec, hardware first.
std::vector<Candidate> installed_candidates();

class Encoder {
public:
    // The first candidate and profile that open. `failures` gets "{name}: {cause}" joined by "; ".
    static Result<std::unique_ptr<Encoder>> open(Settings const& settings, std::vector<Candidate> const& candidates,
                                                 std::string* failures = nullptr);

    std::string const& name() const { return m_name; }
    Profile profile() const { return m_profile; }
    PixelFormat format() const { return m_session->format(); }
    ParameterSets const& parameters() const { return m_sets; }
    Result<Planes> picture() { return m_session->picture(); }

    // Sends the picture and collects what the codec finished (at most 16 units).
    Result<std::vector<AccessUnit>> encode(KeyFrame key);
    // Collects finished units without sending (a still screen).
    Result<std::vector<AccessUnit>> collect();

    // How long a codec may refuse input before it counts as stuck.
    static constexpr std::chrono::milliseconds STUCK_AFTER{1500};

private:
    Encoder() = default;
    Result<void> drain(std::vector<AccessUnit>& units);

    std::string m_name;
    Profile m_profile = Profile::High;
    std::unique_ptr<Session> m_session;
    ParameterSets m_sets;
};

} // namespace desktop::stream::h264
