#pragma once

// The application folder, where every settings file of the program lives.

#include <optional>
#include <string>
#include <string_view>

namespace fs {

// "$XDG_DATA_HOME/<identifier>" (XDG_DATA_HOME only when absolute), else
// "$HOME/.local/share/<identifier>" (HOME from the environment, else the passwd entry).
// Nothing when no home folder is known.
std::optional<std::string> app_folder_path(std::string_view identifier);

// The path of `name` in the application folder, creating the folder and its missing parents (mode
// 0700; an existing application folder is narrowed to 0700) on every call. Nothing when the folder
// can't be resolved or created: the caller then treats the file as absent and skips writes.
std::optional<std::string> app_file(std::string_view identifier, std::string_view name);

} // namespace fs
