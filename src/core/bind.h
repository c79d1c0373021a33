#pragma once

// The one way a bind file reads a row's arguments and answers. A body takes its arguments as typed
// parameters, read in the row's declared key order: `T` for a required key, `std::optional<T>` for an
// optional one, `framework::Channel` for a channel the page sent. A body that needs the call itself takes
// `CommandCall const&` first. It returns a Status (answered as null), a Result<T> or a plain value
// (answered through json::write), or a Result<framework::JsonText> (answered as written); an argument
// that does not read rejects with the framework's text.
// `Strict<T>` reads a record argument as the page wrote it, so a key repeated inside it is refused
// (CommandCall::strict_arg); plain `T` takes a repeated key's last value. `PathArg` and `PathList` read
// paths in the page's text form (base/path_text.h) back to the names' bytes.
//
//     bind_args(bindings, "git_commit",
//               [](std::string const& worktree, std::string const& message, std::optional<bool> amend) {
//                   return git::commit(worktree, message, {.amend = amend.value_or(false)});
//               });

#include "base/path_text.h"
#include "core/command_table.h"
#include "framework/command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace core {

using framework::Answer;
using framework::CommandCall;

template <class T>
struct Strict {
    T value;
};

// A path the page sent, as the bytes of the name it stands for.
struct PathArg {
    std::string bytes;
    operator std::string const&() const { return bytes; }
};

struct PathList {
    std::vector<std::string> bytes;
    operator std::vector<std::string> const&() const { return bytes; }
};

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
Answer answer_value(T const& value) {
    if constexpr (std::is_same_v<T, Answer>) return value;
    else return json::write(value);
}

template <class T>
struct ArgReader {
    static Result<T> read(CommandCall const& call, std::string_view key) { return call.arg<T>(key); }
};
template <class T>
struct ArgReader<std::optional<T>> {
    static Result<std::optional<T>> read(CommandCall const& call, std::string_view key) { return call.optional_arg<T>(key); }
};
template <class T>
struct ArgReader<Strict<T>> {
    static Result<Strict<T>> read(CommandCall const& call, std::string_view key) {
        auto value = call.strict_arg<T>(key);
        if (!value) return std::unexpected(std::move(value.error()));
        return Strict<T>{std::move(*value)};
    }
};
template <>
struct ArgReader<PathArg> {
    static Result<PathArg> read(CommandCall const& call, std::string_view key) {
        auto text = call.arg<std::string>(key);
        if (!text) return std::unexpected(std::move(text.error()));
        auto bytes = base::path_bytes(*text);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return PathArg{std::move(*bytes)};
    }
};
template <>
struct ArgReader<std::optional<PathArg>> {
    static Result<std::optional<PathArg>> read(CommandCall const& call, std::string_view key) {
        auto text = call.optional_arg<std::string>(key);
        if (!text) return std::unexpected(std::move(text.error()));
        if (!*text) return std::optional<PathArg>{};
        auto bytes = base::path_bytes(**text);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return std::optional<PathArg>(PathArg{std::move(*bytes)});
    }
};
template <>
struct ArgReader<PathList> {
    static Result<PathList> read(CommandCall const& call, std::string_view key) {
        auto texts = call.arg<std::vector<std::string>>(key);
        if (!texts) return std::unexpected(std::move(texts.error()));
        if (auto read = base::read_paths(*texts); !read) return std::unexpected(std::move(read.error()));
        return PathList{std::move(*texts)};
    }
};
template <>
struct ArgReader<framework::Channel> {
    static Result<framework::Channel> read(CommandCall const& call, std::string_view key) { return call.channel(key); }
};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
    using Args = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Args = std::tuple<std::decay_t<A>...>;
};

// Reads the arguments one after the other; the first that fails is the answer.
template <class Tuple, std::size_t I = 0>
std::optional<std::string> read_args(CommandCall const& call, std::span<std::string_view const> keys, Tuple& out) {
    if constexpr (I == std::tuple_size_v<Tuple>) {
        return std::nullopt;
    } else {
        using T = std::tuple_element_t<I, Tuple>;
        auto value = ArgReader<T>::read(call, keys[I]);
        if (!value) return std::move(value.error());
        std::get<I>(out) = std::move(*value);
        return read_args<Tuple, I + 1>(call, keys, out);
    }
}

template <class Tuple>
struct Tail;
template <class First, class... Rest>
struct Tail<std::tuple<First, Rest...>> {
    using Type = std::tuple<Rest...>;
};

// Whether a body's first parameter is the call itself; a body may take no parameter at all.
template <class All>
constexpr bool first_is_call() {
    if constexpr (std::tuple_size_v<All> == 0) return false;
    else return std::is_same_v<std::tuple_element_t<0, All>, CommandCall>;
}

[[noreturn]] inline void wrong_arity(std::string_view name) {
    std::fprintf(stderr, "pellmorane: command %.*s takes other arguments than its row declares\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

} // namespace detail

// What a body returned, as the call's answer.
inline Result<Answer> answer(Status const& done) {
    if (!done) return fail(done.error());
    return Answer(nullptr);
}
template <class T>
Result<Answer> answer(Result<T> const& value) {
    if (!value) return fail(value.error());
    return detail::answer_value(*value);
}
inline Result<framework::Reply> answer(Result<framework::JsonText> value) {
    if (!value) return fail(std::move(value.error()));
    return framework::Reply(std::move(*value));
}
template <class T>
Result<Answer> answer(T const& value) {
    return detail::answer_value(value);
}

// The state set-up manages, made here when a call comes first (manage keeps the first one registered).
template <class State>
std::shared_ptr<State> ensure_state(framework::AppHandle app) {
    if (auto state = app.state<State>()) return state;
    app.manage(std::make_shared<State>());
    return app.state<State>();
}

// Binds `name` to `body`, its parameters read by the row's keys in order; a body whose parameters do not
// match the row's keys in number aborts at start.
template <class Body>
void bind_args(CommandBindings& bindings, std::string_view name, Body body) {
    using All = typename detail::Signature<Body>::Args;
    constexpr bool takes_call = detail::first_is_call<All>();
    using Args = std::conditional_t<takes_call, typename detail::Tail<std::conditional_t<takes_call, All, std::tuple<int>>>::Type, All>;
    auto keys = bindings.keys(name);
    if (keys.size() != std::tuple_size_v<Args>) detail::wrong_arity(name);
    bindings.bind(name, [keys, body = std::move(body)](CommandCall const& call) -> Result<framework::Reply> {
        Args args;
        if (auto error = detail::read_args(call, keys, args)) return fail(std::move(*error));
        if constexpr (takes_call)
            return answer(std::apply([&](auto&... values) { return body(call, values...); }, args));
        else
            return answer(std::apply([&](auto&... values) { return body(values...); }, args));
    });
}

} // namespace core
