#include "core/core.h"

#include "base/descriptors.h"
#include "core/bindings.h"
#include "core/command_table.h"
#include "core/lifecycle.h"
#include "core/options.h"
#include "core/tray.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "framework/plugins/plugins.h"
#include "proc/proc.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace core {
namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
// The code a failed start-up ends with, as for an aborted program.
constexpr int CONTEXT_FAILED = 101;

// The application's configuration and the check that the interface it opens is embedded.
framework::Config app_context(Options const& options, bool hidden) {
    framework::Config config;
    config.product_name = "pellmorane";
    config.version = "0.2.0";
    config.identifier = "com.pellmorane.desktop";
    config.title = "PellMorane";
    config.headless = options.headless;
    config.dev_port = options.dev_port;
    config.hidden = hidden;
    config.args = options.args;
    if (!options.page.empty()) config.start_path = options.page;
#ifndef PELLMORANE_DEV
    if (!framework::assets::find(config.start_path))
        throw std::runtime_error("the embedded interface has no " + config.start_path);
#endif
    return config;
}

struct ContextJob {
    Options const* options = nullptr;
    bool hidden = false;
    std::optional<framework::Config> config;
    std::string error;
};

void* build_context(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    try {
        job->config = app_context(*job->options, job->hidden);
    } catch (std::exception const& error) {
        job->error = error.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Answers the exit code
// on failure, having written the one line to standard error.
std::expected<framework::Config, int> context_on_large_stack(Options const& options, bool hidden) {
    ContextJob job{&options, hidden, std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK_BYTES);
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fputs("pellmorane: unable to create thread with 8MiB stack\n", stderr);
        return std::unexpected(CONTEXT_FAILED);
    }
    pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "pellmorane: the generated context failed during creation: %s\n", job.error.c_str());
        return std::unexpected(CONTEXT_FAILED);
    }
    return std::move(*job.config);
}

} // namespace

int run(int argc, char** argv) {
    // Before any thread starts: a write to a closed pipe answers EPIPE instead of ending the program.
    proc::ignore_sigpipe();
    // The desktop's usual 1,024 descriptors are few for three servers, terminals and git beside each other.
    base::raise_descriptor_limit();
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "pellmorane: %s\n", options.error().c_str());
        return 2;
    }
    bool hidden = started_hidden(std::vector<std::string>(argv, argv + argc));
    auto context = context_on_large_stack(*options, hidden);
    if (!context) return context.error();

    framework::Builder builder(std::move(*context));
    // A second launch only brings the running instance's window forward; its arguments are ignored.
    framework::plugins::register_single_instance(builder, [](framework::AppHandle app, std::vector<std::string>, std::string) {
        show_main_window(app);
    });
    framework::plugins::register_autostart(builder, {"--hidden"});
    framework::plugins::register_spawn(builder);
    framework::plugins::register_dialog(builder);
    framework::plugins::register_opener(builder);
    framework::plugins::register_notification(builder);

    CommandBindings bindings;
    bind_core_commands(bindings);
    bind_git_commands(bindings);
    bind_gh_commands(bindings);
    bind_accounts_commands(bindings);
    bind_fs_commands(bindings);
    bind_term_commands(bindings);
    bind_search_commands(bindings);
    bind_remote_commands(bindings);
    bind_routines_commands(bindings);
    bind_voice_commands(bindings);
    bind_desktop_commands(bindings);
    bindings.install(builder);

    builder.setup(setup);
    builder.on_exit([](framework::AppHandle app) { shutdown(app); });
    return builder.run();
}

} // namespace core
