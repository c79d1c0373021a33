// A program on the real framework with a few probe commands, for the browser and window tests that need
// more than the product's own commands (ordered channel messages, a report of what the page saw).
#include "framework/app.h"
#include "framework/command.h"
#include "framework/window.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    framework::Config config;
    int setup_ms = 0;
    config.product_name = "pellmorane";
    config.version = "0.2.0";
    config.identifier = "com.pellmorane.testhost";
    config.title = "PellMorane";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--headless") config.headless = true;
        else if (arg == "--page" && i + 1 < argc) config.start_path = argv[++i];
        else if (arg == "--dev-port" && i + 1 < argc) config.dev_port = std::atoi(argv[++i]);
        else if (arg == "--setup-ms" && i + 1 < argc) setup_ms = std::atoi(argv[++i]);
    }
    framework::Builder builder(config);
    builder.command("probe_channel", framework::CommandKind::async, [](framework::CommandCall const& call) -> Result<framework::Answer> {
        auto count = call.arg<int>("count");
        if (!count) return fail(count.error());
        auto channel = call.channel("onEvent");
        if (!channel) return fail(channel.error());
        for (int i = 0; i < *count; ++i) channel->send(framework::Answer{{"n", i}});
        return framework::Answer(*count);
    });
    // A long reply, which reaches the page in pieces.
    builder.command("probe_text", framework::CommandKind::async, [](framework::CommandCall const& call) -> Result<framework::Answer> {
        auto unit = call.arg<std::string>("unit");
        if (!unit) return fail(unit.error());
        auto count = call.arg<int>("count");
        if (!count) return fail(count.error());
        std::string text;
        text.reserve(unit->size() * static_cast<std::size_t>(std::max(*count, 0)));
        for (int i = 0; i < *count; ++i) text += *unit;
        return framework::Answer(std::move(text));
    });
    builder.command("probe_report", framework::CommandKind::sync, [](framework::CommandCall const& call) -> Result<framework::Answer> {
        std::printf("probe-report %s\n", call.args().dump().c_str());
        std::fflush(stdout);
        return framework::Answer(nullptr);
    });
    // A slow set-up, and whether it has ended, for the check that no client calls in before it ends.
    static std::atomic<bool> set_up{false};
    builder.command("probe_setup", framework::CommandKind::async, [](framework::CommandCall const&) -> Result<framework::Answer> {
        return framework::Answer(set_up.load());
    });
    builder.setup([setup_ms](framework::AppHandle app) -> Status {
        std::this_thread::sleep_for(std::chrono::milliseconds(setup_ms));
        if (auto* window = app.main_window()) window->show();
        set_up = true;
        return {};
    });
    int code = builder.run();
    std::fflush(nullptr);
    _exit(code);
}
