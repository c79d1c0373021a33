#include "base/text.h"
#include "git/git.h"

#include "repo_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace stdfs = std::filesystem;
using git_test::Repo;

// A machine where git was never told who commits: the repository is made with the fixture's identity,
// then git's global configuration becomes an empty file of this test's own, and no $EMAIL is set.
class NoIdentity : public Repo {
protected:
    void SetUp() override {
        Repo::SetUp();
        m_repo = repository("repo");
        m_global = test_root() / "gitconfig";
        write(m_global, "");
        m_previous_global = std::getenv("GIT_CONFIG_GLOBAL");
        setenv("GIT_CONFIG_GLOBAL", m_global.c_str(), 1);
        unsetenv("EMAIL");
    }
    void TearDown() override {
        setenv("GIT_CONFIG_GLOBAL", m_previous_global.c_str(), 1);
        unsetenv("EMAIL");
        Repo::TearDown();
    }
    std::string commits() { return git(m_repo, {"rev-list", "--count", "HEAD"}); }
    std::string local_config() { return read(stdfs::path(m_repo) / ".git/config"); }

    std::string m_repo;
    stdfs::path m_global;
    std::string m_previous_global;
};

TEST_F(Repo, AnIdentityGitWasGivenIsKnownWithoutALoggedRun) {
    auto repo = repository("known");
    auto found = git::identity(repo);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->known);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(NoIdentity, IsAskedForWithTheAccountsNameAndNeverGuessed) {
    // With $EMAIL set, git would otherwise commit as the passwd entry's name and that address.
    setenv("EMAIL", "adivinado@example.com", 1);
    auto found = git::identity(m_repo);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->known);
    EXPECT_EQ(found->name, git::account_name());
    EXPECT_EQ(found->email, "adivinado@example.com") << "what the user set is offered, not used";
    EXPECT_TRUE(log.take().empty()) << "a missing identity is an answer, not a failed run";

    write(stdfs::path(m_repo) / "a.txt", "a\n");
    git(m_repo, {"add", "a.txt"});
    auto committed = git::commit(m_repo, "sin identidad");
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().find("auto-detection is disabled"), std::string::npos) << committed.error();
    EXPECT_EQ(commits(), "1\n");
}

TEST_F(NoIdentity, AConfiguredNameIsOfferedAgainBesideTheMissingEmail) {
    git(m_repo, {"config", "user.name", "Ana Configurada"});
    auto found = git::identity(m_repo);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->known);
    EXPECT_EQ(found->name, "Ana Configurada");
    EXPECT_EQ(found->email, "");
}

TEST_F(NoIdentity, RefusedNamesAndEmailsStoreNothing) {
    struct Case {
        char const* name;
        std::string user, email, error;
    };
    Case const cases[] = {
        {"blank name", "  ", "ana@example.com", "falta tu nombre"},
        {"blank e-mail", "Ana", " \t", "falta tu e-mail"},
        {"a line break git would drop", "Ana\nPérez", "ana@example.com",
         "el nombre no puede tener saltos de línea ni los signos < y >"},
        {"brackets git would drop", "Ana", "ana<x>@example.com", "el e-mail no puede tener saltos de línea ni los signos < y >"},
        {"a name git refuses", ".", "ana@example.com",
         "git no acepta ese nombre o e-mail (dice: name consists only of disallowed characters: .)"},
    };
    auto const local_before = local_config();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto scope : {git::IdentityScope::global, git::IdentityScope::repository}) {
            auto stored = git::set_identity(m_repo, c.user, c.email, scope);
            ASSERT_FALSE(stored);
            EXPECT_EQ(stored.error(), c.error);
        }
        EXPECT_EQ(read(m_global), "");
        EXPECT_EQ(local_config(), local_before);
    }
    EXPECT_FALSE(git::identity(m_repo)->known);
}

TEST_F(NoIdentity, TheGivenIdentityIsStoredWhereAskedAndSignsTheCommit) {
    struct Case {
        git::IdentityScope scope;
        std::string name, email;
    };
    Case const cases[] = {
        {git::IdentityScope::repository, "Ana del Repo", "repo@example.com"},
        {git::IdentityScope::global, "  Ana Pérez ", " ana@example.com "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = git::set_identity(m_repo, c.name, c.email, c.scope);
        ASSERT_TRUE(stored) << stored.error();
        auto const where = c.scope == git::IdentityScope::global ? read(m_global) : local_config();
        auto const name = std::string(base::trim(c.name));
        EXPECT_NE(where.find("name = " + name), std::string::npos) << where;
        EXPECT_NE(where.find("email = " + std::string(base::trim(c.email))), std::string::npos) << where;
        EXPECT_TRUE(git::identity(m_repo)->known);
        write(stdfs::path(m_repo) / "a.txt", c.name);
        git(m_repo, {"add", "a.txt"});
        ASSERT_TRUE(git::commit(m_repo, "con identidad"));
        EXPECT_EQ(git(m_repo, {"log", "-1", "--format=%an%n%ae"}), name + "\n" + std::string(base::trim(c.email)) + "\n");
        if (c.scope == git::IdentityScope::repository) git(m_repo, {"config", "--local", "--remove-section", "user"});
    }
    EXPECT_EQ(read(m_global).find("Ana del Repo"), std::string::npos) << "the repository's identity stayed there";
}

TEST_F(NoIdentity, AFailedWriteSaysSoWithGitsText) {
    setenv("GIT_CONFIG_GLOBAL", (test_root() / "no existe" / "gitconfig").c_str(), 1);
    auto stored = git::set_identity(m_repo, "Ana", "ana@example.com", git::IdentityScope::global);
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("no se pudo guardar tu identidad en git: error: could not lock config file "))
        << stored.error();
}

TEST_F(Repo, AMissingFolderIsTheRunnersText) {
    auto missing = folder("aca") + "/no existe";
    auto found = git::identity(missing);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "la carpeta no existe: " + missing);
}

} // namespace
