#pragma once

// The JSON form of the status records: keys in declared order.

#include "git/git.h"
#include "json/json.h"

template <>
struct json::Describe<git::StatusEntry> {
    static constexpr std::string_view name = "StatusEntry";
    static constexpr auto fields = std::make_tuple(
        json::field("path", &git::StatusEntry::path), json::field("orig", &git::StatusEntry::orig),
        json::field("index", &git::StatusEntry::index), json::field("worktree", &git::StatusEntry::worktree));
};

template <>
struct json::Describe<git::GitStatus> {
    static constexpr std::string_view name = "GitStatus";
    static constexpr auto fields = std::make_tuple(
        json::field("branch", &git::GitStatus::branch), json::field("detached", &git::GitStatus::detached),
        json::field("upstream", &git::GitStatus::upstream), json::field("gone", &git::GitStatus::gone),
        json::field("ahead", &git::GitStatus::ahead), json::field("behind", &git::GitStatus::behind),
        json::field("entries", &git::GitStatus::entries), json::field("truncated", &git::GitStatus::truncated),
        json::field("staged_added", &git::GitStatus::staged_added),
        json::field("staged_removed", &git::GitStatus::staged_removed),
        json::field("unstaged_added", &git::GitStatus::unstaged_added),
        json::field("unstaged_removed", &git::GitStatus::unstaged_removed));
};
