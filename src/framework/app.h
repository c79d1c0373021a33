#pragma once

// The application runtime: one per process. Owns the managed states, the command table, the plugins'
// operations, the pages (the window's web view, the dev bridge's sockets) and the main loop.

#include "base/result.h"
#include "framework/fwd.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace framework {

enum class CommandKind { sync, async };

// A command body: returns the answer or an error text that rejects the page's promise.
using CommandBody = std::function<Result<Reply>(CommandCall const&)>;
// A plugin operation answers through its responder, possibly later and from another thread.
using PluginOperation = std::function<void(CommandCall const&, Responder)>;

struct Config {
    std::string product_name;  // "pellmorane"
    std::string version;       // "0.2.0"
    std::string identifier;    // "com.pellmorane.desktop"
    std::string title;         // main window title
    int width = 1480;
    int height = 920;
    int min_width = 980;
    int min_height = 620;
    std::string start_path = "/index.html";
    bool headless = false;
    int dev_port = 0;          // headless dev bridge port; 0 lets the system choose
    bool hidden = false;       // the window stays hidden until shown
    std::vector<std::string> args;  // the process arguments, without the program
};

// A cheap, copyable reference to the runtime, valid from the start of `run` to the end of the process.
class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(Runtime* runtime) : m_runtime(runtime) {}
    explicit operator bool() const { return m_runtime != nullptr; }

    Config const& config() const;

    // Registers a state under its type; a type already registered keeps its first object.
    template <class T>
    void manage(std::shared_ptr<T> state) { manage_erased(typeid(T), std::move(state)); }
    // The registered state of that type, or null.
    template <class T>
    std::shared_ptr<T> state() const { return std::static_pointer_cast<T>(state_erased(typeid(T))); }

    // Delivers an event to every page listening to it. Never blocks the caller.
    void emit(std::string_view event, Answer const& payload) const;
    // Delivers an event to the window with that label only; false when it has no such window.
    bool emit_to(std::string_view label, std::string_view event, Answer const& payload) const;
    // Whether a page of the window with that label listens to the event.
    bool listens(std::string_view label, std::string_view event) const;

    // The main window (headless: a stand-in that keeps its state), or null before it exists and after
    // it was destroyed.
    Window* main_window() const;
    // Runs `task` on the main thread (at once when already there) without waiting for it.
    void on_main(std::function<void()> task) const;
    // Ends the main loop with that exit code; the exit callbacks run on the main thread first.
    void exit(int code) const;

    Runtime* runtime() const { return m_runtime; }

private:
    void manage_erased(std::type_index type, std::shared_ptr<void> state) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;
    Runtime* m_runtime = nullptr;
};

// Assembles the runtime before it runs.
class Builder {
public:
    explicit Builder(Config config);
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& command(std::string name, CommandKind kind, CommandBody body);
    // Registers "plugin:<plugin>|<operation>"; the capability decides whether the page may call it.
    Builder& plugin_operation(std::string plugin, std::string operation, PluginOperation body);
    // Runs once on the main thread when the loop is ready; an error ends the program.
    Builder& setup(std::function<Status(AppHandle)> hook);
    // Runs on the main thread when the loop ends, before the process exits.
    Builder& on_exit(std::function<void(AppHandle)> hook);
    // Runs before the loop starts (plugins use it, e.g. single instance may end the process here).
    Builder& before_run(std::function<Status(AppHandle)> hook);

    // Builds the runtime and runs the loop; returns the exit code.
    int run();

    AppHandle handle() const;

private:
    std::unique_ptr<Runtime> m_runtime;
};

} // namespace framework
