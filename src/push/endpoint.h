#pragma once

// Where push requests may go: an endpoint's URL read strictly, and the addresses behind its host, none of
// them on this PC or a network of its own. Private to the push area; subscribe checks before storing, send
// again before each request, since a name can be pointed elsewhere in between.

#include "push/push.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace push {

inline constexpr std::string_view NO_HTTPS = "la suscripción no tiene un endpoint https";
inline constexpr std::string_view ENDPOINT_TOO_LONG = "el endpoint de la suscripción es demasiado largo";
inline constexpr std::string_view BAD_ENDPOINT = "el endpoint de la suscripción no es una URL válida";
inline constexpr std::string_view NOT_A_PUSH_SERVICE =
    "la suscripción apunta a una dirección que no es de un servicio de push";

// The host and port of an endpoint, as its URL gives them.
struct Target {
    std::string host; // a name as spelt in the URL, or an address without its brackets
    std::uint16_t port = 443;
    bool literal = false; // the host is an IP address
};

// What the endpoint's text alone tells: "https://", at most ENDPOINT_LIMIT bytes of printable ASCII, no
// userinfo, a host that is a DNS name or an IP address, a port from 1 to 65535, and a literal address that
// push may go to (loopback too when the environment allows it). Fails with NO_HTTPS, ENDPOINT_TOO_LONG,
// BAD_ENDPOINT or NOT_A_PUSH_SERVICE.
Result<Target> parse_endpoint(std::string_view endpoint, Environment const& environment);

// The addresses to connect to: the literal itself, or every address the name resolves to (localhost names
// are loopback without a lookup), all of which push may go to. Fails with the resolver's text or
// NOT_A_PUSH_SERVICE.
Result<std::vector<std::string>> target_addresses(Environment const& environment, Target const& target);

// A numeric IPv4 or IPv6 address that is globally reachable: not loopback (unless allowed), private,
// shared (100.64/10), link-local, unique-local, unspecified, multicast, broadcast, reserved or set aside
// for documentation, also inside an IPv4-mapped, NAT64 or 6to4 address. False for text that isn't one.
bool is_push_address(std::string_view address, bool allow_loopback);

// The system's resolver (getaddrinfo): the distinct numeric addresses of a name. Fails with "no se
// encontró la dirección de {host}".
Result<std::vector<std::string>> system_resolve(std::string const& host);

} // namespace push
