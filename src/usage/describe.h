#pragma once

// The JSON form of the usage records: keys in declared order.

#include "json/json.h"
#include "usage/usage.h"

template <>
struct json::Describe<usage::UsageWindow> {
    static constexpr std::string_view name = "UsageWindow";
    static constexpr auto fields = std::make_tuple(json::field("usedPercent", &usage::UsageWindow::used_percent),
                                                   json::field("windowSeconds", &usage::UsageWindow::window_seconds),
                                                   json::field("resetsAt", &usage::UsageWindow::resets_at));
};

template <>
struct json::Describe<usage::GoUsage> {
    static constexpr std::string_view name = "GoUsage";
    static constexpr auto fields = std::make_tuple(json::field("windows", &usage::GoUsage::windows),
                                                   json::field("measuredAt", &usage::GoUsage::measured_at));
};

template <>
struct json::Describe<usage::AccountUsage> {
    static constexpr std::string_view name = "AccountUsage";
    static constexpr auto fields = std::make_tuple(
        json::field("plan", &usage::AccountUsage::plan), json::field("windows", &usage::AccountUsage::windows),
        json::field("limitReached", &usage::AccountUsage::limit_reached),
        json::field("measuredAt", &usage::AccountUsage::measured_at));
};

template <>
struct json::Describe<usage::ProviderSpend> {
    static constexpr std::string_view name = "ProviderSpend";
    static constexpr auto fields = std::make_tuple(
        json::field("fiveHours", &usage::ProviderSpend::five_hours), json::field("week", &usage::ProviderSpend::week),
        json::field("month", &usage::ProviderSpend::month),
        json::field("oldestFiveHours", &usage::ProviderSpend::oldest_five_hours),
        json::field("messages", &usage::ProviderSpend::messages),
        json::field("measuredAt", &usage::ProviderSpend::measured_at));
};
