#pragma once

// Reading git's text output.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace git::detail {

// The lines of git's output: each ends at a line feed (a carriage return before it is dropped); a last
// line without one counts, an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);

// The pieces of `text` between each `separator`, empty ones kept.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);

// A signed 64-bit decimal number with an optional leading "+" or "-", the whole text; nullopt otherwise.
std::optional<std::int64_t> read_int64(std::string_view text);

} // namespace git::detail
