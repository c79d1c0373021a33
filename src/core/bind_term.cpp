// The terminal rows of the command table. The terminal area reports through a sink; here it is the
// page's channel, whose send never blocks and answers false once the page is gone. The page acknowledges
// the output it has drawn with terminal_ack, which holds each terminal to what the page keeps up with.

#include "core/bind.h"
#include "core/bindings.h"
#include "term/describe.h"
#include "term/term.h"

#include <memory>

namespace core {
namespace {

using Text = std::string const&;

} // namespace

void bind_term_commands(CommandBindings& bindings) {
    bind_args(bindings, "terminal_spawn", [](CommandCall const& call, term::TermSpawnArgs args, framework::Channel channel) {
        // The folder in the page's text form, as the explorer gave it.
        auto cwd = base::path_bytes(args.cwd);
        if (!cwd) return Status(fail(std::move(cwd.error())));
        args.cwd = std::move(*cwd);
        return term::spawn(ensure_state<term::TermState>(call.app()), args, [channel](term::TerminalEvent const& event) {
            // Output is the stream's bulk: it goes as bare text, which the page takes for a data event.
            if (auto const* data = std::get_if<term::DataEvent>(&event)) return channel.send_text(data->data);
            return channel.send(json::write(event));
        });
    });
    bind_args(bindings, "terminal_write", [](CommandCall const& call, Text id, Text data) {
        return term::write(*ensure_state<term::TermState>(call.app()), id, data);
    });
    bind_args(bindings, "terminal_resize", [](CommandCall const& call, Text id, std::uint16_t cols, std::uint16_t rows) {
        return term::resize(*ensure_state<term::TermState>(call.app()), id, cols, rows);
    });
    bind_args(bindings, "terminal_ack", [](CommandCall const& call, Text id, std::uint64_t chars) {
        return term::acknowledge(*ensure_state<term::TermState>(call.app()), id, chars);
    });
    bind_args(bindings, "terminal_kill", [](CommandCall const& call, Text id) {
        term::kill(*ensure_state<term::TermState>(call.app()), id);
        return Status{};
    });
    bind_args(bindings, "terminal_kill_all", [](CommandCall const& call) {
        if (auto state = call.app().state<term::TermState>()) term::kill_all(*state);
        return Status{};
    });
    bind_args(bindings, "terminal_shells", [](CommandCall const&) { return term::list_shells(); });
}

} // namespace core
