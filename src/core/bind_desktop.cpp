// Desktop control wired into the program: its environment built from the core's pieces.

#include "core/bindings.h"
#include "core/projects.h"
#include "desktop/desktop.h"
#include "framework/app.h"

#include <nlohmann/json.hpp>

namespace core {

void init_desktop(framework::AppHandle app) {
    desktop::Environment environment;
    environment.app_file = [app](std::string_view name) { return app_file(app, name); };
    environment.emit = [app](std::string_view event, nlohmann::ordered_json const& payload) { app.emit(event, payload); };
    // FIXME: release the phone's remote control once screen streaming lands.
    environment.release_control = [] {};
    app.manage(desktop::init(std::move(environment)));
}

} // namespace core
