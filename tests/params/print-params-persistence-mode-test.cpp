/*
 * Checks how the text of TESSALY_PRINT_PARAMS_MODE picks a persistence mode through
 * printParamsPersistenceMode, using a table of spellings and the modes they must give. It also
 * checks that rawValue of each mode maps back to that mode, and that no two modes share a name.
 */
#include "params/print-params-persistence-mode.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace tessaly {
namespace {

using Mode = PrintParamsPersistenceMode;

// One row: the variable's text, with nullopt for unset, and the mode it must give.
struct ModeCase {
    std::optional<std::string> environmentValue;
    Mode mode;
};

class PersistenceModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(PersistenceModeTest, FromEnvironmentValue) {
    EXPECT_EQ(printParamsPersistenceMode(GetParam().environmentValue), GetParam().mode)
        << GetParam().environmentValue.value_or("(unset)");
}

// Blanks around a valid name are not trimmed, so " queue" and "queue " fall to memory just like an
// unknown word such as "disk".
INSTANTIATE_TEST_SUITE_P(
    Table, PersistenceModeTest,
    testing::Values(ModeCase{std::nullopt, Mode::memory}, ModeCase{"", Mode::memory},
                    ModeCase{"memory", Mode::memory}, ModeCase{"In-Memory", Mode::memory},
                    ModeCase{"queue", Mode::queue}, ModeCase{" queue", Mode::memory},
                    ModeCase{"queue ", Mode::memory}, ModeCase{"Persistent", Mode::queue},
                    ModeCase{"CUPS", Mode::queue}, ModeCase{"Hybrid", Mode::hybrid},
                    ModeCase{"BOTH", Mode::hybrid}, ModeCase{"disk", Mode::memory},
                    ModeCase{"inmemory", Mode::memory}));

// The name the server info reports for a mode chooses that mode again when
// set as TESSALY_PRINT_PARAMS_MODE, and no two modes share a name.
TEST(PersistenceModeTest, TheReportedNameChoosesTheModeAgain) {
    std::set<std::string_view> names;
    for (Mode mode : {Mode::memory, Mode::queue, Mode::hybrid}) {
        const std::string name(rawValue(mode));
        EXPECT_EQ(printParamsPersistenceMode(name), mode) << name;
        EXPECT_TRUE(names.insert(rawValue(mode)).second) << name;
    }
}

}  // namespace
}  // namespace tessaly
