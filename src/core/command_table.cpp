#include "core/command_table.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace core {
namespace {

using framework::CommandKind;
constexpr auto S = CommandKind::sync;
constexpr auto A = CommandKind::async;

template <std::size_t N>
using Keys = std::array<std::string_view, N>;

constexpr Keys<0> NONE{};
constexpr Keys<1> ENABLED{"enabled"};
constexpr Keys<1> PATH{"path"};
constexpr Keys<1> PREFS{"prefs"};
constexpr Keys<1> TEXT{"text"};
constexpr Keys<1> PATCH{"patch"};
constexpr Keys<1> ROUTINE{"routine"};
constexpr Keys<1> ID{"id"};
constexpr Keys<2> ID_ENABLED{"id", "enabled"};
constexpr Keys<4> VOICE{"baseUrl", "model", "language", "apiKey"};
constexpr Keys<1> KEY{"key"};
constexpr Keys<1> PROVIDER{"provider"};
constexpr Keys<1> WORKTREE{"worktree"};
constexpr Keys<2> GIT_STATUS{"worktree", "lines"};
constexpr Keys<2> STATUS_LINES{"worktree", "untracked"};
constexpr Keys<5> GIT_LOG{"worktree", "limit", "skip", "all", "file"};
constexpr Keys<2> WORKTREE_HASH{"worktree", "hash"};
constexpr Keys<3> DIFF_FILE{"worktree", "file", "staged"};
constexpr Keys<3> SHOW_FILE{"worktree", "rev", "file"};
constexpr Keys<3> BLAME{"worktree", "file", "contents"};
constexpr Keys<4> CHECKOUT{"worktree", "branch", "create", "from"};
constexpr Keys<2> WORKTREE_FILES{"worktree", "files"};
constexpr Keys<3> DISCARD{"worktree", "tracked", "untracked"};
constexpr Keys<3> COMMIT{"worktree", "message", "amend"};
constexpr Keys<4> IDENTITY{"worktree", "name", "email", "scope"};
constexpr Keys<3> STASH{"worktree", "pop", "message"};
constexpr Keys<2> PUSH{"worktree", "force"};
constexpr Keys<4> APPLY{"worktree", "patch", "cached", "reverse"};
constexpr Keys<2> IGNORE{"worktree", "patterns"};
constexpr Keys<2> RANGE{"worktree", "base"};
constexpr Keys<1> REPO{"repo"};
constexpr Keys<2> PR_LIST{"repo", "state"};
constexpr Keys<2> PR{"repo", "number"};
constexpr Keys<1> REQUEST{"request"};
constexpr Keys<3> PR_COMMENT{"repo", "number", "body"};
constexpr Keys<4> PR_REVIEW{"repo", "number", "action", "body"};
constexpr Keys<4> PR_MERGE{"repo", "number", "method", "deleteBranch"};
constexpr Keys<1> DIR{"dir"};
constexpr Keys<2> DIR_PAGES{"dir", "onPage"};
constexpr Keys<1> FILE{"file"};
constexpr Keys<3> WRITE_FILE{"file", "content", "bom"};
constexpr Keys<2> RENAME{"from", "to"};
constexpr Keys<1> PATHS{"paths"};
constexpr Keys<1> ROOT{"root"};
constexpr Keys<1> QUERY{"query"};
constexpr Keys<2> QUERY_BATCHES{"query", "onBatch"};
constexpr Keys<2> SPAWN{"args", "onEvent"};
constexpr Keys<2> TERM_WRITE{"id", "data"};
constexpr Keys<3> TERM_RESIZE{"id", "cols", "rows"};
constexpr Keys<2> TERM_ACK{"id", "chars"};

constexpr CommandRow ROWS[] = {
    // application core
    {"recent_projects", NONE, S},
    {"app_quit", NONE, S},
    {"autostart_get", NONE, S},
    {"autostart_set", ENABLED, S},
    {"server_config", NONE, A},
    {"set_server_worktree", PATH, A},
    // phone access
    {"remote_status", NONE, A},
    {"remote_set_enabled", ENABLED, A},
    {"remote_regenerate_token", NONE, A},
    {"remote_set_prefs", PREFS, A},
    {"remote_push_test", NONE, A},
    {"remote_qr", TEXT, S},
    {"live_busy_sessions", NONE, S},
    // desktop control
    {"desktop_status", NONE, A},
    {"desktop_update", PATCH, A},
    {"desktop_stop_all", NONE, A},
    {"desktop_browser_restart", NONE, A},
    // routines
    {"routines_list", NONE, S},
    {"routines_save", ROUTINE, S},
    {"routines_delete", ID, S},
    {"routines_run_now", ID, S},
    {"routines_set_enabled", ID_ENABLED, S},
    // AI accounts, usage and voice
    {"auth_entries", NONE, S},
    {"voice_get", NONE, S},
    {"voice_set", VOICE, A},
    {"voice_test", NONE, A},
    {"set_opencode_zen", ENABLED, A},
    {"validate_opencode_key", KEY, A},
    {"provider_usage", PROVIDER, A},
    {"go_usage", NONE, A},
    {"chatgpt_usage", NONE, A},
    // git and GitHub
    {"git_status", GIT_STATUS, A},
    {"git_status_lines", STATUS_LINES, A},
    {"git_root", PATH, A},
    {"git_log", GIT_LOG, A},
    {"git_commit_detail", WORKTREE_HASH, A},
    {"git_diff_file", DIFF_FILE, A},
    {"git_show_file", SHOW_FILE, A},
    {"git_show_file_base64", SHOW_FILE, A},
    {"git_blame", BLAME, A},
    {"git_branches", WORKTREE, A},
    {"git_default_branch", WORKTREE, A},
    {"git_checkout", CHECKOUT, A},
    {"git_stage", WORKTREE_FILES, A},
    {"git_stage_all", WORKTREE, A},
    {"git_unstage", WORKTREE_FILES, A},
    {"git_unstage_all", WORKTREE, A},
    {"git_discard", DISCARD, A},
    {"git_commit", COMMIT, A},
    {"git_identity", WORKTREE, A},
    {"git_set_identity", IDENTITY, A},
    {"git_stash", STASH, A},
    {"git_fetch", WORKTREE, A},
    {"git_pull", WORKTREE, A},
    {"git_push", PUSH, A},
    {"git_apply_patch", APPLY, A},
    {"git_ignore_add", IGNORE, A},
    {"git_subrepos", WORKTREE, A},
    {"git_changes_context", WORKTREE, A},
    {"git_staged_context", WORKTREE, A},
    {"git_range_context", RANGE, A},
    {"gh_status", REPO, A},
    {"gh_pr_list", PR_LIST, A},
    {"gh_pr_view", PR, A},
    {"gh_pr_diff", PR, A},
    {"gh_pr_checkout", PR, A},
    {"gh_pr_create", REQUEST, A},
    {"gh_pr_comment", PR_COMMENT, A},
    {"gh_pr_review", PR_REVIEW, A},
    {"gh_pr_ready", PR, A},
    {"gh_pr_merge", PR_MERGE, A},
    // workspace files and terminals
    {"fs_read_dir", DIR, A},
    {"fs_read_dir_pages", DIR_PAGES, A},
    {"fs_read_file", FILE, A},
    {"fs_read_base64", FILE, A},
    {"fs_write_file", WRITE_FILE, A},
    {"fs_stat", FILE, A},
    {"fs_create_file", FILE, A},
    {"fs_create_dir", DIR, A},
    {"fs_rename", RENAME, A},
    {"fs_delete", PATHS, A},
    {"fs_list_files", ROOT, A},
    {"search_text", QUERY, A},
    {"search_text_stream", QUERY_BATCHES, A},
    {"search_replace", REQUEST, A},
    {"terminal_spawn", SPAWN, A},
    {"terminal_write", TERM_WRITE, A},
    {"terminal_resize", TERM_RESIZE, A},
    {"terminal_ack", TERM_ACK, S},
    {"terminal_kill", ID, A},
    {"terminal_kill_all", NONE, S},
    {"terminal_shells", NONE, S},
    {"watch_start", ROOT, S},
    {"watch_stop", NONE, S},
};

static_assert(std::size(ROWS) == 94);

CommandRow const* find_row(std::string_view name) {
    for (auto const& row : ROWS)
        if (row.name == name) return &row;
    return nullptr;
}

} // namespace

std::span<CommandRow const> command_rows() { return ROWS; }

void CommandBindings::bind(std::string_view name, framework::CommandBody body) {
    auto const* row = find_row(name);
    if (!row || m_bodies.contains(row->name)) {
        std::fprintf(stderr, "pellmorane: command %.*s is %s\n", static_cast<int>(name.size()), name.data(),
                     row ? "bound twice" : "not declared");
        std::abort();
    }
    m_bodies.emplace(row->name, std::move(body));
}

std::span<std::string_view const> CommandBindings::keys(std::string_view name) const {
    auto const* row = find_row(name);
    if (!row) {
        std::fprintf(stderr, "pellmorane: command %.*s is not declared\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return row->keys;
}

void CommandBindings::install(framework::Builder& builder) const {
    for (auto const& row : ROWS)
        if (auto body = m_bodies.find(row.name); body != m_bodies.end())
            builder.command(std::string(row.name), row.kind, body->second);
}

} // namespace core
