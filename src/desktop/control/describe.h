#pragma once

// The JSON forms of desktop control's records: declared order, as the interface reads them.

#include "desktop/browser/describe.h"
#include "desktop/desktop.h"
#include "json/json.h"

template <>
struct json::Describe<desktop::DesktopConfig> {
    using T = desktop::DesktopConfig;
    static constexpr std::string_view name = "DesktopConfig";
    static constexpr auto fields = std::make_tuple(
        json::field("enabled", &T::enabled, json::defaulted), json::field("paused", &T::paused, json::defaulted),
        json::field("browser", &T::browser, json::defaulted),
        json::field("browserToken", &T::browserToken, json::defaulted),
        json::field("blocked", &T::blocked, json::defaulted));
};

template <>
struct json::Describe<desktop::DesktopPatch> {
    using T = desktop::DesktopPatch;
    static constexpr std::string_view name = "DesktopPatch";
    static constexpr auto fields = std::make_tuple(json::field("enabled", &T::enabled), json::field("paused", &T::paused),
                                                   json::field("browser", &T::browser),
                                                   json::field("browserToken", &T::browserToken),
                                                   json::field("blocked", &T::blocked));
};

template <>
struct json::Describe<desktop::ActivityEntry> {
    using T = desktop::ActivityEntry;
    static constexpr std::string_view name = "ActivityEntry";
    static constexpr auto fields =
        std::make_tuple(json::field("at", &T::at), json::field("channel", &T::channel), json::field("tool", &T::tool),
                        json::field("summary", &T::summary), json::field("ok", &T::ok));
};

template <>
struct json::Describe<machine::MachineStatus> {
    using T = machine::MachineStatus;
    static constexpr std::string_view name = "MachineStatus";
    static constexpr auto fields = std::make_tuple(
        json::field("locked", &T::locked), json::field("interactive", &T::interactive),
        json::field("onBattery", &T::onBattery), json::field("battery", &T::battery),
        json::field("hasBattery", &T::hasBattery), json::field("keepAwake", &T::keepAwake),
        json::field("lidSleeps", &T::lidSleeps));
};

template <>
struct json::Describe<desktop::DesktopStatus> {
    using T = desktop::DesktopStatus;
    static constexpr std::string_view name = "DesktopStatus";
    static constexpr auto fields = std::make_tuple(
        json::field("enabled", &T::enabled), json::field("paused", &T::paused), json::field("browser", &T::browser),
        json::field("browserActive", &T::browserActive), json::field("browserConfigured", &T::browserConfigured),
        json::field("bridge", &T::bridge), json::field("blocked", &T::blocked), json::field("activity", &T::activity),
        json::field("machine", &T::machine), json::field("available", &T::available));
};
