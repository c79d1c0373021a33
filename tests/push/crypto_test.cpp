// Message encryption and VAPID signatures: the published vectors, and the phone's side done by node.

#include "push_fixture.h"

#include <openssl/evp.h>

namespace {

using push_test::Phone;

std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0F];
    }
    return text;
}

std::string sha256(std::string_view text) {
    std::string digest(32, '\0');
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(), nullptr);
    return digest;
}

std::string b64(std::string_view text) { return *push::decode_b64url(text); }

TEST(Base64Url, DecodesBothAlphabetsStrictly) {
    struct Case {
        std::string_view name, text;
        std::optional<std::string_view> bytes;
    };
    Case const cases[] = {
        {"empty", "", ""},
        {"url-safe", "-_8", "\xfb\xff"},
        {"standard alphabet", "+/8", "\xfb\xff"},
        {"padded", "+/8=", "\xfb\xff"},
        {"padded twice", "YQ==", "a"},
        {"unpadded one byte", "YQ", "a"},
        {"three bytes", "YWJj", "abc"},
        {"stray bits in the last character", "YR", std::nullopt},
        {"stray bits after two bytes", "YWJ", std::nullopt},
        {"lone trailing character", "YWJjZ", std::nullopt},
        {"character outside both alphabets", "YW*j", std::nullopt},
        {"white space is not trimmed", " YWJj", std::nullopt},
        {"padding inside", "YQ==YQ", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = push::decode_b64url(c.text);
        ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(*decoded, *c.bytes);
            // Written back unpadded in the URL-safe alphabet, and read again the same.
            EXPECT_EQ(*push::decode_b64url(push::encode_b64url(*decoded)), *c.bytes);
            EXPECT_EQ(push::encode_b64url(*decoded).find_first_of("+/="), std::string::npos);
        }
    }
}

// RFC 8291 Appendix A through the inner form, then the phone (node) reading the same bytes.
TEST(Encryption, MatchesTheRfc8291Example) {
    std::string const plaintext = "When I grow up, I want to be a watermelon";
    std::string const p256dh = "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
    std::string const auth = "BTBZMqHH6r4Tts7J_aSIgg";
    auto body = push::encrypt_payload_with(plaintext, p256dh, auth, b64("yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw"),
                                           b64("DGv6ra1nlYgDCS1FRnbzlw"));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(push::encode_b64url(*body),
              "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3"
              "jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN");
    Phone phone{.public_key = p256dh, .private_key = "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94", .auth = auth};
    EXPECT_EQ(push_test::phone_decrypt(phone, *body), plaintext + "\x02");
}

// The phone makes its keys, our public form encrypts, the phone decrypts: uncompressed and compressed p256dh.
TEST(Encryption, ThePhoneDecryptsWhatWeSend) {
    auto phone = push_test::make_phone();
    ASSERT_FALSE(phone.public_key.empty());
    struct Case {
        std::string_view name;
        std::string p256dh;
        std::string payload;
    };
    Case const cases[] = {
        {"uncompressed key", phone.public_key, R"({"body":"Terminó · listo","kind":"done"})"},
        {"compressed key", phone.compressed_public_key, "x"},
        {"empty payload", phone.public_key, ""},
        {"payload filling the record", phone.public_key, std::string(4096 - 17, 'z')},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = push::encrypt_payload(c.payload, c.p256dh, phone.auth);
        ASSERT_TRUE(body) << body.error();
        ASSERT_EQ(body->size(), c.payload.size() + 103);
        EXPECT_EQ(body->substr(16, 4), std::string("\x00\x00\x10\x00", 4));
        EXPECT_EQ(static_cast<unsigned char>((*body)[20]), 65);
        EXPECT_EQ(static_cast<unsigned char>((*body)[21]), 0x04);
        EXPECT_EQ(push_test::phone_decrypt(phone, *body), c.payload + "\x02");
    }
}

TEST(Encryption, EveryCallHasItsOwnSaltAndKey) {
    auto phone = push_test::make_phone();
    auto first = push::encrypt_payload("same", phone.public_key, phone.auth);
    auto second = push::encrypt_payload("same", phone.public_key, phone.auth);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->substr(0, 16), second->substr(0, 16));
    EXPECT_NE(first->substr(21, 65), second->substr(21, 65));
    EXPECT_NE(first->substr(86), second->substr(86));
}

TEST(Encryption, RefusesBadKeysAndOversizedPayloads) {
    auto phone = push_test::make_phone();
    auto point = b64(phone.public_key);
    std::string off_curve = point;
    off_curve[64] = static_cast<char>(off_curve[64] ^ 1);
    struct Case {
        std::string_view name;
        std::string p256dh, auth;
        std::size_t payload_size;
        std::string_view error;
    };
    Case const cases[] = {
        {"p256dh not base64url", "no es una clave", phone.auth, 10, "clave p256dh inválida"},
        {"auth not base64url", phone.public_key, "a", 10, "clave auth inválida"},
        {"p256dh not a point", push::encode_b64url(off_curve), phone.auth, 10, "clave del dispositivo inválida"},
        {"p256dh the point at infinity", "AA", phone.auth, 10, "clave del dispositivo inválida"},
        {"p256dh of the wrong length", push::encode_b64url(point.substr(0, 64)), phone.auth, 10,
         "clave del dispositivo inválida"},
        {"one byte over the record", phone.public_key, phone.auth, 4096 - 16, "el aviso es demasiado largo para enviarlo"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = push::encrypt_payload(std::string(c.payload_size, 'a'), c.p256dh, c.auth);
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error(), c.error);
    }
}

// RFC 6979 A.2.5, P-256 with SHA-256: the nonce and the signature it gives.
TEST(Signature, DeterministicNoncesMatchRfc6979) {
    auto const key = from_hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    struct Case {
        std::string_view message, k, r, s;
    };
    Case const cases[] = {
        {"sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
         "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
         "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
        {"test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
         "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        auto digest = sha256(c.message);
        EXPECT_EQ(to_hex(push::deterministic_nonce(key, digest)), c.k);
        auto signature = push::sign_digest(key, digest);
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(to_hex(*signature), std::string(c.r) + std::string(c.s));
    }
}

TEST(Vapid, AudienceIsSchemeHostAndPort) {
    struct Case {
        std::string_view endpoint, audience;
    };
    Case const cases[] = {
        {"https://fcm.example:8443/wp/abc?x=1", "https://fcm.example:8443"},
        {"https://push.example/send/abc", "https://push.example"},
        {"https://push.example", "https://push.example"},
        {"https://push.example/", "https://push.example"},
        {"push.example/abc", "push.example"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(push::vapid_audience(c.endpoint), c.audience);
    }
}

class VapidToken : public push_test::PushHome {};

// The token verified by node against the key phones are given; header, claims and lifetime as sent.
TEST_F(VapidToken, VerifiesAgainstThePublicKey) {
    auto state = push::init(environment());
    auto key = push::public_key(*state);
    ASSERT_EQ(key.size(), 87u);
    EXPECT_EQ(key[0], 'B');
    auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    auto header = push::vapid_authorization(*state, "https://127.0.0.1:9/wp/abc");
    auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    EXPECT_TRUE(header.ends_with(", k=" + key)) << header;
    auto checked = push_test::run_node(
        "phone.mjs", {"verify"},
        nlohmann::json{{"authorization", header}, {"origin", "https://127.0.0.1:9"}, {"key", key}}.dump());
    ASSERT_TRUE(checked.contains("claims")) << checked.dump();
    EXPECT_EQ(checked["header"], R"({"typ":"JWT","alg":"ES256"})");
    auto claims = nlohmann::json::parse(checked["claims"].get<std::string>());
    EXPECT_EQ(checked["claims"].get<std::string>(),
              nlohmann::ordered_json({{"aud", "https://127.0.0.1:9"}, {"exp", claims["exp"]}, {"sub", push::VAPID_SUBJECT}})
                  .dump());
    EXPECT_GE(claims["exp"].get<std::int64_t>(), before.count() + 43200);
    EXPECT_LE(claims["exp"].get<std::int64_t>(), after.count() + 43200);
    EXPECT_TRUE(push::VAPID_SUBJECT.starts_with("mailto:"));
}

} // namespace
