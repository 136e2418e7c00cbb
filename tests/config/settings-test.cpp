#include "config/startup-config.h"

#include <gtest/gtest.h>

#include "core/service-error.h"
#include "tests/support/scoped-environment.h"

namespace tessaly {
namespace {

struct PortCase {
    std::optional<std::string> text;
    uint16_t port;
};

TEST(StartupConfigTest, PortRule) {
    const PortCase cases[] = {
        {std::nullopt, 20825},
        {"8080", 8080},
        {"+8080", 8080},
        {"00080", 80},
        {"65535", 65535},
        {"0", 0},
        {"-0", 0},
        {"-000", 0},
        {"65536", 20825},
        {"80a", 20825},
        {" 8080", 20825},
        {"8080 ", 20825},
        {"", 20825},
        {"-1", 20825},
        {"+", 20825},
        {"-", 20825},
        {"+-1", 20825},
        {"0x50", 20825},
        {"99999999999999999999", 20825},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsePort(c.text), c.port) << c.text.value_or("(absent)");
    }
}

TEST(StartupConfigTest, DefaultsWithAnEmptyEnvironment) {
    test::ScopedEnvironment scoped;
    scoped.set("HOME", "/home/someone");
    scoped.set("XDG_DATA_HOME", std::nullopt);
    scoped.set("XDG_STATE_HOME", std::nullopt);

    auto config = StartupConfig::fromEnvironment({});
    EXPECT_EQ(config.host, "127.0.0.1");
    EXPECT_EQ(config.port, 20825);
    EXPECT_EQ(config.token, std::nullopt);
    EXPECT_EQ(config.effectiveToken(), std::nullopt);
    EXPECT_FALSE(config.allowFilePaths);
    EXPECT_EQ(config.printParamsModeValue, std::nullopt);
    EXPECT_EQ(config.stdoutLogPath, "/home/someone/.local/state/tessaly/tessaly.out.log");
    EXPECT_FALSE(config.allowRemote);
    EXPECT_EQ(config.tlsP12Path, "/home/someone/.local/share/Mirelo/Tessaly/tls/localhost.p12");
}

TEST(StartupConfigTest, ReadsEveryVariable) {
    auto config = StartupConfig::fromEnvironment({
        {"TESSALY_HOST", "localhost"},
        {"TESSALY_PORT", "+8443"},
        {"TESSALY_TOKEN", "s3cret"},
        {"TESSALY_ALLOW_FILE_PATHS", "1"},
        {"TESSALY_PRINT_PARAMS_MODE", "memory"},
        {"TESSALY_STDOUT_LOG_PATH", "/var/log/t.log"},
        {"TESSALY_ALLOW_REMOTE", "1"},
        {"TESSALY_TLS_P12_PATH", "~/id.p12"},
    });
    EXPECT_EQ(config.host, "localhost");
    EXPECT_EQ(config.port, 8443);
    EXPECT_EQ(config.effectiveToken(), "s3cret");
    EXPECT_TRUE(config.allowFilePaths);
    EXPECT_EQ(config.printParamsModeValue, "memory");
    EXPECT_EQ(config.stdoutLogPath, "/var/log/t.log");
    EXPECT_TRUE(config.allowRemote);
    EXPECT_EQ(config.tlsP12Path, "~/id.p12");
}

TEST(StartupConfigTest, EmptyValuesAreKeptAsTheyAre) {
    auto config = StartupConfig::fromEnvironment({{"TESSALY_TOKEN", ""},
                                                  {"TESSALY_PRINT_PARAMS_MODE", ""},
                                                  {"TESSALY_STDOUT_LOG_PATH", ""},
                                                  {"TESSALY_TLS_P12_PATH", ""},
                                                  {"TESSALY_HOST", ""}});
    EXPECT_EQ(config.token, "");
    EXPECT_EQ(config.effectiveToken(), std::nullopt);  // an empty token is no token
    EXPECT_EQ(config.printParamsModeValue, "");
    EXPECT_EQ(config.stdoutLogPath, "");
    EXPECT_EQ(config.tlsP12Path, "");
    EXPECT_EQ(config.host, "");
}

TEST(StartupConfigTest, SwitchesAreOnOnlyForExactlyOne) {
    for (const char* value : {"true", "yes", "01", "1 ", "", "TRUE"}) {
        auto config = StartupConfig::fromEnvironment(
            {{"TESSALY_ALLOW_FILE_PATHS", value}, {"TESSALY_ALLOW_REMOTE", value}});
        EXPECT_FALSE(config.allowFilePaths) << value;
        EXPECT_FALSE(config.allowRemote) << value;
    }
}

struct HostCase {
    const char* host;
    std::optional<std::string> allowRemote;
    bool refused;
};

TEST(StartupConfigTest, LoopbackRule) {
    const HostCase cases[] = {
        {"127.0.0.1", std::nullopt, false},
        {"localhost", std::nullopt, false},
        {"::1", std::nullopt, true},
        {"LOCALHOST", std::nullopt, true},
        {"127.0.0.2", std::nullopt, true},
        {"0.0.0.0", std::nullopt, true},
        {"0.0.0.0", "true", true},
        {"0.0.0.0", "1", false},
        {"::1", "1", false},
    };
    for (const auto& c : cases) {
        Environment environment{{"TESSALY_HOST", c.host}};
        if (c.allowRemote) {
            environment["TESSALY_ALLOW_REMOTE"] = *c.allowRemote;
        }
        auto config = StartupConfig::fromEnvironment(environment);
        if (!c.refused) {
            EXPECT_NO_THROW(config.requireLoopbackOrAllowed()) << c.host;
            continue;
        }
        try {
            config.requireLoopbackOrAllowed();
            ADD_FAILURE() << c.host << " was not refused";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
            EXPECT_EQ(error.description(),
                      std::string("refusing to listen on ") + c.host +
                          "; set TESSALY_ALLOW_REMOTE=1 if remote access is intentional");
        }
    }
}

}  // namespace
}  // namespace tessaly
