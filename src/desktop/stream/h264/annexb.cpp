#include "desktop/stream/h264/annexb.h"

#include <fmt/format.h>

namespace desktop::stream::h264 {

namespace {

constexpr std::uint8_t START[] = {0, 0, 0, 1};

void append_unit(std::vector<std::uint8_t>& out, std::span<std::uint8_t const> unit) {
    out.insert(out.end(), std::begin(START), std::end(START));
    out.insert(out.end(), unit.begin(), unit.end());
}

// Position of the next 00 00 01 at or after `from`, or size.
std::size_t next_start(std::span<std::uint8_t const> bytes, std::size_t from) {
    for (std::size_t i = from; i + 2 < bytes.size(); ++i) {
        if (bytes[i + 2] > 1) {
            i += 2; // no start code can begin in the next two bytes
            continue;
        }
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return i;
    }
    return bytes.size();
}

// Fills the three SPS bytes; false for an SPS too short to hold them.
bool read_sps(ParameterSets& sets, std::span<std::uint8_t const> unit) {
    if (unit.size() <= 3) return false;
    sets.sps_seen = true;
    sets.profile_idc = unit[1];
    sets.constraint_flags = unit[2];
    sets.level_idc = unit[3];
    return true;
}

} // namespace

std::vector<std::span<std::uint8_t const>> nal_units(std::span<std::uint8_t const> bytes) {
    std::vector<std::span<std::uint8_t const>> units;
    std::size_t start = next_start(bytes, 0);
    while (start < bytes.size()) {
        std::size_t begin = start + 3;
        std::size_t next = next_start(bytes, begin);
        std::size_t end = next;
        // The zero in front of a 4-byte start code belongs to the code, not to this unit.
        if (next < bytes.size() && end > begin && bytes[end - 1] == 0) --end;
        if (end > begin) units.push_back(bytes.subspan(begin, end - begin));
        start = next;
    }
    return units;
}

AccessUnit split_access_unit(ParameterSets& sets, std::vector<std::uint8_t> bytes,
                             std::function<std::vector<std::uint8_t>()> const& stored_header) {
    bool key = false, had_sps = false;
    std::vector<std::uint8_t> header;
    for (auto unit : nal_units(bytes)) {
        switch (unit[0] & 0x1F) {
        case 5: key = true; break;
        case 7:
            if (read_sps(sets, unit)) had_sps = true;
            append_unit(header, unit);
            break;
        case 8: append_unit(header, unit); break;
        default: break;
        }
    }
    if (had_sps) {
        sets.header = std::move(header);
        return {std::move(bytes), key};
    }
    if (!key) return {std::move(bytes), false};
    if (sets.header.empty() && stored_header) {
        sets.header = stored_header();
        for (auto unit : nal_units(sets.header)) {
            if ((unit[0] & 0x1F) == 7) read_sps(sets, unit);
        }
    }
    std::vector<std::uint8_t> out;
    out.reserve(sets.header.size() + bytes.size());
    out.insert(out.end(), sets.header.begin(), sets.header.end());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {std::move(out), true};
}

std::string codec_string(ParameterSets const& sets) {
    if (!sets.sps_seen) return {};
    return fmt::format("avc1.{:02x}{:02x}{:02x}", sets.profile_idc, sets.constraint_flags, sets.level_idc);
}

std::vector<std::uint8_t> annex_b_header(std::span<std::uint8_t const> extradata) {
    if (extradata.size() < 7 || extradata[0] != 1) return {extradata.begin(), extradata.end()};
    // avcC: version, profile, compatibility, level, length size, then counted SPS and PPS lists.
    std::vector<std::uint8_t> out;
    std::size_t at = 5;
    for (int list = 0; list < 2; ++list) {
        if (at >= extradata.size()) return out;
        std::size_t count = list == 0 ? extradata[at] & 0x1F : extradata[at];
        ++at;
        for (std::size_t i = 0; i < count; ++i) {
            if (at + 2 > extradata.size()) return out;
            std::size_t length = (std::size_t(extradata[at]) << 8) | extradata[at + 1];
            at += 2;
            if (at + length > extradata.size()) return out;
            append_unit(out, extradata.subspan(at, length));
            at += length;
        }
    }
    return out;
}

} // namespace desktop::stream::h264
