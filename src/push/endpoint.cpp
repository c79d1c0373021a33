#include "push/endpoint.h"

#include "base/text.h"

#include <fmt/core.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <memory>

namespace push {
namespace {

constexpr std::string_view SCHEME = "https://";
constexpr std::size_t NAME_LIMIT = 253;
constexpr std::size_t LABEL_LIMIT = 63;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_label_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// A host name as DNS has it (RFC 1123 labels), without a trailing dot. A last label of digits alone is
// refused: resolvers read such names ("127.1", "2130706433") as IPv4 addresses.
bool is_host_name(std::string_view host) {
    if (host.empty() || host.size() > NAME_LIMIT) return false;
    std::string_view last;
    for (std::size_t start = 0; start <= host.size();) {
        auto dot = host.find('.', start);
        auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > LABEL_LIMIT) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), is_label_char)) return false;
        last = label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return !std::all_of(last.begin(), last.end(), is_digit);
}

// RFC 6761: these names are this PC, whatever a DNS server says of them.
bool is_localhost_name(std::string_view host) {
    auto const name = base::lower_case(host);
    return name == "localhost" || name.ends_with(".localhost");
}

// 1 to 65535 in decimal digits.
std::optional<std::uint16_t> port_number(std::string_view text) {
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    unsigned value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool in_v4(std::uint32_t address, std::uint32_t network, int bits) {
    auto mask = bits == 0 ? 0u : ~0u << (32 - bits);
    return (address & mask) == network;
}

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

bool is_push_v4(std::uint32_t address, bool allow_loopback) {
    if (in_v4(address, v4(127, 0, 0, 0), 8)) return allow_loopback;
    struct Range {
        std::uint32_t network;
        int bits;
    };
    // The IANA special-purpose ranges that no outside service is reached at.
    static constexpr Range REFUSED[] = {
        {v4(0, 0, 0, 0), 8},       {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10},  {v4(169, 254, 0, 0), 16},
        {v4(172, 16, 0, 0), 12},   {v4(192, 0, 0, 0), 24},   {v4(192, 0, 2, 0), 24},   {v4(192, 168, 0, 0), 16},
        {v4(198, 18, 0, 0), 15},   {v4(198, 51, 100, 0), 24}, {v4(203, 0, 113, 0), 24}, {v4(224, 0, 0, 0), 4},
        {v4(240, 0, 0, 0), 4},
    };
    return std::none_of(std::begin(REFUSED), std::end(REFUSED),
                        [&](Range const& range) { return in_v4(address, range.network, range.bits); });
}

std::uint32_t v4_at(std::array<unsigned char, 16> const& bytes, std::size_t at) {
    return v4(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

bool starts_with_bytes(std::array<unsigned char, 16> const& bytes, std::initializer_list<unsigned char> prefix) {
    return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool is_push_v6(std::array<unsigned char, 16> const& bytes, bool allow_loopback) {
    static constexpr std::array<unsigned char, 16> LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (bytes == LOOPBACK) return allow_loopback;
    // IPv4-mapped ::ffff:0:0/96 and the NAT64 prefix 64:ff9b::/96 reach the IPv4 address inside.
    if (starts_with_bytes(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}) ||
        starts_with_bytes(bytes, {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}))
        return is_push_v4(v4_at(bytes, 12), allow_loopback);
    // Only global unicast (2000::/3) is handed out to services; it holds two exceptions.
    if ((bytes[0] & 0xe0) != 0x20) return false;
    if (starts_with_bytes(bytes, {0x20, 0x01, 0x0d, 0xb8})) return false; // documentation
    if (starts_with_bytes(bytes, {0x20, 0x02})) return is_push_v4(v4_at(bytes, 2), allow_loopback); // 6to4
    return true;
}

struct AddrinfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

} // namespace

bool is_push_address(std::string_view address, bool allow_loopback) {
    std::string text(address);
    in_addr ipv4{};
    if (inet_pton(AF_INET, text.c_str(), &ipv4) == 1) return is_push_v4(ntohl(ipv4.s_addr), allow_loopback);
    std::array<unsigned char, 16> ipv6{};
    if (inet_pton(AF_INET6, text.c_str(), ipv6.data()) == 1) return is_push_v6(ipv6, allow_loopback);
    return false;
}

Result<Target> parse_endpoint(std::string_view endpoint, Environment const& environment) {
    if (!endpoint.starts_with(SCHEME)) return fail(std::string(NO_HTTPS));
    if (endpoint.size() > ENDPOINT_LIMIT) return fail(std::string(ENDPOINT_TOO_LONG));
    // Browsers give endpoints serialised: no spaces, controls or bytes past ASCII, which other parsers
    // might split differently.
    if (!std::all_of(endpoint.begin(), endpoint.end(), [](char c) { return c > ' ' && c < 0x7f; }))
        return fail(std::string(BAD_ENDPOINT));
    auto rest = endpoint.substr(SCHEME.size());
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return fail(std::string(BAD_ENDPOINT));

    Target target;
    std::string_view host;
    std::optional<std::string_view> port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return fail(std::string(BAD_ENDPOINT));
        host = authority.substr(1, close - 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return fail(std::string(BAD_ENDPOINT));
            port = after.substr(1);
        }
        // inet_pton also refuses zone ids ("fe80::1%25eth0").
        std::array<unsigned char, 16> bytes{};
        if (inet_pton(AF_INET6, std::string(host).c_str(), bytes.data()) != 1) return fail(std::string(BAD_ENDPOINT));
        target.literal = true;
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
        in_addr bytes{};
        std::string text(host);
        target.literal = inet_pton(AF_INET, text.c_str(), &bytes) == 1;
        // The looser forms resolvers also read as IPv4 ("0x7f000001") are no names.
        if (!target.literal && (!is_host_name(host) || inet_aton(text.c_str(), &bytes) != 0))
            return fail(std::string(BAD_ENDPOINT));
    }
    if (port) {
        auto number = port_number(*port);
        if (!number) return fail(std::string(BAD_ENDPOINT));
        target.port = *number;
    }
    target.host = std::string(host);
    if (target.literal && !is_push_address(target.host, environment.allow_loopback))
        return fail(std::string(NOT_A_PUSH_SERVICE));
    return target;
}

Result<std::vector<std::string>> target_addresses(Environment const& environment, Target const& target) {
    std::vector<std::string> addresses;
    if (target.literal) {
        addresses = {target.host};
    } else if (is_localhost_name(target.host)) {
        addresses = {"127.0.0.1", "::1"};
    } else {
        auto resolved = environment.resolve ? environment.resolve(target.host) : system_resolve(target.host);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        addresses = std::move(*resolved);
    }
    // One address elsewhere is enough to refuse: which one a connection takes is not ours to choose.
    if (addresses.empty()) return fail(fmt::format("no se encontró la dirección de {}", target.host));
    for (auto const& address : addresses)
        if (!is_push_address(address, environment.allow_loopback)) return fail(std::string(NOT_A_PUSH_SERVICE));
    return addresses;
}

Result<std::vector<std::string>> system_resolve(std::string const& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return fail(fmt::format("no se encontró la dirección de {}", host));
    std::unique_ptr<addrinfo, AddrinfoFree> owned(found);
    std::vector<std::string> addresses;
    for (auto const* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        void const* bytes = nullptr;
        if (entry->ai_family == AF_INET) bytes = &reinterpret_cast<sockaddr_in const*>(entry->ai_addr)->sin_addr;
        if (entry->ai_family == AF_INET6) bytes = &reinterpret_cast<sockaddr_in6 const*>(entry->ai_addr)->sin6_addr;
        if (!bytes || !inet_ntop(entry->ai_family, bytes, text, sizeof text)) continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
    }
    if (addresses.empty()) return fail(fmt::format("no se encontró la dirección de {}", host));
    return addresses;
}

} // namespace push
