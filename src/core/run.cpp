#include "core/core.h"

#include "core/options.h"
#include "framework/app.h"
#include "framework/plugins/plugins.h"
#include "framework/window.h"

#include <cstdio>

namespace core {
namespace {

framework::Config app_config(Options const& options) {
    framework::Config config;
    config.product_name = "pellmorane";
    config.version = "0.2.0";
    config.identifier = "com.pellmorane.desktop";
    config.title = "PellMorane";
    config.headless = options.headless;
    config.dev_port = options.dev_port;
    config.hidden = options.hidden;
    config.args = options.args;
    return config;
}

void show_main_window(framework::AppHandle app) {
    if (auto* window = app.main_window()) {
        window->unminimize();
        window->show();
        window->focus();
    }
}

} // namespace

int run(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "pellmorane: %s\n", options.error().c_str());
        return 2;
    }
    framework::Builder builder(app_config(*options));
    framework::plugins::register_single_instance(builder, [](framework::AppHandle app, std::vector<std::string>, std::string) {
        show_main_window(app);
    });
    framework::plugins::register_autostart(builder, {"--hidden"});
    framework::plugins::register_spawn(builder);
    framework::plugins::register_dialog(builder);
    framework::plugins::register_opener(builder);
    framework::plugins::register_notification(builder);
    builder.setup([hidden = options->hidden](framework::AppHandle app) -> Status {
        if (!hidden) show_main_window(app);
        return {};
    });
    return builder.run();
}

} // namespace core
