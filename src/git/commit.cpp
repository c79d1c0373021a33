#include "git/git.h"

#include "base/text.h"
#include "fs/fs.h"
#include "git/detail/lines.h"

#include <fmt/core.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace git {
namespace {

// A .gitignore is a list of patterns; past this size it is not one the user wrote by hand.
constexpr std::uint64_t IGNORE_FILE_LIMIT = std::uint64_t{64} << 20;

// The file's bytes; a missing file reads as empty. Fails with the system's text.
Result<std::string> read_ignore_file(std::string const& path) {
    auto bytes = fs::read_limited(path, IGNORE_FILE_LIMIT, nullptr);
    if (bytes) return std::move(*bytes);
    if (bytes.error().code == ENOENT) return std::string();
    if (bytes.error().too_big) return fail(fmt::format("el archivo pesa más de {} MB", IGNORE_FILE_LIMIT >> 20));
    return fail(bytes.error().cause);
}

// Only the new part is written, at the end: a crash or a full disk midway never loses the existing
// rules, and a linked .gitignore stays a link.
Status append_ignore_file(std::string const& path, std::string const& addition) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(base::system_text(errno));
    std::size_t written = 0;
    while (written < addition.size()) {
        ssize_t n = write(fd, addition.data() + written, addition.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            return fail(base::system_text(error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) return fail(base::system_text(errno));
    return {};
}

} // namespace

Result<std::string> commit(std::string const& folder, std::string const& message, CommitOptions options) {
    if (!options.amend) {
        auto staged = query_git(folder, {"diff", "--cached", "--name-only"});
        if (!staged) return fail(staged.error());
        if (base::trim(*staged).empty()) return fail("no hay nada en el commit: agregá archivos primero");
    }
    std::vector<std::string> args = {"-c", std::string(CONFIG_ONLY_OPTION), "commit", "-m", message};
    if (options.amend) args.emplace_back("--amend");
    if (auto committed = run_git(folder, std::move(args)); !committed) return fail(committed.error());
    auto head = query_git(folder, {"rev-parse", "HEAD"});
    if (!head) return fail(head.error());
    return std::string(base::trim(*head));
}

Result<std::string> stash(std::string const& folder, StashAction action, std::optional<std::string> const& message) {
    if (action == StashAction::pop) return run_git(folder, {"stash", "pop"});
    return run_git(folder, {"stash", "push", "-u", "-m", message.value_or(std::string(DEFAULT_STASH_MESSAGE))});
}

bool is_new_ignore_pattern(std::string_view text, std::string_view pattern) {
    auto wanted = base::trim(pattern);
    if (wanted.empty()) return false;
    for (auto line : detail::split_lines(text))
        if (base::trim(line) == wanted) return false;
    return true;
}

Status ignore_add(std::string const& folder, std::vector<std::string> const& patterns) {
    std::string const path = folder + "/.gitignore";
    auto bytes = read_ignore_file(path);
    if (!bytes) return fail("no se pudo leer .gitignore: " + bytes.error());
    // A file that is not UTF-8 is compared as decoded text, but its bytes are never rewritten.
    std::string const text = base::lossy_utf8(*bytes);
    std::vector<std::string> added;
    for (auto const& pattern : patterns)
        if (is_new_ignore_pattern(text, pattern)) added.emplace_back(base::trim(pattern));
    if (added.empty()) return {};
    std::string addition = !bytes->empty() && !bytes->ends_with('\n') ? "\n" : "";
    for (auto const& pattern : added) addition += pattern + "\n";
    if (auto appended = append_ignore_file(path, addition); !appended)
        return fail("no se pudo escribir .gitignore: " + appended.error());
    std::vector<std::string> args = {"rm", "-r", "--cached", "--ignore-unmatch", "--quiet", "--"};
    args.insert(args.end(), added.begin(), added.end());
    if (auto untracked = run_git(folder, std::move(args)); !untracked) return fail(untracked.error());
    return {};
}

} // namespace git
