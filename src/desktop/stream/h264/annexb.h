#pragma once

// H.264 access units in Annex B form: NAL units split at 3- and 4-byte start codes, the parameter sets
// kept so every IDR unit carries them, and the SPS bytes the phone needs for its "avc1." codec string.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace desktop::stream::h264 {

// The NAL units of a byte stream, without their start codes; empty units dropped.
std::vector<std::span<std::uint8_t const>> nal_units(std::span<std::uint8_t const> bytes);

struct ParameterSets {
    std::vector<std::uint8_t> header; // 00 00 00 01 SPS 00 00 00 01 PPS of the last unit that had them
    bool sps_seen = false;
    std::uint8_t profile_idc = 0;
    std::uint8_t constraint_flags = 0;
    std::uint8_t level_idc = 0;
};

struct AccessUnit {
    std::vector<std::uint8_t> bytes;
    bool key = false; // holds an IDR slice
};

// Records the unit's parameter sets, or puts the stored ones in front of an IDR unit that lacks them;
// `stored_header` (the codec's own parameter sets, in Annex B form) is asked when none was seen yet.
AccessUnit split_access_unit(ParameterSets& sets, std::vector<std::uint8_t> bytes,
                             std::function<std::vector<std::uint8_t>()> const& stored_header = {});

// "avc1.PPCCLL" in lower-case hexadecimal; empty before an SPS was seen.
std::string codec_string(ParameterSets const& sets);

// A codec's global header as Annex B: an avcC record is rewritten, a byte stream passes as it is.
std::vector<std::uint8_t> annex_b_header(std::span<std::uint8_t const> extradata);

} // namespace desktop::stream::h264
