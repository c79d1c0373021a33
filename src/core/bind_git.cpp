// The git rows of the command table: arguments read by their keys in the row's order, the body run by
// the git area on the blocking-pool thread the framework gives every async command. Their runs reach
// "proc://log" through the sink the set-up hook attaches (core/proc_log.h).

#include "core/bind.h"
#include "core/bindings.h"
#include "git/git.h"
#include "git/describe.h"
#include "json/json.h"

namespace core {
namespace {

using Paths = PathList;
using Text = std::string const&;
using Path = PathArg const&;

} // namespace

void bind_git_commands(CommandBindings& bindings) {
    bind_args(bindings, "git_status", [](Path worktree, std::optional<bool> lines) {
        return lines.value_or(true) ? git::status(worktree) : git::status_entries(worktree);
    });
    bind_args(bindings, "git_status_lines",
              [](Path worktree, Paths const& untracked) { return git::status_lines(worktree, untracked); });
    bind_args(bindings, "git_root", [](Path path) { return git::root(path); });
    bind_args(bindings, "git_diff_file", [](Path worktree, Path file, std::optional<bool> staged) {
        return git::diff_file(worktree, file, staged.value_or(false) ? git::Changes::staged : git::Changes::unstaged);
    });
    bind_args(bindings, "git_stage", [](Path worktree, Paths const& files) { return git::stage(worktree, files); });
    bind_args(bindings, "git_stage_all", [](Path worktree) { return git::stage_all(worktree); });
    bind_args(bindings, "git_unstage", [](Path worktree, Paths const& files) { return git::unstage(worktree, files); });
    bind_args(bindings, "git_unstage_all", [](Path worktree) { return git::unstage_all(worktree); });
    bind_args(bindings, "git_discard", [](Path worktree, Paths const& tracked, Paths const& untracked) {
        return git::discard(worktree, tracked, untracked);
    });
    bind_args(bindings, "git_apply_patch", [](Path worktree, Text patch, bool cached, bool reverse) {
        return git::apply_patch(worktree, patch, {.index = cached, .reversed = reverse});
    });
    bind_args(bindings, "git_commit", [](Path worktree, Text message, std::optional<bool> amend) {
        return git::commit(worktree, message, {.amend = amend.value_or(false)});
    });
    bind_args(bindings, "git_identity", [](Path worktree) { return git::identity(worktree); });
    bind_args(bindings, "git_set_identity", [](Path worktree, Text name, Text email, Text scope) -> Status {
        if (scope == "global") return git::set_identity(worktree, name, email, git::IdentityScope::global);
        if (scope == "repo") return git::set_identity(worktree, name, email, git::IdentityScope::repository);
        return fail("dónde guardar la identidad: \"global\" o \"repo\", no \"" + scope + "\"");
    });
    bind_args(bindings, "git_stash", [](Path worktree, bool pop, std::optional<std::string> const& message) {
        return git::stash(worktree, pop ? git::StashAction::pop : git::StashAction::push, message);
    });
    bind_args(bindings, "git_ignore_add", [](Path worktree, Paths const& patterns) { return git::ignore_add(worktree, patterns); });
    bind_args(bindings, "git_branches", [](Path worktree) { return git::branches(worktree); });
    bind_args(bindings, "git_default_branch", [](Path worktree) { return git::default_branch(worktree); });
    bind_args(bindings, "git_checkout", [](Path worktree, Text branch, std::optional<bool> create,
                                           std::optional<std::string> const& from) {
        return git::checkout(worktree, branch, {.create = create.value_or(false), .from = from});
    });
    bind_args(bindings, "git_fetch", [](Path worktree) { return git::fetch(worktree); });
    bind_args(bindings, "git_pull", [](Path worktree) { return git::pull(worktree); });
    bind_args(bindings, "git_push", [](Path worktree, std::optional<bool> force) {
        return git::push(worktree, force.value_or(false) ? git::Force::with_lease : git::Force::no);
    });
    bind_args(bindings, "git_changes_context", [](Path worktree) { return git::changes_context(worktree); });
    bind_args(bindings, "git_staged_context", [](Path worktree) { return git::staged_context(worktree); });
    bind_args(bindings, "git_range_context", [](Path worktree, Text base) { return git::range_context(worktree, base); });
    bind_args(bindings, "git_log", [](Path worktree, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> skip,
                                      std::optional<bool> all, std::optional<PathArg> const& file) {
        return git::log(worktree, {.limit = limit.value_or(git::DEFAULT_LOG_LIMIT),
                                   .skip = skip.value_or(0),
                                   .all = all.value_or(false),
                                   .file = file});
    });
    bind_args(bindings, "git_commit_detail", [](Path worktree, Text hash) { return git::commit_detail(worktree, hash); });
    // Written straight to its JSON text: a blob of megabytes is escaped in one pass, never copied into a tree.
    bind_args(bindings, "git_show_file", [](Path worktree, Text rev, Path file) -> Result<framework::JsonText> {
        auto text = git::show_file(worktree, rev, file);
        if (!text) return fail(std::move(text.error()));
        return framework::JsonText(json::write_text(*text));
    });
    bind_args(bindings, "git_show_file_base64",
              [](Path worktree, Text rev, Path file) { return git::show_file_base64(worktree, rev, file); });
    bind_args(bindings, "git_blame", [](Path worktree, Path file, std::optional<std::string> const& contents) {
        return git::blame(worktree, file, contents);
    });
    bind_args(bindings, "git_subrepos", [](Path worktree) { return git::subrepos(worktree); });
}

} // namespace core
