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
    // Queues the message; false once the page is gone or has closed the channel. Never blocks.
    bool send(Answer const& message) const;
    // As send(Answer(text)), the page hearing the string itself; text that fits one frame goes without JSON, so
    // a stream of text (a terminal's output) is neither escaped here nor parsed there.
    bool send_text(std::string_view text) const;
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
    void resolve(JsonText value) const;
    void reject(std::string const& error) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

class CommandCall {
public:
    // `strict_args` is the same arguments as written (document order, repeated keys kept), when known.
    CommandCall(AppHandle app, std::string command, Value args, std::shared_ptr<Page> page,
                CommandKind kind = CommandKind::async, std::shared_ptr<json::detail::Document const> strict_args = nullptr);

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

    // A required record argument read from the arguments as written, so that a key the page repeated inside
    // it fails with "duplicate field `{}`" (arg<T> sees only the last repeat). Otherwise as arg<T>, which it
    // falls back to when the call was made without its written form.
    template <class T>
    Result<T> strict_arg(std::string_view key) const {
        if (!m_strict_args) return arg<T>(key);
        auto const* found = written_entry(key);
        if (!found || found->is_null()) return fail(missing_key(key));
        auto value = json::detail::read_as<T>(*found);
        if (!value) return fail(invalid_arg(key, value.error()));
        return value;
    }

    // The channel the page sent under `key`.
    Result<Channel> channel(std::string_view key) const;

private:
    std::string missing_key(std::string_view key) const;
    std::string invalid_arg(std::string_view key, std::string const& message) const;
    // The last entry named `key` of the written arguments, as a parsed value would keep it.
    json::detail::Document const* written_entry(std::string_view key) const;

    AppHandle m_app;
    std::string m_command;
    Value m_args;
    std::shared_ptr<Page> m_page;
    CommandKind m_kind;
    std::shared_ptr<json::detail::Document const> m_strict_args;
};

} // namespace framework
