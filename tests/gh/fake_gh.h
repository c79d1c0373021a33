#pragma once

// The fake gh (tests/gh/fake_gh.cpp) first on PATH, with a log of its runs of its own per test.

#include "git/repo_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace gh_test {

struct FakeRun {
    std::vector<std::string> argv;
    std::string cwd;
};

inline std::vector<FakeRun> read_fake_log(std::filesystem::path const& log) {
    std::vector<FakeRun> runs;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        auto entry = nlohmann::json::parse(line);
        runs.push_back({entry["argv"].get<std::vector<std::string>>(), entry["cwd"].get<std::string>()});
    }
    return runs;
}

class FakeGh : public git_test::Repo {
protected:
    void SetUp() override {
        Repo::SetUp();
        static std::string const original = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (std::string(PM_FAKE_GH_DIR) + ":" + original).c_str(), 1);
        setenv("FAKE_GH_LOG", fake_log().c_str(), 1);
        mode("ok");
    }

    static void mode(char const* name) { setenv("FAKE_GH_MODE", name, 1); }
    std::filesystem::path fake_log() const { return test_root() / "fake-gh.log"; }
    // The runs the fake saw since the last call.
    std::vector<FakeRun> fake_runs() {
        auto runs = read_fake_log(fake_log());
        std::filesystem::remove(fake_log());
        return runs;
    }
};

} // namespace gh_test
