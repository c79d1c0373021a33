#pragma once

#include <fmt/core.h>

#include <string_view>

// Levelled logging facade: silent unless PELLMORANE_LOG=debug|info|warn attaches stderr.
// Each line has a target, the logger's name ("tamblor::live"), and a message that starts with a
// bracketed tag ("[live] ..."). Never pass a secret (token, password, key) to it.
namespace logging {

enum class Level { debug, info, warn };

// Where a line comes from, named after the module path of the area that logs it. Only the constants
// below make one, so every area spells its target one way.
class Target {
public:
    static Target const CORE;
    static Target const PROC;
    static Target const HTTP;
    static Target const FRAMEWORK;
    static Target const WATCH;
    static Target const VOICE;
    static Target const ACCOUNTS;
    static Target const ROUTINES;
    static Target const REMOTE;
    static Target const LIVE;
    static Target const PUSH;
    static Target const DESKTOP;
    static Target const BROWSER;
    static Target const UIA;
    static Target const STREAM;

    std::string_view name() const { return m_name; }

private:
    explicit constexpr Target(std::string_view name) : m_name(name) {}
    std::string_view m_name;
};

inline constexpr Target Target::CORE{"tamblor"};
inline constexpr Target Target::PROC{"tamblor::proc"};
inline constexpr Target Target::HTTP{"tamblor::http"};
inline constexpr Target Target::FRAMEWORK{"tamblor::framework"};
inline constexpr Target Target::WATCH{"tamblor::watch"};
inline constexpr Target Target::VOICE{"tamblor::voice"};
inline constexpr Target Target::ACCOUNTS{"tamblor::accounts"};
inline constexpr Target Target::ROUTINES{"tamblor::routines"};
inline constexpr Target Target::REMOTE{"tamblor::remote"};
inline constexpr Target Target::LIVE{"tamblor::live"};
inline constexpr Target Target::PUSH{"tamblor::push"};
inline constexpr Target Target::DESKTOP{"tamblor::desktop"};
inline constexpr Target Target::BROWSER{"tamblor::desktop::browser"};
inline constexpr Target Target::UIA{"tamblor::desktop::uia"};
inline constexpr Target Target::STREAM{"tamblor::desktop::stream"};

bool enabled(Level level);
void write(Level level, Target target, std::string_view message);

template <class... Args>
void debug(Target target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::debug)) write(Level::debug, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void info(Target target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::info)) write(Level::info, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void warn(Target target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::warn)) write(Level::warn, target, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace logging
