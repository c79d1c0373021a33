#include "push/p256.h"
#include "push/push.h"
#include "push/describe.h"
#include "push/endpoint.h"

#include "base/log.h"
#include "fs/atomic.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>

namespace push {
namespace {

constexpr std::string_view STORE_FILE = "push.json";

std::optional<std::string> store_path(Environment const& environment) {
    if (!environment.app_file) return std::nullopt;
    return environment.app_file(STORE_FILE);
}

// Caller holds the store's lock, so writes follow the changes in order. Without an application folder the
// store lives in memory, and that is no failure.
Status write_store(Environment const& environment, Store const& store) {
    auto path = store_path(environment);
    if (!path) return {};
    return fs::replace_file(*path, json::dump(json::write(store), 2), fs::SETTINGS_MODE);
}

// The stored store when push.json holds a usable one (a valid key included); the file kept aside when
// it exists but doesn't.
std::optional<Store> load_store(Environment const& environment) {
    auto path = store_path(environment);
    if (!path) return std::nullopt;
    auto text = fs::read_settings(*path);
    if (!text) return std::nullopt;
    auto store = json::read_text<Store>(*text);
    if (store) {
        auto secret = decode_b64url(store->vapid);
        bool valid = secret && p256::is_valid_scalar(*secret);
        if (secret) OPENSSL_cleanse(secret->data(), secret->size());
        if (valid) return std::move(*store);
    }
    // Kept rather than overwritten: the key inside is what the phones' subscriptions were made for.
    if (auto aside = fs::keep_aside(*path); !aside) logging::warn(logging::Target::PUSH, "[push] {}", aside.error());
    return std::nullopt;
}

std::string text_at(nlohmann::json const& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

std::uint64_t now_seconds() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return seconds.count() < 0 ? 0 : static_cast<std::uint64_t>(seconds.count());
}

// The newest subscription, last in the list, always stays: its phone is being answered now. Among the
// others the smallest createdAt goes first, the earliest subscribed on a tie.
void drop_oldest_beyond_limit(std::vector<Subscription>& list) {
    while (list.size() > SUBSCRIPTION_LIMIT) {
        auto oldest = std::min_element(list.begin(), std::prev(list.end()), [](Subscription const& a, Subscription const& b) {
            return a.created_at < b.created_at;
        });
        list.erase(oldest);
    }
}

} // namespace

std::string_view kind_text(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::attention: return "attention";
    case NoticeKind::done: return "done";
    case NoticeKind::error: return "error";
    case NoticeKind::test: return "test";
    }
    return "test";
}

PushState::~PushState() { OPENSSL_cleanse(vapid_secret.data(), vapid_secret.size()); }

std::shared_ptr<PushState> init(Environment environment) {
    auto state = std::make_shared<PushState>();
    state->environment = std::move(environment);
    auto stored = load_store(state->environment);
    if (stored) {
        state->store = std::move(*stored);
        state->vapid_secret = *decode_b64url(state->store.vapid);
    } else {
        // A new key: subscriptions were made for the old one and can't be kept.
        state->vapid_secret = p256::random_scalar();
        state->store = Store{encode_b64url(state->vapid_secret), {}};
    }
    state->vapid_public = p256::public_point(state->vapid_secret);
    std::lock_guard lock(state->mutex);
    if (auto written = write_store(state->environment, state->store); !written)
        logging::warn(logging::Target::PUSH, "[push] {}", written.error());
    return state;
}

Status save(PushState& state) {
    std::lock_guard lock(state.mutex);
    return write_store(state.environment, state.store);
}

Result<nlohmann::json> subscribe(PushState& state, nlohmann::json const& body) {
    auto endpoint = text_at(body, "endpoint");
    nlohmann::json const empty = nlohmann::json::object();
    auto const& keys = body.is_object() && body.contains("keys") ? body["keys"] : empty;
    auto p256dh = text_at(keys, "p256dh");
    auto auth = text_at(keys, "auth");
    auto target = parse_endpoint(endpoint, state.environment);
    if (!target) return std::unexpected(std::move(target.error()));
    auto phone_key = decode_b64url(p256dh);
    if (!phone_key || !p256::uncompressed(*phone_key)) return fail("clave p256dh inválida");
    auto secret = decode_b64url(auth);
    if (!secret || secret->size() != 16) return fail("clave auth inválida");
    std::optional<Prefs> prefs;
    if (body.is_object() && body.contains("prefs")) {
        if (auto given = json::read<Prefs>(body["prefs"]); given && body["prefs"].is_object()) prefs = *given;
    }
    // Looked up last, outside the lock: the slowest check, and only for an otherwise valid request.
    if (auto addresses = target_addresses(state.environment, *target); !addresses)
        return std::unexpected(std::move(addresses.error()));

    std::lock_guard lock(state.mutex);
    auto& list = state.store.subscriptions;
    // Kept to be put back if push.json can't take the change: a phone told that its subscription failed
    // must not get notices this run and lose them at the next start.
    auto const before = list;
    auto found = std::find_if(list.begin(), list.end(), [&](Subscription const& s) { return s.endpoint == endpoint; });
    if (found != list.end()) {
        found->p256dh = std::move(p256dh);
        found->auth = std::move(auth);
        if (prefs) found->prefs = *prefs;
    } else {
        list.push_back({std::move(endpoint), std::move(p256dh), std::move(auth), prefs.value_or(Prefs{}), now_seconds()});
        drop_oldest_beyond_limit(list);
        found = std::prev(list.end());
    }
    auto const stored = found->prefs;
    if (auto written = write_store(state.environment, state.store); !written) {
        list = before;
        return fail(written.error());
    }
    return nlohmann::json{{"prefs", {{"attention", stored.attention}, {"done", stored.done}, {"error", stored.error}}}};
}

Status unsubscribe(PushState& state, std::string_view endpoint) {
    std::lock_guard lock(state.mutex);
    std::erase_if(state.store.subscriptions, [&](Subscription const& s) { return s.endpoint == endpoint; });
    return write_store(state.environment, state.store);
}

std::size_t subscription_count(PushState& state) {
    std::lock_guard lock(state.mutex);
    return state.store.subscriptions.size();
}

std::string public_key(PushState const& state) { return encode_b64url(state.vapid_public); }

} // namespace push
