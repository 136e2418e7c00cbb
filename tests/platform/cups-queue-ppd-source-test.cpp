#include "platform/cups/cups-queue-ppd-source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/scoped-environment.h"
#include "tests/support/sandbox-scheduler.h"

namespace tessaly {
namespace {

using test::SandboxScheduler;
using test::ScopedEnvironment;

constexpr QueuePPDSource::Status kNotFound = 0x0406;

std::string fixture(const std::string& name) {
    return std::string(TESSALY_SOURCE_DIR) + "/tests/ppd/fixtures/" + name;
}

class CupsQueuePPDSourceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::SandboxOptions options;
        options.tcp = true;
        sandbox_ = new SandboxScheduler(options);
        sandbox_->addQueue("Office_Label", "file:///dev/null", test::labelPrinterPPD());
        sandbox_->addQueue("Latin", "file:///dev/null",
                           test::readFile(fixture("latin1-label.ppd")));
    }
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
    }

    /// Every fetch leaves the temporary folder as it found it.
    void TearDown() override {
        EXPECT_TRUE(std::filesystem::is_empty(tmp_.path())) << "files left in " << tmp_.path();
    }

    static SandboxScheduler* sandbox_;
    test::TempDir tmp_{"tessaly-tmp"};
    ScopedEnvironment tmpdir_{"TMPDIR", tmp_.path()};
    CupsQueuePPDSource source_;
};

SandboxScheduler* CupsQueuePPDSourceTest::sandbox_ = nullptr;

// Over the local socket, a user who may read the folder gets the file
// itself through a symbolic link; removing our link leaves it in place.
TEST_F(CupsQueuePPDSourceTest, LocalSchedulerServesTheQueueFile) {
    std::string bytes;
    std::string failure;
    ASSERT_EQ(source_.copyPPD("Office_Label", bytes, failure), 0) << failure;
    EXPECT_EQ(bytes, test::readFile(sandbox_->ppdPath("Office_Label")));
    EXPECT_TRUE(std::filesystem::exists(sandbox_->ppdPath("Office_Label")));
    // Queue names ignore case, as the scheduler's do.
    ASSERT_EQ(source_.copyPPD("office_label", bytes, failure), 0) << failure;
    EXPECT_EQ(source_.ppdLocation("Office_Label"),
              "http://localhost:631/printers/Office_Label.ppd");
}

// Over TCP, with no queue folder on this side, the bytes come over HTTP,
// unchanged (Latin-1 stays Latin-1: converting is the reader's job).
TEST_F(CupsQueuePPDSourceTest, SchedulerOverTCPWithoutTheFolder) {
    ScopedEnvironment server("CUPS_SERVER", sandbox_->tcpServer());
    ScopedEnvironment root("CUPS_SERVERROOT", tmp_.path() + "/nowhere");
    std::string bytes;
    std::string failure;
    ASSERT_EQ(source_.copyPPD("Latin", bytes, failure), 0) << failure;
    EXPECT_EQ(bytes, test::readFile(sandbox_->ppdPath("Latin")));
    EXPECT_NE(bytes.find("Noirceur \xE9lev\xE9\x65"), std::string::npos);
    EXPECT_EQ(source_.ppdLocation("Latin"),
              "http://" + sandbox_->tcpServer() + "/printers/Latin.ppd");
}

TEST_F(CupsQueuePPDSourceTest, UnknownQueue) {
    for (const std::string& server : {sandbox_->socketPath(), sandbox_->tcpServer()}) {
        ScopedEnvironment chosen("CUPS_SERVER", server);
        std::string bytes;
        std::string failure;
        EXPECT_EQ(source_.copyPPD("Gone", bytes, failure), kNotFound) << server;
        EXPECT_EQ(failure, "The printer or class does not exist.") << server;
        EXPECT_TRUE(bytes.empty());
    }
}

TEST_F(CupsQueuePPDSourceTest, NoTemporaryFolder) {
    ScopedEnvironment missing("TMPDIR", tmp_.path() + "/missing");
    std::string bytes;
    std::string failure;
    EXPECT_NE(source_.copyPPD("Office_Label", bytes, failure), 0);
    EXPECT_EQ(failure.rfind("cannot make a temporary folder: ", 0), 0u) << failure;
}

}  // namespace
}  // namespace tessaly
