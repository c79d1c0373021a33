#pragma once

// The JSON form of the git records: keys in declared order.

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

template <>
struct json::Describe<git::BranchInfo> {
    static constexpr std::string_view name = "BranchInfo";
    static constexpr auto fields = std::make_tuple(
        json::field("name", &git::BranchInfo::name), json::field("full", &git::BranchInfo::full),
        json::field("remote", &git::BranchInfo::remote), json::field("current", &git::BranchInfo::current),
        json::field("upstream", &git::BranchInfo::upstream), json::field("time", &git::BranchInfo::time),
        json::field("subject", &git::BranchInfo::subject));
};

template <>
struct json::Describe<git::DiffContext> {
    static constexpr std::string_view name = "DiffContext";
    static constexpr auto fields = std::make_tuple(
        json::field("stat", &git::DiffContext::stat), json::field("log", &git::DiffContext::log),
        json::field("diff", &git::DiffContext::diff), json::field("truncated", &git::DiffContext::truncated));
};

template <>
struct json::Describe<git::ChangesContext> {
    static constexpr std::string_view name = "ChangesContext";
    static constexpr auto fields = std::make_tuple(
        json::field("stat", &git::ChangesContext::stat), json::field("diff", &git::ChangesContext::diff),
        json::field("untracked", &git::ChangesContext::untracked),
        json::field("truncated", &git::ChangesContext::truncated));
};
