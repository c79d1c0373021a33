#pragma once

// Which kind of JSON shape a C++ type takes; shared by the reader and the writer.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace json {
template <class T>
struct Describe;
}

namespace json::detail {

template <class T>
inline constexpr bool is_optional = false;
template <class U>
inline constexpr bool is_optional<std::optional<U>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class U, class A>
inline constexpr bool is_vector<std::vector<U, A>> = true;

template <class T>
inline constexpr bool is_string_map = false;
template <class U, class C, class A>
inline constexpr bool is_string_map<std::map<std::string, U, C, A>> = true;

template <class T>
inline constexpr bool is_variant = false;
template <class... U>
inline constexpr bool is_variant<std::variant<U...>> = true;

template <class T>
inline constexpr bool is_any_value = std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>;

template <class T>
inline constexpr bool is_character = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                     std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
                                     std::is_same_v<T, char32_t>;

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_character<T>;

template <class T>
concept Record = requires { Describe<T>::name; std::tuple_size<std::remove_cvref_t<decltype(Describe<T>::fields)>>::value; };

template <class T>
concept UnitEnum = std::is_enum_v<T> && requires { Describe<T>::name; Describe<T>::variants; };

template <class T>
concept TaggedUnion = is_variant<T> && requires { Describe<T>::name; Describe<T>::tag; Describe<T>::variants; };

template <class T>
inline constexpr bool always_false = false;

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>;
}

template <class T, std::size_t I>
using member_type = typename std::remove_cvref_t<decltype(std::get<I>(Describe<T>::fields))>::member_type;

template <class T, std::size_t... I>
constexpr bool skips_only_optionals(std::index_sequence<I...>) {
    return ((!std::get<I>(Describe<T>::fields).flags.skip_if_none || is_optional<member_type<T, I>>) && ...);
}

// serde's name for an integer type: u8 ... i64.
template <Integer T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1) return is_signed ? "i8" : "u8";
    else if constexpr (sizeof(T) == 2) return is_signed ? "i16" : "u16";
    else if constexpr (sizeof(T) == 4) return is_signed ? "i32" : "u32";
    else if constexpr (sizeof(T) == 8) return is_signed ? "i64" : "u64";
    else static_assert(always_false<T>, "json: integers wider than 64 bits are not supported");
}

} // namespace json::detail
