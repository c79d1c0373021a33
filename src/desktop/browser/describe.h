#pragma once

// The JSON form of the bridge's snapshot: keys in declared order, no error as null.

#include "desktop/browser/browser.h"
#include "json/json.h"

template <>
struct json::Describe<desktop::browser::BridgeState> {
    static constexpr std::string_view name = "BridgeState";
    static constexpr auto fields = std::make_tuple(json::field("state", &desktop::browser::BridgeState::state),
                                                   json::field("error", &desktop::browser::BridgeState::error),
                                                   json::field("tools", &desktop::browser::BridgeState::tools));
};
