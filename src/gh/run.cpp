#include "gh/gh.h"

#include "proc/proc.h"

namespace gh {
namespace {

proc::ProcRequest request(std::string const& folder, std::vector<std::string> args, bool quiet) {
    return {.program = "gh", .folder = folder, .args = std::move(args), .not_found = std::string(NOT_INSTALLED), .quiet = quiet};
}

bool names_not_installed(std::string const& text) { return text.starts_with(NOT_INSTALLED_PREFIX); }

// What `gh auth status` exits with when no host is signed in or a token no longer works.
constexpr int SIGNED_OUT_EXIT = 1;

} // namespace

Result<std::string> run_gh(std::string const& folder, std::vector<std::string> args) {
    auto ran = proc::run(request(folder, std::move(args), false));
    if (ran) return ran;
    // The not-installed text names the sign-in marker too, so it is recognised first.
    if (names_not_installed(ran.error())) return ran;
    if (ran.error().find(SIGN_IN_MARKER) != std::string::npos) return fail(std::string(NOT_AUTHENTICATED));
    return ran;
}

GhStatus status(std::string const& folder) {
    // Signed out, gh answers exit 1: a state the view shows, not a failed run.
    auto answer = proc::probe(request(folder, {"auth", "status"}, true), SIGNED_OUT_EXIT);
    if (!answer)
        return {.installed = !names_not_installed(answer.error()), .authenticated = false, .message = std::move(answer.error())};
    return {.installed = true, .authenticated = answer->yes, .message = std::move(answer->text)};
}

Result<std::string> pr_diff(std::string const& folder, std::uint64_t number) {
    return proc::run(request(folder, {"pr", "diff", std::to_string(number), "--color", "never"}, true));
}

} // namespace gh
