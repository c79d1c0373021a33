#include "accounts/accounts.h"

#include "base/log.h"
#include "fs/app_folder.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>

namespace accounts {
namespace {


bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr address{};
    return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The host of an "http://" URL, without port or path.
std::string_view http_host(std::string_view url) {
    auto rest = url.substr(7);
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return {};
    if (authority.starts_with("[")) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

std::string endpoint(char const* variable, std::string_view fallback) {
    char const* value = std::getenv(variable);
    if (!value || !*value) return std::string(fallback);
    std::string_view url = value;
    if (url.starts_with("https://")) return std::string(url);
    if (url.starts_with("http://") && is_loopback_host(http_host(url))) return std::string(url);
    logging::warn(logging::Target::ACCOUNTS, "[usage] {} ignored: only https, or http to this machine, is accepted", variable);
    return std::string(fallback);
}

} // namespace

std::optional<std::string> opencode_data_dir() { return fs::app_folder_path("opencode"); }

std::string go_usage_url() { return endpoint("PELLMORANE_OPENCODE_GO_USAGE_URL", DEFAULT_GO_USAGE_URL); }
std::string chatgpt_usage_url() { return endpoint("PELLMORANE_CHATGPT_USAGE_URL", DEFAULT_CHATGPT_USAGE_URL); }

} // namespace accounts
