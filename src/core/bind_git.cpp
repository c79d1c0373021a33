// The git rows of the command table: arguments read by their keys in the row's order, the body run by
// the git area on the blocking-pool thread the framework gives every async command. Their runs reach
// "proc://log" through the sink the set-up hook attaches (core/proc_log.h).

#include "core/bindings.h"
#include "framework/command.h"
#include "git/git.h"
#include "git/records_json.h"

#include <fmt/core.h>

namespace core {
namespace {

using framework::Answer;
using framework::CommandCall;

Result<Answer> nothing(Status const& done) {
    if (!done) return fail(done.error());
    return Answer(nullptr);
}

Result<Answer> text(Result<std::string> const& value) {
    if (!value) return fail(value.error());
    return Answer(*value);
}

#define PM_ARG(type, name, key)                    \
    auto name = call.arg<type>(key);         \
    if (!name) return fail(std::move(name.error()))
#define PM_OPTIONAL_ARG(type, name, key)           \
    auto name = call.optional_arg<type>(key);      \
    if (!name) return fail(std::move(name.error()))

using Paths = std::vector<std::string>;

} // namespace

void bind_git_commands(CommandBindings& bindings) {
    bindings.bind("git_status", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        auto status = git::status(*worktree);
        if (!status) return fail(status.error());
        return json::write(*status);
    });
    bindings.bind("git_root", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, path, "path");
        return text(git::root(*path));
    });
    bindings.bind("git_diff_file", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        PM_ARG(std::string, file, "file");
        PM_OPTIONAL_ARG(bool, staged, "staged");
        return text(git::diff_file(*worktree, *file, staged->value_or(false)));
    });
    bindings.bind("git_stage", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        PM_ARG(Paths, files, "files");
        return nothing(git::stage(*worktree, *files));
    });
    bindings.bind("git_stage_all", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        return nothing(git::stage_all(*worktree));
    });
    bindings.bind("git_unstage", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        PM_ARG(Paths, files, "files");
        return nothing(git::unstage(*worktree, *files));
    });
    bindings.bind("git_unstage_all", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        return nothing(git::unstage_all(*worktree));
    });
    bindings.bind("git_discard", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        PM_ARG(Paths, tracked, "tracked");
        PM_ARG(Paths, untracked, "untracked");
        return nothing(git::discard(*worktree, *tracked, *untracked));
    });
    bindings.bind("git_apply_patch", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        PM_ARG(std::string, patch, "patch");
        PM_ARG(bool, cached, "cached");
        PM_ARG(bool, reverse, "reverse");
        return nothing(git::apply_patch(*worktree, *patch, *cached, *reverse));
    });
    bindings.bind("git_commit", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        PM_ARG(std::string, message, "message");
        PM_OPTIONAL_ARG(bool, amend, "amend");
        return text(git::commit(*worktree, *message, amend->value_or(false)));
    });
    bindings.bind("git_stash", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        PM_ARG(bool, pop, "pop");
        PM_OPTIONAL_ARG(std::string, message, "message");
        return text(git::stash(*worktree, *pop, *message));
    });
    bindings.bind("git_ignore_add", [](CommandCall const& call) -> Result<Answer> {
        PM_ARG(std::string, worktree, "worktree");
        PM_ARG(Paths, patterns, "patterns");
        return nothing(git::ignore_add(*worktree, *patterns));
    });
}

} // namespace core

#undef PM_ARG
#undef PM_OPTIONAL_ARG
