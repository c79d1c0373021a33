#include "base/text.h"
#include "fs/walk.h"
#include "search/search.h"

#include <array>

namespace search {
namespace {

constexpr std::array<std::string_view, 8> SKIPPED_FOLDERS{"node_modules", "target", "dist", "build",
                                                          ".next",        ".turbo", ".venv", "coverage"};

// wildmatch just fails to match an unclosed class; a glob must say so instead.
std::optional<std::string> glob_error(std::string_view glob) {
    for (std::size_t i = 0; i < glob.size(); ++i) {
        if (glob[i] == '\\') {
            ++i;
            continue;
        }
        if (glob[i] != '[') continue;
        std::size_t j = i + 1;
        if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) ++j;
        if (j < glob.size() && glob[j] == ']') ++j; // a "]" first is part of the class
        while (j < glob.size() && glob[j] != ']') j += glob[j] == '\\' ? 2 : 1;
        if (j >= glob.size()) return "unclosed character class; missing ']'";
        i = j;
    }
    return std::nullopt;
}

std::string without_trailing_slashes(std::string glob) {
    while (!glob.empty() && glob.back() == '/') glob.pop_back();
    return glob;
}

} // namespace

std::optional<std::string> normalize_glob(std::string_view piece) {
    std::string glob(base::trim(piece));
    if (glob.empty()) return std::nullopt;
    for (char& c : glob)
        if (c == '\\') c = '/';
    if (glob.find('/') == std::string::npos && glob.find('*') == std::string::npos) glob = "**/" + glob;
    return glob;
}

std::vector<std::string> split_globs(std::string_view text) {
    std::vector<std::string> globs;
    while (true) {
        auto comma = text.find(',');
        if (auto glob = normalize_glob(text.substr(0, comma))) globs.push_back(std::move(*glob));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return globs;
}

Result<Overrides> Overrides::create(std::string_view include, std::string_view exclude) {
    Overrides overrides;
    // An override line is read as an ignore-file line: a plain glob selects, "!" excludes.
    auto add = [&](std::string const& line, std::string const& shown, bool checked) -> Status {
        if (auto error = glob_error(line)) {
            if (checked) return fail("glob inválido " + shown + ": " + *error);
            return {};
        }
        for (auto& pattern : fs::ignore::parse(line)) overrides.m_patterns.push_back(std::move(pattern));
        return {};
    };
    for (auto const& glob : split_globs(include)) {
        overrides.m_has_include = true;
        if (auto added = add(glob, glob, true); !added) return fail(added.error());
        if (glob.find('.') == std::string::npos && !glob.ends_with("**"))
            add(without_trailing_slashes(glob) + "/**", glob, false);
    }
    for (auto const& glob : split_globs(exclude)) {
        if (auto added = add("!" + glob, glob, true); !added) return fail(added.error());
        add("!" + without_trailing_slashes(glob) + "/**", glob, false);
    }
    return overrides;
}

fs::ignore::Match Overrides::verdict(std::string_view relative, bool is_dir) const {
    using fs::ignore::Match;
    switch (fs::ignore::match(m_patterns, relative, is_dir)) {
    case Match::ignored: return Match::included; // a selecting glob
    case Match::included: return Match::ignored; // an excluding one
    case Match::none: break;
    }
    return m_has_include && !is_dir ? Match::ignored : Match::none;
}

bool walk_filter(fs::WalkEntry const& entry) {
    if (entry.name == ".git") return false;
    if (entry.kind != fs::EntryKind::dir) return true;
    for (auto name : SKIPPED_FOLDERS)
        if (entry.name == name) return false;
    return true;
}

} // namespace search
