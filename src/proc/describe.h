#pragma once

// The JSON form of a process log entry: the keys in this order.

#include "json/json.h"
#include "proc/proc.h"

template <>
struct json::Describe<proc::ProcLogEntry> {
    static constexpr std::string_view name = "ProcLogEntry";
    static constexpr auto fields = std::make_tuple(
        json::field("tool", &proc::ProcLogEntry::tool), json::field("args", &proc::ProcLogEntry::args),
        json::field("cwd", &proc::ProcLogEntry::cwd), json::field("ok", &proc::ProcLogEntry::ok),
        json::field("ms", &proc::ProcLogEntry::ms), json::field("output", &proc::ProcLogEntry::output));
};
