#include "proc/proc.h"

#include "base/text.h"

#include <algorithm>
#include <atomic>

namespace proc {
namespace {

constexpr std::size_t OUTPUT_LIMIT = 4000;
constexpr std::string_view CUT_MARK = "\n\u2026";

std::atomic<std::shared_ptr<LogSink const>> g_sink;

} // namespace

void set_log_sink(LogSink sink) {
    g_sink.store(sink ? std::make_shared<LogSink const>(std::move(sink)) : nullptr);
}

bool has_log_sink() { return g_sink.load() != nullptr; }

void log_run(std::string_view program, std::vector<std::string> const& args, std::string_view folder, Ran ran,
             std::chrono::steady_clock::time_point start, std::string_view output) {
    auto sink = g_sink.load();
    if (!sink) return;
    try {
        ProcLogEntry entry;
        entry.tool = program;
        entry.args = args;
        entry.cwd = folder;
        entry.ok = ran == Ran::ok;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        entry.ms = static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(elapsed.count(), 0));
        auto text = base::trim(output);
        entry.output = text.size() > OUTPUT_LIMIT ? std::string(base::cut_at_boundary(text, OUTPUT_LIMIT)) + std::string(CUT_MARK)
                                                  : std::string(text);
        (*sink)(entry);
    } catch (...) {
        // The log is a view of what ran; a failure to report never reaches the run itself.
    }
}

} // namespace proc
