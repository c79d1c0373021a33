#pragma once

// The accessibility reader: one worker thread ("pellmorane-uia") owns the accessibility connection and
// the element references, and runs every operation as a job, one at a time. Callers on any thread submit
// a job and wait for its reply for at most `reply_wait`, counted from submission. A worker that does not
// answer in time is abandoned, with every reference it handed out; the next job starts a fresh one.
// Every operation answers its value or a Spanish text for the agent.

#include "base/result.h"
#include "desktop/uia/tree.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace desktop::uia {

// The waits of the reader; the defaults are the real ones, tests pass short ones.
struct Timings {
    std::chrono::milliseconds reply_wait{60'000};   // a caller's wait for its reply
    std::chrono::milliseconds call_wait{2'500};     // a state-changing call's bound
    std::chrono::milliseconds bus_timeout{5'000};   // one read call on the accessibility bus
    // How long an application whose read timed out is sent nothing: its jobs fail at once meanwhile.
    std::chrono::milliseconds not_answering_memory{10'000};
    // One read's bound in a brief job (the report after an action the application is still busy with).
    std::chrono::milliseconds brief_wait{1'000};
    // How long after its last reply an application is taken as answering: an action on an element read
    // before then sends its call without reading the element first.
    std::chrono::milliseconds answered_memory{2'000};
};

// How long a job's reads may wait for an application: the bus time-out, or the brief bound (a time-out
// under it is not remembered: the application may only be busy with what the agent just did).
enum class Wait { full, brief };

struct Options {
    Timings timings;
    // Makes the backend on the worker thread; a failure text ends that worker. None: AT-SPI2.
    std::function<Result<std::unique_ptr<AccessTree>>(Timings const&)> backend;
    // Starts a detached thread running the body; false when the system refuses. None: a named pthread.
    std::function<bool(std::function<void()>)> start_thread;
    // Whether a window is minimised; none when it is not a window desktop control lists. None: desktop
    // control's window records.
    std::function<std::optional<bool>(WindowId)> minimized;
};

struct Context;

// What `act` did: the method ("invoke", "toggle", "select", "expand", "collapse", "default_action") and
// whether its call was still going on when the wait ended (a dialog open, typically).
struct ActReport {
    std::string method;
    bool pending = false;
    bool operator==(ActReport const&) const = default;
};

class Reader {
public:
    explicit Reader(Options options = {});
    ~Reader();
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;

    // The window's snapshot text (or that of the part under `root`, a reference of an earlier snapshot),
    // at most `max_elements` lines. Fails with the unknown-reference text or the platform's text.
    Result<std::string> snapshot(WindowId window, std::optional<std::string> root, std::size_t max_elements,
                                 Wait wait = Wait::full);

    // The screen point of a referenced element: its own clickable point, else the centre of its extents.
    Result<Point> ref_point(std::string ref);

    // Presses, toggles, selects, expands or collapses the element, by its role's order of methods; none
    // when no method applied.
    Result<std::optional<ActReport>> act(std::string ref);
    // true set, false not answered within the call wait (a dialog opened from the change, typically), none when the element takes no such value (read
    // only, no text value, a refused call, or a text holding U+0000, which the bus cannot carry).
    Result<std::optional<bool>> set_value(std::string ref, std::string text);
    // The whole current value; none on any failure, an unknown reference included.
    std::optional<std::string> read_value(std::string ref);
    // "{role} «{name}»", or the role alone; "" for an unknown reference.
    Result<std::string> describe_ref(std::string ref);
    // The X window holding the element, else the window its snapshot was taken of.
    Result<WindowId> ref_window(std::string ref);
    Status focus_ref(std::string ref);
    // Always succeeds (but for the protocol's own texts): failures and unknown references are ignored.
    Status scroll_into_view(std::string ref);
    // Scrolls the first of the element and its five nearest ancestors that can scroll vertically: true
    // scrolled, false none could.
    Result<bool> scroll(std::string ref, ScrollRequest request);
    // Chooses the entry of a combo box or list whose text matches `option` (exact before partial, case and
    // surrounding white space ignored), opening and closing the list; the chosen entry's name, or a text
    // listing the options there are.
    Result<std::string> pick_option(std::string ref, std::string option);
    // The element's whole text, at most `max_chars` characters: its text, else its value, else the names
    // below it, one per line. A password field is refused.
    Result<std::string> read_text(std::string ref, int max_chars);
    // Asks the window to close as its close button does: true sent, false when it takes no close request.
    Result<bool> close_window(WindowId window);

    // Runs `body` on the worker and answers its reply, or a protocol text: the time-out text, the
    // worker-failure text, or the text for a worker that cannot be started (detail/job.h).
    template <class T>
    Result<T> run_job(std::move_only_function<Result<T>(Context&)> body);

    struct Slot;
    struct Reply;

private:
    // Sends the job; the protocol text when no worker can take it.
    std::optional<std::string> submit(std::move_only_function<void(Context&)> job, std::shared_ptr<Reply> reply,
                                      std::chrono::steady_clock::time_point deadline);
    // Waits for the reply; the protocol text when none came.
    std::optional<std::string> wait(Reply& reply, std::chrono::steady_clock::time_point deadline);

    std::shared_ptr<Options const> m_options;
    std::unique_ptr<Slot> m_slot;
};

// The program's reader (AT-SPI2, real waits).
Reader& reader();

} // namespace desktop::uia
