#pragma once

// The live relay: one connection to opencode's global event stream for the whole run, a small picture
// of every session (busy, last failure, title, parent, folder), attention notices handed to a hook, and
// the phones' event streams ("/hub/events") that the relay fans its events out to. This area knows
// nothing of the framework: the core hands it an Environment.
//
// What reaches a phone, filter by filter, in the order an event meets them:
//
// | filter                         | where                       | lets through                                      |
// | ------------------------------ | --------------------------- | ------------------------------------------------- |
// | FORWARDED                      | relay.cpp, handle_line      | the 17 listed event types; "server.connected"     |
// |                                |                             | goes out as {"type":"resync"} instead             |
// | message_session                | relay.cpp                   | tags "message.*" events with their session (""    |
// |                                |                             | when none is named); other types go to everybody  |
// | session filter                 | stream.cpp, broadcast       | an untagged event to every phone; a tagged one    |
// |                                |                             | only to phones whose "/hub/events?session=" is it |
//
// And which events become a push notice:
//
// | filter                         | where                       | lets through                                      |
// | ------------------------------ | --------------------------- | ------------------------------------------------- |
// | apply, mark_idle               | relay.cpp                   | "session.error" (not MessageAbortedError),        |
// |                                |                             | "question.asked", "permission.asked", and a busy  |
// |                                |                             | session going idle with no error recorded         |
// | notice_hook                    | core/bind_push.cpp          | wires the checks below to phone access and push   |
// | raise_notice                   | notice.cpp                  | phone access on and at least one subscription     |
// | send_notice                    | notice.cpp                  | main window not in front, session known to        |
// |                                |                             | opencode, not the program's own background        |
// |                                |                             | session, no child's done or error                 |
// | admits                         | push/send.cpp               | per subscription: its prefs for attention, done,  |
// |                                |                             | error; a test always                              |

#include "base/result.h"
#include "opencode/opencode.h"
#include "push/push.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace http {
class Exchange;
}

namespace live {

struct Environment {
    // The running opencode server, starting it when needed (the core's ensure_server).
    std::function<Result<opencode::ServerInfo>()> ensure_server;
    // A session finished, failed or asks something. Called on the follower thread with no lock held;
    // must return at once. Unset: notices are dropped. `permission_id`: the permission request asked
    // about, empty for any other notice.
    using NoticeHook = std::function<void(push::NoticeKind kind, std::string const& session_id,
                                          std::string const& directory, std::string const& text,
                                          std::string const& permission_id)>;
    NoticeHook raise_notice;
};

// Real values are the defaults; tests pass shorter ones.
struct Limits {
    std::chrono::milliseconds write_timeout{std::chrono::seconds(30)}; // one write to a phone
    std::size_t queue_cap = 8 * 1024 * 1024;                            // bytes queued for one phone
    std::chrono::milliseconds ping_interval{std::chrono::seconds(15)};
    // After each write to a phone, what the relay sends within this long waits for the next write: a
    // phone costs a wake-up and a write per window instead of per event. A wake-up and a write cost tens
    // of microseconds, so 200 phones at 5 ms took a core by themselves on a busy PC and fell behind.
    std::chrono::milliseconds batch_window{20};
    std::chrono::milliseconds reconnect_delay{1500};
    // opencode takes connections while it boots and may never answer one of them: such a connection is
    // given up after this long without an answer, and the relay connects again.
    std::chrono::milliseconds answer_timeout{std::chrono::seconds(5)};
};

struct LiveSession {
    std::string directory;
    std::optional<std::string> error;
    bool busy = false;
};

struct SessionMeta {
    std::string title;
    std::optional<std::string> parent_id;
    std::string directory;
};

struct PhoneSubscriber; // defined by the event stream

// Each member has its own lock; no code path holds two at once.
struct LiveState {
    Environment environment;
    Limits limits;

    std::mutex subscribers_mutex;
    std::vector<std::shared_ptr<PhoneSubscriber>> subscribers; // in order of registration
    std::mutex next_id_mutex;
    std::uint64_t next_id = 0;
    std::mutex sessions_mutex;
    std::unordered_map<std::string, LiveSession> sessions;
    std::mutex meta_mutex;
    std::unordered_map<std::string, SessionMeta> meta;
};


// --- the phone event stream (stream.cpp) ---

using Message = std::shared_ptr<std::string const>; // one LiveEvent text, shared by every receiver

// The queue from the relay to one phone's stream: first in, first out, never blocking the sender, but
// capped in queued bytes so that a phone that stops reading cannot pile up memory without bound. A send
// wakes the receiver only when it is waiting for an empty queue; the receiver takes what queued meanwhile
// in one go.
class PhoneChannel {
public:
    explicit PhoneChannel(std::size_t cap_bytes) : m_cap(cap_bytes) {}

    // Queues a message. False when the channel is closed, its receiver has gone, or the message would
    // take the queue past the cap; in that last case the channel closes and drops what it held.
    bool send(Message message);
    // The sending side is done: the receiver's next wait returns `closed`; queued messages are dropped.
    void close();
    // The receiving side is done: later sends fail, and the connection given to attach is forgotten.
    void abandon();
    // The phone's connection, shut down when the cap drops the phone so that a write stuck on it ends at
    // once instead of at its time limit.
    void attach(int fd);

    struct Received {
        enum class Kind { messages, silence, closed } kind = Kind::silence;
        std::vector<Message> messages; // for `messages`: the first one and every one queued behind it
    };
    // Waits up to `timeout` for a message.
    Received receive(std::chrono::milliseconds timeout);
    // Waits `length`, or less when the channel closes; what is sent meanwhile queues without waking the
    // receiver.
    void rest(std::chrono::milliseconds length);

    std::size_t queued_bytes();

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Message> m_queue;
    std::size_t m_bytes = 0;
    std::size_t m_cap;
    bool m_closed = false;
    bool m_abandoned = false;
    bool m_waiting = false; // the receiver sleeps until a message comes
    int m_fd = -1;
};

struct PhoneSubscriber {
    std::shared_ptr<PhoneChannel> sender;
    std::optional<std::string> session; // never empty
    std::uint64_t id = 0;
};

// Serves one "/hub/events" request on the calling thread until the stream ends: takes the connection
// over, writes the head, then the relay's messages as server-sent events (what queued during a write and
// the `limits.batch_window` after it go out together), with a ping after each `limits.ping_interval` of
// silence. Ends when the channel closes, a write fails or runs past
// `limits.write_timeout`, or the queue passes `limits.queue_cap`. `session`: present and non-empty
// filters in that session's message events.
void subscribe(LiveState& state, http::Exchange& exchange, std::optional<std::string> session);

// Hands a message to every subscriber it concerns: no session, to everybody; a session, to those whose
// filter is byte-equal. Never blocks on a phone; subscribers that can't take it are removed.
void broadcast(LiveState& state, std::optional<std::string> const& session, std::string const& text);

// Drops every subscriber; every stream ends at its next wait.
void clear_subscribers(LiveState& state);

// --- the relay (relay.cpp) ---

std::shared_ptr<LiveState> make_state(Environment environment, Limits limits = {});

// Starts the follower thread (detached, runs for the rest of the process).
void start(std::shared_ptr<LiveState> state);

// Forever: one connection, a warning with the reason it ended, a resync to every phone, a pause.
[[noreturn]] void follow_loop(std::shared_ptr<LiveState> state);

// One connection to opencode's "/global/event", processed until it ends. Always answers why it ended:
// ensure_server's failure, the HTTP client's text, an HTTP error status, a line that is not UTF-8, or
// "opencode cerró la conexión".
std::string follow_events(LiveState& state);

// One line of the event stream, without its line feed: parsed, applied to the session picture
// (notices raised after every lock is released) and forwarded.
void handle_line(LiveState& state, std::string_view line);

// The forwarded event text: compact, keys sorted at every depth.
std::string event_text(std::string_view directory, nlohmann::json const& properties, std::string_view type);

// The session stopped working; raises the done notice when it was busy and recorded no error.
void mark_idle(LiveState& state, std::string const& session_id, std::string const& directory);

// Busy sessions with a known folder, as (id, folder); in no defined order.
std::vector<std::pair<std::string, std::string>> busy_sessions(LiveState& state);
// Ids of the busy sessions; in no defined order.
std::vector<std::string> busy_sessions_list(LiveState& state);
// {id: error} for every session with a recorded error; keys sorted.
nlohmann::json session_errors(LiveState& state);

} // namespace live
