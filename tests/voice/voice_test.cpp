// Voice settings (the reading rules, the hint, the sealed key in the key file when no keyring answers)
// and the transcription request against the fake service: the body byte for byte, every status mapping.

#include "voice/seal.h"
#include "voice/voice.h"

#include "fake_transcriber.h"
#include "voice_fixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using voice::VoiceConfig;
using voice_test::FakeTranscriber;
using voice_test::VoiceFixture;

std::string error_of(Result<std::string> const& result) { return result ? "(succeeded: " + *result + ")" : result.error(); }

TEST(VoiceSettings, ReadingTakesFourStringsOrNothing) {
    struct Case {
        std::string name, text;
        std::optional<VoiceConfig> config;
    };
    std::vector<Case> const cases{
        {"all four in another order", R"({"model":"m","language":"es","apiKey":"k","baseUrl":"u"})", VoiceConfig{"u", "k", "m", "es"}},
        {"model alone", R"({"model":"whisper-1"})", VoiceConfig{"", "", "whisper-1", ""}},
        {"other keys of any value", R"({"model":"m","extra":{"a":[null]},"baseUrl":"u","n":null})", VoiceConfig{"u", "", "m", ""}},
        {"white space after", "{\"model\":\"m\"} \t\r\n", VoiceConfig{"", "", "m", ""}},
        {"baseUrl twice", R"({"baseUrl":"a","baseUrl":"b","model":"m"})", std::nullopt},
        {"apiKey null", R"({"baseUrl":"u","apiKey":null,"model":"m"})", std::nullopt},
        {"a number", R"({"baseUrl":"u","model":3})", std::nullopt},
        {"trailing text", R"({"model":"m"} x)", std::nullopt},
        {"two values", R"({"model":"m"}{})", std::nullopt},
        {"malformed", R"({"model":"m",)", std::nullopt},
        {"not an object", R"(["u","k"])", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = voice::parse_settings(c.text);
        ASSERT_EQ(config.has_value(), c.config.has_value());
        if (!config) continue;
        EXPECT_EQ(config->baseUrl, c.config->baseUrl);
        EXPECT_EQ(config->apiKey, c.config->apiKey);
        EXPECT_EQ(config->model, c.config->model);
        EXPECT_EQ(config->language, c.config->language);
    }
    EXPECT_EQ(voice::settings_text({"https://api/v1/", "pmk1:x", "whisper-1", "es"}),
              "{\n  \"baseUrl\": \"https://api/v1/\",\n  \"apiKey\": \"pmk1:x\",\n  \"model\": \"whisper-1\",\n  \"language\": \"es\"\n}");
}

TEST(VoiceSettings, HintIsTheLastFourCharactersOfTheTrimmedKey) {
    struct Case {
        std::string key;
        std::optional<std::string> hint;
    };
    std::vector<Case> const cases{
        {"", std::nullopt},
        {" \t\u3000", std::nullopt},
        {"abc", "…abc"},
        {"sk-1234567890", "…7890"},
        {"  sk-abcd  ", "…abcd"},
        {"clave-ñandú", "…andú"},
        {"x😀😀é€", "…😀😀é€"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(voice::key_hint(c.key), c.hint);
    }
    auto status = voice::status({" https://x ", "k", " \t", "es"});
    EXPECT_FALSE(status.ready);
    EXPECT_EQ(status.baseUrl, " https://x ");
    EXPECT_TRUE(voice::status({"u", "", "m", ""}).ready);
    EXPECT_FALSE(voice::status({"u", "", "m", ""}).keyHint);
}

TEST(VoiceSeal, OpensOnlyWithItsKeyAndUntouched) {
    std::string const key(32, '\x07');
    auto sealed = voice::seal_with(key, "sk-secret");
    EXPECT_TRUE(sealed.starts_with("pmk1:"));
    EXPECT_EQ(sealed.find("sk-secret"), std::string::npos);
    EXPECT_NE(voice::seal_with(key, "sk-secret"), sealed); // a fresh nonce every time
    EXPECT_EQ(voice::open_with(key, sealed), "sk-secret");
    EXPECT_FALSE(voice::open_with(std::string(32, '\x08'), sealed));
    auto tampered = sealed;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(voice::open_with(key, tampered));
    EXPECT_FALSE(voice::open_with(key, "pmk1:"));
    EXPECT_FALSE(voice::open_with(key, "pmk1:not base64!"));
    EXPECT_EQ(voice::open_with(key, voice::seal_with(key, "")), "");
}

class VoiceKeyFile : public VoiceFixture {};

TEST_F(VoiceKeyFile, NoFileIsEmptySettingsAndNotConfigured) {
    auto status = voice::get(app_file());
    EXPECT_EQ(status.baseUrl, "");
    EXPECT_EQ(status.model, "");
    EXPECT_EQ(status.language, "");
    EXPECT_FALSE(status.keyHint);
    EXPECT_FALSE(status.ready);
    EXPECT_FALSE(voice::is_configured(app_file()));
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(VoiceKeyFile, SetTrimsSealsTheKeyAndKeepsItUntilCleared) {
    auto status = voice::set(app_file(), {"  http://127.0.0.1:9/v1/ ", " whisper-1 ", " es ", "  sk-live-4242  "});
    EXPECT_EQ(status.baseUrl, "http://127.0.0.1:9/v1/");
    EXPECT_EQ(status.model, "whisper-1");
    EXPECT_EQ(status.language, "es");
    EXPECT_EQ(status.keyHint, "…4242");
    EXPECT_TRUE(status.ready);
    auto text = settings();
    EXPECT_EQ(text.find("sk-live-4242"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(mode_of(settings_path()), 0600u);
    EXPECT_EQ(mode_of(key_path()), 0600u);
    auto stored = voice::parse_settings(text);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->apiKey.starts_with("pmk1:"));
    EXPECT_EQ(voice::load_config(app_file()).apiKey, "sk-live-4242");

    struct Step {
        std::string name;
        std::optional<std::string> key;
        std::optional<std::string> hint;
    };
    std::vector<Step> const steps{
        {"no key given keeps it", std::nullopt, "…4242"},
        {"a new key", "abc", "…abc"},
        {"only spaces clear it", "   ", std::nullopt},
        {"still cleared", std::nullopt, std::nullopt},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(voice::set(app_file(), {"u", "m", "", step.key}).keyHint, step.hint);
        EXPECT_EQ(voice::get(app_file()).keyHint, step.hint);
    }
    EXPECT_EQ(voice::parse_settings(settings())->apiKey, "");
}

TEST_F(VoiceKeyFile, APlainKeyIsReadAndSealedAtTheNextSave) {
    proc_test::write_file(settings_path(), R"({"baseUrl":"u","apiKey":"plain-9876","model":"m"})");
    EXPECT_EQ(voice::get(app_file()).keyHint, "…9876");
    voice::set(app_file(), {"u", "m", "", std::nullopt});
    EXPECT_EQ(settings().find("plain-9876"), std::string::npos);
    EXPECT_EQ(voice::load_config(app_file()).apiKey, "plain-9876");
}

TEST_F(VoiceKeyFile, ARefusedFileIsKeptAsideBeforeTheNextWrite) {
    std::string const broken = R"({"baseUrl":"u","baseUrl":"v","apiKey":"pmk1:abc","model":"m"} x)";
    proc_test::write_file(settings_path(), broken);
    auto status = voice::get(app_file());
    EXPECT_EQ(status.baseUrl, "");
    EXPECT_FALSE(status.keyHint);
    EXPECT_EQ(settings(), broken); // reading alone changes nothing
    voice::set(app_file(), {"u2", "m2", "", std::nullopt});
    std::vector<std::filesystem::path> kept;
    for (auto const& entry : std::filesystem::directory_iterator(folder()))
        if (entry.path().filename().string().starts_with("voice.json.broken-")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(proc_test::slurp(kept[0]), broken);
    EXPECT_EQ(mode_of(kept[0]), 0600u);
    EXPECT_EQ(voice::get(app_file()).baseUrl, "u2");
}

TEST_F(VoiceKeyFile, ASealedKeyNothingOpensIsNoKeyAndIsWrittenBackUnchanged) {
    voice::set(app_file(), {"u", "m", "", "sk-gone-1111"});
    auto sealed = voice::parse_settings(settings())->apiKey;
    auto key_text = proc_test::slurp(key_path());
    std::filesystem::remove(key_path());

    EXPECT_FALSE(voice::get(app_file()).keyHint);
    EXPECT_EQ(voice::load_config(app_file()).apiKey, "");
    auto status = voice::set(app_file(), {"u", "m2", "es", std::nullopt});
    EXPECT_FALSE(status.keyHint);
    EXPECT_EQ(voice::parse_settings(settings())->apiKey, sealed);
    EXPECT_EQ(voice::parse_settings(settings())->model, "m2");

    // The key coming back brings the stored key back.
    proc_test::write_file(key_path(), key_text);
    EXPECT_EQ(voice::get(app_file()).keyHint, "…1111");
}

// --- the request ---

std::string const BOUNDARY = "pellmorane0123456789abcdef0123456789abcdef";

TEST(VoiceRequest, ContentTypeTable) {
    struct Case {
        std::string given, effective, extension;
    };
    std::vector<Case> const cases{
        {"audio/ogg", "audio/ogg", "ogg"},          {"audio/opus", "audio/opus", "ogg"},
        {"audio/mp4", "audio/mp4", "m4a"},          {"audio/m4a", "audio/m4a", "m4a"},
        {"audio/aac", "audio/aac", "m4a"},          {"audio/x-m4a", "audio/x-m4a", "m4a"},
        {"audio/mp3", "audio/mp3", "mp3"},          {"audio/mpeg", "audio/mpeg", "mp3"},
        {"audio/wav", "audio/wav", "wav"},          {"audio/wave", "audio/wave", "wav"},
        {"audio/x-wav", "audio/x-wav", "wav"},      {"audio/flac", "audio/flac", "flac"},
        {"audio/x-flac", "audio/x-flac", "flac"},   {"audio/webm", "audio/webm", "webm"},
        {"audio/webm;codecs=opus", "audio/webm", "webm"},
        {" audio/ogg ; codecs=vorbis", "audio/ogg", "ogg"},
        {"audio/3gpp", "audio/3gpp", "webm"},
        {"Audio/MP4", "audio/webm", "webm"},        {"video/mp4", "audio/webm", "webm"},
        {"audio", "audio/webm", "webm"},            {"", "audio/webm", "webm"},
        {"audio/ogg\"; filename=\"x.exe", "audio/webm", "webm"},
        {"audio/ogg\r\nX-Evil: 1", "audio/webm", "webm"},
        {"audio/og g", "audio/webm", "webm"},
        {"audio/ogg\x01", "audio/webm", "webm"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.given);
        auto effective = voice::effective_content_type(c.given);
        EXPECT_EQ(effective, c.effective);
        EXPECT_EQ(voice::extension_for(effective), c.extension);
    }
}

TEST(VoiceRequest, BodyByteForByte) {
    std::string const audio("RIFF\0\r\n--x", 11);
    std::string const expected = std::string("--") + BOUNDARY + "\r\n"
        "Content-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
        "--" + BOUNDARY + "\r\n"
        "Content-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n"
        "--" + BOUNDARY + "\r\n"
        "Content-Disposition: form-data; name=\"language\"\r\n\r\nes\r\n"
        "--" + BOUNDARY + "\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"audio.ogg\"\r\n"
        "Content-Type: audio/ogg\r\n\r\n" + audio + "\r\n--" + BOUNDARY + "--\r\n";
    EXPECT_EQ(voice::multipart_body({"u", "", " whisper-1 ", " es "}, audio, "audio/ogg", BOUNDARY), expected);
    auto without_language = voice::multipart_body({"u", "", "m", "  "}, audio, "audio/webm", BOUNDARY);
    EXPECT_EQ(without_language.find("name=\"language\""), std::string::npos);
    EXPECT_TRUE(without_language.starts_with("--" + BOUNDARY + "\r\n"));
}

TEST(VoiceRequest, TestClipIsHalfASecondOfSilence) {
    auto clip = voice::test_clip();
    ASSERT_EQ(clip.size(), 16'044u);
    std::string const head("RIFF\xa4\x3e\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\x80\x3e\0\0", 44);
    EXPECT_EQ(clip.substr(0, 44), head);
    EXPECT_EQ(clip.find_first_not_of('\0', 44), std::string::npos);
}

class VoiceService : public VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        fake = std::make_unique<FakeTranscriber>(root() / "fake");
    }
    void TearDown() override {
        fake.reset();
        VoiceFixture::TearDown();
    }
    std::unique_ptr<FakeTranscriber> fake;
};

TEST_F(VoiceService, RefusedBeforeSendingWithoutSettingsOrAudio) {
    auto& fake = *this->fake;
    struct Case {
        std::string name;
        VoiceConfig config;
        std::size_t size;
        std::string error;
    };
    std::string const not_configured = "Falta configurar la transcripción en PellMorane (comando «Conectar el celular» → Audios)";
    std::vector<Case> const cases{
        {"no model", {fake.url(), "", "  ", ""}, 10, not_configured},
        {"no base URL", {" ", "", "m", ""}, 10, not_configured},
        {"empty audio", {fake.url(), "", "m", ""}, 0, "El audio llegó vacío"},
        {"one byte too many", {fake.url(), "", "m", ""}, voice::MAX_AUDIO_BYTES + 1, "El audio pesa más de 25 MB: grabá mensajes más cortos"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(voice::transcribe_with(c.config, std::string(c.size, 'a'), "audio/ogg")), c.error);
    }
    EXPECT_TRUE(fake.requests().empty());
    auto sent = voice::transcribe_with({fake.url(), "", "m", ""}, std::string(voice::MAX_AUDIO_BYTES, 'a'), "audio/ogg");
    EXPECT_EQ(error_of(sent), "(succeeded: hola)");
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].files[0]["size"], voice::MAX_AUDIO_BYTES);
}

TEST_F(VoiceService, TheServiceGetsTheFormAsSentAndTheKeyOnlyWhenThereIsOne) {
    std::string const audio = "OggS\r\n--pellmorane\0audio";
    auto text = voice::transcribe_with({fake->url() + "///", "  sk-abc  ", "whisper-1", "es"}, audio, "audio/ogg; codecs=opus");
    EXPECT_EQ(error_of(text), "(succeeded: hola)");
    auto seen = fake->requests();
    ASSERT_EQ(seen.size(), 1u) << fake->errors();
    EXPECT_EQ(seen[0].path, "/audio/transcriptions");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-abc");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    auto content_type = seen[0].header("Content-Type").value_or("");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(content_type, match, std::regex("multipart/form-data; boundary=(pellmorane[0-9a-f]{32})")))
        << content_type;
    EXPECT_EQ(seen[0].body, voice::multipart_body({"", "", "whisper-1", "es"}, audio, "audio/ogg", match[1].str()));
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(seen[0].fields, (Fields{{"model", "whisper-1"}, {"response_format", "json"}, {"language", "es"}}));
    ASSERT_EQ(seen[0].files.size(), 1u);
    EXPECT_EQ(seen[0].files[0]["filename"], "audio.ogg");
    EXPECT_EQ(seen[0].files[0]["contentType"], "audio/ogg");
    EXPECT_EQ(seen[0].files[0]["size"], audio.size());
    EXPECT_TRUE(seen[0].defects.empty()) << seen[0].defects;

    EXPECT_TRUE(voice::transcribe_with({fake->url(), "   ", "m", ""}, audio, "audio/ogg"));
    voice::transcribe_with({fake->url(), "", "m", ""}, audio, "audio/ogg");
    seen = fake->requests();
    ASSERT_EQ(seen.size(), 2u);
    for (auto const& request : seen) EXPECT_FALSE(request.header("Authorization"));
    EXPECT_NE(seen[0].header("Content-Type"), seen[1].header("Content-Type")); // a fresh boundary each time
}

TEST_F(VoiceService, EveryReplyMapsToTheTextOrItsMessage) {
    struct Case {
        std::string name;
        int status;
        std::string body, content_type;
        std::string outcome;
        int repeat = 1;
    };
    std::string const html = "<html><head><title>404 Not Found</title></head><body>" + std::string(300, 'x') + "</body></html>";
    std::vector<Case> const cases{
        {"JSON text trimmed", 200, R"({"text":"  hola mundo \n"})", "application/json", "(succeeded: hola mundo)"},
        {"JSON without text", 200, R"({"task":"transcribe"})", "application/json", "(succeeded: )"},
        {"JSON text not a string", 200, R"({"text":5})", "application/json", "(succeeded: )"},
        {"plain text", 200, "  buen día\n", "text/plain", "(succeeded: buen día)"},
        {"401 with a message", 401, R"({"error":{"message":"bad key"}})", "application/json",
         "El servicio rechazó la clave (401): bad key"},
        {"403 with an error text", 403, R"({"error":"prohibido"})", "application/json", "El servicio rechazó la clave (403): prohibido"},
        {"404 HTML", 404, html, "text/html",
         "No existe /audio/transcriptions en ese servicio: revisá la URL base y el modelo. " + html.substr(0, 240)},
        {"413", 413, R"({"error":{"message":"too long"}})", "application/json", "El audio es demasiado largo para el servicio"},
        {"429 with a detail", 429, R"({"detail":"slow down"})", "application/json",
         "El servicio está limitando pedidos o no hay saldo: slow down"},
        {"500 empty", 500, "", "text/plain", "El servicio de transcripción respondió 500: "},
        {"502 with an error object without message", 502, R"({"error":{"code":1}})", "application/json",
         R"(El servicio de transcripción respondió 502: {"error":{"code":1}})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fake->answer(c.status, c.body, c.content_type);
        EXPECT_EQ(error_of(voice::transcribe_with({fake->url(), "", "m", ""}, "audio", "audio/ogg")), c.outcome);
    }
    // A success body over 10 MiB fails with the reader's own text.
    fake->answer(200, std::string(1024 * 1024, 'a'), "text/plain", 0, 11);
    auto big = voice::transcribe_with({fake->url(), "", "m", ""}, "audio", "audio/ogg");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().find("No se pudo conectar"), std::string::npos) << big.error();
    EXPECT_FALSE(big.error().empty());
}

TEST_F(VoiceService, NoReplyNamesTheBaseUrlAsStored) {
    fake->answer(200, R"({"text":"tarde"})", "application/json", 3000);
    auto late = voice::transcribe_with({fake->url() + "/v1/", "", "m", ""}, "audio", "audio/ogg", std::chrono::milliseconds(300));
    EXPECT_TRUE(error_of(late).starts_with("No se pudo conectar con " + fake->url() + "/v1/: ")) << error_of(late);
    for (auto const& base : {std::string(" http://127.0.0.1:1/v1 "), std::string("no es una url")}) {
        SCOPED_TRACE(base);
        auto refused = voice::transcribe_with({base, "", "m", ""}, "audio", "audio/ogg");
        EXPECT_TRUE(error_of(refused).starts_with("No se pudo conectar con " + base + ": ")) << error_of(refused);
        EXPECT_GT(error_of(refused).size(), ("No se pudo conectar con " + base + ": ").size());
    }
}

TEST_F(VoiceService, TheTestSendsTheClipWithTheStoredKey) {
    voice::set(app_file(), {fake->url(), "whisper-1", "", "sk-test-5555"});
    fake->answer(200, R"({"text":""})");
    EXPECT_EQ(voice::test(app_file()), std::nullopt);
    auto seen = fake->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test-5555");
    EXPECT_EQ(seen[0].files[0]["filename"], "audio.wav");
    EXPECT_EQ(seen[0].files[0]["size"], 16'044);
    fake->answer(401, R"({"error":{"message":"bad key"}})");
    EXPECT_EQ(voice::test(app_file()), "El servicio rechazó la clave (401): bad key");
    voice::set(app_file(), {"http://127.0.0.1:1", "whisper-1", "", std::nullopt});
    auto nothing = voice::test(app_file());
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->starts_with("No se pudo conectar con http://127.0.0.1:1: ")) << *nothing;
}

} // namespace
