#pragma once

// The record writer: every described type becomes an ordered_json with its keys in declared order.

#include "json/detail/traits.h"

#include <cstdint>
#include <string>
#include <tuple>

namespace json::detail {

template <class T>
nlohmann::ordered_json write_value(T const& value);

template <Record T>
void write_fields(nlohmann::ordered_json& out, T const& value) {
    static_assert(skips_only_optionals<T>(std::make_index_sequence<field_count<T>()>{}),
                  "json: skip_if_none is for std::optional members");
    std::apply(
        [&](auto const&... field) {
            auto write_one = [&](auto const& f) {
                auto const& member = value.*f.member;
                if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>) {
                    if (f.flags.skip_if_none && !member) return;
                }
                out[std::string(f.key)] = write_value(member);
            };
            (write_one(field), ...);
        },
        Describe<T>::fields);
}

template <class T>
nlohmann::ordered_json write_value(T const& value) {
    using Out = nlohmann::ordered_json;
    if constexpr (std::is_same_v<T, bool>) {
        return Out(value);
    } else if constexpr (Integer<T>) {
        if constexpr (std::is_signed_v<T>) return Out(static_cast<std::int64_t>(value));
        else return Out(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return Out(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return Out(value);
    } else if constexpr (is_optional<T>) {
        if (!value) return Out(nullptr);
        return write_value(*value);
    } else if constexpr (is_vector<T>) {
        Out out = Out::array();
        auto& elements = out.get_ref<Out::array_t&>();
        elements.reserve(value.size());
        for (auto const& element : value) elements.push_back(write_value<typename T::value_type>(element));
        return out;
    } else if constexpr (is_string_map<T>) {
        Out out = Out::object();
        auto& entries = out.get_ref<Out::object_t&>();
        // Keys are unique and already sorted; reserving keeps the pairs from being copied on growth.
        entries.reserve(value.size());
        for (auto const& [key, item] : value) entries.emplace_back(key, write_value(item));
        return out;
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return value;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return Out(value);
    } else if constexpr (Record<T>) {
        Out out = Out::object();
        write_fields(out, value);
        return out;
    } else if constexpr (UnitEnum<T>) {
        for (auto const& [variant, name] : Describe<T>::variants) {
            if (variant == value) return Out(std::string(name));
        }
        return Out(nullptr);
    } else if constexpr (TaggedUnion<T>) {
        using D = Describe<T>;
        static_assert(D::variants.size() == std::variant_size_v<T>, "json: name every alternative of the union");
        Out out = Out::object();
        out[std::string(D::tag)] = std::string(D::variants[value.index()]);
        std::visit([&](auto const& record) { write_fields(out, record); }, value);
        return out;
    } else {
        static_assert(always_false<T>, "json: no writer for this type; describe it with json::Describe");
    }
}

} // namespace json::detail
