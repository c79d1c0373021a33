#pragma once

#include <string>

namespace fs::detail {

// mkdir -p: 0, or the errno value of the first failure (an existing non-folder gives EEXIST).
int make_dirs(std::string const& path);

// The folder part and the last name of a path ("a/b" gives "a" and "b", "b" gives "" and "b",
// "/b" gives "/" and "b"); trailing "/" are ignored. False for a path without a name ("", "/").
bool split_path(std::string const& path, std::string& folder, std::string& name);

// Follows links in the last component until a non-link or a missing target (at most 40 hops);
// relative targets are read against the link's folder.
std::string resolve_links(std::string const& path);

} // namespace fs::detail
