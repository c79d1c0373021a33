#include "accounts/accounts.h"

#include "base/text.h"
#include "fs/fs.h"
#include "json/json.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace accounts {
namespace {

// A handful of keys and tokens; a far bigger file is not opencode's.
constexpr std::uint64_t AUTH_FILE_LIMIT = std::uint64_t{16} << 20;
constexpr char const* NO_FOLDER = "no encontré la carpeta de opencode";
constexpr char const* NO_FILE = "no encontré las credenciales de opencode (auth.json)";

bool is_regular_file(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

Result<nlohmann::json> read_auth() {
    auto folder = accounts::opencode_data_dir();
    if (!folder) return fail(NO_FOLDER);
    auto path = *folder + "/auth.json";
    // Not a regular file (a folder, a pipe that would block the read): not the credential file.
    if (!is_regular_file(path)) return fail(NO_FILE);
    auto text = fs::read_limited(path, AUTH_FILE_LIMIT, nullptr);
    if (!text || !base::is_utf8(*text)) return fail(NO_FILE);
    auto parsed = json::parse(*text);
    if (!parsed) return fail("auth.json ilegible: " + parsed.error());
    return parsed;
}

Result<std::vector<AuthEntry>> auth_entries() {
    auto folder = accounts::opencode_data_dir();
    if (!folder) return fail(NO_FOLDER);
    struct stat info {};
    if (::stat((*folder + "/auth.json").c_str(), &info) != 0) return std::vector<AuthEntry>{};
    auto auth = read_auth();
    if (!auth) return fail(auth.error());
    std::vector<AuthEntry> entries;
    if (!auth->is_object()) return entries;
    for (auto const& [id, value] : auth->items()) {
        auto type = value.find("type"); // end() for a value that is not an object
        entries.push_back({id, type != value.end() && type->is_string() ? type->get<std::string>() : std::string()});
    }
    return entries;
}

} // namespace accounts
