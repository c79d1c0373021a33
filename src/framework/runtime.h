#pragma once

// Inside of the framework: what the window, the dev bridge and the plugins need of the runtime.
// Not for other areas (they use app.h and command.h).

#include "framework/app.h"
#include "framework/page.h"
#include "framework/window.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

typedef struct _GMainLoop GMainLoop;

namespace framework {

class Tray;

class Runtime {
public:
    explicit Runtime(Config config);
    ~Runtime();

    Config const& config() const { return m_config; }
    AppHandle handle() { return AppHandle(this); }

    // The per-run key every bridge call carries (32 random bytes, hex). Never log it.
    std::string const& invoke_key() const { return m_invoke_key; }
    // True when `key` equals the invoke key (constant time).
    bool key_matches(std::string_view key) const;

    // The bridge script a page runs before its own scripts. `transport` is "webkit" or "websocket".
    std::string bridge_script(std::string_view transport) const;

    // One message from a page's bridge script (JSON text). Answers go back through page->post().
    void receive(std::shared_ptr<Page> const& page, std::string_view message);

    void add_page(std::shared_ptr<Page> const& page);
    void remove_page(Page const* page);

    // The close request of the main window: delivered to the page, which decides.
    void request_close(std::string_view label);

    void set_main_window(std::shared_ptr<Window> window);
    std::shared_ptr<Window> main_window() const;
    // The tray the page's "plugin:tray|is_hosted" asks about; null when none was built.
    void set_tray(std::weak_ptr<Tray> tray);
    std::shared_ptr<Tray> tray() const;

    // The main window was destroyed: the program ends when its last window goes.
    void window_destroyed(std::string_view label);

    // Main loop.
    int run();
    void exit(int code);
    void on_main(std::function<void()> task);
    bool on_main_thread() const;

    // Registration (Builder forwards here).
    void add_command(std::string name, CommandKind kind, CommandBody body);
    void add_plugin_operation(std::string plugin, std::string operation, PluginOperation body);
    void add_setup(std::function<Status(AppHandle)> hook) { m_setup.push_back(std::move(hook)); }
    void add_exit(std::function<void(AppHandle)> hook) { m_exit.push_back(std::move(hook)); }
    void add_before_run(std::function<Status(AppHandle)> hook) { m_before_run.push_back(std::move(hook)); }

    void manage(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> state(std::type_index type) const;

    // The dev bridge's own origin ("http://127.0.0.1:P"), empty when it does not run.
    std::string devbridge_origin() const;
    void set_devbridge_origin(std::string origin);

    void emit(std::string_view event, Answer const& payload);
    bool emit_to(std::string_view label, std::string_view event, Answer const& payload);
    bool listens(std::string_view label, std::string_view event);

private:
    struct Command {
        CommandKind kind;
        CommandBody body;
    };
    // `written` is the arguments as the message wrote them (repeated keys kept), for CommandCall::strict_arg.
    void dispatch(std::shared_ptr<Page> const& page, long long call_id, std::string command, Value args,
                  std::shared_ptr<nlohmann::ordered_json const> written);
    void register_builtin_operations();
    void run_setup();

    Config m_config;
    std::string m_invoke_key;
    std::unordered_map<std::string, Command> m_commands;
    std::unordered_map<std::string, PluginOperation> m_operations; // "plugin:<p>|<op>"
    std::vector<std::function<Status(AppHandle)>> m_setup;
    std::vector<std::function<void(AppHandle)>> m_exit;
    std::vector<std::function<Status(AppHandle)>> m_before_run;

    mutable std::mutex m_states_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;

    mutable std::mutex m_pages_mutex;
    std::vector<std::weak_ptr<Page>> m_pages;
    std::shared_ptr<Window> m_main_window;
    std::weak_ptr<Tray> m_tray;
    std::string m_devbridge_origin;

    std::atomic<long long> m_next_listener{1};
    GMainLoop* m_loop = nullptr;
    std::atomic<int> m_exit_code{0};
    std::atomic<bool> m_exiting{false};
};

} // namespace framework
