#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "params/print-params.h"
#include "ppd/ppd-info.h"

namespace tessaly {

/// How a parameter's value becomes a choice of a driver's option.
enum class ParameterConversion {
    /// 0..15 spread end to end over the option's choices, lightest to darkest.
    darkness,
    /// 0..7 spread end to end over the option's choices, slowest to fastest.
    speed,
    /// The value picks the row's choice by position (0 the first).
    choiceByValue,
    /// Thousandths of a millimetre to dots at the queue's resolution, the
    /// nearest of the option's numeric choices; a distance beyond the choices
    /// by more than half a step is refused.
    millimetresToDots,
    /// The driver has no option for it and always prints one value (a tape
    /// is always continuous): that value reads back and is taken, others
    /// are refused.
    fixedByDriver,
};

/// One parameter on one driver: the option it sets and how.
struct ParameterMapping {
    /// The parameter's name in the web API ("printDarkness").
    std::string parameter;
    std::string option;
    ParameterConversion conversion;
    /// darkness and speed: the choices in order, when they are words; empty
    /// takes the option's numeric choices in numeric order.
    /// choiceByValue: the choice for each value.
    std::vector<std::string> choices;
    /// fixedByDriver: the value the driver always prints with.
    int64_t fixedValue = 0;
};

/// A driver family recognised by its PPD, with what each parameter becomes.
/// The model's own family keeps its ten driver settings; every other family
/// maps the parameters it can take and refuses the rest.
struct DriverFamily {
    /// Named in refusals: "the CUPS sample ZPL driver cannot take …".
    std::string name;
    /// Recognised by every one of these that is set: the PPD's *Manufacturer
    /// (exact), the start of its *ModelName, a *cupsFilter line naming the
    /// program, a word in its *NickName.
    std::string manufacturer;
    std::string modelNamePrefix;
    std::string filterProgram;
    std::string nickNameWord;
    /// The parameter model's own driver: all ten settings with every job.
    bool ownFamily = false;
    std::vector<ParameterMapping> mappings;
};

/// The parameter set a PPD's defaults describe, with a line for every value
/// the PPD leaves to the printer or that lies outside the model's range (the
/// model's default stands for it).
struct ParamsReading {
    PrintParams params;
    std::vector<std::string> notes;
};

/// Options for a queue, and the parameters its driver cannot take.
struct DriverOptions {
    std::map<std::string, std::string> options;
    /// "name value (reason)", one per refused parameter.
    std::vector<std::string> refused;
};

namespace DriverFamilies {

/// Every family, the model's own first.
const std::vector<DriverFamily>& table();

/// The family of a PPD; the model's own when none other matches.
const DriverFamily& recognise(const PPDInfo& ppd);

/// The parameters named in `parameters` as options of the family's driver.
/// A parameter without a mapping, or whose converted choice the PPD lacks, is
/// refused unless it holds its built-in default (which asks nothing of the
/// driver). Not for the model's own family.
DriverOptions toOptions(const DriverFamily& family, const PPDInfo& ppd, const PrintParams& params,
                        const std::set<std::string>& parameters);

/// The PPD's defaults read through the family's table. A driver value shown
/// on the model's scale (darkness, speed, a distance in dots) gets a note
/// saying which value of the driver it stands for.
ParamsReading fromDefaults(const DriverFamily& family, const PPDInfo& ppd);

/// Names of the parameters whose value differs from the built-in default.
std::set<std::string> changedFromBuiltIn(const PrintParams& params);

/// The message of a refusal: "the NAME cannot take these print parameters: …".
std::string refusalMessage(const DriverFamily& family, const std::vector<std::string>& refused);

}  // namespace DriverFamilies

}  // namespace tessaly
