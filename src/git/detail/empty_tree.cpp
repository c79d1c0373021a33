#include "git/detail/empty_tree.h"

#include "base/text.h"
#include "git/git.h"

namespace git::detail {

std::string empty_tree(std::string const& folder) {
    auto id = query_git(folder, {"hash-object", "-t", "tree", "/dev/null"});
    if (id) {
        auto trimmed = base::trim(*id);
        if (trimmed == EMPTY_TREE_SHA1 || trimmed == EMPTY_TREE_SHA256) return std::string(trimmed);
    }
    return std::string(EMPTY_TREE_SHA1);
}

std::string_view empty_tree_for(std::string_view object_id) {
    return object_id.size() == EMPTY_TREE_SHA256.size() ? EMPTY_TREE_SHA256 : EMPTY_TREE_SHA1;
}

} // namespace git::detail
