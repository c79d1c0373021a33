#pragma once

#include "json/json.h"
#include "remote/remote.h"

template <>
struct json::Describe<remote::RemoteConfig> {
    static constexpr std::string_view name = "RemoteConfig";
    static constexpr auto fields = std::make_tuple(json::field("enabled", &remote::RemoteConfig::enabled),
                                                   json::field("port", &remote::RemoteConfig::port),
                                                   json::field("token", &remote::RemoteConfig::token));
};

template <>
struct json::Describe<remote::RemoteStatus> {
    static constexpr std::string_view name = "RemoteStatus";
    static constexpr auto fields = std::make_tuple(json::field("enabled", &remote::RemoteStatus::enabled),
                                                   json::field("running", &remote::RemoteStatus::running),
                                                   json::field("port", &remote::RemoteStatus::port),
                                                   json::field("token", &remote::RemoteStatus::token),
                                                   json::field("tailscaleIp", &remote::RemoteStatus::tailscale_ip),
                                                   json::field("tailscaleName", &remote::RemoteStatus::tailscale_name),
                                                   json::field("urls", &remote::RemoteStatus::urls),
                                                   json::field("pwaReady", &remote::RemoteStatus::pwa_ready),
                                                   json::field("pushDevices", &remote::RemoteStatus::push_devices),
                                                   json::field("error", &remote::RemoteStatus::error),
                                                   json::field("settingsFile", &remote::RemoteStatus::settings_file));
};
