// The voice rows of the command table: voice_get on the bridge's thread, voice_set and voice_test on the
// blocking-pool thread the framework gives every async command.

#include "core/bind.h"
#include "core/bindings.h"
#include "core/projects.h"
#include "voice/describe.h"
#include "voice/voice.h"

namespace core {

voice::AppFile voice_app_file(framework::AppHandle app) {
    return [app](std::string_view name) { return app_file(app, name); };
}

void bind_voice_commands(CommandBindings& bindings) {
    bind_args(bindings, "voice_get", [](CommandCall const& call) { return voice::get(voice_app_file(call.app())); });
    bind_args(bindings, "voice_set",
              [](CommandCall const& call, std::string const& base_url, std::string const& model, std::string const& language,
                 std::optional<std::string> const& api_key) {
                  return voice::set(voice_app_file(call.app()), {base_url, model, language, api_key});
              });
    bind_args(bindings, "voice_test", [](CommandCall const& call) { return voice::test(voice_app_file(call.app())); });
}

} // namespace core
