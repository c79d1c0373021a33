// push.json: the key store and the subscriptions, in the real application folder of a temporary home.

#include "push_fixture.h"

#include "proc/full_disk.h"

namespace {

using push_test::ls_mode;
using push_test::slurp;
using push_test::write_file;

class Store : public push_test::PushHome {
protected:
    nlohmann::ordered_json stored() const { return nlohmann::ordered_json::parse(slurp(store_file())); }

    // A subscribe body as a browser's PushSubscription.toJSON() gives it.
    static nlohmann::json body(std::string const& endpoint, push_test::Phone const& phone) {
        return {{"endpoint", endpoint}, {"expirationTime", nullptr}, {"keys", {{"p256dh", phone.public_key}, {"auth", phone.auth}}}};
    }
};

TEST_F(Store, FirstStartMakesAKeyAndWritesTheFile) {
    auto state = push::init(environment());
    ASSERT_TRUE(std::filesystem::exists(store_file()));
    EXPECT_EQ(ls_mode(store_file()), "-rw-------");
    EXPECT_EQ(ls_mode(app_folder()), "drwx------");
    auto file = stored();
    auto vapid = file["vapid"].get<std::string>();
    EXPECT_EQ(vapid.size(), 43u);
    EXPECT_EQ(slurp(store_file()), "{\n  \"vapid\": \"" + vapid + "\",\n  \"subscriptions\": []\n}");
    auto key = push::public_key(*state);
    EXPECT_EQ(key.size(), 87u);
    EXPECT_EQ(key[0], 'B');
    // The key phones get belongs to the stored scalar (node's own arithmetic).
    auto derived = push_test::run_node("phone.mjs", {"public"}, nlohmann::json{{"privateKey", vapid}}.dump());
    EXPECT_EQ(derived.value("publicKey", ""), key);
    EXPECT_EQ(push::subscription_count(*state), 0u);
    EXPECT_TRUE(kept_aside().empty());

    // The next start keeps the key.
    auto again = push::init(environment());
    EXPECT_EQ(push::public_key(*again), key);
    EXPECT_EQ(stored()["vapid"], vapid);
}

TEST_F(Store, WithoutAnAppFolderTheStoreLivesInMemory) {
    auto state = push::init({.allow_loopback = true});
    EXPECT_EQ(push::public_key(*state).size(), 87u);
    auto phone = push_test::make_phone();
    ASSERT_TRUE(push::subscribe(*state, body("https://127.0.0.1:1/a", phone)));
    EXPECT_EQ(push::subscription_count(*state), 1u);
    EXPECT_FALSE(std::filesystem::exists(store_file()));
}

// A valid file comes back pretty, in the declared key order, without the keys nobody reads.
TEST_F(Store, AValidFileIsRewrittenInTheDeclaredForm) {
    auto first = push::init(environment());
    auto vapid = stored()["vapid"].get<std::string>();
    auto phone = push_test::make_phone();
    write_file(store_file(),
               R"({"subscriptions":[{"createdAt":17,"auth":")" + phone.auth + R"(","extra":1,"p256dh":")" + phone.public_key +
                   R"(","endpoint":"https://127.0.0.1:1/a","prefs":{"error":false,"done":true,"attention":false,"x":0}},)"
                   R"({"endpoint":"https://127.0.0.1:1/b","p256dh":")" +
                   phone.public_key + R"(","auth":")" + phone.auth + R"("}],"other":"drop me","vapid":")" + vapid + R"("})");
    auto state = push::init(environment());
    EXPECT_EQ(push::public_key(*state), push::public_key(*first));
    EXPECT_EQ(push::subscription_count(*state), 2u);
    nlohmann::ordered_json expected = {
        {"vapid", vapid},
        {"subscriptions",
         {{{"endpoint", "https://127.0.0.1:1/a"},
           {"p256dh", phone.public_key},
           {"auth", phone.auth},
           {"prefs", {{"attention", false}, {"done", true}, {"error", false}}},
           {"createdAt", 17}},
          {{"endpoint", "https://127.0.0.1:1/b"},
           {"p256dh", phone.public_key},
           {"auth", phone.auth},
           {"prefs", {{"attention", true}, {"done", true}, {"error", true}}},
           {"createdAt", 0}}}},
    };
    EXPECT_EQ(slurp(store_file()), expected.dump(2));
    EXPECT_TRUE(kept_aside().empty());
}

// A file that can't be used is kept aside (owner-only), then a new key and an empty list are written.
TEST_F(Store, UnusableFilesAreKeptAsideAndReplaced) {
    auto first = push::init(environment());
    auto vapid = stored()["vapid"].get<std::string>();
    auto sub = [&](std::string const& extra) {
        return R"({"endpoint":"https://127.0.0.1:1/a","p256dh":"BAAA","auth":"AAAAAAAAAAAAAAAAAAAAAA")" + extra + "}";
    };
    auto file = [&](std::string const& key, std::string const& subscriptions) {
        return R"({"vapid":")" + key + R"(","subscriptions":[)" + subscriptions + "]}";
    };
    struct Case {
        std::string name, text;
    };
    std::vector<Case> const cases = {
        {"prefs without error", file(vapid, sub(R"(,"prefs":{"attention":true,"done":true})"))},
        {"prefs with a text", file(vapid, sub(R"(,"prefs":{"attention":true,"done":"yes","error":true})"))},
        {"negative createdAt", file(vapid, sub(R"(,"createdAt":-1)"))},
        {"fractional createdAt", file(vapid, sub(R"(,"createdAt":1.5)"))},
        {"endpoint missing", R"({"vapid":")" + vapid + R"(","subscriptions":[{"p256dh":"B","auth":"A"}]})"},
        {"undecodable vapid", file("***", "")},
        {"vapid with stray bits", file(vapid.substr(0, 42) + "B", "")},
        {"vapid zero", file(std::string(43, 'A'), "")},
        {"vapid equal to the order",
         file("_____wAAAAD__________7zm-q2nF56E87nKwvxjJVE", "")},
        {"vapid of 31 bytes", file(push::encode_b64url(std::string(31, '\x01')), "")},
        {"subscriptions missing", R"({"vapid":")" + vapid + R"("})"},
        {"duplicate key", R"({"vapid":")" + vapid + R"(","vapid":")" + vapid + R"(","subscriptions":[]})"},
        {"not JSON", "{\"vapid\":"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto const& old : kept_aside()) std::filesystem::remove(old);
        write_file(store_file(), c.text);
        auto state = push::init(environment());
        auto aside = kept_aside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(slurp(aside[0]), c.text);
        EXPECT_EQ(ls_mode(aside[0]), "-rw-------");
        auto now = stored();
        EXPECT_EQ(now["subscriptions"], nlohmann::ordered_json::array());
        EXPECT_NE(now["vapid"], vapid);
        EXPECT_EQ(push::public_key(*state).size(), 87u);
        EXPECT_EQ(ls_mode(store_file()), "-rw-------");
    }
}

TEST_F(Store, SubscribeRefusalsLeaveTheFileUntouched) {
    auto state = push::init(environment());
    auto phone = push_test::make_phone();
    ASSERT_TRUE(push::subscribe(*state, body("https://127.0.0.1:1/kept", phone)));
    auto before = slurp(store_file());
    auto point = *push::decode_b64url(phone.public_key);
    std::string off_curve = point;
    off_curve[64] = static_cast<char>(off_curve[64] ^ 1);
    std::string hybrid = point;
    hybrid[0] = static_cast<char>(0x06 + (static_cast<unsigned char>(point[64]) & 1));
    auto with = [&](std::string endpoint, std::string p256dh, std::string auth) {
        return nlohmann::json{{"endpoint", endpoint}, {"keys", {{"p256dh", p256dh}, {"auth", auth}}}};
    };
    std::string const https = "la suscripción no tiene un endpoint https";
    std::string const p256dh = "clave p256dh inválida";
    std::string const auth = "clave auth inválida";
    struct Case {
        std::string_view name;
        nlohmann::json body;
        std::string error;
    };
    Case const cases[] = {
        {"plain http", with("http://127.0.0.1:1/x", phone.public_key, phone.auth), https},
        {"scheme in capitals", with("HTTPS://127.0.0.1:1/x", phone.public_key, phone.auth), https},
        {"no endpoint", {{"keys", {{"p256dh", phone.public_key}, {"auth", phone.auth}}}}, https},
        {"endpoint not a text", {{"endpoint", 5}, {"keys", {{"p256dh", phone.public_key}, {"auth", phone.auth}}}}, https},
        {"not an object", nlohmann::json::array({1, 2}), https},
        {"p256dh not base64url", with("https://127.0.0.1:1/x", "B!x", phone.auth), p256dh},
        {"p256dh with stray bits", with("https://127.0.0.1:1/x", phone.public_key.substr(0, 86) + "R", phone.auth), p256dh},
        {"p256dh off the curve", with("https://127.0.0.1:1/x", push::encode_b64url(off_curve), phone.auth), p256dh},
        {"p256dh hybrid form", with("https://127.0.0.1:1/x", push::encode_b64url(hybrid), phone.auth), p256dh},
        {"p256dh missing", {{"endpoint", "https://127.0.0.1:1/x"}, {"keys", {{"auth", phone.auth}}}}, p256dh},
        {"auth of 12 bytes", with("https://127.0.0.1:1/x", phone.public_key, push::encode_b64url(std::string(12, 'a'))), auth},
        {"auth not base64url", with("https://127.0.0.1:1/x", phone.public_key, "a"), auth},
        {"auth missing", {{"endpoint", "https://127.0.0.1:1/x"}, {"keys", {{"p256dh", phone.public_key}}}}, auth},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = push::subscribe(*state, c.body);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(slurp(store_file()), before);
        EXPECT_EQ(push::subscription_count(*state), 1u);
    }
}

// Refreshing an endpoint keeps its place, createdAt and prefs; the key texts are kept as received.
TEST_F(Store, SubscribeAddsAndRefreshes) {
    auto state = push::init(environment());
    auto phone = push_test::make_phone();
    auto other = push_test::make_phone();
    // The standard alphabet with padding, as some browsers send it.
    auto standard = [](std::string text) {
        for (auto& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
        while (text.size() % 4) text += '=';
        return text;
    };
    auto a = body("https://127.0.0.1:1/a", phone);
    a["keys"]["p256dh"] = standard(phone.public_key);
    a["prefs"] = {{"attention", true}, {"done", false}, {"error", true}};
    auto answer = push::subscribe(*state, a);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nlohmann::json::parse(R"({"prefs":{"attention":true,"done":false,"error":true}})"));

    // Prefs lacking "error" count as not given: a new endpoint gets all three.
    auto b = body("https://127.0.0.1:1/b", other);
    b["prefs"] = {{"attention", false}, {"done", false}};
    answer = push::subscribe(*state, b);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, nlohmann::json::parse(R"({"prefs":{"attention":true,"done":true,"error":true}})"));

    auto created = stored()["subscriptions"][0]["createdAt"];
    EXPECT_GT(created.get<std::uint64_t>(), 0u);
    answer = push::subscribe(*state, body("https://127.0.0.1:1/a", other));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, nlohmann::json::parse(R"({"prefs":{"attention":true,"done":false,"error":true}})"));
    auto list = stored()["subscriptions"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["endpoint"], "https://127.0.0.1:1/a");
    EXPECT_EQ(list[0]["p256dh"], other.public_key);
    EXPECT_EQ(list[0]["auth"], other.auth);
    EXPECT_EQ(list[0]["createdAt"], created);
    EXPECT_EQ(list[1]["endpoint"], "https://127.0.0.1:1/b");

    // Given prefs replace the stored ones; the texts stay exactly as sent.
    a["prefs"] = {{"attention", false}, {"done", false}, {"error", false}};
    answer = push::subscribe(*state, a);
    ASSERT_TRUE(answer);
    list = stored()["subscriptions"];
    EXPECT_EQ(list[0]["p256dh"], standard(phone.public_key));
    EXPECT_EQ(list[0]["prefs"], nlohmann::ordered_json::parse(R"({"attention":false,"done":false,"error":false})"));
    EXPECT_EQ(push::subscription_count(*state), 2u);
    EXPECT_EQ(ls_mode(store_file()), "-rw-------");
}

// Past the limit a new endpoint pushes out the one subscribed longest ago, wherever it stands in the list;
// the new one stays even when the clock reads earlier than the stored times.
TEST_F(Store, AFullListDropsTheOldestForANewEndpoint) {
    auto vapid = (push::init(environment()), stored()["vapid"].get<std::string>());
    auto phone = push_test::make_phone();
    auto endpoint = [](std::size_t i) { return "https://127.0.0.1:1/" + std::to_string(i); };
    struct Case {
        std::string_view name;
        std::uint64_t first_time;
    };
    Case const cases[] = {{"stored times in the past", 1000}, {"stored times after the clock", 9'000'000'000}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The times go up from index 17 round to 16, so the oldest is neither first nor last.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < push::SUBSCRIPTION_LIMIT; ++i)
            list.push_back({{"endpoint", endpoint(i)}, {"p256dh", phone.public_key}, {"auth", phone.auth},
                            {"createdAt", c.first_time + (i + push::SUBSCRIPTION_LIMIT - 17) % push::SUBSCRIPTION_LIMIT}});
        write_file(store_file(), nlohmann::ordered_json{{"vapid", vapid}, {"subscriptions", list}}.dump());
        auto state = push::init(environment());
        ASSERT_EQ(push::subscription_count(*state), push::SUBSCRIPTION_LIMIT);

        // A stored endpoint refreshed is no new one.
        ASSERT_TRUE(push::subscribe(*state, body(endpoint(3), phone)));
        EXPECT_EQ(push::subscription_count(*state), push::SUBSCRIPTION_LIMIT);
        auto answer = push::subscribe(*state, body("https://127.0.0.1:1/new", phone));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, nlohmann::json::parse(R"({"prefs":{"attention":true,"done":true,"error":true}})"));

        std::vector<std::string> expected;
        for (std::size_t i = 0; i < push::SUBSCRIPTION_LIMIT; ++i)
            if (i != 17) expected.push_back(endpoint(i));
        expected.push_back("https://127.0.0.1:1/new");
        std::vector<std::string> now;
        auto const file = stored();
        for (auto const& s : file["subscriptions"]) now.push_back(s["endpoint"]);
        EXPECT_EQ(now, expected);
        EXPECT_EQ(push::subscription_count(*state), push::SUBSCRIPTION_LIMIT);
    }
}

TEST_F(Store, UnsubscribeRemovesAndAlwaysSaves) {
    auto state = push::init(environment());
    auto phone = push_test::make_phone();
    ASSERT_TRUE(push::subscribe(*state, body("https://127.0.0.1:1/a", phone)));
    ASSERT_TRUE(push::subscribe(*state, body("https://127.0.0.1:1/b", phone)));
    auto before = slurp(store_file());
    struct Case {
        std::string_view name, endpoint;
        std::size_t left;
    };
    Case const cases[] = {
        {"unknown endpoint", "https://127.0.0.1:1/c", 2},
        {"empty endpoint", "", 2},
        {"prefix of a stored one", "https://127.0.0.1:1/", 2},
        {"stored endpoint", "https://127.0.0.1:1/a", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written even when nothing changed: gone first, back after.
        std::filesystem::remove(store_file());
        EXPECT_TRUE(push::unsubscribe(*state, c.endpoint));
        EXPECT_EQ(push::subscription_count(*state), c.left);
        ASSERT_TRUE(std::filesystem::exists(store_file()));
        if (c.left == 2) { EXPECT_EQ(slurp(store_file()), before); }
    }
    auto list = stored()["subscriptions"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["endpoint"], "https://127.0.0.1:1/b");
    EXPECT_EQ(ls_mode(store_file()), "-rw-------");
}

// On a full disk a subscription that can't be stored is refused with the write's error and is not kept for
// the run either; an unsubscribe answers the error too, and the phone is dropped all the same.
TEST_F(Store, WritesThatFailAreAnswered) {
    proc_test::FullDisk disk(root() / "XDG_DATA_HOME");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    auto state = push::init(environment());
    auto phone = push_test::make_phone();
    auto a = body("https://127.0.0.1:1/a", phone);
    a["prefs"] = {{"attention", true}, {"done", false}, {"error", true}};
    ASSERT_TRUE(push::subscribe(*state, a));
    auto const saved = slurp(store_file());
    auto const error = "no se pudo escribir " + store_file().string() + ": No space left on device";
    ASSERT_TRUE(disk.fill());

    auto added = push::subscribe(*state, body("https://127.0.0.1:1/b", phone));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), error);
    EXPECT_EQ(push::subscription_count(*state), 1u);

    auto refreshed = a;
    refreshed["prefs"] = {{"attention", false}, {"done", false}, {"error", false}};
    auto answer = push::subscribe(*state, refreshed);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
    {
        std::lock_guard lock(state->mutex);
        ASSERT_EQ(state->store.subscriptions.size(), 1u);
        EXPECT_EQ(state->store.subscriptions[0].prefs, (push::Prefs{true, false, true})) << "the old preferences hold";
    }
    auto saving = push::save(*state);
    ASSERT_FALSE(saving);
    EXPECT_EQ(saving.error(), error);

    auto removed = push::unsubscribe(*state, "https://127.0.0.1:1/a");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), error);
    EXPECT_EQ(push::subscription_count(*state), 0u);
    EXPECT_EQ(slurp(store_file()), saved);

    // A start on the full disk can't write the file back: it goes on with the stored key and list.
    auto restarted = push::init(environment());
    EXPECT_EQ(push::public_key(*restarted), push::public_key(*state));
    EXPECT_EQ(push::subscription_count(*restarted), 1u);
    EXPECT_EQ(slurp(store_file()), saved);

    disk.release();
    EXPECT_TRUE(push::save(*state));
    EXPECT_EQ(stored()["subscriptions"], nlohmann::ordered_json::array());
}

} // namespace
