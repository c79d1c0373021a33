#include "gh/gh.h"

#include "base/text.h"
#include "json/json.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace gh {
namespace {

using Json = nlohmann::json;

Json const* member(Json const& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string text_of(Json const& object, std::string_view key) {
    auto const* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag_of(Json const& object, std::string_view key) {
    auto const* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// Floats count as another type; so do integers outside the field's range.
std::uint64_t unsigned_of(Json const& object, std::string_view key) {
    auto const* value = member(object, key);
    if (!value) return 0;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return 0;
}

std::int64_t signed_of(Json const& object, std::string_view key) {
    auto const* value = member(object, key);
    if (!value) return 0;
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        return std::in_range<std::int64_t>(number) ? static_cast<std::int64_t>(number) : 0;
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return 0;
}

std::string invalid_answer(std::string const& description) { return "respuesta de gh inválida: " + description; }

} // namespace

std::string checks_summary(Json const& rollup) {
    if (!rollup.is_array() || rollup.empty()) return "";
    static constexpr std::array<std::string_view, 5> FAILING = {"ERROR", "FAILURE", "TIMED_OUT", "CANCELLED", "ACTION_REQUIRED"};
    bool pending = false;
    for (auto const& check : rollup) {
        auto const* conclusion = member(check, "conclusion");
        std::string c = conclusion && conclusion->is_string() ? conclusion->get<std::string>() : text_of(check, "state");
        c = base::upper_case(c);
        std::string s = base::upper_case(text_of(check, "status"));
        for (auto failing : FAILING)
            if (c == failing) return "failure";
        if (c == "PENDING" || c.empty()) pending = true;
        else if (!s.empty() && s != "COMPLETED") pending = true;
    }
    return pending ? "pending" : "success";
}

PullRequest pull_request_from_json(Json const& element) {
    PullRequest pr;
    pr.number = unsigned_of(element, "number");
    pr.title = text_of(element, "title");
    if (auto const* author = member(element, "author")) pr.author = text_of(*author, "login");
    pr.state = text_of(element, "state");
    pr.is_draft = flag_of(element, "isDraft");
    pr.head_ref_name = text_of(element, "headRefName");
    pr.base_ref_name = text_of(element, "baseRefName");
    pr.updated_at = text_of(element, "updatedAt");
    pr.url = text_of(element, "url");
    pr.additions = signed_of(element, "additions");
    pr.deletions = signed_of(element, "deletions");
    pr.review_decision = text_of(element, "reviewDecision");
    auto const* rollup = member(element, "statusCheckRollup");
    pr.checks = checks_summary(rollup ? *rollup : Json());
    pr.is_cross_repository = flag_of(element, "isCrossRepository");
    return pr;
}

Result<std::vector<PullRequest>> pr_list(std::string const& folder, std::string const& state) {
    auto out = run_gh(folder, {"pr", "list", "--state", state, "--limit", "50", "--json", std::string(LIST_FIELDS)});
    if (!out) return fail(out.error());
    auto parsed = json::parse(*out);
    if (!parsed) return fail(invalid_answer(parsed.error()));
    // The reader words what else gh printed.
    if (!parsed->is_array()) return fail(invalid_answer(json::read<std::vector<Json>>(*parsed).error()));
    std::vector<PullRequest> list;
    list.reserve(parsed->size());
    for (auto const& element : *parsed) list.push_back(pull_request_from_json(element));
    return list;
}

Result<Json> pr_view(std::string const& folder, std::uint64_t number) {
    auto out = run_gh(folder, {"pr", "view", std::to_string(number), "--json", std::string(VIEW_FIELDS)});
    if (!out) return fail(out.error());
    auto parsed = json::parse(*out);
    if (!parsed) return fail(invalid_answer(parsed.error()));
    return parsed;
}

} // namespace gh
