#pragma once

// The terminal records as the interface reads and sends them.

#include "json/json.h"
#include "term/term.h"

template <>
struct json::Describe<term::ShellInfo> {
    static constexpr std::string_view name = "ShellInfo";
    static constexpr auto fields = std::make_tuple(json::field("id", &term::ShellInfo::id),
                                                   json::field("name", &term::ShellInfo::name),
                                                   json::field("path", &term::ShellInfo::path));
};

template <>
struct json::Describe<term::TermSpawnArgs> {
    static constexpr std::string_view name = "TermSpawnArgs";
    static constexpr auto fields = std::make_tuple(
        json::field("id", &term::TermSpawnArgs::id), json::field("cwd", &term::TermSpawnArgs::cwd),
        json::field("shell", &term::TermSpawnArgs::shell), json::field("cols", &term::TermSpawnArgs::cols),
        json::field("rows", &term::TermSpawnArgs::rows));
};

template <>
struct json::Describe<term::DataEvent> {
    static constexpr std::string_view name = "DataEvent";
    static constexpr auto fields = std::make_tuple(json::field("data", &term::DataEvent::data));
};

template <>
struct json::Describe<term::ExitEvent> {
    static constexpr std::string_view name = "ExitEvent";
    static constexpr auto fields = std::make_tuple(json::field("code", &term::ExitEvent::code));
};

template <>
struct json::Describe<term::TerminalEvent> {
    static constexpr std::string_view name = "TerminalEvent";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = std::to_array<std::string_view>({"data", "exit"});
};
