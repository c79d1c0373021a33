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

// The size `git cat-file --batch` gives a blob in its line "<id> blob <size>"; nothing for anything else
// (a missing path or revision, a folder, a submodule), which `git show` then words or shows itself.
std::optional<std::size_t> blob_size(std::string_view line) {
    auto const first = line.find(' ');
    if (first == std::string_view::npos || line.substr(first + 1, 5) != "blob ") return std::nullopt;
    auto const digits = line.substr(first + 6);
    auto const end = digits.data() + digits.size();
    std::size_t size = 0;
    auto const parsed = std::from_chars(digits.data(), end, size);
    if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
    return size;
}

// A blob's bytes from one `git cat-file --batch`, which tells the size before the bytes, so they are read
// straight into a buffer of that size; nothing when the name stands for no blob.
std::optional<Result<std::string>> read_blob(std::string const& folder, std::string const& name) {
    // The batch reads one name per line.
    if (name.find('\n') != std::string::npos) return std::nullopt;
    bool blob = false;
    // git's 128 (no repository here, say) is left for `git show` to report, and so logged once.
    auto read = detail::probe_git_sized(folder, {"cat-file", "--batch"}, name + "\n", 128,
                                        [&](std::string_view line) -> std::optional<std::size_t> {
                                            auto size = blob_size(line);
                                            blob = size.has_value();
                                            // The bytes are followed by a line feed.
                                            return size ? std::optional(*size + 1) : std::nullopt;
                                        });
    if (!blob) return std::nullopt;
    if (!read) return fail(std::move(read.error()));
    if (!read->yes || !read->text.ends_with('\n')) return std::nullopt;
    read->text.pop_back();
    return std::move(read->text);
}

} // namespace

Result<std::string> show_file(std::string const& folder, std::string const& rev, std::string const& file) {
    // Read as an option otherwise.
    if (rev.starts_with('-')) return fail("revisión inválida: " + rev);
    auto const name = object_name(rev, file);
    // `git show` of a blob writes the same bytes.
    if (auto blob = read_blob(folder, name)) return std::move(*blob);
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
