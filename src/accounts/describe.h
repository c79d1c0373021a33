#pragma once

#include "accounts/accounts.h"
#include "json/json.h"

template <>
struct json::Describe<accounts::AuthEntry> {
    static constexpr std::string_view name = "AuthEntry";
    static constexpr auto fields =
        std::make_tuple(json::field("id", &accounts::AuthEntry::id), json::field("kind", &accounts::AuthEntry::kind));
};
