#include "base/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

namespace logging {
namespace {

struct Facade {
    int threshold = -1; // -1: no sink attached
    std::shared_ptr<spdlog::sinks::sink> sink;
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Facade& facade() {
    static Facade* instance = [] {
        auto* f = new Facade;
        char const* wanted = std::getenv("PELLMORANE_LOG");
        std::string level = wanted ? wanted : "";
        if (level == "debug") f->threshold = 0;
        else if (level == "info") f->threshold = 1;
        else if (level == "warn" || level == "warning") f->threshold = 2;
        if (f->threshold >= 0) f->sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        return f;
    }();
    return *instance;
}

} // namespace

bool enabled(Level level) {
    int t = facade().threshold;
    return t >= 0 && static_cast<int>(level) >= t;
}

void write(Level level, Target target, std::string_view message) {
    auto& f = facade();
    if (!enabled(level)) return;
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(f.mutex);
        auto& slot = f.loggers[std::string(target.name())];
        if (!slot) {
            slot = std::make_shared<spdlog::logger>(std::string(target.name()), f.sink);
            slot->set_level(spdlog::level::trace);
        }
        logger = slot;
    }
    auto spd = level == Level::debug ? spdlog::level::debug : level == Level::info ? spdlog::level::info : spdlog::level::warn;
    logger->log(spd, "{}", message);
}

} // namespace logging
