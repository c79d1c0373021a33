#pragma once

// Web Push: the VAPID key and the phones' subscriptions (push.json), message encryption (RFC 8291, one
// aes128gcm record) and VAPID signatures (RFC 8292, ES256 with RFC 6979 nonces), and delivery to the
// phones' push services. This area knows nothing of the framework: the core hands it an Environment.

#include "base/result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace push {

// The contact that push services may write to about this program's messages (the tokens' "sub").
inline constexpr std::string_view VAPID_SUBJECT = "mailto:soporte@pellmorane.app";
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT = std::chrono::seconds(20);
// Push services' endpoints are a few hundred bytes; a phone has one subscription per browser.
inline constexpr std::size_t ENDPOINT_LIMIT = 4096;
inline constexpr std::size_t SUBSCRIPTION_LIMIT = 50;
// Requests of one send in flight at once, so that a service that never answers holds up no other phone.
inline constexpr std::size_t SEND_CONCURRENCY = 8;
// "1" admits push services on loopback: the tests' stand-in listens there. Nothing else sets it.
inline constexpr char const* ALLOW_LOOPBACK_VARIABLE = "PELLMORANE_PUSH_ALLOW_LOOPBACK";

// The kind of a notice, and the preference that admits it; test reaches every subscription.
enum class NoticeKind { attention, done, error, test };
std::string_view kind_text(NoticeKind kind);

struct PushMessage {
    std::string title;
    std::string body;
    std::string tag;
    std::string url;
    NoticeKind kind = NoticeKind::test;
    // The permission request the notice asks about, so the phone can answer it from the notice; empty
    // for every other notice.
    std::string permission;
};

// The numeric addresses a host name resolves to ("192.0.2.1", "2001:db8::1"), or the reason it doesn't.
using Resolver = std::function<Result<std::vector<std::string>>(std::string const& host)>;

// What Web Push needs from the program around it.
struct Environment {
    // The path of a settings file in the application folder, creating the folder; none when it can't be
    // (the store then lives in memory for this run).
    std::function<std::optional<std::string>(std::string_view name)> app_file;
    // The whole of each request to a push service.
    std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT;
    // Endpoints' names looked up; none: the system's resolver.
    Resolver resolve;
    // Endpoints on loopback are admitted too (never other addresses of this PC or its networks).
    bool allow_loopback = false;
};

struct Prefs {
    bool attention = true;
    bool done = true;
    bool error = true;
    bool operator==(Prefs const&) const = default;
};

// One phone. The endpoint is its identity; the key texts are kept exactly as the phone sent them.
struct Subscription {
    std::string endpoint;
    std::string p256dh;
    std::string auth;
    Prefs prefs;
    std::uint64_t created_at = 0; // seconds since the epoch when first subscribed
    bool operator==(Subscription const&) const = default;
};

// The content of push.json.
struct Store {
    std::string vapid; // the private scalar, base64url without padding
    std::vector<Subscription> subscriptions; // in the order first subscribed
};

// Made once by init and kept for the run. The key members are fixed before the state is shared and are
// read without a lock; the store is behind `mutex`, which is also held while push.json is written.
struct PushState {
    Environment environment;
    std::string vapid_secret; // 32 bytes, big-endian
    std::string vapid_public; // 65 bytes, uncompressed point
    std::mutex mutex;
    Store store;
    ~PushState(); // wipes the secret
};

// Reads push.json (or starts empty), makes a new key when the stored one is missing or invalid (which
// also drops the subscriptions) and writes the file back. A file that exists but can't be used is first
// kept aside as push.json.broken-<time>. Never fails; a failed write is logged.
std::shared_ptr<PushState> init(Environment environment);

// Writes the whole store to push.json (0600); fails with replace_file's text.
Status save(PushState& state);

// Adds or refreshes the subscription in a subscribe request body ("endpoint", "keys" {"p256dh", "auth"},
// optional "prefs"), saves, and answers {"prefs": {...}} as now stored. A new endpoint beyond
// SUBSCRIPTION_LIMIT pushes out the one with the oldest createdAt. The endpoint must be an https URL of at
// most ENDPOINT_LIMIT bytes whose host resolves only to addresses outside this PC and its networks. Fails
// with "la suscripción no tiene un endpoint https", "el endpoint de la suscripción es demasiado largo", "el
// endpoint de la suscripción no es una URL válida", "la suscripción apunta a una dirección que no es de un
// servicio de push", "no se encontró la dirección de {host}", "clave p256dh inválida" or "clave auth
// inválida", changing nothing; when
// push.json can't be written, with replace_file's text, and the list in memory is put back as it was.
Result<nlohmann::json> subscribe(PushState& state, nlohmann::json const& body);
// Removes the subscription with exactly this endpoint, if any, and saves in every case. A failed write
// fails with replace_file's text; the subscription stays removed for this run.
Status unsubscribe(PushState& state, std::string_view endpoint);
std::size_t subscription_count(PushState& state);

// The VAPID public key as phones take it: the uncompressed point in base64url, 87 characters, "B…".
std::string public_key(PushState const& state);

// Base64url (RFC 4648 section 5) without padding; also takes the standard alphabet and "=" padding.
// Fails on any other character, a lone trailing character or non-zero leftover bits.
Result<std::string> decode_b64url(std::string_view text);
std::string encode_b64url(std::string_view bytes);

// The message body for one phone: one aes128gcm record (rs 4096, the ephemeral public key as key id)
// with a fresh ephemeral key and salt. Fails with "clave p256dh inválida" or "clave auth inválida"
// (not decodable), "clave del dispositivo inválida" (not a P-256 point), or "el aviso es demasiado
// largo para enviarlo" when the payload doesn't fit one 4096-byte record.
Result<std::string> encrypt_payload(std::string_view payload, std::string_view p256dh, std::string_view auth);
// The same with the ephemeral private scalar (32 bytes) and the salt (16 bytes) given; also fails when
// the scalar is not a valid P-256 private key.
Result<std::string> encrypt_payload_with(std::string_view payload, std::string_view p256dh, std::string_view auth,
                                         std::string_view ephemeral_secret, std::string_view salt);

// The Authorization header for a request to `endpoint`: "vapid t=<ES256 token>, k=<public key>", the
// token's audience being the endpoint's scheme, host and port, valid for 12 hours from now.
std::string vapid_authorization(PushState const& state, std::string_view endpoint);
// The endpoint up to the first "/" after "://" (or its first "/" when it has no "://").
std::string vapid_audience(std::string_view endpoint);

// The first nonce RFC 6979 (section 3.2, HMAC-SHA256) derives for a P-256 key and a SHA-256 digest,
// 32 bytes big-endian; empty when either is not 32 bytes.
std::string deterministic_nonce(std::string_view secret, std::string_view digest);
// ECDSA P-256 over a SHA-256 digest with RFC 6979 nonces: r and s, 32 bytes each. Fails when the
// secret is not a valid private key or the digest is not 32 bytes.
Result<std::string> sign_digest(std::string_view secret, std::string_view digest);

// White_Space runs as one space, ends trimmed; more than `limit` characters (scalar values) become the
// first limit - 1 and "…". Bytes that aren't UTF-8 count as U+FFFD.
std::string shorten(std::string_view text, std::size_t limit);
// The plaintext each phone gets: compact JSON with body, kind, permission (only when there is one), tag,
// title, url; title cut to 80, body
// to 240, then the body halved while the JSON is over 3000 bytes.
std::string payload_text(PushMessage const& message);

// Sends to every subscription the kind admits (test: all), or only to `endpoint` when given, up to
// SEND_CONCURRENCY at once; returns when every request has ended. Each endpoint is checked again as
// subscribe checks it and the request goes to the addresses found then. Answers how many accepted; when
// none did and some failed, the failure of the last of them in the stored order (every failure is also
// logged). Subscriptions answered 404 or 410 are removed, and so are those whose endpoint text itself is
// refused (stored by an earlier version, or while loopback was admitted); one whose name now resolves to a
// refused address is kept, since names come back.
Result<std::size_t> send(PushState& state, PushMessage const& message, std::optional<std::string> const& endpoint = {});
// send on a detached thread of its own, the result dropped.
void send_in_background(std::shared_ptr<PushState> state, PushMessage message);

} // namespace push
