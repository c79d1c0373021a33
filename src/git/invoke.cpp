#include "git/git.h"

#include "git/detail/invoke.h"
#include "proc/proc.h"

namespace git {
namespace {

constexpr char const* NOT_FOUND = "git no está instalado o no está en el PATH";

// Without it ":foo" names "foo" at the top and ":/" the whole tree; the command lines stay the same.
std::pair<std::string, std::string> const LITERAL_PATHSPECS{"GIT_LITERAL_PATHSPECS", "1"};

enum class Prefix { plain, no_color };

std::vector<std::string> with_prefix(Prefix prefix, std::vector<std::string> args) {
    std::vector<std::string> full = {"-c", "core.quotepath=false"};
    if (prefix == Prefix::no_color) {
        full.emplace_back("-c");
        full.emplace_back("color.ui=false");
    }
    full.insert(full.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    return full;
}

proc::ProcRequest request(std::string const& folder, Prefix prefix, std::vector<std::string> args) {
    proc::ProcRequest r;
    r.program = "git";
    r.folder = folder;
    r.args = with_prefix(prefix, std::move(args));
    return r;
}

Result<std::string> run_stdin(std::string const& folder, std::vector<std::string> args, std::string input,
                              bool literal) {
    auto r = request(folder, Prefix::plain, std::move(args));
    r.stdin_bytes = std::move(input);
    if (literal) r.env.push_back(LITERAL_PATHSPECS);
    return proc::run(r);
}

} // namespace

Result<std::string> run_git(std::string const& folder, std::vector<std::string> args, std::chrono::milliseconds timeout) {
    auto r = request(folder, Prefix::no_color, std::move(args));
    r.not_found = NOT_FOUND;
    r.timeout = timeout;
    return proc::run(r);
}

Result<std::string> query_git(std::string const& folder, std::vector<std::string> args) {
    auto r = request(folder, Prefix::no_color, std::move(args));
    r.quiet = true;
    return proc::run(r);
}

Result<proc::Answer> probe_git(std::string const& folder, std::vector<std::string> args, int no_exit,
                               std::vector<std::pair<std::string, std::string>> env) {
    auto r = request(folder, Prefix::no_color, std::move(args));
    r.quiet = true;
    r.env = std::move(env);
    return proc::probe(r, no_exit);
}

Result<std::string> run_git_stdin(std::string const& folder, std::vector<std::string> args, std::string input) {
    return run_stdin(folder, std::move(args), std::move(input), false);
}

Status run_git_pathspec(std::string const& folder, std::vector<std::string> args, std::vector<std::string> const& paths) {
    if (paths.empty()) return {};
    args.emplace_back("--pathspec-from-file=-");
    args.emplace_back("--pathspec-file-nul");
    std::string input;
    for (auto const& path : paths) {
        input += path;
        input += '\0';
    }
    auto ran = run_stdin(folder, std::move(args), std::move(input), true);
    if (!ran) return fail(ran.error());
    return {};
}

namespace detail {

Result<std::string> query_git_literal(std::string const& folder, std::vector<std::string> args) {
    auto r = request(folder, Prefix::no_color, std::move(args));
    r.quiet = true;
    r.env.push_back(LITERAL_PATHSPECS);
    return proc::run(r);
}

Result<std::unique_ptr<proc::Reader>> stream_git(std::string const& folder, std::vector<std::string> args) {
    auto r = request(folder, Prefix::no_color, std::move(args));
    r.quiet = true;
    return proc::Reader::start(r);
}

Result<std::string> query_git_start(std::string const& folder, std::vector<std::string> args, std::size_t bytes) {
    auto r = request(folder, Prefix::no_color, std::move(args));
    r.quiet = true;
    r.output_limit = proc::OutputLimit{bytes, std::nullopt};
    return proc::run(r);
}

Result<proc::Answer> probe_git_input(std::string const& folder, std::vector<std::string> args, std::string input, int no_exit) {
    auto r = request(folder, Prefix::no_color, std::move(args));
    r.quiet = true;
    r.stdin_bytes = std::move(input);
    return proc::probe(r, no_exit);
}

Result<proc::Answer> probe_git_sized(std::string const& folder, std::vector<std::string> args, std::string input, int no_exit,
                                     std::function<std::optional<std::size_t>(std::string_view)> size_line) {
    auto r = request(folder, Prefix::no_color, std::move(args));
    r.quiet = true;
    r.stdin_bytes = std::move(input);
    r.size_line = std::move(size_line);
    return proc::probe(r, no_exit);
}

Result<std::string> query_git_bytes(std::string const& folder, std::vector<std::string> args, std::optional<proc::OutputLimit> limit) {
    return proc::run_bytes("git", folder, with_prefix(Prefix::no_color, std::move(args)), limit);
}

} // namespace detail
} // namespace git
