#pragma once

// The JSON form of the gh records: keys in declared order.

#include "gh/gh.h"
#include "json/json.h"

template <>
struct json::Describe<gh::GhStatus> {
    static constexpr std::string_view name = "GhStatus";
    static constexpr auto fields = std::make_tuple(json::field("installed", &gh::GhStatus::installed),
                                                   json::field("authenticated", &gh::GhStatus::authenticated),
                                                   json::field("message", &gh::GhStatus::message));
};

template <>
struct json::Describe<gh::PullRequest> {
    static constexpr std::string_view name = "PullRequest";
    static constexpr auto fields = std::make_tuple(
        json::field("number", &gh::PullRequest::number), json::field("title", &gh::PullRequest::title),
        json::field("author", &gh::PullRequest::author), json::field("state", &gh::PullRequest::state),
        json::field("isDraft", &gh::PullRequest::is_draft), json::field("headRefName", &gh::PullRequest::head_ref_name),
        json::field("baseRefName", &gh::PullRequest::base_ref_name),
        json::field("updatedAt", &gh::PullRequest::updated_at), json::field("url", &gh::PullRequest::url),
        json::field("additions", &gh::PullRequest::additions), json::field("deletions", &gh::PullRequest::deletions),
        json::field("reviewDecision", &gh::PullRequest::review_decision),
        json::field("checks", &gh::PullRequest::checks),
        json::field("isCrossRepository", &gh::PullRequest::is_cross_repository));
};

template <>
struct json::Describe<gh::PrCreate> {
    static constexpr std::string_view name = "PrCreate";
    static constexpr auto fields = std::make_tuple(
        json::field("repo", &gh::PrCreate::repo), json::field("title", &gh::PrCreate::title),
        json::field("body", &gh::PrCreate::body), json::field("base", &gh::PrCreate::base),
        json::field("draft", &gh::PrCreate::draft));
};
