#include "git/git.h"

#include "base/base64.h"
#include "git/detail/invoke.h"

#include <charconv>

namespace git {
namespace {

// On Linux a backslash is a file-name character: the path is used as sent.
std::string object_name(std::string const& rev, std::string const& file) {
    return rev.empty() ? ":" + file : rev + ":" + file;
}

struct Blob {
    std::string id;
    std::size_t size = 0;
};

// The blob `name` stands for, as git's object database answers "<id> blob <size>"; nothing for anything
// else (a missing path or revision, a folder, a submodule), which `git show` then words or shows itself.
std::optional<Blob> blob_of(std::string const& folder, std::string const& name) {
    // The check reads one name per line.
    if (name.find('\n') != std::string::npos) return std::nullopt;
    // git's 128 (no repository here, say) is left for `git show` to report, and so logged once.
    auto said = detail::probe_git_input(folder, {"cat-file", "--batch-check"}, name + "\n", 128);
    if (!said || !said->yes) return std::nullopt;
    std::string_view line(said->text);
    auto const first = line.find(' ');
    if (first == std::string_view::npos || line.substr(first + 1, 5) != "blob ") return std::nullopt;
    Blob blob{std::string(line.substr(0, first))};
    auto const digits = line.substr(first + 6);
    auto const end = digits.data() + digits.size();
    auto const parsed = std::from_chars(digits.data(), end, blob.size);
    if (parsed.ec != std::errc() || std::string_view(parsed.ptr, end) != "\n") return std::nullopt;
    return blob;
}

} // namespace

Result<std::string> show_file(std::string const& folder, std::string const& rev, std::string const& file) {
    // Read as an option otherwise.
    if (rev.starts_with('-')) return fail("revisión inválida: " + rev);
    auto const name = object_name(rev, file);
    // With its size known first, a blob is read straight into a buffer of that size, and by its id, so a
    // branch that moves in between cannot change it. `git show` of a blob writes the same bytes.
    if (auto blob = blob_of(folder, name)) return detail::query_git_sized(folder, {"cat-file", "blob", blob->id}, blob->size);
    return query_git(folder, {"show", "--end-of-options", name});
}

Result<std::string> show_file_base64(std::string const& folder, std::string const& rev, std::string const& file) {
    if (rev.starts_with('-')) return fail("revisión inválida: " + rev);
    // git is stopped past the limit rather than read to the end of a blob that is refused anyway.
    auto bytes = detail::query_git_bytes(folder, {"show", "--end-of-options", object_name(rev, file)},
                                         proc::OutputLimit{MAX_PREVIEW_BYTES, "imagen demasiado grande para previsualizar"});
    if (!bytes) return fail(bytes.error());
    return base::base64(*bytes);
}

} // namespace git
