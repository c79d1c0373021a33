#include "git/git.h"

#include "base/base64.h"
#include "git/detail/invoke.h"

namespace git {
namespace {

// On Linux a backslash is a file-name character: the path is used as sent.
std::string object_name(std::string const& rev, std::string const& file) {
    return rev.empty() ? ":" + file : rev + ":" + file;
}

} // namespace

Result<std::string> show_file(std::string const& folder, std::string const& rev, std::string const& file) {
    // Read as an option otherwise.
    if (rev.starts_with('-')) return fail("revisión inválida: " + rev);
    return query_git(folder, {"show", "--end-of-options", object_name(rev, file)});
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
