#include "push/endpoint.h"
#include "push/push.h"

#include "base/log.h"
#include "base/text.h"
#include "fetch/fetch.h"
#include "json/json.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace push {
namespace {

constexpr std::size_t TITLE_LIMIT = 80;
constexpr std::size_t BODY_LIMIT = 240;
constexpr std::size_t PAYLOAD_LIMIT = 3000;
constexpr std::size_t REPLY_TEXT_LIMIT = 200;
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// Steps through well-formed UTF-8 (what lossy_utf8 gives) one scalar value at a time.
struct Scalar {
    std::size_t length;
    std::uint32_t code_point;
};
Scalar scalar_at(std::string_view text, std::size_t index) {
    std::uint32_t code_point = 0;
    auto length = base::decode_utf8(text, index, code_point);
    return {length == 0 ? 1 : length, code_point};
}

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += scalar_at(text, i).length) ++count;
    return count;
}

// The first `count` scalars of well-formed text.
std::string_view first_scalars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (; i < text.size() && count > 0; --count) i += scalar_at(text, i).length;
    return text.substr(0, i);
}

std::string reply_text(fetch::Response const& response) {
    std::string_view body = response.body;
    if (response.truncated) body = base::cut_at_boundary(body, body.size());
    if (!base::is_utf8(body)) return {};
    return std::string(first_scalars(body, REPLY_TEXT_LIMIT));
}

bool admits(Prefs const& prefs, NoticeKind kind) {
    switch (kind) {
    case NoticeKind::attention: return prefs.attention;
    case NoticeKind::done: return prefs.done;
    case NoticeKind::error: return prefs.error;
    case NoticeKind::test: return true;
    }
    return false;
}

// One recipient's turn: nothing when the push service accepted, else the failure's text.
std::optional<std::string> deliver(PushState& state, Subscription const& recipient, std::string const& payload) {
    auto target = parse_endpoint(recipient.endpoint, state.environment);
    if (!target) {
        // No lookup can make this text a push service's.
        logging::info(logging::Target::PUSH, "[push] la suscripción no es de un servicio de push, la quito");
        unsubscribe(state, recipient.endpoint);
        return target.error();
    }
    auto addresses = target_addresses(state.environment, *target);
    if (!addresses) return addresses.error();
    auto body = encrypt_payload(payload, recipient.p256dh, recipient.auth);
    if (!body) return body.error();
    fetch::Request request{
        .method = "POST",
        .url = recipient.endpoint,
        .headers = {{"TTL", "86400"},
                    {"Urgency", "high"},
                    {"Content-Encoding", "aes128gcm"},
                    {"Content-Type", "application/octet-stream"},
                    {"Authorization", vapid_authorization(state, recipient.endpoint)}},
        .body = std::move(*body),
        .timeout = state.environment.request_timeout,
    };
    // A literal address is reached as checked; a name is held to the addresses just checked.
    if (!target->literal) request.pin = fetch::Pin{target->host, target->port, std::move(*addresses)};
    auto outcome = fetch::perform(request);
    fetch::Response const* response = outcome ? &*outcome : nullptr;
    if (!outcome && outcome.error().partial) response = &*outcome.error().partial;
    // The HTTP client's own text ("Empty reply from server") says how, not what: the sentence says what.
    if (!response) return fmt::format("no se pudo llegar al servicio de push: {}", outcome.error().message);
    if (response->status < 400) return std::nullopt;
    if (response->status == 404 || response->status == 410) {
        logging::info(logging::Target::PUSH, "[push] suscripción vencida, la quito");
        if (auto saved = unsubscribe(state, recipient.endpoint); !saved)
            logging::warn(logging::Target::PUSH, "[push] {}", saved.error());
        return "la suscripción ya no existe";
    }
    return fmt::format("el servicio de push respondió {}: {}", response->status, reply_text(*response));
}

} // namespace

std::string shorten(std::string_view text, std::size_t limit) {
    auto out = base::collapse_white_space(base::lossy_utf8(text));
    if (scalar_count(out) <= limit) return out;
    auto kept = first_scalars(out, limit == 0 ? 0 : limit - 1);
    return std::string(kept) + std::string(ELLIPSIS);
}

std::string payload_text(PushMessage const& message) {
    auto build = [&](std::string const& body) {
        nlohmann::json payload = {{"body", body},
                                  {"kind", kind_text(message.kind)},
                                  {"tag", message.tag},
                                  {"title", shorten(message.title, TITLE_LIMIT)},
                                  {"url", message.url}};
        if (!message.permission.empty()) payload["permission"] = message.permission;
        return json::dump(payload);
    };
    auto body = shorten(message.body, BODY_LIMIT);
    auto text = build(body);
    while (text.size() > PAYLOAD_LIMIT && !body.empty()) {
        auto count = scalar_count(body);
        body = count >= 2 ? shorten(body, count / 2) : std::string();
        text = build(body);
    }
    return text;
}

Result<std::size_t> send(PushState& state, PushMessage const& message, std::optional<std::string> const& endpoint) {
    std::vector<Subscription> recipients;
    {
        std::lock_guard lock(state.mutex);
        for (auto const& subscription : state.store.subscriptions) {
            if (!admits(subscription.prefs, message.kind)) continue;
            if (endpoint && subscription.endpoint != *endpoint) continue;
            recipients.push_back(subscription);
        }
    }
    if (recipients.empty()) return 0;
    auto payload = payload_text(message);
    std::vector<std::optional<std::string>> failures(recipients.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < recipients.size();) {
            try {
                failures[i] = deliver(state, recipients[i], payload);
            } catch (std::exception const& e) {
                failures[i] = e.what();
            }
            if (failures[i]) logging::warn(logging::Target::PUSH, "[push] no se pudo enviar: {}", *failures[i]);
        }
    };
    {
        // This thread takes turns too; helpers that can't be started only make the send slower.
        std::vector<std::jthread> helpers;
        for (std::size_t h = 1; h < std::min(SEND_CONCURRENCY, recipients.size()); ++h) {
            try {
                helpers.emplace_back(work);
            } catch (std::system_error const&) {
                break;
            }
        }
        work();
    }
    auto accepted = static_cast<std::size_t>(std::count(failures.begin(), failures.end(), std::nullopt));
    auto last_failure = std::find_if(failures.rbegin(), failures.rend(), [](auto const& f) { return f.has_value(); });
    if (accepted == 0 && last_failure != failures.rend()) return fail(std::move(**last_failure));
    return accepted;
}

void send_in_background(std::shared_ptr<PushState> state, PushMessage message) {
    try {
        std::thread([state = std::move(state), message = std::move(message)] {
            try {
                (void)send(*state, message);
            } catch (std::exception const& e) {
                logging::warn(logging::Target::PUSH, "[push] no se pudo enviar: {}", e.what());
            }
        }).detach();
    } catch (std::system_error const& e) {
        logging::warn(logging::Target::PUSH, "[push] no se pudo enviar: {}", e.what());
    }
}

} // namespace push
