#pragma once

#include <string>
#include <string_view>

namespace git::detail {

// The empty tree of the folder's object format, as `git hash-object -t tree /dev/null` prints it there
// (a quiet run); SHA-1's id when that run fails.
std::string empty_tree(std::string const& folder);

// The empty tree of the object format `object_id` is written in: 64 digits are SHA-256.
std::string_view empty_tree_for(std::string_view object_id);

} // namespace git::detail
