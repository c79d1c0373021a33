#pragma once

#include "core/command_table.h"

namespace core {

// Each area binds the bodies of its own rows of the command table.
void bind_core_commands(CommandBindings& bindings);
void bind_git_commands(CommandBindings& bindings);
void bind_fs_commands(CommandBindings& bindings);

} // namespace core
