// The file and watcher rows of the command table. The file bodies run on the blocking-pool thread
// the framework gives every async command; watch_start / watch_stop run on the bridge's thread.

#include "core/bind.h"
#include "core/bindings.h"
#include "fs/describe.h"
#include "fs/fs.h"
#include "watch/describe.h"
#include "watch/watch.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace core {
namespace {

using Text = std::string const&;
using Path = PathArg const&;

// Entries per page of a streamed folder listing: a page the page parses and draws well within a frame or two.
constexpr std::size_t DIR_PAGE = 2000;

} // namespace

void bind_fs_commands(CommandBindings& bindings) {
    bind_args(bindings, "fs_read_dir", [](Path dir) { return fs::read_dir(dir); });
    // The explorer's form: a big folder reaches the page in pages it can take without freezing, each
    // with the folder's entry count; the answer is that count.
    bind_args(bindings, "fs_read_dir_pages", [](Path dir, framework::Channel channel) -> Result<std::uint64_t> {
        auto entries = fs::read_dir(dir);
        if (!entries) return fail(entries.error());
        std::size_t const total = entries->size();
        for (std::size_t at = 0; at < total; at += DIR_PAGE) {
            std::vector<fs::FsEntry> page(std::make_move_iterator(entries->begin() + at),
                                          std::make_move_iterator(entries->begin() + std::min(total, at + DIR_PAGE)));
            Answer message = Answer::object();
            message["total"] = total;
            message["entries"] = json::write(page);
            if (!channel.send(message)) break;
        }
        return std::uint64_t{total};
    });
    // Written straight to its JSON text: a file of megabytes is checked and escaped in one pass.
    bind_args(bindings, "fs_read_file", [](Path file) -> Result<framework::JsonText> {
        auto text = fs::read_file_json(file);
        if (!text) return fail(std::move(text.error()));
        return framework::JsonText(std::move(*text));
    });
    bind_args(bindings, "fs_read_base64", [](Path file) { return fs::read_base64(file); });
    bind_args(bindings, "fs_stat", [](Path file) { return fs::stat(file); });
    bind_args(bindings, "fs_list_files", [](Path root) { return fs::list_files(root); });
    bind_args(bindings, "fs_create_file", [](Path file) { return fs::create_file(file); });
    bind_args(bindings, "fs_create_dir", [](Path dir) { return fs::create_dir(dir); });
    bind_args(bindings, "fs_write_file", [](Path file, Text content, std::optional<bool> bom) {
        return fs::write_file(file, content, bom.value_or(false) ? fs::Bom::yes : fs::Bom::no);
    });
    bind_args(bindings, "fs_rename", [](Path from, Path to) { return fs::rename(from, to); });
    bind_args(bindings, "fs_delete", [](PathList const& paths) { return fs::delete_paths(paths); });

    bind_args(bindings, "watch_start", [](CommandCall const& call, Path root) {
        auto app = call.app();
        // Emitting never blocks, so the watcher thread can't hold up a watch_start that joins it.
        return watch::start(*ensure_state<watch::WatchState>(app), root, [app](watch::FsChange const& change) {
            app.emit("fs://changed", json::write(change));
        });
    });
    bind_args(bindings, "watch_stop", [](CommandCall const& call) {
        if (auto state = call.app().state<watch::WatchState>()) watch::stop(*state);
        return Status{};
    });
}

} // namespace core
