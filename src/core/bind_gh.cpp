// The gh rows of the command table, run on the blocking-pool thread the framework gives every async
// command. Their runs reach "proc://log" through the sink the set-up hook attaches (core/proc_log.h).

#include "core/bind.h"
#include "core/bindings.h"
#include "gh/gh.h"
#include "gh/describe.h"

namespace core {
namespace {

using Text = std::string const&;
using Number = std::uint64_t;

} // namespace

void bind_gh_commands(CommandBindings& bindings) {
    bind_args(bindings, "gh_status", [](Text repo) { return gh::status(repo); });
    bind_args(bindings, "gh_pr_list", [](Text repo, std::optional<std::string> const& state) {
        return gh::pr_list(repo, state.value_or("open"));
    });
    bind_args(bindings, "gh_pr_view", [](Text repo, Number number) { return gh::pr_view(repo, number); });
    bind_args(bindings, "gh_pr_diff", [](Text repo, Number number) { return gh::pr_diff(repo, number); });
    bind_args(bindings, "gh_pr_checkout", [](Text repo, Number number) { return gh::pr_checkout(repo, number); });
    bind_args(bindings, "gh_pr_ready", [](Text repo, Number number) { return gh::pr_ready(repo, number); });
    bind_args(bindings, "gh_pr_create", [](Strict<gh::PrCreate> request) { return gh::pr_create(std::move(request.value)); });
    bind_args(bindings, "gh_pr_merge", [](Text repo, Number number, Text method, bool delete_branch) {
        return gh::pr_merge(repo, number, {.method = method, .delete_branch = delete_branch});
    });
    bind_args(bindings, "gh_pr_review", [](Text repo, Number number, Text action, Text body) {
        return gh::pr_review(repo, number, action, body);
    });
    bind_args(bindings, "gh_pr_comment", [](Text repo, Number number, Text body) { return gh::pr_comment(repo, number, body); });
}

} // namespace core
