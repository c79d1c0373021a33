#pragma once

#include <fmt/core.h>

#include <string_view>

// Levelled logging facade: silent unless PELLMORANE_LOG=debug|info|warn attaches stderr.
// The area names the logger; messages start with a bracketed tag ("[opencode] ...").
// Never pass a secret (token, password, key) to it.
namespace logging {

enum class Level { debug, info, warn };

bool enabled(Level level);
void write(Level level, std::string_view area, std::string_view message);

template <class... Args>
void debug(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::debug)) write(Level::debug, area, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void info(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::info)) write(Level::info, area, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void warn(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::warn)) write(Level::warn, area, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace logging
