// Phone access wired into the program: its environment built from the core's pieces, and the bodies
// of its rows of the command table.

#include "core/bindings.h"
#include "core/projects.h"
#include "core/server.h"
#include "framework/app.h"
#include "framework/command.h"
#include "remote/remote.h"

namespace core {
namespace {

#ifndef PM_SOURCE_DIR
#define PM_SOURCE_DIR ""
#endif

std::vector<std::string> pwa_candidates() {
    std::vector<std::string> candidates;
    if (auto folder = program_folder()) {
        // The installed layout: <prefix>/bin/pellmorane beside <prefix>/share/pellmorane.
        candidates.push_back(*folder + "/../share/pellmorane/dist-pwa");
        candidates.push_back(*folder + "/dist-pwa");
    }
    if (std::string_view(PM_SOURCE_DIR).size() > 0) candidates.push_back(std::string(PM_SOURCE_DIR) + "/dist-pwa");
    return candidates;
}

} // namespace

void init_remote(framework::AppHandle app) {
    remote::Environment environment;
    environment.app_file = [app](std::string_view name) { return app_file(app, name); };
    environment.ensure_server = [app] { return ensure_server(app); };
    environment.pwa_candidates = pwa_candidates;
    // FIXME: end the screen-stream viewers and drop the phone event subscribers once those areas land.
    environment.stop_viewers = [] {};
    environment.drop_subscribers = [] {};
    app.manage(remote::init(std::move(environment)));
}

void bind_remote_commands(CommandBindings& bindings) {
    bindings.bind("remote_qr", [](framework::CommandCall const& call) -> Result<framework::Answer> {
        auto text = call.arg<std::string>("text");
        if (!text) return fail(std::move(text.error()));
        auto svg = remote::qr_svg(*text);
        if (!svg) return fail(svg.error());
        return framework::Answer(*svg);
    });
}

} // namespace core
