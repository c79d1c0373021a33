#pragma once

// FsChange as the "fs://changed" payload: keys root, paths, git in that order.

#include "json/json.h"
#include "watch/watch.h"

template <>
struct json::Describe<watch::FsChange> {
    static constexpr std::string_view name = "FsChange";
    static constexpr auto fields = std::make_tuple(json::field("root", &watch::FsChange::root),
                                                   json::field("paths", &watch::FsChange::paths),
                                                   json::field("git", &watch::FsChange::git));
};
