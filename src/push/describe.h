#pragma once

// push.json's records, for the one strict reader and writer. Private to the push area.

#include "json/json.h"
#include "push/push.h"

template <>
struct json::Describe<push::Prefs> {
    static constexpr std::string_view name = "Prefs";
    static constexpr auto fields = std::make_tuple(json::field("attention", &push::Prefs::attention),
                                                   json::field("done", &push::Prefs::done),
                                                   json::field("error", &push::Prefs::error));
};

template <>
struct json::Describe<push::Subscription> {
    static constexpr std::string_view name = "Subscription";
    static constexpr auto fields = std::make_tuple(
        json::field("endpoint", &push::Subscription::endpoint), json::field("p256dh", &push::Subscription::p256dh),
        json::field("auth", &push::Subscription::auth), json::field("prefs", &push::Subscription::prefs, json::defaulted),
        json::field("createdAt", &push::Subscription::created_at, json::defaulted));
};

template <>
struct json::Describe<push::Store> {
    static constexpr std::string_view name = "Store";
    static constexpr auto fields = std::make_tuple(json::field("vapid", &push::Store::vapid),
                                                   json::field("subscriptions", &push::Store::subscriptions));
};
