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
