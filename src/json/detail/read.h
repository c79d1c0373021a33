#pragma once

// The typed reader. It walks a parsed value the way serde_json walks a serde_json::Value: object entries in
// the value's own order (byte-sorted for nlohmann::json, as written for a Document), so the first error
// reported is the one serde would report.

#include "base/result.h"
#include "json/detail/document.h"
#include "json/detail/messages.h"
#include "json/detail/traits.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace json::detail {

template <class T, class Json>
Status read_into(Json const& value, T& out);

template <class T, class Json>
Result<T> read_as(Json const& value) {
    try {
        T out{};
        auto status = read_into(value, out);
        if (!status) return std::unexpected(std::move(status.error()));
        return out;
    } catch (nlohmann::json::exception const& e) {
        return fail(e.what());
    }
}

template <Integer T, class Json>
Status read_integer(Json const& value, T& out) {
    constexpr auto expected = integer_name<T>();
    if (value.is_number_unsigned()) {
        auto number = value.template get<std::uint64_t>();
        if (!std::in_range<T>(number)) return fail(invalid_integer(number, expected));
        out = static_cast<T>(number);
        return {};
    }
    if (value.is_number_integer()) {
        auto number = value.template get<std::int64_t>();
        if (!std::in_range<T>(number)) return fail(invalid_integer(number, expected));
        out = static_cast<T>(number);
        return {};
    }
    return fail(invalid_type(value, expected));
}

// --- records ---

template <class T, std::size_t I, class Json>
Status read_entry(Json const& value, T& out, bool& seen) {
    constexpr auto const& field = std::get<I>(Describe<T>::fields);
    if (seen) return fail(duplicate_field(field.key));
    seen = true;
    return read_into(value, out.*field.member);
}

template <class T, std::size_t I>
Status finish_entry(T& out, bool seen) {
    constexpr auto const& field = std::get<I>(Describe<T>::fields);
    if (seen || field.flags.defaulted) return {};
    if constexpr (is_optional<member_type<T, I>>) {
        out.*field.member = std::nullopt;
        return {};
    } else {
        return fail(missing_field(field.key));
    }
}

// Reads a record from an object's entries; `skip_key` (a union's tag) is not one of its fields.
template <class T, class Json, std::size_t... I>
Status read_record_entries(Json const& object, T& out, std::string_view skip_key, std::index_sequence<I...>) {
    constexpr auto const& fields = Describe<T>::fields;
    std::array<bool, sizeof...(I)> seen{};
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        std::string const& key = entry.key();
        if (!skip_key.empty() && key == skip_key) continue;
        Status status;
        ((key == std::get<I>(fields).key && (status = read_entry<T, I>(entry.value(), out, seen[I]), true)) || ...);
        if (!status) return status;
    }
    Status status;
    static_cast<void>((static_cast<bool>(status = finish_entry<T, I>(out, seen[I])) && ...));
    return status;
}

// What a short array was expected to hold: a plain record, or the alternative of the union `Union`.
template <class T, class Union>
std::string record_length_expected() {
    if constexpr (std::is_void_v<Union>) return struct_length_expected(Describe<T>::name, field_count<T>());
    else return struct_variant_length_expected(Describe<Union>::name, Describe<T>::name, field_count<T>());
}

template <class T, std::size_t I, class Union, class Json>
Status read_element(Json const* elements, std::size_t count, T& out) {
    constexpr auto const& field = std::get<I>(Describe<T>::fields);
    if (I < count) return read_into(elements[I], out.*field.member);
    if (field.flags.defaulted) return {};
    return fail(invalid_length(I, record_length_expected<T, Union>()));
}

// Reads a record from the first elements of an array, field by field in declared order.
template <class T, class Union = void, class Json, std::size_t... I>
Status read_record_elements(Json const* elements, std::size_t count, T& out, std::index_sequence<I...>) {
    Status status;
    static_cast<void>((static_cast<bool>(status = read_element<T, I, Union>(elements, count, out)) && ...));
    return status;
}

template <Record T, class Json>
Status read_record(Json const& value, T& out) {
    constexpr auto fields = std::make_index_sequence<field_count<T>()>{};
    if (value.is_object()) return read_record_entries(value, out, {}, fields);
    if (value.is_array()) {
        auto const& elements = value.template get_ref<typename Json::array_t const&>();
        auto status = read_record_elements(elements.data(), elements.size(), out, fields);
        if (!status) return status;
        if (elements.size() > field_count<T>()) {
            // Text is read as it streams: the reader stops where the record's elements end.
            if constexpr (std::is_same_v<Json, Document>) return fail(trailing_characters());
            return fail(invalid_length(elements.size(), "fewer elements in array"));
        }
        return {};
    }
    return fail(invalid_type(value, struct_expected(Describe<T>::name)));
}

// --- enums of unit variants ---

template <UnitEnum T, class Json>
Status read_enum(Json const& value, T& out) {
    std::string const* name = nullptr;
    Json const* payload = nullptr;
    if (value.is_string()) {
        name = &value.template get_ref<std::string const&>();
    } else if (value.is_object()) {
        if (value.size() != 1) return fail(invalid_single_key_map());
        name = &value.begin().key();
        payload = &value.begin().value();
    } else {
        return fail(invalid_type(value, "string or map"));
    }
    constexpr auto const& variants = Describe<T>::variants;
    auto found = std::find_if(variants.begin(), variants.end(), [&](auto const& v) { return v.second == *name; });
    if (found == variants.end()) {
        std::array<std::string_view, variants.size()> names;
        std::transform(variants.begin(), variants.end(), names.begin(), [](auto const& v) { return v.second; });
        return fail(unknown_variant(*name, names));
    }
    if (payload && !payload->is_null()) return fail(invalid_type(*payload, "unit"));
    out = found->first;
    return {};
}

// --- internally tagged unions ---

template <TaggedUnion T, class Json>
Result<std::size_t> read_variant_index(Json const& tag) {
    constexpr auto const& variants = Describe<T>::variants;
    if (!tag.is_string()) return fail(invalid_type(tag, "variant identifier"));
    auto const& name = tag.template get_ref<std::string const&>();
    auto found = std::find(variants.begin(), variants.end(), name);
    if (found == variants.end()) return fail(unknown_variant(name, variants));
    return static_cast<std::size_t>(found - variants.begin());
}

template <class T, class Reader, std::size_t... I>
Status read_alternative(T& out, std::size_t index, Reader const& reader, std::index_sequence<I...>) {
    Status status;
    ((index == I && (status = reader(out.template emplace<I>()), true)) || ...);
    return status;
}

template <TaggedUnion T, class Json>
Status read_union(Json const& value, T& out) {
    using D = Describe<T>;
    static_assert(D::variants.size() == std::variant_size_v<T>, "json: name every alternative of the union");
    constexpr auto alternatives = std::make_index_sequence<std::variant_size_v<T>>{};
    if (value.is_object()) {
        std::optional<std::size_t> index;
        for (auto entry = value.begin(); entry != value.end(); ++entry) {
            if (entry.key() != D::tag) continue;
            if (index) return fail(duplicate_field(D::tag));
            auto found = read_variant_index<T>(entry.value());
            if (!found) return std::unexpected(std::move(found.error()));
            index = *found;
        }
        if (!index) return fail(missing_field(D::tag));
        return read_alternative(out, *index, [&]<class R>(R& record) -> Status {
            static_assert(Record<R>, "json: union alternatives are described records");
            return read_record_entries(value, record, D::tag, std::make_index_sequence<field_count<R>()>{});
        }, alternatives);
    }
    if (value.is_array()) {
        auto const& elements = value.template get_ref<typename Json::array_t const&>();
        if (elements.empty()) return fail(missing_field(D::tag));
        auto found = read_variant_index<T>(elements.front());
        if (!found) return std::unexpected(std::move(found.error()));
        Json const* rest = elements.data() + 1;
        std::size_t count = elements.size() - 1;
        return read_alternative(out, *found, [&]<class R>(R& record) -> Status {
            static_assert(Record<R>, "json: union alternatives are described records");
            auto status = read_record_elements<R, T>(rest, count, record, std::make_index_sequence<field_count<R>()>{});
            if (!status) return status;
            if (count > field_count<R>()) return fail(invalid_length(count, sequence_length_expected(field_count<R>())));
            return {};
        }, alternatives);
    }
    return fail(invalid_type(value, union_expected(D::name)));
}

// --- every readable type ---

template <class T, class Json>
Status read_into(Json const& value, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
        out = value.template get<bool>();
        return {};
    } else if constexpr (Integer<T>) {
        return read_integer(value, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) return fail(invalid_type(value, std::is_same_v<T, float> ? "f32" : "f64"));
        out = static_cast<T>(value.template get<double>());
        return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) return fail(invalid_type(value, "a string"));
        out = value.template get_ref<std::string const&>();
        return {};
    } else if constexpr (is_optional<T>) {
        if (value.is_null()) {
            out.reset();
            return {};
        }
        out.emplace();
        return read_into(value, *out);
    } else if constexpr (is_vector<T>) {
        if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
        out.clear();
        out.reserve(value.size());
        for (auto const& element : value) {
            typename T::value_type item{};
            auto status = read_into(element, item);
            if (!status) return status;
            out.push_back(std::move(item));
        }
        return {};
    } else if constexpr (is_string_map<T>) {
        if (!value.is_object()) return fail(invalid_type(value, "a map"));
        out.clear();
        for (auto entry = value.begin(); entry != value.end(); ++entry) {
            typename T::mapped_type item{};
            auto status = read_into(entry.value(), item);
            if (!status) return status;
            out.insert_or_assign(entry.key(), std::move(item));
        }
        return {};
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        if constexpr (std::is_same_v<Json, nlohmann::json>) out = value;
        else out = to_value(value);
        return {};
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        if constexpr (std::is_same_v<Json, Document>) out = to_ordered_value(value);
        else out = nlohmann::ordered_json(value);
        return {};
    } else if constexpr (Record<T>) {
        return read_record(value, out);
    } else if constexpr (UnitEnum<T>) {
        return read_enum(value, out);
    } else if constexpr (TaggedUnion<T>) {
        return read_union(value, out);
    } else {
        static_assert(always_false<T>, "json: no reader for this type; describe it with json::Describe");
    }
}

} // namespace json::detail
