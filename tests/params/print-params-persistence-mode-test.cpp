#include "params/print-params-persistence-mode.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using Mode = PrintParamsPersistenceMode;

struct ModeCase {
    std::optional<std::string> environmentValue;
    Mode mode;
};

class PersistenceModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(PersistenceModeTest, FromEnvironmentValue) {
    EXPECT_EQ(printParamsPersistenceMode(GetParam().environmentValue), GetParam().mode)
        << GetParam().environmentValue.value_or("(unset)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PersistenceModeTest,
    testing::Values(ModeCase{std::nullopt, Mode::memory}, ModeCase{"", Mode::memory},
                    ModeCase{"memory", Mode::memory}, ModeCase{"In-Memory", Mode::memory},
                    ModeCase{"queue", Mode::queue}, ModeCase{" queue", Mode::memory},
                    ModeCase{"queue ", Mode::memory}, ModeCase{"Persistent", Mode::queue},
                    ModeCase{"CUPS", Mode::queue}, ModeCase{"Hybrid", Mode::hybrid},
                    ModeCase{"BOTH", Mode::hybrid}, ModeCase{"disk", Mode::memory},
                    ModeCase{"inmemory", Mode::memory}));

TEST(PersistenceModeTest, RawValues) {
    EXPECT_EQ(rawValue(Mode::memory), "memory");
    EXPECT_EQ(rawValue(Mode::queue), "queue");
    EXPECT_EQ(rawValue(Mode::hybrid), "hybrid");
}

}  // namespace
}  // namespace tessaly
