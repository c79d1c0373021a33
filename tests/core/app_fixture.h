#pragma once

// A real runtime that is never run, in its own temporary home: what the core's functions need of an
// application handle (managed states, the identifier) without a window or a loop.

#include "framework/app.h"
#include "proc/test_home.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace core_test {

class AppFixture : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        framework::Config config;
        config.product_name = "pellmorane";
        config.identifier = "com.pellmorane.desktop";
        config.headless = true;
        m_builder = std::make_unique<framework::Builder>(config);
    }

    void TearDown() override {
        m_builder.reset();
        TempHome::TearDown();
    }

    framework::AppHandle app() const { return m_builder->handle(); }

    std::filesystem::path app_folder() const { return root() / "XDG_DATA_HOME" / "com.pellmorane.desktop"; }

    std::filesystem::path make_folder(std::string const& name) const {
        auto folder = root() / "projects" / name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    static std::string slurp(std::filesystem::path const& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void write(std::filesystem::path const& path, std::string const& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    std::unique_ptr<framework::Builder> m_builder;
};

} // namespace core_test
