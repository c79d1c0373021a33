#pragma once

#include "core/command_table.h"
#include "live/live.h"
#include "voice/voice.h"

namespace core {

// Each area binds the bodies of its own rows of the command table.
void bind_core_commands(CommandBindings& bindings);
void bind_git_commands(CommandBindings& bindings);
void bind_gh_commands(CommandBindings& bindings);
void bind_accounts_commands(CommandBindings& bindings);
void bind_fs_commands(CommandBindings& bindings);
void bind_term_commands(CommandBindings& bindings);
void bind_search_commands(CommandBindings& bindings);
// Also binds the live relay's row and the test push (bind_live_commands, bind_push_commands).
void bind_remote_commands(CommandBindings& bindings);
void bind_live_commands(CommandBindings& bindings);
void bind_push_commands(CommandBindings& bindings);
void bind_routines_commands(CommandBindings& bindings);
void bind_voice_commands(CommandBindings& bindings);
void bind_desktop_commands(CommandBindings& bindings);

// The application folder as the voice settings reach it.
voice::AppFile voice_app_file(framework::AppHandle app);

// The routines, loaded from routines.json and registered by the set-up hook.
void init_routines(framework::AppHandle app);

// Web Push's key and subscriptions, loaded and registered by the set-up hook.
void init_push(framework::AppHandle app);
// The relay's attention notices, composed on threads of their own and handed to Web Push while phone
// access is on and a phone is subscribed.
live::Environment::NoticeHook notice_hook(framework::AppHandle app);

// Desktop control's state: its settings, the MCP endpoint and the skill file, before opencode starts.
void init_desktop(framework::AppHandle app);

// Phone access's state, loaded and registered by the set-up hook (its server started when enabled).
void init_remote(framework::AppHandle app);
// The live relay's state, registered, and its follower thread started (which starts opencode).
void init_live(framework::AppHandle app);

} // namespace core
