#pragma once

// The record writer's text form: records and texts are written straight into one string; any other
// value goes through its tree, which for numbers and flags is as cheap. Included by json/json.h after
// append_string and dump.

#include "json/detail/traits.h"
#include "json/detail/write.h"

#include <string>
#include <tuple>

namespace json::detail {

template <class T>
void append_value(std::string& out, T const& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        append_string(out, value);
    } else if constexpr (Record<T>) {
        static_assert(skips_only_optionals<T>(std::make_index_sequence<field_count<T>()>{}),
                      "json: skip_if_none is for std::optional members");
        out += '{';
        bool first = true;
        std::apply(
            [&](auto const&... field) {
                auto append_one = [&](auto const& f) {
                    auto const& member = value.*f.member;
                    if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>) {
                        if (f.flags.skip_if_none && !member) return;
                    }
                    if (!first) out += ',';
                    first = false;
                    append_string(out, f.key);
                    out += ':';
                    append_value(out, member);
                };
                (append_one(field), ...);
            },
            Describe<T>::fields);
        out += '}';
    } else {
        out += dump(write_value(value), -1);
    }
}

} // namespace json::detail
