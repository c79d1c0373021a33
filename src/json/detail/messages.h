#pragma once

// serde_json's error texts, built only when a read fails.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace json::detail {

// "invalid type: string \"x\", expected a boolean".
std::string invalid_type(nlohmann::json const& value, std::string_view expected);
std::string invalid_type(nlohmann::ordered_json const& value, std::string_view expected);

// "invalid value: integer `70000`, expected u16".
std::string invalid_integer(std::uint64_t value, std::string_view expected);
std::string invalid_integer(std::int64_t value, std::string_view expected);

std::string invalid_single_key_map();
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view variant, std::span<std::string_view const> expected);

// "struct Name" and the other expectations that carry a type name.
std::string struct_expected(std::string_view name);
std::string struct_length_expected(std::string_view name, std::size_t fields);
// "struct variant Schedule::Daily with 1 element": an alternative of a union read from a short array.
std::string struct_variant_length_expected(std::string_view union_name, std::string_view name, std::size_t fields);
std::string union_expected(std::string_view name);
// A record read from text whose array goes on past its last field (no position: the record reader
// no longer knows where it stood).
std::string trailing_characters();
std::string sequence_length_expected(std::size_t elements);

// Rust's shortest float text ("1.0", "1e20", "0.0001"), as serde_json shows a float it did not expect.
std::string float_text(double value);

} // namespace json::detail
