// opencode's event stream as the relay splits and reads it, cut into pieces at places the input chooses:
// the lines equal the input split at line feeds, and every line goes through the relay's reading.
#include "live/detail/lines.h"
#include "live/live.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the piece sizes.
    unsigned seed = data[0];
    std::string_view text(reinterpret_cast<char const*>(data + 1), size - 1);
    static auto state = live::make_state({});
    std::vector<std::string> lines;
    live::detail::LineSplitter splitter([&](std::string_view line) {
        lines.emplace_back(line);
        live::handle_line(*state, line);
        return true;
    });
    std::string_view rest = text;
    while (!rest.empty()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t const piece = std::min<std::size_t>(rest.size(), 1 + (seed >> 16) % 64);
        if (!splitter.feed(rest.substr(0, piece))) __builtin_trap();
        rest.remove_prefix(piece);
    }
    if (!splitter.finish()) __builtin_trap();
    std::vector<std::string> expected;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        expected.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines != expected) __builtin_trap();
    return 0;
}
