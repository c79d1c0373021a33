// A stand-in for gh, whose every pull-request command needs github.com and a signed-in account. Installed
// as "gh" first on PATH, it appends its arguments and working folder as one JSON line to $FAKE_GH_LOG and
// answers with the canned output of <fixtures>/<mode>/<subcommand>.{out,err,code} ($FAKE_GH_MODE, "ok" by
// default), else <mode>/default.*, else ok/<subcommand>.*; the subcommand is the first two arguments
// joined by "-" ("pr-list"). The fixture folder is $FAKE_GH_FIXTURES or the one beside this source.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;

std::string env_or(char const* name, std::string fallback) {
    char const* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string slurp(stdfs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool has_answer(stdfs::path const& stem) {
    for (auto const* suffix : {".out", ".err", ".code"})
        if (stdfs::exists(stem.string() + suffix)) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::error_code ignored;
    if (auto log = env_or("FAKE_GH_LOG", ""); !log.empty()) {
        nlohmann::json line = {{"argv", args}, {"cwd", stdfs::current_path(ignored).string()}};
        std::ofstream(log, std::ios::app) << line.dump() << "\n";
    }
    std::string subcommand = argc > 2 ? std::string(argv[1]) + "-" + argv[2] : argc > 1 ? argv[1] : "none";
    stdfs::path fixtures = env_or("FAKE_GH_FIXTURES", PM_FAKE_GH_FIXTURES);
    stdfs::path mode = fixtures / env_or("FAKE_GH_MODE", "ok");
    stdfs::path stem = mode / subcommand;
    if (!has_answer(stem)) stem = mode / "default";
    if (!has_answer(stem)) stem = fixtures / "ok" / subcommand;
    if (!has_answer(stem)) {
        std::cerr << "unknown command \"" << subcommand << "\" for \"gh\"\n";
        return 1;
    }
    std::string out = slurp(stem.string() + ".out");
    std::string err = slurp(stem.string() + ".err");
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    auto code = slurp(stem.string() + ".code");
    return code.empty() ? 0 : std::atoi(code.c_str());
}
