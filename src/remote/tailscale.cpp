// Tailscale's address and name asked of the tailscale tool, and the pairing URLs built from them.

#include "remote/remote.h"

#include "base/text.h"
#include "json/json.h"
#include "proc/proc.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace remote {

std::vector<std::string> tailscale_candidates() { return {"tailscale", "/usr/bin/tailscale"}; }

std::optional<std::string> find_tailscale(std::vector<std::string> const& args, TailscaleRun const& run) {
    for (auto const& program : run.candidates) {
        proc::ProcRequest request;
        request.program = program;
        request.folder = "/";
        request.args = args;
        request.quiet = true;
        request.timeout = run.timeout;
        auto output = proc::run(request);
        if (output) return std::string(base::trim_ascii(*output));
    }
    return std::nullopt;
}

TailscaleInfo tailscale_info(std::uint16_t port, std::string const& token, TailscaleRun const& run) {
    TailscaleInfo info;
    if (auto address = find_tailscale({"ip", "-4"}, run)) {
        std::string_view text = *address;
        text = base::trim_ascii(text.substr(0, text.find('\n')));
        if (!text.empty()) info.ip = std::string(text);
    }
    if (auto status = find_tailscale({"status", "--json"}, run)) {
        auto value = json::parse(*status);
        if (value && value->is_object()) {
            auto self = value->find("Self");
            if (self != value->end() && self->is_object()) {
                auto name = self->find("DNSName");
                if (name != self->end() && name->is_string()) {
                    auto text = name->get<std::string>();
                    while (!text.empty() && text.back() == '.') text.pop_back();
                    if (!text.empty()) info.name = std::move(text);
                }
            }
        }
    }
    bool served = false;
    if (info.name) {
        if (auto serve = find_tailscale({"serve", "status", "--json"}, run)) {
            served = serve->find(fmt::format("127.0.0.1:{}", port)) != std::string::npos ||
                     serve->find(fmt::format("localhost:{}", port)) != std::string::npos;
        }
    }
    if (served) info.urls.push_back(fmt::format("https://{}/?t={}", *info.name, token));
    if (info.ip) info.urls.push_back(fmt::format("http://{}:{}/?t={}", *info.ip, port, token));
    if (info.name && !served) info.urls.push_back(fmt::format("https://{}/?t={}", *info.name, token));
    info.urls.push_back(fmt::format("http://localhost:{}/?t={}", port, token));
    return info;
}

} // namespace remote
