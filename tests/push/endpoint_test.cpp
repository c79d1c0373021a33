// Which endpoints a subscription may name: only an https URL of a push service, never this PC or the
// networks around it. Names are answered by a fake resolver; nothing here connects anywhere.

#include "push_fixture.h"

namespace {

using push_test::FakeNames;
using push_test::slurp;

std::string const NO_HTTPS = "la suscripción no tiene un endpoint https";
std::string const TOO_LONG = "el endpoint de la suscripción es demasiado largo";
std::string const BAD = "el endpoint de la suscripción no es una URL válida";
std::string const REFUSED = "la suscripción apunta a una dirección que no es de un servicio de push";

struct Case {
    std::string name;
    std::string endpoint;
    std::string error; // empty: accepted
};

class Endpoints : public push_test::PushHome {
protected:
    void SetUp() override {
        PushHome::SetUp();
        m_names->answer("push.example.com", {"142.250.185.74", "2a00:1450:4001:80b::200a"});
        m_names->answer("nat64.example.com", {"64:ff9b::8efa:b94a"});
        m_names->answer("rebound.example.com", {"142.250.185.74", "10.0.0.1"});
        m_names->answer("lan.example.com", {"192.168.1.20"});
        m_names->answer("mapped.example.com", {"::ffff:127.0.0.1"});
        m_names->answer("nat64-lan.example.com", {"64:ff9b::a00:1"});
        m_names->answer("tailnet.example.com", {"100.101.102.103", "fd7a:115c:a1e0::1"});
        m_phone = push_test::make_phone();
    }

    std::shared_ptr<push::PushState> start(bool allow_loopback) {
        auto with = environment();
        with.allow_loopback = allow_loopback;
        with.resolve = FakeNames::resolver(m_names);
        return push::init(with);
    }
    nlohmann::json body(std::string const& endpoint) const {
        return {{"endpoint", endpoint}, {"keys", {{"p256dh", m_phone.public_key}, {"auth", m_phone.auth}}}};
    }

    // Each refusal leaves push.json as it was; each acceptance adds the endpoint, then it is removed again.
    void check(push::PushState& state, std::vector<Case> const& cases) {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto before = slurp(store_file());
            auto answer = push::subscribe(state, body(c.endpoint));
            if (c.error.empty()) {
                ASSERT_TRUE(answer) << answer.error();
                EXPECT_EQ(push::subscription_count(state), 1u);
                push::unsubscribe(state, c.endpoint);
                EXPECT_EQ(slurp(store_file()), before);
            } else {
                ASSERT_FALSE(answer);
                EXPECT_EQ(answer.error(), c.error);
                EXPECT_EQ(slurp(store_file()), before);
                EXPECT_EQ(push::subscription_count(state), 0u);
            }
        }
    }

    std::shared_ptr<FakeNames> m_names = std::make_shared<FakeNames>();
    push_test::Phone m_phone;
};

TEST_F(Endpoints, OnlyPushServicesAreAccepted) {
    std::string const path = "/wpush/v2/gAAAAABl";
    std::string const base = "https://push.example.com" + path;
    std::vector<Case> const cases = {
        {"a push service's name", base, ""},
        {"its name with a port", "https://push.example.com:8443" + path, ""},
        {"a public IPv4 address", "https://142.250.185.74" + path, ""},
        {"a public IPv6 address", "https://[2a00:1450:4001:80b::200a]:443" + path, ""},
        {"a name behind NAT64", "https://nat64.example.com" + path, ""},
        {"exactly 4096 bytes", base + std::string(4096 - base.size(), 'a'), ""},

        {"plain http", "http://push.example.com" + path, NO_HTTPS},
        {"scheme in capitals", "HTTPS://push.example.com" + path, NO_HTTPS},
        {"a space before the scheme", " " + base, NO_HTTPS},
        {"empty", "", NO_HTTPS},
        {"4097 bytes", base + std::string(4097 - base.size(), 'a'), TOO_LONG},
        {"900 KB", base + std::string(900 * 1024, 'a'), TOO_LONG},

        {"empty host", "https:///x", BAD},
        {"only a port", "https://:443/x", BAD},
        {"nothing after the scheme", "https://", BAD},
        {"CR LF in the host", "https://push.example.com\r\nX-Injected: 1" + path, BAD},
        {"CR LF in the path", base + "\r\nX-Injected: 1", BAD},
        {"a space in the path", base + " x", BAD},
        {"a tab", "https://push.example.com\t" + path, BAD},
        {"a NUL", "https://push.example.com" + std::string(1, '\0') + path, BAD},
        {"a byte past ASCII", "https://p\xC3\xBCsh.example.com" + path, BAD},
        {"port 99999", "https://push.example.com:99999" + path, BAD},
        {"port 0", "https://push.example.com:0" + path, BAD},
        {"an empty port", "https://push.example.com:" + path, BAD},
        {"a negative port", "https://push.example.com:-1" + path, BAD},
        {"userinfo", "https://user:secret@push.example.com" + path, BAD},
        {"userinfo that names an address", "https://push.example.com@10.0.0.1" + path, BAD},
        {"a backslash", "https://push.example.com\\@10.0.0.1" + path, BAD},
        {"an underscore", "https://push_service.example.com" + path, BAD},
        {"a label starting with a hyphen", "https://-push.example.com" + path, BAD},
        {"a label of 64 characters", "https://" + std::string(64, 'a') + ".example.com" + path, BAD},
        {"a trailing dot", "https://push.example.com." + path, BAD},
        {"an empty label", "https://push..example.com" + path, BAD},
        {"IPv6 without brackets", "https://fe80::1" + path, BAD},
        {"an unclosed bracket", "https://[2a00:1450:4001:80b::200a" + path, BAD},
        {"text after the bracket", "https://[2a00:1450:4001:80b::200a]x" + path, BAD},
        {"a zone id", "https://[fe80::1%25eth0]" + path, BAD},
        {"a name in brackets", "https://[push.example.com]" + path, BAD},
        {"IPv4 in short form", "https://127.1" + path, BAD},
        {"IPv4 as one number", "https://2130706433" + path, BAD},
        {"IPv4 in hex", "https://0x7f000001" + path, BAD},
        {"IPv4 in octal", "https://0177.0.0.1" + path, BAD},
        {"an IPv4 part over 255", "https://256.1.1.1" + path, BAD},

        {"127.0.0.1", "https://127.0.0.1" + path, REFUSED},
        {"127.0.0.1 with a port", "https://127.0.0.1:8443" + path, REFUSED},
        {"elsewhere in 127/8", "https://127.255.0.9" + path, REFUSED},
        {"[::1]", "https://[::1]" + path, REFUSED},
        {"localhost", "https://localhost" + path, REFUSED},
        {"LocalHost", "https://LocalHost:443" + path, REFUSED},
        {"a name under localhost", "https://push.localhost" + path, REFUSED},
        {"0.0.0.0", "https://0.0.0.0" + path, REFUSED},
        {"[::]", "https://[::]" + path, REFUSED},
        {"10.0.0.1", "https://10.0.0.1" + path, REFUSED},
        {"172.16.0.1", "https://172.16.0.1" + path, REFUSED},
        {"172.31.255.255", "https://172.31.255.255" + path, REFUSED},
        {"192.168.1.1", "https://192.168.1.1" + path, REFUSED},
        {"169.254.169.254", "https://169.254.169.254/latest/meta-data", REFUSED},
        {"100.64.0.1 (shared, Tailscale)", "https://100.64.0.1" + path, REFUSED},
        {"100.100.100.100 (Tailscale's resolver)", "https://100.100.100.100" + path, REFUSED},
        {"multicast", "https://224.0.0.251" + path, REFUSED},
        {"broadcast", "https://255.255.255.255" + path, REFUSED},
        {"reserved 240/4", "https://240.0.0.1" + path, REFUSED},
        {"documentation", "https://192.0.2.1" + path, REFUSED},
        {"link-local [fe80::1]", "https://[fe80::1]" + path, REFUSED},
        {"unique-local [fc00::1]", "https://[fc00::1]" + path, REFUSED},
        {"Tailscale's IPv6", "https://[fd7a:115c:a1e0::1]" + path, REFUSED},
        {"IPv6 multicast", "https://[ff02::1]" + path, REFUSED},
        {"IPv4-mapped loopback", "https://[::ffff:127.0.0.1]" + path, REFUSED},
        {"IPv4-mapped private", "https://[::ffff:10.0.0.1]" + path, REFUSED},
        {"IPv4-mapped link-local in hex", "https://[::ffff:a9fe:a9fe]" + path, REFUSED},
        {"IPv4-compatible", "https://[::10.0.0.1]" + path, REFUSED},
        {"NAT64 of a private address", "https://[64:ff9b::a00:1]" + path, REFUSED},
        {"6to4 of a private address", "https://[2002:a00:1::1]" + path, REFUSED},
        {"IPv6 documentation", "https://[2001:db8::1]" + path, REFUSED},

        {"a name with one private address of two", "https://rebound.example.com" + path, REFUSED},
        {"a name on the LAN", "https://lan.example.com" + path, REFUSED},
        {"a name at a mapped loopback", "https://mapped.example.com" + path, REFUSED},
        {"a name behind NAT64 on the LAN", "https://nat64-lan.example.com" + path, REFUSED},
        {"a name on the tailnet", "https://tailnet.example.com" + path, REFUSED},
        {"a name not found", "https://nowhere.example.com" + path, "no se encontró la dirección de nowhere.example.com"},
    };
    auto state = start(false);
    check(*state, cases);
    // Addresses and localhost names are never looked up.
    for (auto const& host : m_names->asked()) EXPECT_TRUE(host.ends_with(".example.com")) << host;
}

// The tests' own door: loopback only, every other address still refused.
TEST_F(Endpoints, AdmittingLoopbackAdmitsNothingElse) {
    std::string const path = "/push";
    std::vector<Case> const cases = {
        {"127.0.0.1", "https://127.0.0.1:8443" + path, ""},
        {"[::1]", "https://[::1]:8443" + path, ""},
        {"localhost", "https://localhost:8443" + path, ""},
        {"IPv4-mapped loopback", "https://[::ffff:127.0.0.1]" + path, ""},
        {"a name at a mapped loopback", "https://mapped.example.com" + path, ""},
        {"0.0.0.0", "https://0.0.0.0" + path, REFUSED},
        {"10.0.0.1", "https://10.0.0.1" + path, REFUSED},
        {"169.254.169.254", "https://169.254.169.254" + path, REFUSED},
        {"100.64.0.1", "https://100.64.0.1" + path, REFUSED},
        {"IPv4-mapped private", "https://[::ffff:10.0.0.1]" + path, REFUSED},
        {"[fe80::1]", "https://[fe80::1]" + path, REFUSED},
        {"a name with one private address of two", "https://rebound.example.com" + path, REFUSED},
        {"port 99999 on loopback", "https://127.0.0.1:99999" + path, BAD},
    };
    auto state = start(true);
    check(*state, cases);
}

} // namespace
