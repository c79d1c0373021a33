// Ignore files and the glob matcher: the input is an ignore file's text, then a NUL and a path.
#include "fs/ignore.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    std::string_view path;
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        path = text.substr(nul + 1);
        text = text.substr(0, nul);
    }
    auto const patterns = fs::ignore::parse(text);
    for (bool is_dir : {false, true}) (void)fs::ignore::match(patterns, path, is_dir);
    for (auto const& pattern : patterns) {
        (void)fs::ignore::wildmatch(pattern.glob, path, fs::ignore::WildMode::pathname);
        (void)fs::ignore::wildmatch(pattern.glob, path, fs::ignore::WildMode::plain);
    }
    return 0;
}
