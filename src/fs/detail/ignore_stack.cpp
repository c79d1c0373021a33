#include "fs/detail/ignore_stack.h"

#include "fs/fs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sys/stat.h>

namespace fs::detail {
namespace {

constexpr std::uint64_t IGNORE_FILE_LIMIT = 16 * 1024 * 1024;

std::string with_slash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    return dir;
}

std::string parent_of(std::string const& dir) {
    auto slash = dir.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return dir.substr(0, slash);
}

bool exists_no_follow(std::string const& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A config value after "=": quotes joined, escapes read, an unquoted comment cut, outer blanks trimmed.
std::string config_value(std::string_view raw) {
    std::string out;
    bool quoted = false;
    std::size_t kept = 0; // length without trailing unquoted blanks
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
            kept = out.size();
        } else if (c == '\\' && i + 1 < raw.size()) {
            char next = raw[++i];
            out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next);
            kept = out.size();
        } else if (!quoted && (c == '#' || c == ';')) {
            break;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (!out.empty()) out.push_back(c);
        } else {
            out.push_back(c);
            kept = out.size();
        }
    }
    out.resize(kept);
    return out;
}

std::string home() {
    char const* value = std::getenv("HOME");
    return value ? value : "";
}

std::string config_home() {
    char const* value = std::getenv("XDG_CONFIG_HOME");
    if (value && *value) return value;
    return home() + "/.config";
}

// info/exclude of the repository whose top folder is `top`: ".git" may be a folder or a "gitdir:"
// file (worktrees, submodules), and a worktree's "commondir" names the shared folder.
std::string exclude_path(std::string const& top) {
    std::string git_dir = top + "/.git";
    struct stat status {};
    if (lstat(git_dir.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        auto text = read_small_file(git_dir);
        if (!text || !text->starts_with("gitdir:")) return {};
        std::string target = trim(std::string_view(*text).substr(7));
        if (auto newline = target.find('\n'); newline != std::string::npos) target = trim(target.substr(0, newline));
        git_dir = target.starts_with('/') ? target : top + "/" + target;
    }
    std::string common = git_dir;
    if (auto text = read_small_file(git_dir + "/commondir")) {
        std::string target = trim(text->substr(0, text->find('\n')));
        if (!target.empty()) common = target.starts_with('/') ? target : git_dir + "/" + target;
    }
    return common + "/info/exclude";
}

std::vector<ignore::Pattern> patterns_of(std::string const& path) {
    auto text = read_small_file(path);
    return text ? ignore::parse(*text) : std::vector<ignore::Pattern>{};
}

} // namespace

std::optional<std::string> read_small_file(std::string const& path) {
    auto text = read_limited(path, IGNORE_FILE_LIMIT, nullptr);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<std::string> git_config_value(std::string_view text, std::string_view section, std::string_view key) {
    std::optional<std::string> found;
    std::string current;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            auto close = line.find(']');
            std::string header = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
            // A subsection ([core "x"]) is another section; the old [core.x] form too.
            current = header.find_first_of(" \t\".") == std::string::npos ? lower(trim(header)) : std::string{};
            std::string rest = close == std::string::npos ? std::string{} : trim(line.substr(close + 1));
            if (rest.empty()) continue;
            line = rest; // "[core] excludesFile = x" on one line
        }
        if (current != section) continue;
        auto equals = line.find('=');
        std::string name = lower(trim(line.substr(0, equals)));
        if (name != key) continue;
        found = equals == std::string::npos ? std::string("true") : config_value(trim(line.substr(equals + 1)));
    }
    return found;
}

std::string global_excludes_path() {
    std::optional<std::string> value;
    for (auto const& file : {config_home() + "/git/config", home() + "/.gitconfig"})
        if (auto text = read_small_file(file))
            if (auto found = git_config_value(*text, "core", "excludesfile")) value = found;
    if (!value) return config_home() + "/git/ignore";
    if (value->starts_with("~/")) return home() + value->substr(1);
    return *value;
}

IgnoreStack::IgnoreStack(std::string real_root) : m_root_prefix(with_slash(real_root)) {
    m_global = patterns_of(global_excludes_path());
    std::optional<std::string> top;
    for (std::string dir = real_root;; dir = parent_of(dir)) {
        if (exists_no_follow(with_slash(dir) + ".git")) {
            top = dir;
            break;
        }
        if (dir == "/") break;
    }
    if (real_root == "/" || (top && *top == real_root)) return; // the root's own frame is pushed by the walk
    std::vector<std::string> above;
    for (std::string dir = parent_of(real_root);; dir = parent_of(dir)) {
        above.push_back(dir);
        if ((top && dir == *top) || dir == "/") break;
    }
    std::reverse(above.begin(), above.end());
    for (auto const& dir : above) {
        std::string prefix = with_slash(dir);
        m_frames.push_back(load(dir, top && dir == *top, exists_no_follow(prefix + ".gitignore"), exists_no_follow(prefix + ".ignore")));
    }
}

IgnoreStack::Frame IgnoreStack::load(std::string const& real_dir, bool has_git, bool has_gitignore, bool has_ignore) const {
    Frame frame;
    frame.prefix = with_slash(real_dir);
    if (has_ignore) frame.dot_ignore = patterns_of(frame.prefix + ".ignore");
    if (has_gitignore) frame.gitignore = patterns_of(frame.prefix + ".gitignore");
    if (has_git) {
        frame.repository = true;
        frame.exclude = patterns_of(exclude_path(real_dir));
    }
    return frame;
}

void IgnoreStack::push(std::string const& real_dir, bool has_git, bool has_gitignore, bool has_ignore) {
    m_frames.push_back(load(real_dir, has_git, has_gitignore, has_ignore));
}

void IgnoreStack::pop() {
    if (!m_frames.empty()) m_frames.pop_back();
}

bool IgnoreStack::ignored(std::string const& real_path, bool is_dir) const {
    using ignore::Match;
    for (auto frame = m_frames.rbegin(); frame != m_frames.rend(); ++frame) {
        if (!real_path.starts_with(frame->prefix)) continue;
        std::string_view relative = std::string_view(real_path).substr(frame->prefix.size());
        for (auto const* list : {&frame->dot_ignore, &frame->gitignore}) {
            Match verdict = ignore::match(*list, relative, is_dir);
            if (verdict != Match::none) return verdict == Match::ignored;
        }
        if (frame->repository) {
            Match verdict = ignore::match(frame->exclude, relative, is_dir);
            if (verdict != Match::none) return verdict == Match::ignored;
            return ignore::match(m_global, relative, is_dir) == Match::ignored;
        }
    }
    if (!real_path.starts_with(m_root_prefix)) return false;
    return ignore::match(m_global, std::string_view(real_path).substr(m_root_prefix.size()), is_dir) == Match::ignored;
}

} // namespace fs::detail
