#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped-environment.h"

namespace tessaly::test {

/// One PPD option block: PickOne with the given choices and default.
inline std::string ppdOption(const std::string& name, const std::string& defaultChoice,
                             const std::vector<std::string>& choices) {
    std::string text = "*OpenUI *" + name + "/" + name + ": PickOne\n";
    text += "*OrderDependency: 50 AnySetup *" + name + "\n";
    text += "*Default" + name + ": " + defaultChoice + "\n";
    for (const auto& choice : choices) {
        text += "*" + name + " " + choice + "/" + choice + ": \"\"\n";
    }
    text += "*CloseUI: *" + name + "\n";
    return text;
}

inline std::vector<std::string> numberChoices(int from, int to) {
    std::vector<std::string> choices;
    for (int n = from; n <= to; ++n) {
        choices.push_back(std::to_string(n));
    }
    return choices;
}

/// Options for every driver setting of the print parameters except the two
/// that a label printer fixture carries already (Darkness, zeMediaTracking).
inline std::string parameterOptions() {
    return ppdOption("GapHeight", "2", numberChoices(0, 10)) +
           ppdOption("GapOffset", "1", numberChoices(-5, 5)) +
           ppdOption("AdjustHoriaontal", "0", numberChoices(-9, 9)) +
           ppdOption("AdjustVertical", "-1", numberChoices(-9, 9)) +
           ppdOption("ColorOption", "GrayScale", {"None", "GrayScale", "RedBlack"}) +
           ppdOption("AfterPrint", "peel", {"none", "tear", "peel", "cut"}) +
           ppdOption("RoundLabel", "No", {"No", "Yes"}) +
           ppdOption("zePrintRate", "4", numberChoices(0, 7)) +
           ppdOption("TemplateMode", "0", {"0", "1"});
}

}  // namespace tessaly::test
