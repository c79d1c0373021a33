#pragma once

// A temporary home with a project folder, and the search's query defaults.

#include "proc/test_home.h"
#include "search/search.h"

namespace search_test {

class Project : public proc_test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        m_project = root() / "project";
        std::filesystem::create_directories(m_project);
    }
    std::string project() const { return m_project.string(); }
    std::string file(std::string const& relative, std::string const& text) {
        proc_test::write_file(m_project / relative, text);
        return (m_project / relative).string();
    }
    search::SearchQuery query(std::string text) const {
        search::SearchQuery q;
        q.root = project();
        q.query = std::move(text);
        q.case_sensitive = true;
        return q;
    }

private:
    std::filesystem::path m_project;
};

} // namespace search_test
