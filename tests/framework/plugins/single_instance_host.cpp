// A tiny program on the real runtime (headless) with only the single-instance plugin, for the test
// that starts it twice. It prints "ready" when its loop runs and "second <json>" per handed-over
// launch; a launch with "--quit-first" ends it.
#include "framework/app.h"
#include "framework/plugins/single_instance.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    framework::Config config;
    config.product_name = "pellmorane";
    config.identifier = "com.pellmorane.single-instance-test";
    config.headless = true;
    framework::single_instance::Limits limits;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--read-timeout-ms=")) limits.read_timeout = std::chrono::milliseconds(std::stoi(arg.substr(18)));
        config.args.push_back(arg);
    }
    framework::Builder builder(config);
    framework::single_instance::register_single_instance(
        builder,
        [](framework::AppHandle app, std::vector<std::string> args, std::string cwd) {
            nlohmann::json seen = {{"args", args}, {"cwd", cwd}};
            std::printf("second %s\n", seen.dump().c_str());
            std::fflush(stdout);
            for (auto const& arg : args)
                if (arg == "--quit-first") app.exit(0);
        },
        limits);
    builder.setup([](framework::AppHandle) -> Status {
        std::puts("ready");
        std::fflush(stdout);
        return {};
    });
    int code = builder.run();
    std::fflush(nullptr);
    _exit(code);
}
