/*
 * Checks the path helpers: tilde expansion, the support and temporary folders derived from HOME,
 * XDG_DATA_HOME and TMPDIR, the default TLS paths built on the support folder, and the process
 * environment snapshot. ScopedEnvironment sets the variables each case needs and restores them
 * afterwards.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include "core/environment.h"
#include "tests/support/scoped-environment.h"

namespace tessaly {
namespace {

struct TildeCase {
    const char* path;
    std::string expanded;
};

TEST(PathsTest, ExpandTilde) {
    test::ScopedEnvironment scoped;
    scoped.set("HOME", "/home/someone");
    // Root's home is read from the password database, so the expected value matches the machine
    // the test runs on.
    passwd* root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    const std::string rootHome = root->pw_dir;

    // Only a leading tilde is expanded, and an unknown user name leaves the path unchanged.
    const TildeCase cases[] = {
        {"~", "/home/someone"},
        {"~/", "/home/someone/"},
        {"~/a/b.p12", "/home/someone/a/b.p12"},
        {"~root/x", rootHome + "/x"},
        {"~no-such-user-here/x", "~no-such-user-here/x"},
        {"/abs/~/x", "/abs/~/x"},
        {"rel/x", "rel/x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expandTilde(c.path), c.expanded) << c.path;
    }
}

struct FolderCase {
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> tmpdir;
    std::string support;
    std::string temporary;
};

TEST(PathsTest, UserFoldersFollowTheEnvironment) {
    // A trailing slash on HOME or TMPDIR is dropped, so "/home/someone/" yields
    // "/home/someone/.local/share". Empty or relative values fall back to the defaults.
    const FolderCase cases[] = {
        {std::nullopt, std::nullopt, "/home/someone/.local/share", "/tmp"},
        {"/data/share", "/var/tmp/", "/data/share", "/var/tmp"},
        {"relative/share", "", "/home/someone/.local/share", "/tmp"},  // ignored as XDG says
        {"", "/scratch", "/home/someone/.local/share", "/scratch"},
    };
    for (const auto& c : cases) {
        // A fresh scope for each case restores the variables before the next case sets its own.
        test::ScopedEnvironment scoped;
        scoped.set("HOME", "/home/someone/");
        scoped.set("XDG_DATA_HOME", c.xdgDataHome);
        scoped.set("TMPDIR", c.tmpdir);
        EXPECT_EQ(applicationSupportDirectory(), c.support);
        EXPECT_EQ(temporaryDirectory(), c.temporary);
        EXPECT_EQ(defaultTLSIdentityPath(), c.support + "/Mirelo/Tessaly/tls/localhost.p12");
        EXPECT_EQ(defaultTLSPassphrasePath(), c.support + "/Mirelo/Tessaly/tls/localhost.p12.pass");
    }
}

TEST(PathsTest, EnvironmentSnapshotHoldsTheProcessVariables) {
    test::ScopedEnvironment scoped;
    scoped.set("TESSALY_SNAPSHOT_CHECK", "a=b");
    // A variable set to an empty string must come back as "", distinct from the nullopt returned
    // for an unset one.
    scoped.set("TESSALY_SNAPSHOT_EMPTY", "");
    auto environment = processEnvironment();
    EXPECT_EQ(environmentValue(environment, "TESSALY_SNAPSHOT_CHECK"), "a=b");
    EXPECT_EQ(environmentValue(environment, "TESSALY_SNAPSHOT_EMPTY"), "");
    EXPECT_EQ(environmentValue(environment, "TESSALY_SNAPSHOT_ABSENT"), std::nullopt);
}

}  // namespace
}  // namespace tessaly
