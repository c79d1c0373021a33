#pragma once

// Terminals: the user's shells on pseudo-terminals, their output and their end reported through a sink
// (core wraps the page's channel in it). Knows nothing of the framework.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace term {

// --- shells ---

struct ShellInfo {
    std::string id;   // "bash", "zsh", "fish", "pwsh" or "sh"
    std::string name; // shown to the user
    std::string path;
};

// The shells found now: the login shell first when it is one of the known ones and found, then bash,
// zsh, fish, pwsh (each when on PATH) and sh, which is always listed ("/bin/sh" when PATH lacks it).
std::vector<ShellInfo> list_shells();

// The absolute path of the first executable regular file `name` in the absolute folders of PATH;
// nothing when PATH is unset or no folder holds one.
std::optional<std::string> find_on_path(std::string const& name);

struct ShellCommand {
    std::string program;
    std::vector<std::string> args; // without the program itself
};

// The listed shell whose id equals `id` exactly, else the first listed; "no se encontró ningún shell"
// when the list is empty.
Result<ShellCommand> shell_command(std::optional<std::string> const& id);

// --- terminals ---

struct TermSpawnArgs {
    std::string id;
    std::string cwd;
    std::optional<std::string> shell;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
};

struct DataEvent {
    std::string data;
};
struct ExitEvent {
    std::optional<std::uint32_t> code; // 128 + the signal when one ended the shell
};
using TerminalEvent = std::variant<DataEvent, ExitEvent>;

// Where a terminal's messages go; false once the receiver is gone. Called from the terminal's reader
// and waiter threads, possibly at the same time; must not block. The receiver hands back what it has
// shown with acknowledge(): output it has not acknowledged is held to a window (below).
using EventSink = std::function<bool(TerminalEvent const&)>;

// How long a hung-up shell has to end before it is killed.
inline constexpr std::chrono::milliseconds KILL_GRACE{2000};

struct Session;

// The managed state: the running terminals by id.
struct TermState {
    TermState();
    ~TermState();
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
};

// Starts the shell on a new pty and stores it under `args.id` (an earlier terminal with that id is
// ended first). Answers once the shell runs; output may reach the sink before. Fails with
// "la carpeta no existe: {}", "no se pudo abrir la PTY: {}", "no se encontró ningún shell" or
// "no se pudo iniciar el shell: {}", having started nothing.
Status spawn(std::shared_ptr<TermState> const& state, TermSpawnArgs const& args, EventSink sink,
             std::chrono::milliseconds grace = KILL_GRACE);

// How much input a terminal keeps while its shell takes none (after Ctrl+S, or busy): a paste is a few
// KiB, so only a runaway sender reaches it.
inline constexpr std::size_t INPUT_LIMIT = 4 << 20;
inline constexpr std::string_view INPUT_FULL = "la terminal no está tomando lo que escribís; esperá o cerrala";

// Queues all of `data` for the shell's input behind what waits already and answers at once; the
// terminal's reader thread hands it on, in order, as the shell takes it. Ending the terminal drops what
// is still queued. Fails with "la terminal ya no existe", with INPUT_FULL when the queue would pass
// INPUT_LIMIT (nothing of `data` is queued then), or with "write falló: {}", also once for queued input
// that failed to go through.
Status write(TermState& state, std::string const& id, std::string const& data);

// Output is counted in characters as the page counts them (UTF-16 code units). While more than
// OUTPUT_HIGH_WATER characters sent are not acknowledged the pty is not read, so a flooding program blocks
// on its writes as on a real terminal, and Ctrl+C reaches it with little output left to show (a fraction of a
// second of drawing); reading goes on once fewer than OUTPUT_LOW_WATER are left. The page acknowledges a whole
// message once drawn, so the low water is set to leave it a few messages to draw while the next come: it never
// runs dry waiting on a round trip. A receiver acknowledges in steps of at most OUTPUT_LOW_WATER.
inline constexpr std::uint64_t OUTPUT_HIGH_WATER = 256 << 10;
inline constexpr std::uint64_t OUTPUT_LOW_WATER = 128 << 10;

// Output read in a burst goes out as one message of up to this many bytes, gathered for at most
// OUTPUT_BATCH_WINDOW; output that comes a little at a time (an echo) goes out at once.
inline constexpr std::size_t OUTPUT_BATCH_BYTES = 64 << 10;
inline constexpr std::chrono::milliseconds OUTPUT_BATCH_WINDOW{4};
// A page that acknowledges each message once drawn has more than the one it draws left when reading goes on, and
// a hold that ends lets half a window through at least.
static_assert(OUTPUT_LOW_WATER >= 2 * OUTPUT_BATCH_BYTES && OUTPUT_HIGH_WATER >= 2 * OUTPUT_LOW_WATER);

// The characters of `text` as the page counts them.
std::uint64_t page_length(std::string_view text);

// Takes `chars` more characters of the terminal's output as shown. Fails with "la terminal ya no existe".
Status acknowledge(TermState& state, std::string const& id, std::uint64_t chars);

// Fails with "la terminal ya no existe" or "resize falló: {}".
Status resize(TermState& state, std::string const& id, std::uint16_t cols, std::uint16_t rows);

// Hangs up the terminal's shell, releases it and kills the shell if it is still alive after `grace`.
// An unknown id does nothing.
void kill(TermState& state, std::string const& id, std::chrono::milliseconds grace = KILL_GRACE);

// Empties the table, then ends every terminal as kill() does, with one grace for all.
void kill_all(TermState& state, std::chrono::milliseconds grace = KILL_GRACE);

// The text of the complete characters in `pending`, each invalid sequence as U+FFFD; an unfinished
// character at the end (at most 3 bytes) stays in `pending`.
std::string decode_utf8_chunk(std::string& pending);

} // namespace term
