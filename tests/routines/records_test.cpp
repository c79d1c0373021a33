// The routine records on both reading roads (routines.json text, and the command argument the framework
// has already parsed) and in the three written forms: the file, the command replies, the phone's copy.

#include "framework/command.h"
#include "routines/routines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr std::string_view DAILY = R"({"kind":"daily","time":"09:00"})";

// A routine with the required members and `extra` members after them.
std::string routine(std::string_view extra = "", std::string_view schedule = DAILY) {
    std::string text = R"({"name":"n","project":"/p","prompt":"x","schedule":)" + std::string(schedule);
    if (!extra.empty()) text += "," + std::string(extra);
    return text + "}";
}

std::string with_runs(std::string_view runs) { return routine(R"("runs":)" + std::string(runs)); }

constexpr std::string_view RUN = R"({"id":"r","startedAt":1,"status":"ok","summary":"","manual":false})";

std::string const DEFAULTS_WRITTEN =
    R"(ok {"id":"","name":"n","project":"/p","prompt":"x","schedule":{"kind":"daily","time":"09:00"},"agent":null,)"
    R"("model":null,"variant":null,"enabled":true,"createdAt":0,"runs":[]})";

std::string written(std::string_view schedule_json, std::string_view rest = "") {
    std::string text = R"(ok {"id":"","name":"n","project":"/p","prompt":"x","schedule":)" + std::string(schedule_json) +
                       R"(,"agent":null,"model":null,"variant":null,"enabled":true,"createdAt":0,"runs":)";
    return text + (rest.empty() ? "[]" : std::string(rest)) + "}";
}

std::string outcome(Result<routines::Routine> const& value) {
    return value ? "ok " + json::dump(json::write(*value)) : value.error();
}

// The file road: the text as routines.json holds it, inside the file's array.
std::string file_road(std::string const& text) {
    auto list = routines::parse_file("[" + text + "]");
    if (!list) return list.error();
    if (list->size() != 1) return "not one routine";
    return outcome(list->front());
}

// The command road: the interface's JSON parsed by the framework, read through the row's argument.
std::string command_road(std::string const& text) {
    auto document = json::parse(R"({"routine":)" + text + "}");
    if (!document) return document.error();
    framework::CommandCall call(framework::AppHandle(), "routines_save", *document, nullptr, framework::CommandKind::sync);
    return outcome(call.arg<routines::Routine>("routine"));
}

struct Case {
    std::string_view name;
    std::string input;
    std::string expected;
    // What the command road reports, where it differs from the file road.
    std::optional<std::string> command = std::nullopt;
};

std::string const INVALID_ARGS = "invalid args `routine` for command `routines_save`: ";

void run(std::vector<Case> const& cases) {
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        auto file = file_road(c.input);
        // The file road's messages carry the position; the routine reader's own ones do not.
        if (!c.expected.starts_with("ok ") && file.find(" at line ") != std::string::npos)
            file = file.substr(0, file.find(" at line "));
        EXPECT_EQ(file, c.expected) << c.input;
        auto expected = c.command.value_or(c.expected);
        if (!expected.starts_with("ok ")) expected = INVALID_ARGS + expected;
        EXPECT_EQ(command_road(c.input), expected) << c.input;
    }
}

TEST(RoutineRecords, RoutineMembersReadStrictlyWithTheirDefaults) {
    run({
        {"a string", R"("x")", R"(invalid type: string "x", expected struct Routine)"},
        {"a number", "5", "invalid type: integer `5`, expected struct Routine"},
        {"required members only", routine(), DEFAULTS_WRITTEN},
        {"unknown keys skipped", routine(R"("later":{"a":[1]},"Name":"N")"), DEFAULTS_WRITTEN},
        {"name only in another case", R"({"Name":"n","project":"/p","prompt":"x","schedule":{"kind":"daily","time":"9"}})",
         "missing field `name`"},
        {"required members reported in order", R"({"schedule":{"kind":"daily","time":"9"},"prompt":"x"})",
         "missing field `name`"},
        {"schedule missing", R"({"name":"n","project":"/p","prompt":"x"})", "missing field `schedule`"},
        {"a type error before a missing member", R"({"name":1})", "invalid type: integer `1`, expected a string"},
        {"enabled null", routine(R"("enabled":null)"), "invalid type: null, expected a boolean"},
        {"enabled a number", routine(R"("enabled":1)"), "invalid type: integer `1`, expected a boolean"},
        {"agent, model and variant null", routine(R"("agent":null,"model":null,"variant":null)"), DEFAULTS_WRITTEN},
        {"empty agent and variant kept", routine(R"("agent":"","variant":"")"),
         R"(ok {"id":"","name":"n","project":"/p","prompt":"x","schedule":{"kind":"daily","time":"09:00"},"agent":"",)"
         R"("model":null,"variant":"","enabled":true,"createdAt":0,"runs":[]})"},
        {"createdAt with a fraction", routine(R"("createdAt":1.5)"), "invalid type: floating point `1.5`, expected i64"},
        {"createdAt written 1.0", routine(R"("createdAt":1.0)"), "invalid type: floating point `1.0`, expected i64"},
        {"createdAt written 1e12", routine(R"("createdAt":1e12)"),
         "invalid type: floating point `1000000000000.0`, expected i64"},
        {"createdAt above i64", routine(R"("createdAt":9223372036854775808)"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"createdAt as a string", routine(R"("createdAt":"1")"), R"(invalid type: string "1", expected i64)"},
        {"model a string", routine(R"("model":"x")"), R"(invalid type: string "x", expected struct ModelRef)"},
        {"model without modelID", routine(R"("model":{"providerID":"p"})"), "missing field `modelID`"},
        {"model empty", routine(R"("model":{})"), "missing field `providerID`"},
        {"model short array", routine(R"("model":["p"])"), "invalid length 1, expected struct ModelRef with 2 elements"},
        {"model long array", routine(R"("model":["p","m","x"])"), "trailing characters",
         "invalid length 3, expected fewer elements in array"},
        {"runs not a list", routine(R"("runs":"x")"), R"(invalid type: string "x", expected a sequence)"},
        // Text is read in its own order; a parsed document's keys come sorted ("agent" before "name").
        {"first fault by road", R"({"name":1,"agent":2})", "invalid type: integer `1`, expected a string",
         "invalid type: integer `2`, expected a string"},
        {"a member twice", routine(R"("name":"m")"), "duplicate field `name`",
         R"(ok {"id":"","name":"m","project":"/p","prompt":"x","schedule":{"kind":"daily","time":"09:00"},"agent":null,)"
         R"("model":null,"variant":null,"enabled":true,"createdAt":0,"runs":[]})"},
    });
}

TEST(RoutineRecords, RoutineArraysEndEarlyOnlyAfterTheSchedule) {
    run({
        {"empty", "[]", "invalid length 1, expected struct Routine with 11 elements"},
        {"ends before the schedule", R"(["i","n","/p","x"])", "invalid length 4, expected struct Routine with 11 elements"},
        {"ends after the schedule", R"(["","n","/p","x",["daily","09:00"]])", DEFAULTS_WRITTEN},
        {"every member", R"(["","n","/p","x",["daily","09:00"],null,null,null,true,0,[]])", DEFAULTS_WRITTEN},
        {"one too many", R"(["","n","/p","x",["daily","09:00"],null,null,null,true,0,[],1])", "trailing characters",
         "invalid length 12, expected fewer elements in array"},
    });
}

TEST(RoutineRecords, SchedulesAreTaggedByKind) {
    auto with = [](std::string_view schedule) { return routine("", schedule); };
    run({
        {"kind last", with(R"({"time":"10:00","kind":"daily"})"), written(R"({"kind":"daily","time":"10:00"})")},
        {"kind in another case", with(R"({"kind":"Daily","time":"10:00"})"),
         "unknown variant `Daily`, expected one of `interval`, `daily`, `weekly`"},
        {"no kind", with(R"({"time":"10:00"})"), "missing field `kind`"},
        {"kind not a string", with(R"({"kind":1})"), "invalid type: integer `1`, expected variant identifier"},
        {"not an object", with(R"("daily")"), R"(invalid type: string "daily", expected internally tagged enum Schedule)"},
        {"hours zero", with(R"({"kind":"interval","hours":0})"), written(R"({"kind":"interval","hours":0})")},
        {"hours negative", with(R"({"kind":"interval","hours":-1})"), "invalid value: integer `-1`, expected u32"},
        {"hours above u32", with(R"({"kind":"interval","hours":4294967296})"),
         "invalid value: integer `4294967296`, expected u32"},
        {"hours with a fraction", with(R"({"kind":"interval","hours":1.5})"),
         "invalid type: floating point `1.5`, expected u32"},
        {"hours as a string", with(R"({"kind":"interval","hours":"1"})"), R"(invalid type: string "1", expected u32)"},
        {"weekly without fields", with(R"({"kind":"weekly"})"), "missing field `days`"},
        {"weekly empty days", with(R"({"kind":"weekly","days":[],"time":"9"})"),
         written(R"({"kind":"weekly","days":[],"time":"9"})")},
        {"weekly day 7 kept", with(R"({"time":"x","days":[7,0,0],"kind":"weekly"})"),
         written(R"({"kind":"weekly","days":[7,0,0],"time":"x"})")},
        {"days not a list", with(R"({"kind":"weekly","days":"x","time":"9"})"), R"(invalid type: string "x", expected a sequence)"},
        {"time a number", with(R"({"kind":"daily","time":9})"), "invalid type: integer `9`, expected a string"},
        {"empty array", with("[]"), "missing field `kind`"},
        {"array with the tag only", with(R"(["daily"])"),
         "invalid length 0, expected struct variant Schedule::Daily with 1 element"},
        {"interval array short", with(R"(["interval"])"),
         "invalid length 0, expected struct variant Schedule::Interval with 1 element"},
        {"weekly array short", with(R"(["weekly",[1]])"),
         "invalid length 1, expected struct variant Schedule::Weekly with 2 elements"},
        {"daily array long", with(R"(["daily","9","10"])"), "invalid length 2, expected 1 element in sequence"},
        {"weekly array long", with(R"(["weekly",[1],"9",1])"), "invalid length 3, expected 2 elements in sequence"},
        {"kind twice", with(R"({"kind":"daily","time":"9","kind":"daily"})"), "duplicate field `kind`",
         written(R"({"kind":"daily","time":"9"})")},
    });
}

TEST(RoutineRecords, RunsReadStrictly) {
    std::string const run_written =
        R"({"id":"r","startedAt":1,"finishedAt":null,"sessionId":null,"status":"ok","summary":"","error":null,"manual":false})";
    run({
        {"optional members absent", with_runs("[" + std::string(RUN) + "]"), written(DAILY, "[" + run_written + "]")},
        {"optional members null and an extra key",
         with_runs(R"([{"x":1,"id":"r","startedAt":1,"finishedAt":null,"sessionId":null,"status":"ok","summary":"","error":null,"manual":false}])"),
         written(DAILY, "[" + run_written + "]")},
        {"negative times", with_runs(R"([{"id":"r","startedAt":-5,"finishedAt":-1,"status":"s","summary":"","manual":true}])"),
         written(DAILY, R"([{"id":"r","startedAt":-5,"finishedAt":-1,"sessionId":null,"status":"s","summary":"","error":null,"manual":true}])")},
        {"summary missing", with_runs(R"([{"id":"r","startedAt":1,"status":"ok","manual":false}])"), "missing field `summary`"},
        {"manual a number", with_runs(R"([{"id":"r","startedAt":1,"status":"ok","summary":"","manual":1}])"),
         "invalid type: integer `1`, expected a boolean"},
        {"startedAt with a fraction", with_runs(R"([{"id":"r","startedAt":1.5,"status":"ok","summary":"","manual":false}])"),
         "invalid type: floating point `1.5`, expected i64"},
        {"sessionId a number", with_runs(R"([{"id":"r","startedAt":1,"sessionId":3,"status":"ok","summary":"","manual":false}])"),
         "invalid type: integer `3`, expected a string"},
        {"a string", with_runs(R"(["r"])"), R"(invalid type: string "r", expected struct RoutineRun)"},
        {"array of eight", with_runs(R"([["r",1,null,null,"ok","",null,false]])"), written(DAILY, "[" + run_written + "]")},
        {"array of seven", with_runs(R"([["r",1,null,null,"ok","",null]])"),
         "invalid length 7, expected struct RoutineRun with 8 elements"},
        {"array of nine", with_runs(R"([["r",1,null,null,"ok","",null,false,1]])"), "trailing characters",
         "invalid length 9, expected fewer elements in array"},
        {"status twice", with_runs(R"([{"id":"r","startedAt":1,"status":"a","status":"ok","summary":"","manual":false}])"),
         "duplicate field `status`", written(DAILY, "[" + run_written + "]")},
    });
}

TEST(RoutineRecords, AMissingOrNullArgumentIsTheBareMissingKeyText) {
    for (auto const* args : {"{}", R"({"routine":null})"}) {
        framework::CommandCall call(framework::AppHandle(), "routines_save", *json::parse(args), nullptr,
                                    framework::CommandKind::sync);
        EXPECT_EQ(call.arg<routines::Routine>("routine").error(), "command routines_save missing required key routine");
    }
}

TEST(RoutineRecords, FilesThatAreNotAListOfRoutinesAreRefusedWhole) {
    std::string const good = routine();
    struct FileCase {
        std::string_view name;
        std::string text;
    };
    for (auto const& c : std::vector<FileCase>{
             {"empty", ""},
             {"only white space", " \n"},
             {"byte-order mark", "\xEF\xBB\xBF[]"},
             {"null", "null"},
             {"an object", "{}"},
             {"text after the list", "[] x"},
             {"a second list", "[][]"},
             {"cut short", "[" + good.substr(0, good.size() - 3)},
             {"invalid UTF-8", "[" + routine(R"("agent":")" + std::string("\xC3\x28") + "\"") + "]"},
             {"a key twice in a run", "[" + with_runs(R"([{"id":"r","id":"s","startedAt":1,"status":"ok","summary":"","manual":false}])") + "]"},
             {"one bad routine among good ones", "[" + good + "," + routine(R"("enabled":null)") + "," + good + "]"},
         }) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_FALSE(routines::parse_file(c.text).has_value());
    }
    EXPECT_EQ(routines::parse_file("{}").error(), "invalid type: map, expected a sequence");
    auto spaced = routines::parse_file(" \t\r\n[" + good + "," + good + "]\n\t ");
    ASSERT_TRUE(spaced.has_value()) << spaced.error();
    EXPECT_EQ(spaced->size(), 2u);
}

routines::Routine sample() {
    routines::Routine r;
    r.id = "abc";
    r.name = "Informe «diario»\t\"x\"\\";
    r.project = "/tmp/p";
    r.prompt = std::string("línea\nñandú\x01\x7f\x1f\b\f\r");
    r.schedule = routines::Weekly{{0, 4}, "09:30"};
    r.model = routines::ModelRef{"opencode-go", "fake"};
    r.variant = "high";
    r.enabled = false;
    r.created_at = -1;
    routines::RoutineRun run;
    run.id = "r1";
    run.started_at = 5;
    run.status = "corriendo";
    run.manual = true;
    r.runs.push_back(run);
    return r;
}

// What the file holds for sample(), byte for byte.
constexpr std::string_view SAMPLE_FILE = R"([
  {
    "id": "abc",
    "name": "Informe «diario»\t\"x\"\\",
    "project": "/tmp/p",
    "prompt": "línea\nñandú\u0001)" "\x7f" R"(\u001f\b\f\r",
    "schedule": {
      "kind": "weekly",
      "days": [
        0,
        4
      ],
      "time": "09:30"
    },
    "agent": null,
    "model": {
      "providerID": "opencode-go",
      "modelID": "fake"
    },
    "variant": "high",
    "enabled": false,
    "createdAt": -1,
    "runs": [
      {
        "id": "r1",
        "startedAt": 5,
        "finishedAt": null,
        "sessionId": null,
        "status": "corriendo",
        "summary": "",
        "error": null,
        "manual": true
      }
    ]
  },
  {
    "id": "",
    "name": "",
    "project": "",
    "prompt": "",
    "schedule": {
      "kind": "interval",
      "hours": 0
    },
    "agent": null,
    "model": null,
    "variant": null,
    "enabled": true,
    "createdAt": 0,
    "runs": []
  }
])";

TEST(RoutineRecords, TheFileIsPrettyInDeclaredOrderAndReadsBackTheSame) {
    std::vector<routines::Routine> list{sample(), routines::Routine{}};
    auto text = routines::file_text(list);
    EXPECT_EQ(text, SAMPLE_FILE);
    EXPECT_EQ(routines::file_text({}), "[]");
    auto back = routines::parse_file(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(routines::file_text(*back), text);

    // An established parser accepts it and finds the same text.
    auto path = std::filesystem::temp_directory_path() / ("pm-routines-jq-" + std::to_string(::getpid()) + ".json");
    std::ofstream(path, std::ios::binary) << text;
    std::string command = "jq -r '.[0].name' " + path.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256] = {};
    std::string out;
    while (auto got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(out, "Informe «diario»\t\"x\"\\\n");
    std::filesystem::remove(path);
}

TEST(RoutineRecords, RepliesAreCompactWithNextRunLastAndThePhoneCopyIsSorted) {
    auto view = routines::to_view(sample());
    EXPECT_EQ(json::dump(json::write(view)),
              R"({"id":"abc","name":"Informe «diario»\t\"x\"\\","project":"/tmp/p","prompt":"línea\nñandú\u0001)"
              "\x7f"
              R"(\u001f\b\f\r","schedule":{"kind":"weekly","days":[0,4],"time":"09:30"},"agent":null,)"
              R"("model":{"providerID":"opencode-go","modelID":"fake"},"variant":"high","enabled":false,"createdAt":-1,)"
              R"("runs":[{"id":"r1","startedAt":5,"finishedAt":null,"sessionId":null,"status":"corriendo","summary":"",)"
              R"("error":null,"manual":true}],"nextRun":null})");
    auto tree = nlohmann::json(json::write(view));
    std::vector<std::string> keys;
    for (auto const& [key, value] : tree.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"agent", "createdAt", "enabled", "id", "model", "name", "nextRun", "project",
                                              "prompt", "runs", "schedule", "variant"}));
    EXPECT_EQ(json::dump(tree["model"]), R"({"modelID":"fake","providerID":"opencode-go"})");
    EXPECT_EQ(json::dump(tree["schedule"]), R"({"days":[0,4],"kind":"weekly","time":"09:30"})");
    EXPECT_EQ(json::dump(tree["runs"][0]),
              R"({"error":null,"finishedAt":null,"id":"r1","manual":true,"sessionId":null,"startedAt":5,"status":"corriendo","summary":""})");
}

} // namespace
