#include "framework/command.h"

#include "framework/page.h"

#include <fmt/core.h>

#include <atomic>
#include <charconv>

namespace framework {

namespace {

// The reply around a value already written as JSON text, which is kept in place (the head goes in
// front of it, within its room when it has some).
std::string reply_text(long long id, bool ok, std::string value_or_error) {
    auto head = fmt::format(R"({{"kind":"reply","id":{},"ok":{},"{}":)", id, ok, ok ? "value" : "error");
    value_or_error.insert(0, head);
    value_or_error += '}';
    return value_or_error;
}

} // namespace

struct Responder::State {
    std::weak_ptr<Page> page;
    long long call_id = 0;
    std::atomic<bool> answered{false};
};

Responder::Responder(std::weak_ptr<Page> page, long long call_id) : m_state(std::make_shared<State>()) {
    m_state->page = std::move(page);
    m_state->call_id = call_id;
}

void Responder::resolve(Answer const& value) const {
    if (!m_state || m_state->answered.exchange(true)) return;
    if (auto page = m_state->page.lock()) page->post(reply_text(m_state->call_id, true, json::dump(value)));
}

void Responder::resolve(JsonText value) const {
    if (!m_state || m_state->answered.exchange(true)) return;
    if (auto page = m_state->page.lock()) page->post(reply_text(m_state->call_id, true, std::move(value.text())));
}

void Responder::reject(std::string const& error) const {
    if (!m_state || m_state->answered.exchange(true)) return;
    if (auto page = m_state->page.lock()) page->post(reply_text(m_state->call_id, false, json::dump(Answer(error))));
}

// The last copy going means the program is done with the channel: the page is told how many messages
// were sent, so it can drop the channel once it has delivered them all.
struct Channel::State {
    std::weak_ptr<Page> page;
    long long id = 0;
    std::atomic<long long> next_index{0};

    State() = default;
    State(State const&) = delete;
    State& operator=(State const&) = delete;
    ~State() {
        auto owner = page.lock();
        if (!owner) return;
        owner->forget_channel(id);
        Answer message = Answer::object();
        message["kind"] = "channel-end";
        message["id"] = id;
        message["count"] = next_index.load();
        owner->post(json::dump(message));
    }
};

Channel::Channel(std::weak_ptr<Page> page, long long id) : m_state(std::make_shared<State>()) {
    m_state->page = std::move(page);
    m_state->id = id;
}

long long Channel::id() const { return m_state ? m_state->id : 0; }

bool Channel::send(Answer const& message) const {
    if (!m_state) return false;
    auto page = m_state->page.lock();
    if (!page || page->channel_closed(m_state->id)) return false;
    Answer envelope = Answer::object();
    envelope["kind"] = "channel";
    envelope["id"] = m_state->id;
    envelope["index"] = m_state->next_index.fetch_add(1);
    envelope["message"] = message;
    page->post(json::dump(envelope));
    return true;
}

bool Channel::send_text(std::string_view text) const {
    if (!m_state) return false;
    auto page = m_state->page.lock();
    if (!page || page->channel_closed(m_state->id)) return false;
    if (text.size() > BARE_TEXT_LIMIT) return send(Answer(std::string(text)));
    page->post(bare_text_message(m_state->id, m_state->next_index.fetch_add(1), text));
    return true;
}

CommandCall::CommandCall(AppHandle app, std::string command, Value args, std::shared_ptr<Page> page, CommandKind kind,
                         std::shared_ptr<json::detail::Document const> strict_args)
    : m_app(app), m_command(std::move(command)), m_args(std::move(args)), m_page(std::move(page)), m_kind(kind),
      m_strict_args(std::move(strict_args)) {}

json::detail::Document const* CommandCall::written_entry(std::string_view key) const {
    if (!m_strict_args || !m_strict_args->is_object()) return nullptr;
    json::detail::Document const* last = nullptr;
    for (auto entry = m_strict_args->begin(); entry != m_strict_args->end(); ++entry)
        if (entry.key() == key) last = &entry.value();
    return last;
}

std::string CommandCall::missing_key(std::string_view key) const {
    auto reason = fmt::format("command {} missing required key {}", m_command, key);
    return m_kind == CommandKind::sync ? reason : invalid_arg(key, reason);
}

std::string CommandCall::invalid_arg(std::string_view key, std::string const& message) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, message);
}

Result<Channel> CommandCall::channel(std::string_view key) const {
    auto found = m_args.is_object() ? m_args.find(key) : m_args.end();
    if (found == m_args.end() || found->is_null()) return fail(missing_key(key));
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (found->is_string()) {
        auto const& text = found->get_ref<std::string const&>();
        if (text.starts_with(prefix)) {
            long long id = 0;
            auto digits = std::string_view(text).substr(prefix.size());
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
            if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty())
                return Channel(m_page, id);
        }
    }
    auto kind = found->is_string() ? fmt::format("string {}", found->dump()) : found->dump();
    return fail(invalid_arg(key, fmt::format("invalid type: {}, expected a channel reference", kind)));
}

} // namespace framework
