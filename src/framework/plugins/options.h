#pragma once

// How the plugins read their arguments, shared by their files.

#include "framework/command.h"
#include "json/json.h"

#include <fmt/core.h>

#include <optional>
#include <string_view>

namespace framework::plugins::detail {

// Callers written against the usual page API send {options: {...}}; others put the fields at the top.
inline Value const& options_of(CommandCall const& call) {
    auto const& args = call.args();
    if (args.is_object()) {
        auto found = args.find("options");
        if (found != args.end() && found->is_object()) return *found;
    }
    return args;
}

// One optional field of `options`: absent or null reads as nothing; a wrong type fails with the
// command's usual "invalid args" text.
template <class T>
Result<std::optional<T>> option(CommandCall const& call, Value const& options, std::string_view key) {
    auto found = options.is_object() ? options.find(key) : options.end();
    if (found == options.end() || found->is_null()) return std::optional<T>{};
    auto value = json::read<T>(*found);
    if (!value) return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command(), value.error()));
    return std::optional<T>(std::move(*value));
}

} // namespace framework::plugins::detail
