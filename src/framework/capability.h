#pragma once

// The one capability, "default": which "plugin:" operations the main window's page may call.
// Kept as data so it can be read and tested at a glance.

#include <span>
#include <string_view>

namespace framework::capability {

struct Capability {
    std::string_view identifier;
    std::string_view window;                      // the only window it applies to
    std::span<std::string_view const> operations; // "plugin:<plugin>|<operation>"
};

Capability const& default_capability();

// Whether a page of window `label`, on the program's own origin or not, may call `operation`
// ("plugin:..." names only; the program's own commands need only the own origin).
bool allows(std::string_view label, bool own_origin, std::string_view operation);

} // namespace framework::capability
