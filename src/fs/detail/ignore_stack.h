#pragma once

// The ignore rules in force at one point of a walk: one frame per folder from the outermost folder
// whose ignore files apply down to the folder being listed.

#include "fs/ignore.h"

#include <optional>
#include <string>
#include <vector>

namespace fs::detail {

// Reads a small text file whole; nothing when it can't be read.
std::optional<std::string> read_small_file(std::string const& path);

// The global excludes file git would read: core.excludesFile of $XDG_CONFIG_HOME/git/config and then
// ~/.gitconfig (the later wins), else $XDG_CONFIG_HOME/git/ignore.
std::string global_excludes_path();

// A value of a git config text ("section.key", case-insensitive names), the last one given; nothing when absent.
std::optional<std::string> git_config_value(std::string_view text, std::string_view section, std::string_view key);

class IgnoreStack {
public:
    // Loads the global excludes and the ignore files of the folders above `real_root` (an absolute
    // path without links): up to the repository's top folder when inside one, else up to "/".
    explicit IgnoreStack(std::string real_root);

    // Adds the frame of a folder about to be listed; `has_git`, `has_gitignore`, `has_ignore` tell
    // which of those names it holds.
    void push(std::string const& real_dir, bool has_git, bool has_gitignore, bool has_ignore);
    void pop();

    bool ignored(std::string const& real_path, bool is_dir) const;

private:
    struct Frame {
        std::string prefix; // the folder with a trailing "/"
        std::vector<ignore::Pattern> dot_ignore;
        std::vector<ignore::Pattern> gitignore;
        std::vector<ignore::Pattern> exclude; // info/exclude, for a repository's top folder
        bool repository = false;
    };
    Frame load(std::string const& real_dir, bool has_git, bool has_gitignore, bool has_ignore) const;

    std::string m_root_prefix;
    std::vector<ignore::Pattern> m_global;
    std::vector<Frame> m_frames;
};

} // namespace fs::detail
