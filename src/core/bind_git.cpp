// The git rows of the command table: arguments read by their keys in the row's order, the body run by
// the git area on the blocking-pool thread the framework gives every async command. Their runs reach
// "proc://log" through the sink the set-up hook attaches (core/proc_log.h).

#include "core/bind.h"
#include "core/bindings.h"
#include "git/git.h"
#include "git/describe.h"

namespace core {
namespace {

using Paths = std::vector<std::string>;
using Text = std::string const&;

} // namespace

void bind_git_commands(CommandBindings& bindings) {
    bind_args(bindings, "git_status", [](Text worktree, std::optional<bool> lines) {
        return lines.value_or(true) ? git::status(worktree) : git::status_entries(worktree);
    });
    bind_args(bindings, "git_status_lines",
              [](Text worktree, Paths const& untracked) { return git::status_lines(worktree, untracked); });
    bind_args(bindings, "git_root", [](Text path) { return git::root(path); });
    bind_args(bindings, "git_diff_file", [](Text worktree, Text file, std::optional<bool> staged) {
        return git::diff_file(worktree, file, staged.value_or(false));
    });
    bind_args(bindings, "git_stage", [](Text worktree, Paths const& files) { return git::stage(worktree, files); });
    bind_args(bindings, "git_stage_all", [](Text worktree) { return git::stage_all(worktree); });
    bind_args(bindings, "git_unstage", [](Text worktree, Paths const& files) { return git::unstage(worktree, files); });
    bind_args(bindings, "git_unstage_all", [](Text worktree) { return git::unstage_all(worktree); });
    bind_args(bindings, "git_discard", [](Text worktree, Paths const& tracked, Paths const& untracked) {
        return git::discard(worktree, tracked, untracked);
    });
    bind_args(bindings, "git_apply_patch", [](Text worktree, Text patch, bool cached, bool reverse) {
        return git::apply_patch(worktree, patch, {.index = cached, .reversed = reverse});
    });
    bind_args(bindings, "git_commit", [](Text worktree, Text message, std::optional<bool> amend) {
        return git::commit(worktree, message, amend.value_or(false));
    });
    bind_args(bindings, "git_identity", [](Text worktree) { return git::identity(worktree); });
    bind_args(bindings, "git_set_identity", [](Text worktree, Text name, Text email, Text scope) -> Status {
        if (scope == "global") return git::set_identity(worktree, name, email, git::IdentityScope::global);
        if (scope == "repo") return git::set_identity(worktree, name, email, git::IdentityScope::repository);
        return fail("dónde guardar la identidad: \"global\" o \"repo\", no \"" + scope + "\"");
    });
    bind_args(bindings, "git_stash", [](Text worktree, bool pop, std::optional<std::string> const& message) {
        return git::stash(worktree, pop, message);
    });
    bind_args(bindings, "git_ignore_add", [](Text worktree, Paths const& patterns) { return git::ignore_add(worktree, patterns); });
    bind_args(bindings, "git_branches", [](Text worktree) { return git::branches(worktree); });
    bind_args(bindings, "git_default_branch", [](Text worktree) { return git::default_branch(worktree); });
    bind_args(bindings, "git_checkout", [](Text worktree, Text branch, std::optional<bool> create,
                                           std::optional<std::string> const& from) {
        return git::checkout(worktree, branch, create.value_or(false), from);
    });
    bind_args(bindings, "git_fetch", [](Text worktree) { return git::fetch(worktree); });
    bind_args(bindings, "git_pull", [](Text worktree) { return git::pull(worktree); });
    bind_args(bindings, "git_push", [](Text worktree, std::optional<bool> force) {
        return git::push(worktree, force.value_or(false));
    });
    bind_args(bindings, "git_changes_context", [](Text worktree) { return git::changes_context(worktree); });
    bind_args(bindings, "git_staged_context", [](Text worktree) { return git::staged_context(worktree); });
    bind_args(bindings, "git_range_context", [](Text worktree, Text base) { return git::range_context(worktree, base); });
    bind_args(bindings, "git_log", [](Text worktree, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> skip,
                                      std::optional<bool> all, std::optional<std::string> const& file) {
        return git::log(worktree, limit.value_or(git::DEFAULT_LOG_LIMIT), skip.value_or(0), all.value_or(false), file);
    });
    bind_args(bindings, "git_commit_detail", [](Text worktree, Text hash) { return git::commit_detail(worktree, hash); });
    bind_args(bindings, "git_show_file", [](Text worktree, Text rev, Text file) { return git::show_file(worktree, rev, file); });
    bind_args(bindings, "git_show_file_base64",
              [](Text worktree, Text rev, Text file) { return git::show_file_base64(worktree, rev, file); });
    bind_args(bindings, "git_blame", [](Text worktree, Text file, std::optional<std::string> const& contents) {
        return git::blame(worktree, file, contents);
    });
    bind_args(bindings, "git_subrepos", [](Text worktree) { return git::subrepos(worktree); });
}

} // namespace core
