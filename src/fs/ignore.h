#pragma once

// Git's ignore-file rules, written here because no Debian-packaged C++ library implements them
// (git's own code is not a library): line syntax, wildmatch globs and last-match-wins lists.

#include <string>
#include <string_view>
#include <vector>

namespace fs::ignore {

struct Pattern {
    std::string glob;       // without "!", the leading "/" and the trailing "/"
    bool negated = false;   // "!pattern": re-includes
    bool dir_only = false;  // "pattern/": folders only
    bool basename = false;  // no "/" inside: matched against the last component at any depth
};

// The patterns of one ignore file's text, in order: comments, blank lines and a leading BOM dropped,
// unescaped trailing spaces trimmed.
std::vector<Pattern> parse(std::string_view text);

enum class Match { none, ignored, included };

// The verdict of the last pattern matching `relative` ("/"-separated, relative to the ignore file's
// folder), or none.
Match match(std::vector<Pattern> const& patterns, std::string_view relative, bool is_dir);

// With pathname, "*", "?" and classes never match "/" and "**" spans folders; plain text has no folders.
enum class WildMode { plain, pathname };
// Git's wildmatch.
bool wildmatch(std::string_view pattern, std::string_view text, WildMode mode);

} // namespace fs::ignore
