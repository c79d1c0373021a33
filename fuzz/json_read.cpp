// The strict JSON reader on a nested record: any text gives a record or an error text, never a crash.
#include "json/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

enum class Mode { fast, slow };

struct Inner {
    std::string name;
    std::optional<std::int32_t> count;
    std::vector<double> values;
};

struct Interval {
    std::uint64_t every = 0;
};
struct Daily {
    std::uint8_t hour = 0;
    std::optional<std::string> zone;
};
using Schedule = std::variant<Interval, Daily>;

struct Outer {
    bool enabled = false;
    Mode mode = Mode::fast;
    std::vector<Inner> items;
    std::map<std::string, Inner> by_name;
    std::optional<Schedule> schedule;
    nlohmann::json extra;
};

} // namespace

template <>
struct json::Describe<Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr auto variants = std::array{std::pair{Mode::fast, std::string_view("fast")},
                                                std::pair{Mode::slow, std::string_view("slow")}};
};
template <>
struct json::Describe<Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = std::make_tuple(json::field("name", &Inner::name), json::field("count", &Inner::count),
                                                   json::field("values", &Inner::values, json::defaulted));
};
template <>
struct json::Describe<Interval> {
    static constexpr std::string_view name = "Interval";
    static constexpr auto fields = std::make_tuple(json::field("every", &Interval::every));
};
template <>
struct json::Describe<Daily> {
    static constexpr std::string_view name = "Daily";
    static constexpr auto fields = std::make_tuple(json::field("hour", &Daily::hour), json::field("zone", &Daily::zone));
};
template <>
struct json::Describe<Schedule> {
    static constexpr std::string_view name = "Schedule";
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants = std::to_array<std::string_view>({"interval", "daily"});
};
template <>
struct json::Describe<Outer> {
    static constexpr std::string_view name = "Outer";
    static constexpr auto fields = std::make_tuple(
        json::field("enabled", &Outer::enabled), json::field("mode", &Outer::mode, json::defaulted),
        json::field("items", &Outer::items, json::defaulted), json::field("byName", &Outer::by_name, json::defaulted),
        json::field("schedule", &Outer::schedule), json::field("extra", &Outer::extra, json::defaulted));
};

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto record = json::read_text<Outer>(text);
    if (record) {
        // What was read writes back and reads again to the same text.
        auto const written = json::dump(json::write(*record));
        auto again = json::read_text<Outer>(written);
        if (!again || json::dump(json::write(*again)) != written) __builtin_trap();
    } else if (record.error().empty()) {
        __builtin_trap();
    }
    (void)json::parse(text);
    return 0;
}
