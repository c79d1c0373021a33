#include "search/literal.h"

#include <array>
#include <cstring>

namespace search {
namespace {

// Bytes of source code and prose from the most to the least common, roughly; bytes not listed (controls,
// most signs, UTF-8 bytes) count as rarer than any listed one.
constexpr std::string_view COMMON = " etaonisrlcdhu\n.mp(f)_,;g=y\"b:/-'v*w0k1{}TESx<>AC2RIN[]DL#P$F\tOM345!&6789+"
                                    "BUjHq|Gz@W%VK?\\~`YJXZQ^";

constexpr std::array<unsigned char, 256> make_ranks() {
    std::array<unsigned char, 256> ranks{};
    for (auto& rank : ranks) rank = 255;
    for (std::size_t i = 0; i < COMMON.size(); ++i) ranks[static_cast<unsigned char>(COMMON[i])] = static_cast<unsigned char>(i);
    return ranks;
}

constexpr std::array<unsigned char, 256> RANKS = make_ranks();

} // namespace

Literal::Literal(std::string needle) : m_needle(std::move(needle)) {
    for (std::size_t i = 1; i < m_needle.size(); ++i)
        if (RANKS[static_cast<unsigned char>(m_needle[i])] > RANKS[static_cast<unsigned char>(m_needle[m_rare])]) m_rare = i;
}

std::size_t Literal::find(std::string_view text, std::size_t from) const {
    std::size_t const size = m_needle.size();
    if (size == 0) return from <= text.size() ? from : std::string_view::npos;
    if (from > text.size() || text.size() - from < size) return std::string_view::npos;
    char const* const base = text.data();
    char const rare = m_needle[m_rare];
    // Candidates for the rare byte lie in [first, last]: far enough from both ends for the whole needle.
    char const* at = base + from + m_rare;
    char const* const last = base + (text.size() - size) + m_rare;
    while (at <= last) {
        auto const* hit = static_cast<char const*>(std::memchr(at, rare, static_cast<std::size_t>(last - at) + 1));
        if (!hit) return std::string_view::npos;
        char const* start = hit - m_rare;
        if (std::memcmp(start, m_needle.data(), size) == 0) return static_cast<std::size_t>(start - base);
        at = hit + 1;
    }
    return std::string_view::npos;
}

} // namespace search
