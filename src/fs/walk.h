#pragma once

// The gitignore-aware walker of the file list and the text search. It honours ".gitignore" in every
// folder (inside a repository or not), ".ignore" (before the ".gitignore" of the same folder), the
// repository's "info/exclude", the global excludes file (core.excludesFile of ~/.gitconfig or
// $XDG_CONFIG_HOME/git/config, default $XDG_CONFIG_HOME/git/ignore) and the ignore files of the
// folders above the root (inside a repository not above its top folder). Hidden names are walked,
// links are not followed unless asked, and nothing below an ignored folder is read.

#include "fs/ignore.h"

#include <functional>
#include <string>
#include <string_view>

namespace fs {

enum class EntryKind { file, dir, link, other };

struct WalkEntry {
    std::string_view path;     // the root as given, "/" and `relative`
    std::string_view relative; // "/"-separated below the root, raw bytes
    std::string_view name;     // the last component
    EntryKind kind;            // the entry's own kind (a link is a link; with `follow_links`, a link that
                               // resolves has the kind of what it names)
    std::size_t depth;         // 1 for the root's own entries
};

struct WalkOptions {
    bool ignore_files = true;
    // Called for every entry before the ignore rules; false drops it (a folder is not entered).
    std::function<bool(WalkEntry const&)> filter;
    // Links to folders are entered. A link that loops is entered again and again: the filter must bound
    // the depth.
    bool follow_links = false;
    // Asked after `filter`, before the ignore rules: ignored drops the entry (a folder is not entered),
    // included keeps it whatever the ignore files say, none leaves it to them.
    std::function<ignore::Match(WalkEntry const&)> override_verdict;
};

// Visits every entry below `root` that is neither filtered nor ignored, depth-first in the order the
// system lists each folder, until `visit` answers false. Unreadable folders and ignore files, entries
// that vanish and paths too long for the system are skipped; a root that can't be listed gives nothing.
void walk(std::string const& root, WalkOptions const& options, std::function<bool(WalkEntry const&)> const& visit);

// The file list's filter: drops ".git" of any kind and folders (not links) with a heavy name.
bool tree_filter(WalkEntry const& entry);

} // namespace fs
