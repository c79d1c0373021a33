#pragma once

#include "base/result.h"
#include "framework/app.h"
#include "json/json.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace framework {

// Ordered messages from the program to one callback of the page that made the channel.
class Channel {
public:
    Channel() = default;
    Channel(std::weak_ptr<Page> page, long long id);
    // Queues the message; false once the page is gone. Never blocks.
    bool send(Answer const& message) const;
    long long id() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Answers one call exactly once; later answers are ignored.
class Responder {
public:
    Responder() = default;
    Responder(std::weak_ptr<Page> page, long long call_id);
    void resolve(Answer const& value) const;
    void reject(std::string const& error) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

class CommandCall {
public:
    CommandCall(AppHandle app, std::string command, Value args, std::shared_ptr<Page> page,
                CommandKind kind = CommandKind::async);

    AppHandle app() const { return m_app; }
    std::string const& command() const { return m_command; }
    Value const& args() const { return m_args; }
    std::shared_ptr<Page> page() const { return m_page; }

    // A required argument: "invalid args `{key}` for command `{cmd}`: {reason}" when it does not read as T.
    // Absent (or null): "command {cmd} missing required key {key}", which asynchronous commands and plugin
    // operations give inside the invalid-args text.
    template <class T>
    Result<T> arg(std::string_view key) const {
        auto found = m_args.is_object() ? m_args.find(key) : m_args.end();
        if (found == m_args.end() || found->is_null()) return fail(missing_key(key));
        auto value = json::read<T>(*found);
        if (!value) return fail(invalid_arg(key, value.error()));
        return value;
    }

    // An optional argument: absent or null reads as nothing.
    template <class T>
    Result<std::optional<T>> optional_arg(std::string_view key) const {
        auto found = m_args.is_object() ? m_args.find(key) : m_args.end();
        if (found == m_args.end() || found->is_null()) return std::optional<T>{};
        auto value = json::read<T>(*found);
        if (!value) return fail(invalid_arg(key, value.error()));
        return std::optional<T>(std::move(*value));
    }

    // The channel the page sent under `key`.
    Result<Channel> channel(std::string_view key) const;

private:
    std::string missing_key(std::string_view key) const;
    std::string invalid_arg(std::string_view key, std::string const& message) const;

    AppHandle m_app;
    std::string m_command;
    Value m_args;
    std::shared_ptr<Page> m_page;
    CommandKind m_kind;
};

} // namespace framework
