#pragma once

#include "core/command_table.h"

namespace core {

// Each area binds the bodies of its own rows of the command table.
void bind_core_commands(CommandBindings& bindings);
void bind_git_commands(CommandBindings& bindings);
void bind_fs_commands(CommandBindings& bindings);
void bind_remote_commands(CommandBindings& bindings);

// Phone access's state, loaded and registered by the set-up hook (its server started when enabled).
void init_remote(framework::AppHandle app);

} // namespace core
