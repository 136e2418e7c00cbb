/*
 * Holds the table of label-printer driver families recognised from a queue's PPD, and converts
 * print parameters to and from each family's PPD options. recognise picks the first family whose
 * PPD tests all pass, falling back to the model's own family. toOptions turns the requested
 * parameters into option choices through the family's mapping rows and collects refusals.
 * fromDefaults runs the same rows backwards over the PPD's default choices, adding notes for
 * values it cannot read or has rescaled. Darkness and speed are spread over an ordered choice
 * list, positional rows pick a choice by value, and distances go through the queue's resolution in
 * dots.
 */
#include "params/driver-families.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "text/text.h"

namespace tessaly {

namespace {

using Conversion = ParameterConversion;

// The ranges of the two spread parameters.
constexpr int64_t darkest = 15;
constexpr int64_t fastest = 7;

// Builds the families in match order: recognise returns the first that matches, so order decides
// between rows that could both fit a PPD. The model's own family goes first with no mappings;
// matches never selects it, so it is only the fallback.
std::vector<DriverFamily> makeTable() {
    std::vector<DriverFamily> families;
    DriverFamily own;
    own.name = "print parameter driver";
    own.ownFamily = true;
    families.push_back(own);

    // CUPS's sample drivers (rastertolabel). ZPL takes darkness 1-30 (~SD),
    // speed in inches per second (^PR), tracking (^MN), print mode (^MM) and
    // the label top (^LT, in dots); EPL2 only darkness (halved into D) and speed (S).
    DriverFamily zpl;
    zpl.name = "CUPS sample ZPL driver";
    zpl.manufacturer = "Zebra";
    zpl.modelNamePrefix = "Zebra ZPL";
    // For the positional rows the value is an index: gapType 0, 1 and 2 pick Web, Continuous and
    // Mark, and postPrint 0 to 3 pick Rewind, Tear, Peel and Cutter.
    zpl.mappings = {
        {"printDarkness", "Darkness", Conversion::darkness, {}},
        {"printSpeed", "zePrintRate", Conversion::speed, {}},
        {"gapType", "zeMediaTracking", Conversion::choiceByValue, {"Web", "Continuous", "Mark"}},
        // No after-print action: the label stays on the liner and is rewound.
        {"postPrint",
         "zePrintMode",
         Conversion::choiceByValue,
         {"Rewind", "Tear", "Peel", "Cutter"}},
        {"verticalOffset", "zeLabelTop", Conversion::millimetresToDots, {}},
    };
    families.push_back(zpl);

    DriverFamily epl2;
    epl2.name = "CUPS sample EPL2 driver";
    epl2.manufacturer = "Zebra";
    // Both Zebra families share the manufacturer, so the model-name prefix is what tells EPL2 PPDs
    // from ZPL ones.
    epl2.modelNamePrefix = "Zebra EPL2";
    epl2.mappings = {
        {"printDarkness", "Darkness", Conversion::darkness, {}},
        {"printSpeed", "zePrintRate", Conversion::speed, {}},
    };
    families.push_back(epl2);

    DriverFamily dymoSample;
    dymoSample.name = "CUPS sample DYMO driver";
    dymoSample.manufacturer = "DYMO";
    dymoSample.modelNamePrefix = "DYMO Label Printer";
    // The four words run lightest to darkest, so darkness 0..15 spreads over them; only those the
    // PPD offers take part.
    dymoSample.mappings = {
        {"printDarkness",
         "cupsDarkness",
         Conversion::darkness,
         {"Light", "Medium", "Normal", "Dark"}},
    };
    families.push_back(dymoSample);

    DriverFamily labelWriter;
    labelWriter.name = "printer-driver-dymo LabelWriter driver";
    // Recognised by the filter program alone, whatever the PPD's manufacturer or model name.
    labelWriter.filterProgram = "raster2dymolw";
    labelWriter.mappings = {
        {"printDarkness",
         "DymoPrintDensity",
         Conversion::darkness,
         {"Light", "Medium", "Normal", "Dark"}},
    };
    families.push_back(labelWriter);

    // The LabelManager tape driver of printer-driver-dymo (LabelManager and
    // LabelPOINT models, the tape side of the LabelWriter DUO and 450 DUO):
    // no darkness or speed; separate labels or one continuous run, and on
    // models with a cutter the cut or printed chain marks between labels.
    DriverFamily labelManager;
    labelManager.name = "printer-driver-dymo LabelManager driver";
    labelManager.filterProgram = "raster2dymolm";
    // An empty entry makes that value unmappable: gapType 2 and postPrint 1 or 2 are refused,
    // while postPrint 0 gives ChainMarks and 3 gives Cut.
    labelManager.mappings = {
        {"gapType", "DymoContinuousPaper", Conversion::choiceByValue, {"0", "1", ""}},
        {"postPrint", "DymoCutOptions", Conversion::choiceByValue, {"ChainMarks", "", "", "Cut"}},
    };
    families.push_back(labelManager);

    // Foomatic options; an empty choice is a value the driver has no choice for.
    // Foomatic hides the raster filter in its command line: the nickname names the driver.
    DriverFamily ptouch;
    ptouch.name = "printer-driver-ptouch QL driver";
    ptouch.filterProgram = "foomatic-rip";
    // Both Foomatic families name foomatic-rip, so this NickName substring is what separates the
    // QL driver from the PT tape driver below.
    ptouch.nickNameWord = "ptouch-ql";
    ptouch.mappings = {
        {"printDarkness",
         "PrintDensity",
         Conversion::darkness,
         {"1VeryLight", "2Light", "3Medium", "4Dark", "5VeryDark"}},
        {"gapType", "MediaType", Conversion::choiceByValue, {"Labels", "Tape", ""}},
        {"postPrint", "AutoCut", Conversion::choiceByValue, {"False", "", "", "True"}},
    };
    families.push_back(ptouch);

    // The PT tape models: continuous tape only, cut or not.
    DriverFamily ptouchTape;
    ptouchTape.name = "printer-driver-ptouch PT tape driver";
    ptouchTape.filterProgram = "foomatic-rip";
    ptouchTape.nickNameWord = "ptouch-pt";
    // The empty option name is never looked up: toOptions accepts gapType only when it equals 1,
    // and fromDefaults always reads back 1.
    ptouchTape.mappings = {
        {"gapType", "", Conversion::fixedByDriver, {}, 1},
        {"postPrint", "AutoCut", Conversion::choiceByValue, {"False", "", "", "True"}},
    };
    families.push_back(ptouchTape);
    return families;
}

// A choice counts as the printer's own default when its display name contains "printer default" in
// any letter case; such a choice never becomes a step on a parameter scale.
bool isPrinterDefault(const PPDInfo::Option::Choice& choice) {
    return choice.displayName &&
           asciiLowercased(*choice.displayName).find("printer default") != std::string::npos;
}

// Parses a whole choice value as a finite number, else nullopt: "12" gives 12, while "12dpi" and
// "Dark" give nothing, and an overflowing value gives nothing because std::stod throws
// out_of_range.
std::optional<double> number(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::size_t used = 0;
    try {
        double value = std::stod(text, &used);
        if (used == text.size() && std::isfinite(value)) {
            return value;
        }
    } catch (const std::exception&) {
        // Not a number: a word choice.
    }
    return std::nullopt;
}

// The choices a spread parameter runs over, lowest first: the row's words
// that the PPD offers, else the PPD's numeric choices in numeric order.
std::vector<std::string> orderedChoices(const ParameterMapping& mapping,
                                        const PPDInfo::Option& option) {
    std::vector<std::string> ordered;
    // Word rows keep the row's order rather than the PPD's, so the scale still runs lightest to
    // darkest; words the PPD lacks drop out and shorten the scale.
    if (!mapping.choices.empty()) {
        for (const auto& word : mapping.choices) {
            bool offered = std::any_of(option.choices.begin(), option.choices.end(),
                                       [&](const auto& choice) { return choice.value == word; });
            if (offered) {
                ordered.push_back(word);
            }
        }
        return ordered;
    }
    std::vector<std::pair<double, std::string>> numeric;
    for (const auto& choice : option.choices) {
        auto value = number(choice.value);
        if (value && !isPrinterDefault(choice)) {
            numeric.emplace_back(*value, choice.value);
        }
    }
    // Pairs sort by number first, so "10" comes after "9" rather than in byte order.
    std::sort(numeric.begin(), numeric.end());
    for (auto& entry : numeric) {
        ordered.push_back(std::move(entry.second));
    }
    return ordered;
}

// Callers pass only darkness or speed; every other conversion falls to the speed bound.
int64_t upperBound(Conversion conversion) {
    return conversion == Conversion::darkness ? darkest : fastest;
}

// Dots per inch of the queue's pages; 203 when the PPD names none.
double resolution(const PPDInfo& ppd) {
    return static_cast<double>(ppd.defaultResolutionDPI().value_or(203));
}

bool offers(const PPDInfo::Option& option, const std::string& value) {
    return std::any_of(option.choices.begin(), option.choices.end(),
                       [&](const auto& choice) { return choice.value == value; });
}

// What a parameter value becomes, or why it cannot.
struct Converted {
    // Set on success with an empty reason; otherwise reason says why the value was refused.
    std::optional<std::string> choice;
    std::string reason;
};

Converted toChoice(const ParameterMapping& mapping, const PPDInfo::Option& option, int64_t value,
                   double dpi) {
    switch (mapping.conversion) {
        case Conversion::darkness:
        case Conversion::speed: {
            auto ordered = orderedChoices(mapping, option);
            if (ordered.empty()) {
                return {std::nullopt, "no choices in " + mapping.option};
            }
            const double steps = static_cast<double>(ordered.size() - 1);
            // Spreads the value end to end: darkness 10 over the five ptouch densities gives
            // llround(10 * 4 / 15) = llround(2.67) = 3, "4Dark"; 0 lands on the first choice and
            // the top of the range on the last.
            auto index = static_cast<std::size_t>(
                std::llround(static_cast<double>(value) * steps /
                             static_cast<double>(upperBound(mapping.conversion))));
            // The min keeps a value above the model's range on the last choice instead of indexing
            // past the end.
            return {ordered[std::min(index, ordered.size() - 1)], ""};
        }
        case Conversion::choiceByValue: {
            // The value must index the row and land on a non-empty entry; a negative value, one
            // past the row or a blank slot is refused before the PPD is consulted.
            if (value < 0 || static_cast<std::size_t>(value) >= mapping.choices.size() ||
                mapping.choices[static_cast<std::size_t>(value)].empty()) {
                return {std::nullopt, "no choice of " + mapping.option + " for it"};
            }
            const std::string& choice = mapping.choices[static_cast<std::size_t>(value)];
            // The row names the choice, but this queue's PPD may still lack it.
            if (!offers(option, choice)) {
                return {std::nullopt, mapping.option + " has no choice " + choice};
            }
            return {choice, ""};
        }
        case Conversion::millimetresToDots: {
            auto ordered = orderedChoices(mapping, option);
            if (ordered.empty()) {
                return {std::nullopt, "no choices in " + mapping.option};
            }
            // Thousandths of a millimetre to dots: 2000 (2 mm) at 203 dpi gives 2 / 25.4 * 203 ≈
            // 15.98 dots.
            const double wanted = static_cast<double>(value) / 1000.0 / 25.4 * dpi;
            const double lowest = *number(ordered.front());
            const double highest = *number(ordered.back());
            // The average spacing, used only as a tolerance: 21 choices from 0 to 100 dots give a
            // step of 5, so -2.5 to 102.5 dots is accepted; a single choice gets a step of 1.
            const double step = ordered.size() > 1
                                    ? (highest - lowest) / static_cast<double>(ordered.size() - 1)
                                    : 1.0;
            if (wanted < lowest - step / 2 || wanted > highest + step / 2) {
                return {std::nullopt, "beyond " + mapping.option + "'s " + ordered.front() +
                                          " to " + ordered.back() + " dots"};
            }
            // Keeps the closest choice by absolute distance, 15 for 15.98 in steps of 5; the
            // strict comparison keeps the lower choice on a tie.
            const std::string* nearest = &ordered.front();
            for (const auto& choice : ordered) {
                if (std::fabs(*number(choice) - wanted) < std::fabs(*number(*nearest) - wanted)) {
                    nearest = &choice;
                }
            }
            return {*nearest, ""};
        }
        case Conversion::fixedByDriver:
            break;
    }
    // toOptions settles fixedByDriver rows before calling, so this reason only surfaces for a row
    // that reaches it anyway.
    return {std::nullopt, "unknown conversion"};
}

std::optional<int64_t> fromChoice(const ParameterMapping& mapping, const PPDInfo::Option& option,
                                  const std::string& choice, double dpi) {
    switch (mapping.conversion) {
        case Conversion::darkness:
        case Conversion::speed: {
            // Inverts the spread of toChoice over the same ordered list; a default the list lacks,
            // such as a printer-default choice or a word outside the row, has no counterpart.
            auto ordered = orderedChoices(mapping, option);
            auto found = std::find(ordered.begin(), ordered.end(), choice);
            if (found == ordered.end()) {
                return std::nullopt;
            }
            // A single choice would divide by zero below; it reads as the top of the range.
            if (ordered.size() == 1) {
                return upperBound(mapping.conversion);
            }
            const double index = static_cast<double>(found - ordered.begin());
            // "3Medium", third of five densities, gives llround(2 * 15 / 4) = llround(7.5) = 8;
            // darkness 7 also writes "3Medium", so a round trip can move a value by one.
            return std::llround(index * static_cast<double>(upperBound(mapping.conversion)) /
                                static_cast<double>(ordered.size() - 1));
        }
        case Conversion::choiceByValue: {
            auto found = std::find(mapping.choices.begin(), mapping.choices.end(), choice);
            // Empty entries are placeholders, so an empty default must not match one; otherwise
            // the position in the row is the value, "Cut" giving postPrint 3.
            if (choice.empty() || found == mapping.choices.end()) {
                return std::nullopt;
            }
            return static_cast<int64_t>(found - mapping.choices.begin());
        }
        case Conversion::millimetresToDots: {
            auto value = number(choice);
            if (!value) {
                return std::nullopt;
            }
            // Dots back to thousandths of a millimetre: 16 dots at 203 dpi gives 16 / 203 * 25.4 *
            // 1000 ≈ 2001.97, rounded to 2002.
            return std::llround(*value / dpi * 25.4 * 1000.0);
        }
        case Conversion::fixedByDriver:
            break;
    }
    return std::nullopt;
}

// How a driver value reads on the model's scale, after "the queue's OPTION CHOICE".
std::string scaleNote(Conversion conversion, int64_t value) {
    // Only rescaled conversions get a note; positional and fixed values read back unchanged and
    // return an empty string.
    switch (conversion) {
        case Conversion::darkness:
            return " is shown as " + std::to_string(value) + " on the model's 0-15 scale";
        case Conversion::speed:
            return " is shown as " + std::to_string(value) + " on the model's 0-7 scale";
        case Conversion::millimetresToDots:
            return " dots is shown as " + std::to_string(value) + " thousandths of a millimetre";
        case Conversion::choiceByValue:
        case Conversion::fixedByDriver:
            break;
    }
    return "";
}

bool filterNames(const PPDInfo& ppd, const std::string& program) {
    // The program counts as named when it appears anywhere in any of these three keywords' values,
    // the last covering Foomatic's command line.
    for (const char* keyword : {"cupsFilter", "cupsFilter2", "FoomaticRIPCommandLine"}) {
        auto found = ppd.metadata.find(keyword);
        if (found != ppd.metadata.end() && found->second.find(program) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string metadata(const PPDInfo& ppd, const char* keyword) {
    auto found = ppd.metadata.find(keyword);
    return found == ppd.metadata.end() ? std::string() : found->second;
}

bool matches(const DriverFamily& family, const PPDInfo& ppd) {
    // Each set criterion must hold and empty ones are skipped; the own family is excluded outright
    // so it stays the fallback of recognise.
    if (family.ownFamily) {
        return false;
    }
    if (!family.filterProgram.empty() && !filterNames(ppd, family.filterProgram)) {
        return false;
    }
    if (!family.manufacturer.empty() && metadata(ppd, "Manufacturer") != family.manufacturer) {
        return false;
    }
    if (!family.modelNamePrefix.empty() &&
        metadata(ppd, "ModelName").rfind(family.modelNamePrefix, 0) != 0) {
        return false;
    }
    return family.nickNameWord.empty() ||
           metadata(ppd, "NickName").find(family.nickNameWord) != std::string::npos;
}

}  // namespace

namespace DriverFamilies {

const std::vector<DriverFamily>& table() {
    // Built once on first use; the function-local static's initialisation is thread-safe, and the
    // returned reference stays valid for the rest of the program.
    static const std::vector<DriverFamily> families = makeTable();
    return families;
}

const DriverFamily& recognise(const PPDInfo& ppd) {
    for (const auto& family : table()) {
        if (matches(family, ppd)) {
            return family;
        }
    }
    return table().front();
}

std::set<std::string> changedFromBuiltIn(const PrintParams& params) {
    // A default-constructed PrintParams holds the built-in values each field is compared with.
    const PrintParams builtIn;
    std::set<std::string> names;
    for (const auto& name : PrintParams::fieldNames()) {
        if (params.field(name) != builtIn.field(name)) {
            names.insert(name);
        }
    }
    return names;
}

DriverOptions toOptions(const DriverFamily& family, const PPDInfo& ppd, const PrintParams& params,
                        const std::set<std::string>& parameters) {
    const PrintParams builtIn;
    DriverOptions result;
    for (const auto& name : PrintParams::fieldNames()) {
        // Parameters not asked for are skipped; the rest are handled in fieldNames order, not the
        // set's order.
        if (parameters.count(name) == 0) {
            continue;
        }
        const int64_t value = *params.field(name);
        // A refusal is recorded only when the value differs from the built-in default, so an
        // unmappable parameter left at its default passes silently.
        auto refuse = [&](const std::string& reason) {
            if (value != *builtIn.field(name)) {
                result.refused.push_back(name + " " + std::to_string(value) + " (" + reason + ")");
            }
        };
        auto mapping = std::find_if(family.mappings.begin(), family.mappings.end(),
                                    [&](const auto& row) { return row.parameter == name; });
        if (mapping == family.mappings.end()) {
            refuse("no such option");
            continue;
        }
        // Fixed rows have no PPD option: the value must equal what the driver always prints, and
        // nothing is written either way.
        if (mapping->conversion == Conversion::fixedByDriver) {
            if (value != mapping->fixedValue) {
                refuse("the driver always prints " + std::to_string(mapping->fixedValue));
            }
            continue;
        }
        const PPDInfo::Option* option = ppd.option(mapping->option);
        if (option == nullptr) {
            refuse("the PPD has no " + mapping->option);
            continue;
        }
        Converted converted = toChoice(*mapping, *option, value, resolution(ppd));
        if (!converted.choice) {
            refuse(converted.reason);
            continue;
        }
        // Options are keyed by PPD option name; no family in the table maps two parameters to the
        // same option, so nothing is overwritten.
        result.options[mapping->option] = *converted.choice;
    }
    return result;
}

ParamsReading fromDefaults(const DriverFamily& family, const PPDInfo& ppd) {
    // Starts from a default-constructed PrintParams, so a parameter the family does not map, or
    // whose default cannot be read, stays at its built-in value.
    ParamsReading reading;
    for (const auto& mapping : family.mappings) {
        if (mapping.conversion == Conversion::fixedByDriver) {
            reading.params.setField(mapping.parameter, mapping.fixedValue);
            continue;
        }
        const PPDInfo::Option* option = ppd.option(mapping.option);
        auto found = ppd.defaults.find(mapping.option);
        // A PPD without the option or without a default for it leaves the parameter untouched and
        // adds no note.
        if (option == nullptr || found == ppd.defaults.end()) {
            continue;
        }
        const std::string& choice = found->second;
        // Read before any setField for this parameter, and each family maps a parameter at most
        // once, so this is the built-in value the notes quote.
        const int64_t modelDefault = *reading.params.field(mapping.parameter);
        auto chosen = std::find_if(option->choices.begin(), option->choices.end(),
                                   [&](const auto& entry) { return entry.value == choice; });
        if (chosen != option->choices.end() && isPrinterDefault(*chosen)) {
            reading.notes.push_back(mapping.parameter + ": the queue leaves " + mapping.option +
                                    " to the printer; shown as the default " +
                                    std::to_string(modelDefault));
            continue;
        }
        auto value = fromChoice(mapping, *option, choice, resolution(ppd));
        if (!value) {
            reading.notes.push_back(mapping.parameter + ": " + mapping.option + " " + choice +
                                    " has no counterpart; shown as the default " +
                                    std::to_string(modelDefault));
            continue;
        }
        reading.params.setField(mapping.parameter, *value);
        // Positional values match the driver's choice one to one, so only rescaled values get a
        // note, e.g. "printDarkness: the queue's PrintDensity 3Medium is shown as 8 on the model's
        // 0-15 scale".
        if (mapping.conversion != Conversion::choiceByValue) {
            reading.notes.push_back(mapping.parameter + ": the queue's " + mapping.option + " " +
                                    choice + scaleNote(mapping.conversion, *value));
        }
    }
    return reading;
}

std::string refusalMessage(const DriverFamily& family, const std::vector<std::string>& refused) {
    std::string list;
    for (const auto& entry : refused) {
        // Joins refusals with ", " in the given order; an empty list leaves the message ending in
        // ": ".
        list += (list.empty() ? "" : ", ") + entry;
    }
    return "the " + family.name + " cannot take these print parameters: " + list;
}

}  // namespace DriverFamilies

}  // namespace tessaly
