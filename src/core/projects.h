#pragma once

// The application folder and the recent project folders (recent_projects.json, last_project.txt).

#include "framework/app.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// `name` in the application folder, which is created (0700) on every call; nothing when it can't be.
std::optional<std::string> app_file(framework::AppHandle app, std::string_view name);

// The stored list, newest first: recent_projects.json when it is UTF-8 holding a non-empty JSON array of
// strings, else the trimmed last_project.txt as a list of one when it is UTF-8 and not blank, else empty.
// Never fails; nothing is reported or rewritten.
std::vector<std::string> load_recent_projects(framework::AppHandle app);

// Whether two folder texts name one project: equal after "\" becomes "/" and trailing "/" are dropped.
// Letter case counts (Linux names are case-sensitive).
bool same_project(std::string_view a, std::string_view b);

// Puts `folder` first (unchanged), drops other spellings of it, keeps 12, and rewrites both files
// (0600, atomically). A write failure is ignored.
void remember_project(framework::AppHandle app, std::string const& folder);

// The stored list as the interface shows it: existing folders only, the first spelling of each project.
std::vector<std::string> list_recent_projects(framework::AppHandle app);

// The bytes of recent_projects.json for a list: a pretty array with two-space indents, no final newline.
std::string recent_projects_text(std::vector<std::string> const& folders);

} // namespace core
