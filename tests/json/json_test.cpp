#include "json/json.h"

#include "base/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace json_test {

enum class Mode { a, b, c };
enum class Switch { on, off };
enum class Single { only };

struct Prefs {
    bool done = true;
    bool error = true;
    std::optional<std::string> note;
};

struct DesktopPatch {
    std::optional<bool> enabled;
    std::optional<Mode> mode;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct Labelled {
    std::string label;
    std::int32_t weight = 7;
};

struct Window {
    std::string title;
    Point origin;
    std::vector<Point> corners;
    std::map<std::string, bool> flags;
    nlohmann::json extra;
};

struct Written {
    std::string zeta;
    std::int32_t alpha = 0;
    std::optional<std::int32_t> middle;
    std::optional<std::int32_t> hidden;
    Mode mode = Mode::a;
};

struct Interval {
    std::uint32_t minutes = 0;
};

struct Daily {
    std::string at;
};

struct Weekly {
    std::vector<std::string> days;
    std::string at;
};

using Schedule = std::variant<Interval, Daily, Weekly>;

} // namespace json_test

using namespace json_test;

template <>
struct json::Describe<Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr auto variants = std::array{std::pair{Mode::a, std::string_view("a")},
                                                std::pair{Mode::b, std::string_view("b")},
                                                std::pair{Mode::c, std::string_view("c")}};
};

template <>
struct json::Describe<Switch> {
    static constexpr std::string_view name = "Switch";
    static constexpr auto variants =
        std::array{std::pair{Switch::on, std::string_view("on")}, std::pair{Switch::off, std::string_view("off")}};
};

template <>
struct json::Describe<Single> {
    static constexpr std::string_view name = "Single";
    static constexpr auto variants = std::array{std::pair{Single::only, std::string_view("only")}};
};

template <>
struct json::Describe<Prefs> {
    static constexpr std::string_view name = "Prefs";
    static constexpr auto fields = std::make_tuple(json::field("done", &Prefs::done),
                                                   json::field("error", &Prefs::error, json::defaulted),
                                                   json::field("note", &Prefs::note));
};

template <>
struct json::Describe<DesktopPatch> {
    static constexpr std::string_view name = "DesktopPatch";
    static constexpr auto fields =
        std::make_tuple(json::field("enabled", &DesktopPatch::enabled), json::field("mode", &DesktopPatch::mode));
};

template <>
struct json::Describe<Point> {
    static constexpr std::string_view name = "Point";
    static constexpr auto fields = std::make_tuple(json::field("x", &Point::x), json::field("y", &Point::y));
};

template <>
struct json::Describe<Labelled> {
    static constexpr std::string_view name = "Labelled";
    static constexpr auto fields =
        std::make_tuple(json::field("label", &Labelled::label), json::field("weight", &Labelled::weight, json::defaulted));
};

template <>
struct json::Describe<Window> {
    static constexpr std::string_view name = "Window";
    static constexpr auto fields = std::make_tuple(
        json::field("title", &Window::title), json::field("origin", &Window::origin),
        json::field("corners", &Window::corners, json::defaulted), json::field("flags", &Window::flags, json::defaulted),
        json::field("extra", &Window::extra, json::defaulted));
};

template <>
struct json::Describe<Written> {
    static constexpr std::string_view name = "Written";
    static constexpr auto fields = std::make_tuple(
        json::field("zeta", &Written::zeta), json::field("alpha", &Written::alpha), json::field("middle", &Written::middle),
        json::field("hidden", &Written::hidden, json::skip_if_none), json::field("mode", &Written::mode));
};

template <>
struct json::Describe<Interval> {
    static constexpr std::string_view name = "Interval";
    static constexpr auto fields = std::make_tuple(json::field("minutes", &Interval::minutes));
};

template <>
struct json::Describe<Daily> {
    static constexpr std::string_view name = "Daily";
    static constexpr auto fields = std::make_tuple(json::field("at", &Daily::at));
};

template <>
struct json::Describe<Weekly> {
    static constexpr std::string_view name = "Weekly";
    static constexpr auto fields = std::make_tuple(json::field("days", &Weekly::days), json::field("at", &Weekly::at));
};

template <>
struct json::Describe<Schedule> {
    static constexpr std::string_view name = "Schedule";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = std::to_array<std::string_view>({"interval", "daily", "weekly"});
};

namespace {

// A read's outcome as one comparable text: the error, or "ok " and what writing the value back gives.
template <class T>
std::string outcome(Result<T> const& value) {
    return value ? "ok " + json::dump(json::write(*value)) : value.error();
}

template <class T>
std::string through_text(std::string_view text) {
    return outcome(json::read_text<T>(text));
}

template <class T>
std::string through_value(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return parsed.error();
    return outcome(json::read<T>(*parsed));
}

struct Reader {
    std::string (*text)(std::string_view);
    std::string (*value)(std::string_view);
};

template <class T>
constexpr Reader as{&through_text<T>, &through_value<T>};

struct Case {
    std::string_view name;
    std::string_view input;
    Reader reader;
    std::string_view expected;
    // What reading an already parsed value gives, where it differs from reading the text.
    std::optional<std::string_view> from_value = std::nullopt;
};

void run(std::initializer_list<Case> cases) {
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reader.text(c.input), c.expected) << "read_text of " << c.input;
        EXPECT_EQ(c.reader.value(c.input), c.from_value.value_or(c.expected)) << "read of " << c.input;
    }
}

TEST(JsonRead, WrongTypesNameWhatWasFoundAndWhatWasExpected) {
    run({
        {"string for a record", R"("x")", as<DesktopPatch>, R"(invalid type: string "x", expected struct DesktopPatch)"},
        {"integer for a string", "5", as<std::string>, "invalid type: integer `5`, expected a string"},
        {"null for a boolean", "null", as<bool>, "invalid type: null, expected a boolean"},
        {"boolean for u16", "true", as<std::uint16_t>, "invalid type: boolean `true`, expected u16"},
        {"float for i64", "1.5", as<std::int64_t>, "invalid type: floating point `1.5`, expected i64"},
        {"whole float for u16", "1.0", as<std::uint16_t>, "invalid type: floating point `1.0`, expected u16"},
        {"negative zero is a float", "-0", as<std::uint16_t>, "invalid type: floating point `-0.0`, expected u16"},
        {"large float in exponent form", "1e20", as<std::uint8_t>, "invalid type: floating point `1e20`, expected u8"},
        {"largest plain float", "1e15", as<std::uint8_t>, "invalid type: floating point `1000000000000000.0`, expected u8"},
        {"smallest exponent float", "1e16", as<std::uint8_t>, "invalid type: floating point `1e16`, expected u8"},
        {"small float in plain form", "0.0001", as<std::int32_t>, "invalid type: floating point `0.0001`, expected i32"},
        {"tiny float in exponent form", "-2.5e-7", as<std::int32_t>, "invalid type: floating point `-2.5e-7`, expected i32"},
        {"sequence for a string", "[1]", as<std::string>, "invalid type: sequence, expected a string"},
        {"map for a sequence", "{}", as<std::vector<std::string>>, "invalid type: map, expected a sequence"},
        {"string for a map", R"("a")", as<std::map<std::string, int>>, R"(invalid type: string "a", expected a map)"},
        {"string for f32", R"("x")", as<float>, R"(invalid type: string "x", expected f32)"},
        {"map for f64", R"({"a":1})", as<double>, "invalid type: map, expected f64"},
        {"string quoted like Rust", R"("a\"b\n\u0001é")", as<std::int32_t>,
         R"(invalid type: string "a\"b\n\u{1}é", expected i32)"},
        {"integer read as a float", "3", as<double>, "ok 3.0"},
        {"element of a sequence", R"(["a", 1])", as<std::vector<std::string>>, "invalid type: integer `1`, expected a string"},
        {"value of a map", R"({"a": "b"})", as<std::map<std::string, int>>, R"(invalid type: string "b", expected i32)"},
        {"nested field keeps its own message", R"({"title": "t", "origin": {"x": "1", "y": 2}})", as<Window>,
         R"(invalid type: string "1", expected i32)"},
    });
}

TEST(JsonRead, IntegersAreRangeChecked) {
    run({
        {"above u16", "70000", as<std::uint16_t>, "invalid value: integer `70000`, expected u16"},
        {"negative for unsigned", "-1", as<std::uint16_t>, "invalid value: integer `-1`, expected u16"},
        {"below i8", "-129", as<std::int8_t>, "invalid value: integer `-129`, expected i8"},
        {"above i8", "128", as<std::int8_t>, "invalid value: integer `128`, expected i8"},
        {"above u32", "4294967296", as<std::uint32_t>, "invalid value: integer `4294967296`, expected u32"},
        {"u64 maximum", "18446744073709551615", as<std::uint64_t>, "ok 18446744073709551615"},
        {"past u64 is a float", "18446744073709551616", as<std::uint64_t>,
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"above i64", "9223372036854775808", as<std::int64_t>, "invalid value: integer `9223372036854775808`, expected i64"},
        {"i64 minimum", "-9223372036854775808", as<std::int64_t>, "ok -9223372036854775808"},
        {"below i64 is a float", "-9223372036854775809", as<std::int64_t>,
         "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        {"underflow reads as zero", "1e-400", as<double>, "ok 0.0"},
    });
}

TEST(JsonRead, RecordFieldsAreRequiredDefaultedOrOptional) {
    run({
        {"required field missing", "{}", as<Prefs>, "missing field `done`"},
        {"defaulted and optional fields missing", R"({"done": false})", as<Prefs>,
         R"(ok {"done":false,"error":true,"note":null})"},
        {"every field given", R"({"note": "n", "error": false, "done": true})", as<Prefs>,
         R"(ok {"done":true,"error":false,"note":"n"})"},
        {"optional field null", R"({"done": true, "note": null})", as<Prefs>, R"(ok {"done":true,"error":true,"note":null})"},
        {"unknown keys ignored", R"({"done": true, "later": [1, {"x": 2}]})", as<Prefs>,
         R"(ok {"done":true,"error":true,"note":null})"},
        {"null for a required field", R"({"done": null})", as<Prefs>, "invalid type: null, expected a boolean"},
        {"null for a defaulted field", R"({"done": true, "error": null})", as<Prefs>, "invalid type: null, expected a boolean"},
        {"wrong type inside an optional", R"({"done": true, "note": 4})", as<Prefs>, "invalid type: integer `4`, expected a string"},
        {"optional at the top", "null", as<std::optional<std::int32_t>>, "ok null"},
        // A value's keys come byte-sorted; text keeps its own order, so the first bad field differs.
        {"first error in key order", R"({"error": "x", "done": 1})", as<Prefs>, R"(invalid type: string "x", expected a boolean)",
         "invalid type: integer `1`, expected a boolean"},
        {"nested records, maps and any values", R"({"extra": {"z": [1, {"k": null}], "a": 2}, "flags": {"b": true, "a": false},
           "corners": [[0, 0], {"y": 4, "x": 3}], "origin": {"x": 1, "y": 2}, "title": "w"})",
         as<Window>,
         R"(ok {"title":"w","origin":{"x":1,"y":2},"corners":[{"x":0,"y":0},{"x":3,"y":4}],"flags":{"a":false,"b":true},"extra":{"a":2,"z":[1,{"k":null}]}})"},
    });
}

TEST(JsonRead, RepeatedKeysFailOnlyForRecordFieldsInText) {
    run({
        {"repeated field", R"({"done": true, "done": false})", as<Prefs>, "duplicate field `done`",
         R"(ok {"done":false,"error":true,"note":null})"},
        {"repeated field after a bad first value", R"({"done": 1, "done": false})", as<Prefs>,
         "invalid type: integer `1`, expected a boolean", R"(ok {"done":false,"error":true,"note":null})"},
        {"repeated field in a nested record", R"({"title": "t", "origin": {"x": 1, "y": 2, "x": 3}})", as<Window>,
         "duplicate field `x`",
         R"(ok {"title":"t","origin":{"x":3,"y":2},"corners":[],"flags":{},"extra":null})"},
        {"repeated unknown key", R"({"done": true, "x": 1, "x": 2})", as<Prefs>, R"(ok {"done":true,"error":true,"note":null})"},
        {"repeated key in a map: last wins", R"({"a": 1, "a": 2})", as<std::map<std::string, int>>, R"(ok {"a":2})"},
        {"repeated key in an any value: last wins", R"({"title": "t", "origin": [0, 0], "extra": {"a": 1, "b": 0, "a": 2}})",
         as<Window>, R"(ok {"title":"t","origin":{"x":0,"y":0},"corners":[],"flags":{},"extra":{"a":2,"b":0}})"},
        {"repeated tag", R"({"kind": "daily", "at": "9", "kind": "daily"})", as<Schedule>, "duplicate field `kind`",
         R"(ok {"kind":"daily","at":"9"})"},
        {"any value at the top", R"({"b": 1, "a": 1, "b": 2})", as<nlohmann::json>, R"(ok {"a":1,"b":2})"},
        {"ordered any value keeps first places", R"({"b": 1, "a": 1, "b": 2})", as<nlohmann::ordered_json>,
         R"(ok {"b":2,"a":1})", R"(ok {"a":1,"b":2})"},
    });
}

TEST(JsonRead, RecordsReadFromArraysTakeFieldsInOrder) {
    run({
        {"exact length", "[1, 2]", as<Point>, R"(ok {"x":1,"y":2})"},
        // Text stops where the record ends, as serde_json's reader does; a parsed value counts its elements.
        {"too many", "[1, 2, 3]", as<Point>, "trailing characters", "invalid length 3, expected fewer elements in array"},
        {"too few", "[1]", as<Point>, "invalid length 1, expected struct Point with 2 elements"},
        {"empty", "[]", as<Point>, "invalid length 0, expected struct Point with 2 elements"},
        {"one field record", "[]", as<Interval>, "invalid length 0, expected struct Interval with 1 element"},
        {"element type checked first", R"(["1"])", as<Point>, R"(invalid type: string "1", expected i32)"},
        {"missing defaulted element", R"(["a"])", as<Labelled>, R"(ok {"label":"a","weight":7})"},
        {"missing optional element", "[true]", as<Prefs>, "invalid length 2, expected struct Prefs with 3 elements"},
    });
}

TEST(JsonRead, EnumsAreNamedVariants) {
    run({
        {"known variant", R"("b")", as<Mode>, R"(ok "b")"},
        {"unknown of many", R"("x")", as<Mode>, "unknown variant `x`, expected one of `a`, `b`, `c`"},
        {"unknown of two", R"("x")", as<Switch>, "unknown variant `x`, expected `on` or `off`"},
        {"unknown of one", R"("x")", as<Single>, "unknown variant `x`, expected `only`"},
        {"not a string", "5", as<Mode>, "invalid type: integer `5`, expected string or map"},
        {"single key map", R"({"c": null})", as<Mode>, R"(ok "c")"},
        {"single key map with a value", R"({"a": 1})", as<Mode>, "invalid type: integer `1`, expected unit"},
        {"empty map", "{}", as<Mode>, "invalid value: map, expected map with a single key"},
        {"inside a record", R"({"mode": "z"})", as<DesktopPatch>, "unknown variant `z`, expected one of `a`, `b`, `c`"},
        {"record with an enum", R"({"mode": "a", "enabled": false})", as<DesktopPatch>, R"(ok {"enabled":false,"mode":"a"})"},
    });
}

TEST(JsonRead, TaggedUnionsPickTheRecordByTag) {
    run({
        {"first alternative", R"({"minutes": 5, "kind": "interval"})", as<Schedule>, R"(ok {"kind":"interval","minutes":5})"},
        {"second alternative", R"({"at": "9:00", "kind": "daily"})", as<Schedule>, R"(ok {"kind":"daily","at":"9:00"})"},
        {"missing tag", R"({"minutes": 5})", as<Schedule>, "missing field `kind`"},
        {"unknown tag", R"({"kind": "monthly"})", as<Schedule>,
         "unknown variant `monthly`, expected one of `interval`, `daily`, `weekly`"},
        {"tag not a string", R"({"kind": 1})", as<Schedule>, "invalid type: integer `1`, expected variant identifier"},
        {"field of the alternative missing", R"({"kind": "weekly", "at": "9"})", as<Schedule>, "missing field `days`"},
        {"field of the alternative wrong", R"({"kind": "interval", "minutes": -5})", as<Schedule>,
         "invalid value: integer `-5`, expected u32"},
        {"not a map", R"("daily")", as<Schedule>, R"(invalid type: string "daily", expected internally tagged enum Schedule)"},
        {"array with the tag first", R"(["interval", 5])", as<Schedule>, R"(ok {"kind":"interval","minutes":5})"},
        {"array too long", R"(["interval", 5, 6])", as<Schedule>, "invalid length 2, expected 1 element in sequence"},
        {"array too short", R"(["weekly", ["mon"]])", as<Schedule>,
         "invalid length 1, expected struct variant Schedule::Weekly with 2 elements"},
        {"array with the tag only", R"(["daily"])", as<Schedule>,
         "invalid length 0, expected struct variant Schedule::Daily with 1 element"},
        {"empty array", "[]", as<Schedule>, "missing field `kind`"},
    });
}

TEST(JsonRead, MalformedTextFailsWithLineAndColumn) {
    run({
        {"empty", "", as<Prefs>, "EOF while parsing a value at line 1 column 0"},
        {"not a value", "x", as<Prefs>, "expected value at line 1 column 1"},
        {"trailing text", "[1] x", as<std::vector<int>>, "trailing characters at line 1 column 5"},
        {"unclosed object", "{\n\"done\": true\n ", as<Prefs>, "EOF while parsing an object at line 3 column 1"},
        {"nothing after a comma", "{\n\"done\": true,\n", as<Prefs>, "EOF while parsing a value at line 3 column 0"},
        {"unclosed array", "[1, 2", as<std::vector<int>>, "EOF while parsing a list at line 1 column 5"},
        {"bad literal", R"({"done": tru})", as<Prefs>, "expected ident at line 1 column 13"},
        {"cut literal", "nul", as<Prefs>, "EOF while parsing a value at line 1 column 3"},
        {"trailing comma in array", "[1,]", as<std::vector<int>>, "trailing comma at line 1 column 4"},
        {"trailing comma in object", R"({"a": 1, })", as<Prefs>, "trailing comma at line 1 column 10"},
        {"missing colon", R"({"a" 1})", as<Prefs>, "expected `:` at line 1 column 6"},
        {"missing comma in object", R"({"a": 1 "b": 2})", as<Prefs>, "expected `,` or `}` at line 1 column 9"},
        {"missing comma in array", "[1 2]", as<std::vector<int>>, "expected `,` or `]` at line 1 column 4"},
        {"key not a string", "{1: 2}", as<Prefs>, "key must be a string at line 1 column 2"},
        {"unclosed string", R"("abc)", as<std::string>, "EOF while parsing a string at line 1 column 4"},
        {"bad escape", R"("a\qb")", as<std::string>, "invalid escape at line 1 column 4"},
        {"bad hex escape", R"("\u00g0")", as<std::string>, "invalid escape at line 1 column 7"},
        {"lone leading surrogate", R"("\ud800")", as<std::string>, "unexpected end of hex escape at line 1 column 8"},
        {"lone trailing surrogate", R"("\udc00")", as<std::string>, "lone leading surrogate in hex escape at line 1 column 7"},
        {"surrogate pair", R"("\ud83d\ude00")", as<std::string>, "ok \"\xF0\x9F\x98\x80\""},
        {"raw control character", "\"a\tb\"", as<std::string>,
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"invalid UTF-8 in a string", "\"a\xff\"", as<std::string>, "invalid unicode code point at line 1 column 4"},
        {"leading zero", "01", as<int>, "invalid number at line 1 column 2"},
        {"no digit after the point", "1.", as<double>, "EOF while parsing a value at line 1 column 2"},
        {"letter after the point", "1.x", as<double>, "invalid number at line 1 column 3"},
        {"bare minus", "-", as<int>, "EOF while parsing a value at line 1 column 1"},
        {"minus and a letter", "-x", as<int>, "invalid number at line 1 column 2"},
        {"letter in the exponent", "1ex", as<double>, "invalid number at line 1 column 3"},
        {"number too large", "1e400", as<double>, "number out of range at line 1 column 5"},
        {"syntax error after a type error", R"({"done": 5,})", as<Prefs>, "trailing comma at line 1 column 12"},
    });
}

TEST(JsonParse, NestingBeyondSerdeLimitFails) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::parse(nested(127)).has_value());
    auto deep = json::parse(nested(128));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParse, AnyValueKeepsSortedKeysAndLastRepeat) {
    auto value = json::parse(R"( {"b": [1.5, -2, 3], "a": {"y": null, "x": "\u00e9"}, "b": true} )");
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(json::dump(*value), R"({"a":{"x":"é","y":null},"b":true})");
    EXPECT_TRUE(json::parse("18446744073709551615")->is_number_unsigned());
    EXPECT_TRUE(json::parse("-1")->is_number_integer());
    EXPECT_EQ(json::parse("{} {}").error(), "trailing characters at line 1 column 4");
}

TEST(JsonWrite, RecordsKeepDeclaredOrder) {
    Written value{.zeta = "z", .alpha = 1, .middle = std::nullopt, .hidden = std::nullopt, .mode = Mode::b};
    EXPECT_EQ(json::dump(json::write(value)), R"({"zeta":"z","alpha":1,"middle":null,"mode":"b"})");
    value.hidden = 3;
    value.middle = 2;
    EXPECT_EQ(json::dump(json::write(value)), R"({"zeta":"z","alpha":1,"middle":2,"hidden":3,"mode":"b"})");
    EXPECT_EQ(json::dump(json::write(value), 2),
              "{\n  \"zeta\": \"z\",\n  \"alpha\": 1,\n  \"middle\": 2,\n  \"hidden\": 3,\n  \"mode\": \"b\"\n}");

    Schedule weekly = Weekly{.days = {"mon", "fri"}, .at = "08:30"};
    EXPECT_EQ(json::dump(json::write(weekly)), R"({"kind":"weekly","days":["mon","fri"],"at":"08:30"})");
}

TEST(JsonWrite, WrittenRecordsReadBack) {
    Window window{.title = "w", .origin = {3, -4}, .corners = {{1, 2}}, .flags = {{"z", true}}, .extra = {{"k", {1, 2}}}};
    auto text = json::dump(json::write(window), 2);
    auto back = json::read_text<Window>(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(json::dump(json::write(*back)), json::dump(json::write(window)));
}

TEST(JsonDump, InvalidUtf8IsReplacedNotThrown) {
    std::string bad = "a\xff\xfe" "b";
    std::string dumped;
    ASSERT_NO_THROW(dumped = json::dump(nlohmann::json{{bad, bad}}));
    EXPECT_EQ(dumped, "{\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"}");
    ASSERT_NO_THROW(dumped = json::dump(json::write(Prefs{.note = bad})));
    EXPECT_EQ(dumped, "{\"done\":true,\"error\":true,\"note\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"}");
}

// Every class of byte, alone and inside runs long enough for the 16-byte blocks, and sequences cut at the
// very end: the one-pass writer gives what lossy_utf8 followed by an escaping dump gives.
TEST(JsonString, EscapesAndReplacesInOnePassAsLossyDecodingAndDumpWould) {
    std::string const long_ascii(40, 'a');
    struct Case {
        std::string name, bytes, expected;
    };
    std::vector<Case> const cases = {
        {"empty", "", R"("")"},
        {"plain ASCII", "hola mundo", R"("hola mundo")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other control characters", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"delete is kept", "\x7f", "\"\x7f\""},
        {"two-, three- and four-byte characters", "ñ漢😀", "\"ñ漢😀\""},
        {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"lone continuation byte", "a\x80" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"byte that never starts a character", "\xff", "\"\xEF\xBF\xBD\""},
        {"overlong form", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"two-byte character cut at the end", "a\xC3", "\"a\xEF\xBF\xBD\""},
        {"three-byte character cut at the end", "a\xE6\xBC", "\"a\xEF\xBF\xBD\""},
        {"four-byte character cut at the end", "a\xF0\x9F\x98", "\"a\xEF\xBF\xBD\""},
        {"cut character before more text", "\xE6\xBC" "a", "\"\xEF\xBF\xBD" "a\""},
        {"escape after a long run", long_ascii + "\n", "\"" + long_ascii + "\\n\""},
        {"character after a long run", long_ascii + "ñ", "\"" + long_ascii + "ñ\""},
        {"invalid byte inside a long run", long_ascii + "\xff" + long_ascii, "\"" + long_ascii + "\xEF\xBF\xBD" + long_ascii + "\""},
        {"quote at the end of a block", std::string(15, 'a') + "\"" + long_ascii, "\"" + std::string(15, 'a') + "\\\"" + long_ascii + "\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "[";
        json::append_string(out, c.bytes);
        EXPECT_EQ(out, "[" + c.expected);
        auto back = json::parse(out.substr(1));
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(back->get<std::string>(), base::lossy_utf8(c.bytes));
    }
}

TEST(JsonString, AByteToEscapeIsFoundWhereverItFallsInABlockAndInALargeText) {
    for (std::size_t at = 0; at < 40; ++at) {
        SCOPED_TRACE(at);
        std::string out;
        json::append_string(out, std::string(at, 'a') + "\"" + std::string(20, 'b') + "\n");
        EXPECT_EQ(out, "\"" + std::string(at, 'a') + "\\\"" + std::string(20, 'b') + "\\n\"");
    }
    // Past 4 MiB the written text is given huge pages.
    std::string bytes, expected = "\"";
    while (bytes.size() < 5 * 1024 * 1024) {
        bytes += "ñandú \"x\"\tlínea\n";
        expected += "ñandú \\\"x\\\"\\tlínea\\n";
    }
    expected += '"';
    std::string out;
    json::append_string(out, bytes);
    EXPECT_TRUE(out == expected);
}

TEST(JsonString, RecordsWrittenAsTextMatchTheirDump) {
    Written value{.zeta = "z\n\xff", .alpha = -1, .middle = std::nullopt, .hidden = std::nullopt, .mode = Mode::c};
    EXPECT_EQ(json::write_text(value), json::dump(json::write(value)));
    value.hidden = 3;
    EXPECT_EQ(json::write_text(value), json::dump(json::write(value)));
    Window window{.title = "w\u2028", .origin = {3, -4}, .corners = {{1, 2}}, .flags = {{"z", true}}, .extra = {{"k", {1, 2}}}};
    EXPECT_EQ(json::write_text(window), R"({"title":"w\u2028","origin":{"x":3,"y":-4},"corners":[{"x":1,"y":2}],"flags":{"z":true},"extra":{"k":[1,2]}})");
}

} // namespace
