#include "git/git.h"

#include "base/text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace git {
namespace {

// git answers this when it has no name or e-mail it was given.
constexpr int NO_IDENTITY_EXIT = 128;

// Without a guess from the host name or the passwd entry, so git says so instead of inventing one.
std::vector<std::string> strict(std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", std::string(CONFIG_ONLY_OPTION)});
    return args;
}

Result<bool> ident_given(std::string const& folder, char const* which) {
    auto answer = probe_git(folder, strict({"var", which}), NO_IDENTITY_EXIT);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return answer->yes;
}

std::string configured(std::string const& folder, char const* key) {
    auto answer = probe_git(folder, {"config", "--get", key});
    return answer && answer->yes ? std::string(base::trim(answer->text)) : std::string();
}

// What git would silently drop or cut at: a line break or another control character, and the brackets
// that enclose the e-mail in a commit.
bool has_unusable_character(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '<' || c == '>') return true;
    }
    return false;
}

Status check_field(std::string_view value, std::string_view missing, std::string_view what) {
    if (value.empty()) return fail(std::string(missing));
    if (has_unusable_character(value))
        return fail(std::string(what) + " no puede tener saltos de línea ni los signos < y >");
    return {};
}

// git's own words without its "fatal: " label.
std::string git_reason(std::string_view said) {
    said = base::trim(said);
    if (said.starts_with("fatal: ")) said.remove_prefix(7);
    return std::string(said);
}

} // namespace

std::string account_name() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos) return {};
    std::string_view gecos = found->pw_gecos;
    return std::string(base::trim(gecos.substr(0, gecos.find(','))));
}

Result<Identity> identity(std::string const& folder) {
    for (auto const* which : {"GIT_AUTHOR_IDENT", "GIT_COMMITTER_IDENT"}) {
        auto given = ident_given(folder, which);
        if (!given) return std::unexpected(std::move(given.error()));
        if (*given) continue;
        Identity missing;
        missing.name = configured(folder, "user.name");
        if (missing.name.empty()) missing.name = account_name();
        missing.email = configured(folder, "user.email");
        if (char const* email = std::getenv("EMAIL"); missing.email.empty() && email) missing.email = base::trim(email);
        return missing;
    }
    return Identity{.known = true, .name = {}, .email = {}};
}

Status set_identity(std::string const& folder, std::string const& name, std::string const& email, IdentityScope scope) {
    std::string const given_name(base::trim(name));
    std::string const given_email(base::trim(email));
    if (auto ok = check_field(given_name, "falta tu nombre", "el nombre"); !ok) return ok;
    if (auto ok = check_field(given_email, "falta tu e-mail", "el e-mail"); !ok) return ok;
    // git's own rules for a name, asked before anything is stored.
    auto accepted = probe_git(folder, strict({"var", "GIT_COMMITTER_IDENT"}), NO_IDENTITY_EXIT,
                              {{"GIT_COMMITTER_NAME", given_name}, {"GIT_COMMITTER_EMAIL", given_email}});
    if (!accepted) return fail(accepted.error());
    if (!accepted->yes) return fail("git no acepta ese nombre o e-mail (dice: " + git_reason(accepted->text) + ")");
    std::string const where = scope == IdentityScope::global ? "--global" : "--local";
    for (auto const& [key, value] : {std::pair{"user.name", given_name}, std::pair{"user.email", given_email}}) {
        auto stored = run_git(folder, {"config", where, key, value});
        if (!stored) return fail("no se pudo guardar tu identidad en git: " + git_reason(stored.error()));
    }
    return {};
}

} // namespace git
