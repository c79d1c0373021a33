#include "framework/runtime.h"

#include "base/log.h"
#include "base/token.h"
#include "framework/capability.h"
#include "framework/command.h"
#include "framework/devbridge.h"
#include "framework/gtk_window.h"
#include "framework/headless_window.h"
#include "framework/tray.h"
#include "json/json.h"
#include "proc/proc.h"

#include <fmt/core.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <openssl/rand.h>

#include <cstdio>
#include <exception>
#include <thread>

namespace framework {

extern std::string_view const BRIDGE_SCRIPT_TEMPLATE;

namespace {

constexpr std::string_view OWN_SCHEME_ORIGIN = "pellmorane://localhost";

std::thread::id g_main_thread;

std::string random_key() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::fputs("pellmorane: no system random source\n", stderr);
        std::abort();
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += HEX[b >> 4];
        key += HEX[b & 15];
    }
    return key;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string event_text(std::string_view event, Answer const& payload) {
    Answer message = Answer::object();
    message["kind"] = "event";
    message["event"] = event;
    message["payload"] = payload;
    return json::dump(message);
}

} // namespace

Runtime::Runtime(Config config) : m_config(std::move(config)), m_invoke_key(random_key()) {
    register_builtin_operations();
}

Runtime::~Runtime() {
    if (m_loop) g_main_loop_unref(m_loop);
}

bool Runtime::key_matches(std::string_view key) const {
    return base::token_matches(m_invoke_key, key);
}

std::string Runtime::bridge_script(std::string_view transport) const {
    std::string script(BRIDGE_SCRIPT_TEMPLATE);
    replace_all(script, "__PM_KEY__", m_invoke_key);
    replace_all(script, "__PM_TRANSPORT__", transport);
    return script;
}

void Runtime::add_command(std::string name, CommandKind kind, CommandBody body) {
    m_commands.insert_or_assign(std::move(name), Command{kind, std::move(body)});
}

void Runtime::add_plugin_operation(std::string plugin, std::string operation, PluginOperation body) {
    m_operations.insert_or_assign(fmt::format("plugin:{}|{}", plugin, operation), std::move(body));
}

void Runtime::manage(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(m_states_mutex);
    m_states.try_emplace(type, std::move(state));
}

std::shared_ptr<void> Runtime::state(std::type_index type) const {
    std::lock_guard lock(m_states_mutex);
    auto it = m_states.find(type);
    return it == m_states.end() ? nullptr : it->second;
}

void Runtime::add_page(std::shared_ptr<Page> const& page) {
    std::lock_guard lock(m_pages_mutex);
    std::erase_if(m_pages, [](auto const& weak) { return weak.expired(); });
    m_pages.push_back(page);
}

void Runtime::remove_page(Page const* page) {
    std::lock_guard lock(m_pages_mutex);
    std::erase_if(m_pages, [page](auto const& weak) {
        auto locked = weak.lock();
        return !locked || locked.get() == page;
    });
}

void Runtime::set_main_window(std::shared_ptr<Window> window) {
    std::lock_guard lock(m_pages_mutex);
    m_main_window = std::move(window);
}

std::shared_ptr<Window> Runtime::main_window() const {
    std::lock_guard lock(m_pages_mutex);
    return m_main_window;
}

void Runtime::window_destroyed(std::string_view label) {
    if (label != "main") return;
    {
        std::lock_guard lock(m_pages_mutex);
        m_main_window.reset();
    }
    // Like any desktop program: the last window gone ends the program.
    exit(0);
}

void Runtime::emit(std::string_view event, Answer const& payload) {
    std::vector<std::shared_ptr<Page>> targets;
    {
        std::lock_guard lock(m_pages_mutex);
        for (auto const& weak : m_pages)
            if (auto page = weak.lock(); page && page->listens(event)) targets.push_back(std::move(page));
    }
    if (targets.empty()) return;
    auto text = event_text(event, payload);
    for (auto const& page : targets) page->post(text);
}

bool Runtime::emit_to(std::string_view label, std::string_view event, Answer const& payload) {
    std::vector<std::shared_ptr<Page>> targets;
    bool present = false;
    {
        std::lock_guard lock(m_pages_mutex);
        present = label == "main" && m_main_window;
        for (auto const& weak : m_pages)
            if (auto page = weak.lock(); page && page->label() == label && page->listens(event))
                targets.push_back(std::move(page));
    }
    if (!present) return false;
    auto text = event_text(event, payload);
    for (auto const& page : targets) page->post(text);
    return true;
}

bool Runtime::listens(std::string_view label, std::string_view event) {
    std::lock_guard lock(m_pages_mutex);
    for (auto const& weak : m_pages)
        if (auto page = weak.lock(); page && page->label() == label && page->listens(event)) return true;
    return false;
}

void Runtime::request_close(std::string_view label) {
    std::vector<std::shared_ptr<Page>> targets;
    {
        std::lock_guard lock(m_pages_mutex);
        for (auto const& weak : m_pages)
            if (auto page = weak.lock(); page && page->label() == label) targets.push_back(std::move(page));
    }
    if (targets.empty()) {
        // No page to decide: close as the system asked.
        if (auto window = main_window(); window && label == "main") window->destroy();
        return;
    }
    for (auto const& page : targets) page->post(R"({"kind":"close-requested"})");
}

void Runtime::receive(std::shared_ptr<Page> const& page, std::string_view message) {
    // Parsed once as written; the value the commands read (a repeated key's last value) is derived from it.
    auto document = json::detail::parse_document(message);
    Responder unparsed(page, -1);
    if (!document || !document->is_object()) {
        logging::warn(logging::Target::FRAMEWORK, "[bridge] unreadable message from {}", page->origin());
        Answer reply = {{"kind", "reply"}, {"id", nullptr}, {"ok", false},
                        {"error", document ? std::string("expected a message object") : document.error()}};
        page->post(json::dump(reply));
        return;
    }
    Value object = json::detail::to_value(*document);
    long long call_id = object.contains("id") && object["id"].is_number_integer() ? object["id"].get<long long>() : -1;
    Responder responder(page, call_id);
    auto key = object.contains("key") && object["key"].is_string() ? object["key"].get<std::string>() : std::string();
    if (!key_matches(key)) {
        logging::warn(logging::Target::FRAMEWORK, "[bridge] call refused: wrong invoke key from {}", page->origin());
        responder.reject("invalid invoke key");
        return;
    }
    if (!object.contains("cmd") || !object["cmd"].is_string()) {
        responder.reject("invalid invoke message: missing `cmd`");
        return;
    }
    Value args = object.contains("args") ? std::move(object["args"]) : Value::object();
    std::shared_ptr<json::detail::Document> written;
    for (auto entry = document->begin(); entry != document->end(); ++entry)
        if (entry.key() == "args") written = std::make_shared<json::detail::Document>(std::move(entry.value()));
    dispatch(page, call_id, object["cmd"].get<std::string>(), std::move(args), std::move(written));
}

void Runtime::dispatch(std::shared_ptr<Page> const& page, long long call_id, std::string command, Value args,
                       std::shared_ptr<nlohmann::ordered_json const> written) {
    Responder responder(page, call_id);
    auto origin = page->origin();
    bool own_origin = origin == OWN_SCHEME_ORIGIN || origin == devbridge_origin();
    if (!capability::allows(page->label(), own_origin, command)) {
        responder.reject(fmt::format("Command {} not allowed by ACL", command));
        return;
    }
    if (command.starts_with("plugin:")) {
        auto op = m_operations.find(command);
        if (op == m_operations.end()) {
            responder.reject(fmt::format("Command {} not found", command));
            return;
        }
        CommandCall call(handle(), std::move(command), std::move(args), page);
        try {
            op->second(call, responder);
        } catch (std::exception const& error) {
            responder.reject(fmt::format("{} failed: {}", call.command(), error.what()));
        }
        return;
    }
    auto found = m_commands.find(command);
    if (found == m_commands.end()) {
        responder.reject(fmt::format("Command {} not found", command));
        return;
    }
    // A body that throws answers like a task that ended abnormally; the next call works normally.
    static std::atomic<unsigned long long> next_task{1};
    auto run_body = [body = found->second.body, responder](CommandCall const& call) {
        auto task = next_task.fetch_add(1);
        try {
            auto result = body(call);
            if (result) std::visit([&](auto& value) { responder.resolve(std::move(value)); }, *result);
            else responder.reject(result.error());
        } catch (std::exception const& error) {
            responder.reject(fmt::format("task {} panicked with message \"{}\"", task, error.what()));
        } catch (...) {
            responder.reject(fmt::format("task {} panicked", task));
        }
    };
    auto call = std::make_shared<CommandCall>(handle(), std::move(command), std::move(args), page, found->second.kind,
                                              std::move(written));
    if (found->second.kind == CommandKind::sync) {
        run_body(*call);
    } else {
        proc::run_blocking([run_body, call] { run_body(*call); });
    }
}

void Runtime::set_tray(std::weak_ptr<Tray> tray) {
    std::lock_guard lock(m_pages_mutex);
    m_tray = std::move(tray);
}

std::shared_ptr<Tray> Runtime::tray() const {
    std::lock_guard lock(m_pages_mutex);
    return m_tray.lock();
}

std::string Runtime::devbridge_origin() const {
    std::lock_guard lock(m_pages_mutex);
    return m_devbridge_origin;
}

void Runtime::set_devbridge_origin(std::string origin) {
    std::lock_guard lock(m_pages_mutex);
    m_devbridge_origin = std::move(origin);
}

bool Runtime::on_main_thread() const { return std::this_thread::get_id() == g_main_thread; }

void Runtime::on_main(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return;
    }
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Runtime::exit(int code) {
    if (m_exiting.exchange(true)) return;
    m_exit_code = code;
    on_main([this] {
        for (auto& hook : m_exit) {
            try {
                hook(handle());
            } catch (std::exception const& error) {
                logging::warn(logging::Target::FRAMEWORK, "[exit] hook failed: {}", error.what());
            }
        }
        if (m_loop) g_main_loop_quit(m_loop);
    });
}

void Runtime::run_setup() {
    for (auto& hook : m_setup) {
        auto status = hook(handle());
        if (!status) {
            std::fprintf(stderr, "pellmorane: set-up failed: %s\n", status.error().c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
}

int Runtime::run() {
    g_main_thread = std::this_thread::get_id();
    // Before the display: a second launch hands over to the first instance even where it has none.
    for (auto& hook : m_before_run) {
        auto status = hook(handle());
        if (!status) {
            std::fprintf(stderr, "pellmorane: %s\n", status.error().c_str());
            return 1;
        }
    }
    if (!m_config.headless) {
        g_set_prgname(m_config.identifier.c_str());
        int argc = 0;
        char** argv = nullptr;
        if (!gtk_init_check(&argc, &argv)) {
            std::fputs("pellmorane: no display available (start with --headless to run without a window)\n", stderr);
            return 1;
        }
    }
    m_loop = g_main_loop_new(nullptr, FALSE);
    std::unique_ptr<DevBridge> devbridge;
    if (m_config.headless) {
        auto started = DevBridge::start(*this, m_config.dev_port);
        if (!started) {
            std::fprintf(stderr, "pellmorane: dev bridge: %s\n", started.error().c_str());
            return 1;
        }
        devbridge = std::move(*started);
        set_main_window(create_headless_window(*this));
    } else {
        auto window = create_main_window(*this);
        if (!window) {
            std::fprintf(stderr, "pellmorane: building the application failed: %s\n", window.error().c_str());
            return 1;
        }
        set_main_window(std::move(*window));
    }
    struct SetUp {
        Runtime* runtime;
        DevBridge const* devbridge;
    } set_up{this, devbridge.get()};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto const* step = static_cast<SetUp const*>(data);
            step->runtime->run_setup();
            if (step->devbridge) step->devbridge->announce();
            return G_SOURCE_REMOVE;
        },
        &set_up, nullptr);
    if (!m_exiting) g_main_loop_run(m_loop);
    if (devbridge) devbridge->stop();
    return m_exit_code;
}

// --- operations every page may need: application, events, window, web view ---

void Runtime::register_builtin_operations() {
    auto answer = [](Answer value) {
        return [value](CommandCall const&, Responder responder) { responder.resolve(value); };
    };
    add_plugin_operation("app", "name", [this](CommandCall const&, Responder r) { r.resolve(m_config.product_name); });
    add_plugin_operation("app", "version", [this](CommandCall const&, Responder r) { r.resolve(m_config.version); });
    add_plugin_operation("app", "identifier", [this](CommandCall const&, Responder r) { r.resolve(m_config.identifier); });
    add_plugin_operation("app", "framework_version", [this](CommandCall const&, Responder r) { r.resolve(m_config.version); });
    add_plugin_operation("app", "bundle_type", answer(nullptr));
    add_plugin_operation("app", "supports_multiple_windows", answer(false));

    add_plugin_operation("event", "listen", [this](CommandCall const& call, Responder r) {
        auto event = call.arg<std::string>("event");
        if (!event) return r.reject(event.error());
        auto id = call.arg<long long>("handler");
        if (!id) return r.reject(id.error());
        call.page()->add_listener(*event, *id);
        r.resolve(*id);
    });
    add_plugin_operation("event", "unlisten", [](CommandCall const& call, Responder r) {
        auto event = call.arg<std::string>("event");
        if (!event) return r.reject(event.error());
        auto id = call.arg<long long>("eventId");
        if (!id) return r.reject(id.error());
        call.page()->remove_listener(*event, *id);
        r.resolve(nullptr);
    });
    // The page no longer wants what a channel brings (a search it replaced): the work behind it stops at its
    // next send.
    add_plugin_operation("channel", "close", [](CommandCall const& call, Responder r) {
        auto id = call.arg<long long>("id");
        if (!id) return r.reject(id.error());
        call.page()->close_channel(*id);
        r.resolve(nullptr);
    });
    add_plugin_operation("event", "emit", [this](CommandCall const& call, Responder r) {
        auto event = call.arg<std::string>("event");
        if (!event) return r.reject(event.error());
        auto payload = call.args().contains("payload") ? Answer(call.args()["payload"]) : Answer();
        emit(*event, payload);
        r.resolve(nullptr);
    });
    add_plugin_operation("event", "emit_to", [this](CommandCall const& call, Responder r) {
        auto event = call.arg<std::string>("event");
        if (!event) return r.reject(event.error());
        auto target = call.arg<std::string>("target");
        if (!target) return r.reject(target.error());
        auto payload = call.args().contains("payload") ? Answer(call.args()["payload"]) : Answer();
        emit_to(*target, *event, payload);
        r.resolve(nullptr);
    });

    // Window operations act on the main window (headless: its stand-in); once it is gone they answer
    // without effect.
    auto with_window = [this](auto action, Answer gone_answer) {
        return [this, action, gone_answer](CommandCall const& call, Responder r) {
            auto window = main_window();
            if (!window || call.page()->label() != "main") return r.resolve(gone_answer);
            action(*window, call, r);
        };
    };
    auto simple = [&](std::string op, void (Window::*method)()) {
        add_plugin_operation("window", std::move(op), with_window([method](Window& w, CommandCall const&, Responder r) {
            (w.*method)();
            r.resolve(nullptr);
        }, nullptr));
    };
    simple("show", &Window::show);
    simple("hide", &Window::hide);
    simple("set_focus", &Window::focus);
    simple("unminimize", &Window::unminimize);
    simple("destroy", &Window::destroy);
    add_plugin_operation("window", "close", [this](CommandCall const& call, Responder r) {
        if (main_window() && call.page()->label() == "main") request_close("main");
        r.resolve(nullptr);
    });
    add_plugin_operation("window", "set_title", with_window([](Window& w, CommandCall const& call, Responder r) {
        auto title = call.arg<std::string>("value");
        if (!title) return r.reject(title.error());
        w.set_title(*title);
        r.resolve(nullptr);
    }, nullptr));
    add_plugin_operation("window", "request_user_attention", with_window([](Window& w, CommandCall const& call, Responder r) {
        // null clears the request; "Critical" and "Informational" both set the urgency hint.
        auto kind = call.optional_arg<std::string>("value");
        if (!kind) return r.reject(kind.error());
        w.request_attention(kind->has_value());
        r.resolve(nullptr);
    }, nullptr));
    add_plugin_operation("window", "is_minimized", with_window([](Window& w, CommandCall const&, Responder r) { r.resolve(w.is_minimized()); }, false));
    add_plugin_operation("window", "is_visible", with_window([](Window& w, CommandCall const&, Responder r) { r.resolve(w.is_visible()); }, false));
    add_plugin_operation("window", "is_focused", with_window([](Window& w, CommandCall const&, Responder r) { r.resolve(w.is_focused()); }, false));
    add_plugin_operation("window", "title", with_window([](Window& w, CommandCall const&, Responder r) { r.resolve(w.title()); }, m_config.title));
    // Whether a tray host shows the program's tray icon; false without a tray (headless, or not built).
    add_plugin_operation("tray", "is_hosted", [this](CommandCall const&, Responder r) {
        auto tray = this->tray();
        if (!tray) return r.resolve(false);
        on_main([tray, r] { r.resolve(tray->is_hosted()); });
    });
    add_plugin_operation("webview", "set_webview_zoom", with_window([](Window& w, CommandCall const& call, Responder r) {
        auto factor = call.arg<double>("value");
        if (!factor) return r.reject(factor.error());
        w.set_zoom(*factor);
        r.resolve(nullptr);
    }, nullptr));
}

} // namespace framework
