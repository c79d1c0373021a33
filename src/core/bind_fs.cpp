// The file and watcher rows of the command table. The file bodies run on the blocking-pool thread
// the framework gives every async command; watch_start / watch_stop run on the bridge's thread.

#include "core/bindings.h"
#include "framework/command.h"
#include "fs/describe.h"
#include "fs/fs.h"
#include "watch/describe.h"
#include "watch/watch.h"

#include <memory>

namespace core {
namespace {

using framework::Answer;
using framework::CommandCall;

template <class T>
Result<Answer> answer(Result<T> const& value) {
    if (!value) return fail(value.error());
    return Answer(json::write(*value));
}

Result<Answer> answer(Status const& done) {
    if (!done) return fail(done.error());
    return Answer(nullptr);
}

// Binds a row whose body takes one text argument.
template <class Body>
void bind_text(CommandBindings& bindings, std::string_view name, std::string_view key, Body body) {
    bindings.bind(name, [key = std::string(key), body](CommandCall const& call) -> Result<Answer> {
        auto value = call.arg<std::string>(key);
        if (!value) return fail(value.error());
        return answer(body(*value));
    });
}

// The state set-up manages; made here when a call comes first (manage keeps the first one registered).
std::shared_ptr<watch::WatchState> watch_state(framework::AppHandle app) {
    if (auto state = app.state<watch::WatchState>()) return state;
    app.manage(std::make_shared<watch::WatchState>());
    return app.state<watch::WatchState>();
}

} // namespace

void bind_fs_commands(CommandBindings& bindings) {
    bind_text(bindings, "fs_read_dir", "dir", [](std::string const& dir) { return fs::read_dir(dir); });
    bind_text(bindings, "fs_read_file", "file", [](std::string const& file) { return fs::read_file(file); });
    bind_text(bindings, "fs_read_base64", "file", [](std::string const& file) { return fs::read_base64(file); });
    bind_text(bindings, "fs_stat", "file", [](std::string const& file) { return Result<fs::FileStat>(fs::stat(file)); });
    bind_text(bindings, "fs_list_files", "root", [](std::string const& root) { return fs::list_files(root); });
    bind_text(bindings, "fs_create_file", "file", [](std::string const& file) { return fs::create_file(file); });
    bind_text(bindings, "fs_create_dir", "dir", [](std::string const& dir) { return fs::create_dir(dir); });

    bindings.bind("fs_write_file", [](CommandCall const& call) -> Result<Answer> {
        auto file = call.arg<std::string>("file");
        if (!file) return fail(file.error());
        auto content = call.arg<std::string>("content");
        if (!content) return fail(content.error());
        auto bom = call.optional_arg<bool>("bom");
        if (!bom) return fail(bom.error());
        return answer(fs::write_file(*file, *content, bom->value_or(false)));
    });
    bindings.bind("fs_rename", [](CommandCall const& call) -> Result<Answer> {
        auto from = call.arg<std::string>("from");
        if (!from) return fail(from.error());
        auto to = call.arg<std::string>("to");
        if (!to) return fail(to.error());
        return answer(fs::rename(*from, *to));
    });
    bindings.bind("fs_delete", [](CommandCall const& call) -> Result<Answer> {
        auto paths = call.arg<std::vector<std::string>>("paths");
        if (!paths) return fail(paths.error());
        return answer(fs::delete_paths(*paths));
    });

    bindings.bind("watch_start", [](CommandCall const& call) -> Result<Answer> {
        auto root = call.arg<std::string>("root");
        if (!root) return fail(root.error());
        auto app = call.app();
        // Emitting never blocks, so the watcher thread can't hold up a watch_start that joins it.
        return answer(watch::start(*watch_state(app), *root, [app](watch::FsChange const& change) {
            app.emit("fs://changed", json::write(change));
        }));
    });
    bindings.bind("watch_stop", [](CommandCall const& call) -> Result<Answer> {
        if (auto state = call.app().state<watch::WatchState>()) watch::stop(*state);
        return Answer(nullptr);
    });
}

} // namespace core
