#include "desktop/win/clipboard.h"

#include "desktop/win/detail/records.h"
#include "desktop/win/texts.h"

#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace clipboard {

using x11::Connection;
namespace detail = desktop::win::detail;
namespace text = desktop::win::text;

namespace {

constexpr std::size_t MAX_READ_UNITS = 200000;
constexpr std::size_t MAX_WRITE_CHARACTERS = 200000;
constexpr std::size_t MAX_INCOMING_BYTES = 64u << 20;
constexpr auto CHUNK_WAIT = std::chrono::seconds(2);
constexpr auto HANDOVER_WAIT = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

// Waits for an event that `match` accepts, reading (and dropping) the others; false at the deadline.
bool wait_for(Connection& x, XEvent& event, Clock::time_point deadline, std::function<bool(XEvent const&)> const& match) {
    while (!x.lost()) {
        while (XPending(x.display()) > 0) {
            XNextEvent(x.display(), &event);
            if (match(event)) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(x.display()), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left));
    }
    return false;
}

std::string decode(Connection& x, x11::Property const& value) {
    if (value.type == XA_STRING) return detail::latin1_to_utf8(value.bytes);
    (void)x;
    return base::lossy_utf8({reinterpret_cast<char const*>(value.bytes.data()), value.bytes.size()});
}

} // namespace

Result<std::string> read_text(ReadOptions const& options) {
    auto x = Connection::open();
    if (!x) return std::string{};
    Display* display = x->display();
    Atom selection = x->atom("CLIPBOARD");
    if (XGetSelectionOwner(display, selection) == None) return std::string{};
    Window window = XCreateSimpleWindow(display, x->root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    Atom property = x->atom("PELLMORANE_SELECTION");
    Atom incr = x->atom("INCR");
    struct Cleanup {
        Connection& x;
        Window window;
        ~Cleanup() { XDestroyWindow(x.display(), window); }
    } cleanup{*x, window};

    for (Atom target : {x->atom("UTF8_STRING"), XA_STRING}) {
        XConvertSelection(display, selection, target, property, window, CurrentTime);
        XFlush(display);
        XEvent event;
        auto deadline = Clock::now() + options.wait * std::max(options.attempts, 1);
        bool answered = wait_for(*x, event, deadline, [&](XEvent const& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window && e.xselection.selection == selection;
        });
        if (!answered) return fail(text::CLIPBOARD_BUSY);
        if (event.xselection.property == None) continue; // no such target: try the next
        auto value = x11::read_property(*x, window, property);
        XDeleteProperty(display, window, property);
        XFlush(display);
        if (!value) continue;
        if (value->type == incr) {
            // The owner sends the text in chunks, each after we deleted the last one; an empty chunk ends it.
            std::string bytes;
            x11::Property chunk_type;
            while (true) {
                bool arrived = wait_for(*x, event, Clock::now() + CHUNK_WAIT, [&](XEvent const& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                           e.xproperty.state == PropertyNewValue;
                });
                if (!arrived) return fail(text::CLIPBOARD_BUSY);
                auto chunk = x11::read_property(*x, window, property);
                XDeleteProperty(display, window, property);
                XFlush(display);
                if (!chunk || chunk->bytes.empty()) break;
                chunk_type.type = chunk->type;
                if (bytes.size() < MAX_INCOMING_BYTES) bytes.append(chunk->bytes.begin(), chunk->bytes.end());
            }
            chunk_type.format = 8;
            chunk_type.bytes.assign(bytes.begin(), bytes.end());
            value = std::move(chunk_type);
        }
        if (value->format != 8 && !value->bytes.empty()) continue;
        std::string textual = decode(*x, *value);
        return std::string(base::cut_utf16_units(textual, MAX_READ_UNITS));
    }
    return std::string{};
}

namespace {

// The one owner of what we put on the clipboard. Never destroyed: its thread may still serve a paste
// while the program ends.
class Owner {
public:
    static Owner& instance() {
        static Owner* owner = new Owner;
        return *owner;
    }

    Status write(std::string text) {
        if (auto started = ensure_started(); !started) return started;
        auto done = std::make_shared<std::promise<Status>>();
        auto answer = done->get_future();
        submit([this, text = std::move(text), done]() mutable { done->set_value(take_ownership(std::move(text))); });
        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            return fail(fmt::format(fmt::runtime(text::CLIPBOARD_WRITE_FAILED), "el servidor gráfico no respondió"));
        }
        return answer.get();
    }

    void shutdown() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_running) return;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto answer = done->get_future();
        submit([this, done] {
            hand_over();
            m_stopping = true;
            done->set_value();
        });
        answer.wait_for(HANDOVER_WAIT + std::chrono::milliseconds(500));
    }

private:
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::shared_ptr<std::string const> data;
        std::size_t offset = 0;
    };

    Status ensure_started() {
        std::unique_lock lock(m_mutex);
        if (m_running) return {};
        m_x = Connection::open();
        if (!m_x) return fail(fmt::format(fmt::runtime(text::CLIPBOARD_WRITE_FAILED), "no hay pantalla (DISPLAY)"));
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0) {
            m_x.reset();
            return fail(fmt::format(fmt::runtime(text::CLIPBOARD_WRITE_FAILED), base::system_text(errno)));
        }
        Display* display = m_x->display();
        m_window = XCreateSimpleWindow(display, m_x->root(), 0, 0, 1, 1, 0, 0, 0);
        std::string const title = "PellMorane clipboard";
        XStoreName(display, m_window, title.c_str());
        XChangeProperty(display, m_window, m_x->atom("_NET_WM_NAME"), m_x->atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(title.data()), static_cast<int>(title.size()));
        XSelectInput(display, m_window, PropertyChangeMask);
        long max_request = XExtendedMaxRequestSize(display);
        if (max_request == 0) max_request = XMaxRequestSize(display);
        m_chunk = std::min<std::size_t>(256 * 1024, static_cast<std::size_t>(max_request) * 4 - 1024);
        m_x->sync();
        m_running = true;
        std::thread([this] { loop(); }).detach();
        return {};
    }

    void submit(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    }

    void loop() {
        Display* display = m_x->display();
        while (!m_stopping && !m_x->lost()) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            std::deque<std::function<void()>> jobs;
            {
                std::lock_guard lock(m_mutex);
                jobs.swap(m_jobs);
            }
            for (auto& job : jobs) job();
            if (m_stopping) break;
            if (!jobs.empty()) continue;
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {m_wake, POLLIN, 0}};
            poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(m_wake, &count, sizeof count);
            }
        }
        // A lost display ends the owner; the next write starts a fresh one.
        std::deque<std::function<void()>> left;
        {
            std::lock_guard lock(m_mutex);
            left.swap(m_jobs);
        }
        m_owned = false;
        for (auto& job : left) job();
        m_transfers.clear();
        m_text.reset();
        XDestroyWindow(display, m_window);
        m_x.reset();
        ::close(m_wake);
        m_wake = -1;
        m_stopping = false;
        std::lock_guard lock(m_mutex);
        m_running = false;
    }

    Status take_ownership(std::string text) {
        if (m_x->lost()) return fail(fmt::format(fmt::runtime(text::CLIPBOARD_WRITE_FAILED), "se perdió la conexión con la pantalla"));
        m_text = std::make_shared<std::string const>(std::move(text));
        Atom selection = m_x->atom("CLIPBOARD");
        XSetSelectionOwner(m_x->display(), selection, m_window, CurrentTime);
        bool ours = XGetSelectionOwner(m_x->display(), selection) == m_window && !m_x->lost();
        m_owned = ours;
        if (!ours) return fail(fmt::format(fmt::runtime(text::CLIPBOARD_WRITE_FAILED), "otra app no soltó el portapapeles"));
        return {};
    }

    std::vector<Atom> targets() {
        return {m_x->atom("TARGETS"), m_x->atom("UTF8_STRING"), XA_STRING, m_x->atom("TEXT"),
                m_x->atom("text/plain;charset=utf-8")};
    }

    static std::string to_latin1(std::string const& utf8) {
        std::string result;
        for (std::size_t i = 0; i < utf8.size();) {
            auto byte = static_cast<unsigned char>(utf8[i]);
            if (byte < 0x80) {
                result.push_back(static_cast<char>(byte));
                ++i;
            } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size()) {
                result.push_back(static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
                i += 2;
            } else {
                result.push_back('?');
                ++i;
                while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
            }
        }
        return result;
    }

    void handle(XEvent const& event) {
        Display* display = m_x->display();
        if (event.type == SelectionClear && event.xselectionclear.window == m_window &&
            event.xselectionclear.selection == m_x->atom("CLIPBOARD")) {
            m_owned = false;
            m_text.reset();
            return;
        }
        if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            continue_transfer(event.xproperty.window, event.xproperty.atom);
            return;
        }
        if (event.type == SelectionNotify && event.xselection.requestor == m_window) {
            m_handed_over = true;
            return;
        }
        if (event.type != SelectionRequest) return;
        auto const& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        Atom property = request.property == None ? request.target : request.property;
        bool serving = m_owned && m_text && request.owner == m_window && request.selection == m_x->atom("CLIPBOARD");
        if (serving) {
            if (request.target == m_x->atom("TARGETS")) {
                auto list = targets();
                std::vector<long> items(list.begin(), list.end());
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char const*>(items.data()), static_cast<int>(items.size()));
                reply.property = property;
            } else if (request.target == XA_STRING) {
                send(request.requestor, property, XA_STRING, std::make_shared<std::string const>(to_latin1(*m_text)));
                reply.property = property;
            } else if (request.target == m_x->atom("UTF8_STRING") || request.target == m_x->atom("TEXT") ||
                       request.target == m_x->atom("text/plain;charset=utf-8")) {
                Atom type = request.target == m_x->atom("TEXT") ? m_x->atom("UTF8_STRING") : request.target;
                send(request.requestor, property, type, m_text);
                reply.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    // The whole text in one property, or an INCR transfer when it is larger than a request may carry.
    void send(Window requestor, Atom property, Atom type, std::shared_ptr<std::string const> data) {
        Display* display = m_x->display();
        if (data->size() <= m_chunk) {
            XChangeProperty(display, requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<unsigned char const*>(data->data()), static_cast<int>(data->size()));
            return;
        }
        XSelectInput(display, requestor, PropertyChangeMask);
        long size = static_cast<long>(data->size());
        XChangeProperty(display, requestor, property, m_x->atom("INCR"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(&size), 1);
        m_transfers.push_back(Transfer{requestor, property, type, std::move(data)});
    }

    void continue_transfer(Window requestor, Atom property) {
        auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                               [&](Transfer const& t) { return t.requestor == requestor && t.property == property; });
        if (it == m_transfers.end()) return;
        std::size_t length = std::min(m_chunk, it->data->size() - it->offset);
        XChangeProperty(m_x->display(), requestor, property, it->type, 8, PropModeReplace,
                        reinterpret_cast<unsigned char const*>(it->data->data() + it->offset), static_cast<int>(length));
        it->offset += length;
        if (length == 0) {
            m_transfers.erase(it);
            bool more = std::any_of(m_transfers.begin(), m_transfers.end(), [&](Transfer const& t) { return t.requestor == requestor; });
            if (!more) XSelectInput(m_x->display(), requestor, NoEventMask);
        }
        XFlush(m_x->display());
    }

    // Asks a clipboard manager, when one runs, to copy our text before we go; serves its requests meanwhile.
    void hand_over() {
        Display* display = m_x->display();
        Atom manager = m_x->atom("CLIPBOARD_MANAGER");
        if (!m_owned || !m_text || XGetSelectionOwner(display, manager) == None) return;
        m_handed_over = false;
        XConvertSelection(display, manager, m_x->atom("SAVE_TARGETS"), None, m_window, CurrentTime);
        XFlush(display);
        auto deadline = Clock::now() + HANDOVER_WAIT;
        while (!m_handed_over && !m_x->lost()) {
            while (XPending(display) > 0 && !m_handed_over) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || m_handed_over) break;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
        }
    }

    std::mutex m_mutex;
    bool m_running = false;                  // under m_mutex
    std::deque<std::function<void()>> m_jobs; // under m_mutex
    int m_wake = -1;
    // The rest belongs to the owner thread.
    std::unique_ptr<Connection> m_x;
    Window m_window = None;
    std::size_t m_chunk = 256 * 1024;
    std::shared_ptr<std::string const> m_text;
    bool m_owned = false;
    bool m_stopping = false;
    bool m_handed_over = false;
    std::vector<Transfer> m_transfers;
};

std::string normalise_line_ends(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        result.push_back(text[i]);
    }
    return result;
}

} // namespace

Status write_text(std::string_view text) {
    std::string valid = base::lossy_utf8(text);
    return Owner::instance().write(normalise_line_ends(base::cut_code_points(valid, MAX_WRITE_CHARACTERS)));
}

void shutdown() { Owner::instance().shutdown(); }

} // namespace clipboard
