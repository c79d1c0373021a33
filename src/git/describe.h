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
struct json::Describe<git::StatusLines> {
    static constexpr std::string_view name = "StatusLines";
    static constexpr auto fields = std::make_tuple(
        json::field("staged_added", &git::StatusLines::staged_added),
        json::field("staged_removed", &git::StatusLines::staged_removed),
        json::field("unstaged_added", &git::StatusLines::unstaged_added),
        json::field("unstaged_removed", &git::StatusLines::unstaged_removed));
};

template <>
struct json::Describe<git::Identity> {
    static constexpr std::string_view name = "Identity";
    static constexpr auto fields = std::make_tuple(json::field("known", &git::Identity::known),
                                                   json::field("name", &git::Identity::name),
                                                   json::field("email", &git::Identity::email));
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

template <>
struct json::Describe<git::CommitInfo> {
    static constexpr std::string_view name = "CommitInfo";
    static constexpr auto fields = std::make_tuple(
        json::field("hash", &git::CommitInfo::hash), json::field("parents", &git::CommitInfo::parents),
        json::field("author", &git::CommitInfo::author), json::field("email", &git::CommitInfo::email),
        json::field("time", &git::CommitInfo::time), json::field("refs", &git::CommitInfo::refs),
        json::field("subject", &git::CommitInfo::subject));
};

template <>
struct json::Describe<git::ChangedFile> {
    static constexpr std::string_view name = "ChangedFile";
    static constexpr auto fields = std::make_tuple(
        json::field("path", &git::ChangedFile::path), json::field("orig", &git::ChangedFile::orig),
        json::field("status", &git::ChangedFile::status), json::field("additions", &git::ChangedFile::additions),
        json::field("deletions", &git::ChangedFile::deletions));
};

template <>
struct json::Describe<git::CommitDetail> {
    static constexpr std::string_view name = "CommitDetail";
    static constexpr auto fields = std::make_tuple(
        json::field("commit", &git::CommitDetail::commit), json::field("body", &git::CommitDetail::body),
        json::field("parent", &git::CommitDetail::parent), json::field("files", &git::CommitDetail::files));
};

template <>
struct json::Describe<git::BlameLine> {
    static constexpr std::string_view name = "BlameLine";
    static constexpr auto fields = std::make_tuple(
        json::field("line", &git::BlameLine::line), json::field("hash", &git::BlameLine::hash),
        json::field("author", &git::BlameLine::author), json::field("email", &git::BlameLine::email),
        json::field("time", &git::BlameLine::time), json::field("subject", &git::BlameLine::subject));
};
