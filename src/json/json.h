#pragma once

// The one strict JSON reader and record writer. Error texts follow serde_json word for word, because they
// reach the user unchanged.
//
// A record is described once, for reading and writing, by a specialization of json::Describe:
//
//     struct Prefs { bool done = true; bool error = true; std::optional<std::string> note; Mode mode = Mode::a; };
//     template <> struct json::Describe<Prefs> {
//         static constexpr std::string_view name = "Prefs";
//         static constexpr auto fields = std::make_tuple(
//             json::field("done", &Prefs::done), json::field("error", &Prefs::error, json::defaulted),
//             json::field("note", &Prefs::note, json::skip_if_none), json::field("mode", &Prefs::mode));
//     };
//
// An enum of unit variants lists its names:
//
//     template <> struct json::Describe<Mode> {
//         static constexpr std::string_view name = "Mode";
//         static constexpr auto variants = std::array{std::pair{Mode::a, std::string_view("a")},
//                                                     std::pair{Mode::b, std::string_view("b")}};
//     };
//
// An internally tagged union is a std::variant of records; the tag names its alternatives in index order:
//
//     using Schedule = std::variant<Interval, Daily>;
//     template <> struct json::Describe<Schedule> {
//         static constexpr std::string_view name = "Schedule";
//         static constexpr std::string_view tag = "kind";
//         static constexpr auto variants = std::to_array<std::string_view>({"interval", "daily"});
//     };
//
// Fields are required unless marked json::defaulted (a missing key keeps the member's default) or of type
// std::optional (missing or null reads as nullopt). Unknown keys are ignored. Written records keep the
// declared order; nullopt is written as null unless the field is marked json::skip_if_none.
//
// Readable and writable types: bool, integers (range-checked), float, double, std::string, std::optional,
// std::vector, std::map<std::string, U>, nlohmann::json and nlohmann::ordered_json (any value, as is),
// and the described records, enums and unions above.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace json {

template <class T>
struct Describe {};

struct FieldFlags {
    bool defaulted = false;
    bool skip_if_none = false;
};

inline constexpr FieldFlags defaulted{.defaulted = true};
inline constexpr FieldFlags skip_if_none{.skip_if_none = true};

template <class Record, class Member>
struct Field {
    using member_type = Member;
    std::string_view key;
    Member Record::*member;
    FieldFlags flags;
};

template <class Record, class Member, class... Flags>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member, Flags... flags) {
    FieldFlags all;
    ((all.defaulted = all.defaulted || flags.defaulted, all.skip_if_none = all.skip_if_none || flags.skip_if_none), ...);
    return {key, member, all};
}

// Reads a parsed value as T; fails with serde_json's message (no path) when it does not fit.
template <class T>
Result<T> read(nlohmann::json const& value);

// Parses and reads text as T. Besides read<T>'s errors: syntax errors with line and column, and
// "duplicate field `x`" when a record's key is written twice.
template <class T>
Result<T> read_text(std::string_view text);

// Parses any JSON value (duplicate keys: the last wins). Fails on a syntax error or trailing text.
Result<nlohmann::json> parse(std::string_view text);

// Writes a value; records keep their declared key order.
template <class T>
nlohmann::ordered_json write(T const& value);

// Serialises compactly (indent -1) or pretty; invalid UTF-8 becomes U+FFFD instead of throwing.
std::string dump(nlohmann::ordered_json const& value, int indent = -1);
std::string dump(nlohmann::json const& value, int indent = -1);

// Appends `bytes` to `out` as one JSON string, quotes included, in a single pass: each ill-formed UTF-8
// sequence becomes U+FFFD as base::lossy_utf8 replaces it, and U+2028 and U+2029 are escaped too, so the
// result is also a JavaScript string literal.
void append_string(std::string& out, std::string_view bytes);

// The compact JSON text of write(value) without building the tree: a record's texts go through
// append_string, so a big one (a file's content) is read once and copied once.
template <class T>
std::string write_text(T const& value);

} // namespace json

#include "json/detail/read.h"
#include "json/detail/write.h"
#include "json/detail/write_text.h"

namespace json {

template <class T>
Result<T> read(nlohmann::json const& value) {
    return detail::read_as<T>(value);
}

template <class T>
Result<T> read_text(std::string_view text) {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return parse(text);
    } else {
        auto document = detail::parse_document(text);
        if (!document) return std::unexpected(std::move(document.error()));
        return detail::read_as<T>(*document);
    }
}

template <class T>
nlohmann::ordered_json write(T const& value) {
    return detail::write_value(value);
}

template <class T>
std::string write_text(T const& value) {
    std::string out;
    detail::append_value(out, value);
    return out;
}

} // namespace json
