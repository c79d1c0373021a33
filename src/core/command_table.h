#pragma once

// The interface's 94 commands, declared once: name, argument keys, and whether the body runs on the
// bridge's thread (sync) or on the blocking pool (async). Each area binds its own bodies; a row without
// a body is not dispatched, so the bridge answers "Command {} not found".

#include "framework/app.h"

#include <span>
#include <string_view>
#include <unordered_map>

namespace core {

struct CommandRow {
    std::string_view name;
    std::span<std::string_view const> keys; // JSON argument keys, as the interface sends them
    framework::CommandKind kind;
};

std::span<CommandRow const> command_rows();

class CommandBindings {
public:
    // Binds the body of a declared row; binding an undeclared name or a row twice is a programming error
    // and aborts at start.
    void bind(std::string_view name, framework::CommandBody body);
    // The declared argument keys of a row, in order; an undeclared name aborts at start.
    std::span<std::string_view const> keys(std::string_view name) const;
    // Registers every bound row with the runtime.
    void install(framework::Builder& builder) const;
    std::size_t bound() const { return m_bodies.size(); }

private:
    std::unordered_map<std::string_view, framework::CommandBody> m_bodies;
};

} // namespace core
