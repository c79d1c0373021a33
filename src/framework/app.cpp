#include "framework/app.h"

#include "framework/runtime.h"

namespace framework {

Config const& AppHandle::config() const { return m_runtime->config(); }

void AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> state) const {
    m_runtime->manage(type, std::move(state));
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const { return m_runtime->state(type); }

void AppHandle::emit(std::string_view event, Answer const& payload) const { m_runtime->emit(event, payload); }

bool AppHandle::emit_to(std::string_view label, std::string_view event, Answer const& payload) const {
    return m_runtime->emit_to(label, event, payload);
}

bool AppHandle::listens(std::string_view label, std::string_view event) const { return m_runtime->listens(label, event); }

Window* AppHandle::main_window() const { return m_runtime->main_window().get(); }

void AppHandle::on_main(std::function<void()> task) const { m_runtime->on_main(std::move(task)); }

void AppHandle::exit(int code) const { m_runtime->exit(code); }

Builder::Builder(Config config) : m_runtime(std::make_unique<Runtime>(std::move(config))) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::command(std::string name, CommandKind kind, CommandBody body) {
    m_runtime->add_command(std::move(name), kind, std::move(body));
    return *this;
}

Builder& Builder::plugin_operation(std::string plugin, std::string operation, PluginOperation body) {
    m_runtime->add_plugin_operation(std::move(plugin), std::move(operation), std::move(body));
    return *this;
}

Builder& Builder::setup(std::function<Status(AppHandle)> hook) {
    m_runtime->add_setup(std::move(hook));
    return *this;
}

Builder& Builder::on_exit(std::function<void(AppHandle)> hook) {
    m_runtime->add_exit(std::move(hook));
    return *this;
}

Builder& Builder::before_run(std::function<Status(AppHandle)> hook) {
    m_runtime->add_before_run(std::move(hook));
    return *this;
}

int Builder::run() { return m_runtime->run(); }

AppHandle Builder::handle() const { return m_runtime->handle(); }

} // namespace framework
