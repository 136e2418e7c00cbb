/*
 * Checks TLSIdentityLoader in its two steps: password() finds a PKCS#12 pass phrase from Settings
 * built from an environment map, and loadIdentity() imports a certificate and private key from a
 * file with that pass phrase. SetUp points HOME at a fresh temporary folder and unsets
 * XDG_DATA_HOME, so the default pass-phrase file lands under that folder's .local/share.
 * writePKCS12 fixtures supply each file together with its pass phrase and certificate DER, which
 * the results are compared against. File system failures are expected as std::system_error, and
 * import failures as ServiceError of kind internalError with an exact description.
 */
#include "config/tls-identity-loader.h"

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdlib>

#include <filesystem>
#include <system_error>

#include "core/service-error.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/scoped-environment.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

using test::PKCS12Kind;
using test::TempDir;
using test::writeFile;

// Passing a null pointer makes i2d_X509 allocate the output buffer itself. The bytes are copied
// into a string and the buffer is freed, so certificates can be compared byte for byte with
// fixture.certificateDER.
std::string derOf(X509* certificate) {
    unsigned char* bytes = nullptr;
    int length = i2d_X509(certificate, &bytes);
    std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return der;
}

class TLSIdentityLoaderTest : public testing::Test {
  protected:
    // With XDG_DATA_HOME unset, the support folder falls back to HOME/.local/share, which is where
    // defaultPassPath expects the file.
    void SetUp() override {
        scoped_.set("HOME", home_.path());
        scoped_.set("XDG_DATA_HOME", std::nullopt);
    }
    std::string defaultPassPath() const {
        return home_.file(".local/share/Mirelo/Tessaly/tls/localhost.p12.pass");
    }

    // scoped_ is declared after home_, so it is destroyed first and restores the variables before
    // the temporary folder goes away.
    TempDir home_;
    test::ScopedEnvironment scoped_;
};

struct PasswordCase {
    const char* name;
    Environment environment;  // "HOME" in a value stands for the test's home folder
    std::optional<std::string> defaultFile;
    std::optional<std::string> otherFile;  // written to HOME/other.pass
    std::optional<std::string> expected;
};

TEST_F(TLSIdentityLoaderTest, Password) {
    // A non-empty variable is returned untouched, spaces and newline included. Only file contents
    // are trimmed. A named file that is missing gives nullopt instead of falling back to the
    // default file.
    const PasswordCase cases[] = {
        {"variableUnchanged",
         {{"TESSALY_TLS_P12_PASSWORD", " pw \n"}},
         "file",
         std::nullopt,
         " pw \n"},
        {"emptyVariableFallsBackToFile",
         {{"TESSALY_TLS_P12_PASSWORD", ""}},
         "from-file\n",
         std::nullopt,
         "from-file"},
        {"defaultFileTrimmed", {}, " \t pass phrase\r\n\n", std::nullopt, "pass phrase"},
        {"blankFileGivesEmpty", {}, "\n  \n", std::nullopt, ""},
        {"noFileNoVariable", {}, std::nullopt, std::nullopt, std::nullopt},
        {"namedFile",
         {{"TESSALY_TLS_P12_PASSWORD_FILE", "HOME/other.pass"}},
         "default",
         "other\n",
         "other"},
        {"namedFileWithTilde",
         {{"TESSALY_TLS_P12_PASSWORD_FILE", "~/other.pass"}},
         "default",
         "tilde",
         "tilde"},
        {"namedFileMissing",
         {{"TESSALY_TLS_P12_PASSWORD_FILE", "HOME/missing.pass"}},
         "default",
         std::nullopt,
         std::nullopt},
        {"unicodeSpacesTrimmed", {}, "\xC2\xA0pw\xE3\x80\x80", std::nullopt, "pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed before each case so that nothing a previous case wrote can
        // satisfy this one.
        std::filesystem::remove(defaultPassPath());
        std::filesystem::remove(home_.file("other.pass"));
        if (c.defaultFile) {
            writeFile(defaultPassPath(), *c.defaultFile);
        }
        if (c.otherFile) {
            writeFile(home_.file("other.pass"), *c.otherFile);
        }
        Environment environment;
        for (auto [name, value] : c.environment) {
            // "HOME/other.pass" becomes the temporary home path followed by "/other.pass", since
            // substr(4) drops exactly the four letters of the prefix.
            if (value.rfind("HOME", 0) == 0) {
                value = home_.path() + value.substr(4);
            }
            environment[name] = value;
        }
        EXPECT_EQ(TLSIdentityLoader::password(Settings::fromEnvironment(environment)), c.expected);
    }
}

TEST_F(TLSIdentityLoaderTest, PasswordFileThatIsNotTextFails) {
    // Bytes that are not valid UTF-8 make password() throw, and the message must begin with the
    // file's path followed by ": ".
    writeFile(defaultPassPath(), "pass\xff\xfe");
    try {
        TLSIdentityLoader::password(Settings::fromEnvironment({}));
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind(defaultPassPath() + ": ", 0), 0u) << error.what();
    }
    std::filesystem::remove(defaultPassPath());
    // A directory at the path exists but cannot be read as a file, and this must still throw
    // instead of being treated as absent.
    std::filesystem::create_directories(defaultPassPath());  // exists, cannot be read
    EXPECT_THROW(TLSIdentityLoader::password(Settings::fromEnvironment({})), std::system_error);
}

struct LoadCase {
    const char* name;
    PKCS12Kind kind;
    std::optional<std::string> password;  // "(right)" for the file's own pass phrase
    /// Expected error text; "" means the import succeeds. "PATH" stands for the file.
    std::string error;
};

TEST_F(TLSIdentityLoaderTest, LoadIdentity) {
    const std::string right = "(right)";
    // A wrong pass phrase and an absent one both fail MAC verification, so both expect the
    // PKCS12_R_MAC_VERIFY_FAILURE reason code in the message.
    const LoadCase cases[] = {
        {"modern", PKCS12Kind::identity, right, ""},
        {"legacyRC2", PKCS12Kind::legacyIdentity, right, ""},
        {"wrongPassphrase", PKCS12Kind::identity, "wrong",
         "failed to import TLS identity from PATH: OSStatus " +
             std::to_string(PKCS12_R_MAC_VERIFY_FAILURE)},
        {"absentPassphrase", PKCS12Kind::identity, std::nullopt,
         "failed to import TLS identity from PATH: OSStatus " +
             std::to_string(PKCS12_R_MAC_VERIFY_FAILURE)},
        {"noKey", PKCS12Kind::certificateOnly, right, "TLS identity not found in PATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fixture = test::writePKCS12(home_.file(std::string(c.name) + ".p12"), c.kind);
        // "(right)" is swapped for the fixture's own pass phrase, while "wrong" and nullopt are
        // passed through as given.
        auto password = c.password == right ? fixture.passphrase : c.password;
        if (c.error.empty()) {
            auto identity = TLSIdentityLoader::loadIdentity(fixture.path, password);
            ASSERT_TRUE(identity.certificate && identity.privateKey);
            EXPECT_EQ(derOf(identity.certificate.get()), fixture.certificateDER);
            EXPECT_EQ(X509_check_private_key(identity.certificate.get(), identity.privateKey.get()),
                      1);
            continue;
        }
        std::string expected = c.error;
        // The fixture path replaces the four characters of "PATH" in the expected text.
        expected.replace(expected.find("PATH"), 4, fixture.path);
        try {
            TLSIdentityLoader::loadIdentity(fixture.path, password);
            ADD_FAILURE() << "imported";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::internalError);
            EXPECT_EQ(error.description(), expected);
        }
    }
}

// The legacy provider is a library of its own and costs every start that
// loads it: only an older file's RC2 brings it in. Each case runs in a fresh
// process, so that no earlier import has loaded it already.
TEST_F(TLSIdentityLoaderTest, OnlyAnOlderFileLoadsTheLegacyProvider) {
    // With the threadsafe style, the child runs from a fresh start of the test binary, so the
    // provider state it reports comes from that child's import alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        PKCS12Kind kind;
        int legacyLoaded;
    } cases[] = {{"modern", PKCS12Kind::identity, 0}, {"legacyRC2", PKCS12Kind::legacyIdentity, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fixture = test::writePKCS12(home_.file(std::string(c.name) + ".p12"), c.kind);
        EXPECT_EXIT(
            {
                auto identity = TLSIdentityLoader::loadIdentity(fixture.path, fixture.passphrase);
                std::_Exit(identity.privateKey ? OSSL_PROVIDER_available(nullptr, "legacy") : 9);
            },
            testing::ExitedWithCode(c.legacyLoaded), "");
    }
}

TEST_F(TLSIdentityLoaderTest, NotPKCS12FailsWithTheImportMessage) {
    auto fixture = test::writePKCS12(home_.file("garbage.p12"), PKCS12Kind::notPKCS12);
    try {
        TLSIdentityLoader::loadIdentity(fixture.path, "x");
        FAIL() << "imported";
    } catch (const ServiceError& error) {
        std::string prefix = "failed to import TLS identity from " + fixture.path + ": OSStatus ";
        ASSERT_EQ(error.description().rfind(prefix, 0), 0u) << error.description();
        // The number after "OSStatus " only has to be positive, because the exact code depends on
        // how the parser rejects the garbage.
        EXPECT_GT(std::stoi(error.description().substr(prefix.size())), 0);
    }
}

TEST_F(TLSIdentityLoaderTest, MissingFileFailsWithTheFileSystemError) {
    std::string path = home_.file("missing.p12");
    try {
        TLSIdentityLoader::loadIdentity(path, "x");
        FAIL() << "imported";
    } catch (const std::system_error& error) {
        // A missing file surfaces as std::system_error carrying the path and the system's error
        // text, not as ServiceError.
        EXPECT_EQ(std::string(error.what()), path + ": No such file or directory");
    }
}

TEST_F(TLSIdentityLoaderTest, PathWithTildeIsReadFromTheHomeFolder) {
    auto fixture = test::writePKCS12(home_.file("tls/id.p12"));
    auto identity = TLSIdentityLoader::loadIdentity("~/tls/id.p12", fixture.passphrase);
    EXPECT_EQ(derOf(identity.certificate.get()), fixture.certificateDER);
}

TEST_F(TLSIdentityLoaderTest, AnEmptyPassphraseIsPassedAsSuch) {
    // An empty string is a real pass phrase distinct from nullopt: it opens this file, while "x"
    // is rejected.
    auto fixture = test::writePKCS12(home_.file("empty.p12"), PKCS12Kind::identity, "");
    EXPECT_NO_THROW(TLSIdentityLoader::loadIdentity(fixture.path, std::string()));
    EXPECT_THROW(TLSIdentityLoader::loadIdentity(fixture.path, std::string("x")), ServiceError);
}

}  // namespace
}  // namespace tessaly
