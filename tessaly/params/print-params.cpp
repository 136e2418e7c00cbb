/*
 * Converts print parameters between the JSON objects that clients send and the cache file stores,
 * the option map a CUPS driver takes, and the default keywords of a PPD. One table of keys and
 * member pointers drives serialisation, client updates, access to fields by name and the list of
 * names, so its order is the order in which members are applied and listed. Client values must
 * pass the table's own bounds and the distance ranges, and cached values only need to be integral.
 * PPD values the model cannot show fall back to the built-in defaults, and darkness or speed also
 * add a note.
 */
#include "params/print-params.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/service-error.h"
#include "http/json-value.h"

namespace tessaly {

namespace {

// One row per parameter, tying its JSON key to the int64_t member it reads and writes through a
// pointer-to-member.
struct Field {
    const char* key;
    int64_t PrintParams::*member;
    /// Whether values from a client are checked against [lower, upper].
    bool ranged;
    // Read only when ranged is true; unranged rows carry 0, 0 and are bounded by distanceRanges
    // instead.
    int64_t lower;
    int64_t upper;
};

// Declared order, which is also the order clients' members are applied in.
constexpr Field fields[] = {
    {"gapHeight", &PrintParams::gapHeight, false, 0, 0},
    {"gapOffset", &PrintParams::gapOffset, false, 0, 0},
    {"gapType", &PrintParams::gapType, true, 0, 2},
    {"grayType", &PrintParams::grayType, true, 0, 3},
    {"horizontalOffset", &PrintParams::horizontalOffset, false, 0, 0},
    {"isRound", &PrintParams::isRound, true, 0, 1},
    {"postPrint", &PrintParams::postPrint, true, 0, 3},
    {"printDarkness", &PrintParams::printDarkness, true, 0, 15},
    {"printSpeed", &PrintParams::printSpeed, true, 0, 7},
    {"verticalOffset", &PrintParams::verticalOffset, false, 0, 0},
};

// The distances (thousandths of a millimetre) a label printer can act on.
// A gap is never negative and no label printer's gap, offset or shift
// reaches 100 mm; anything beyond is a slip (a value in the wrong unit, a
// number too large to hold exactly) and is refused rather than stored.
struct DistanceRange {
    const char* key;
    int64_t lower;
    int64_t upper;
};
// Looked up by key after the field table's check, so a key listed in both tables must pass both.
constexpr DistanceRange distanceRanges[] = {
    {"gapHeight", 0, 100000},
    {"gapOffset", -100000, 100000},
    {"horizontalOffset", -100000, 100000},
    {"verticalOffset", -100000, 100000},
};

/// Throws ServiceError::badRequest, with the range, when `key` is a distance
/// and `value` lies outside it.
void refuseDistanceOutOfRange(const std::string& key, int64_t value) {
    // A key that is not in this table passes untouched, so printDarkness never throws here.
    for (const DistanceRange& range : distanceRanges) {
        if (key == range.key && (value < range.lower || value > range.upper)) {
            throw ServiceError::badRequest(
                "`" + key + "` must be between " + std::to_string(range.lower) + " and " +
                std::to_string(range.upper) + " (thousandths of a millimetre)");
        }
    }
}

// Thousandths to the driver's whole number, halves away from zero.
std::string scaled(int64_t value) {
    // For example, 2500 gives "3", -2500 gives "-3" and 1499 gives "1".
    return std::to_string(std::llround(static_cast<double>(value) / 1000.0));
}

std::optional<int64_t> ppdInteger(const std::map<std::string, std::string>& defaults,
                                  const std::string& keyword) {
    auto it = defaults.find(keyword);
    if (it == defaults.end()) {
        return std::nullopt;
    }
    return JSONValue::parseDecimalInteger(it->second);
}

// A PPD whole number in thousandths; a value whose thousandfold does not fit
// counts as unreadable, like any other value we cannot represent.
int64_t ppdScaled(const std::map<std::string, std::string>& defaults, const std::string& keyword,
                  int64_t fallback) {
    auto value = ppdInteger(defaults, keyword);
    int64_t result = 0;
    // Multiplies by 1000 only when the product fits int64_t: a PPD GapHeight of 3 becomes 3000,
    // while an unparsed or huge value yields the fallback.
    if (!value || __builtin_mul_overflow(*value, int64_t{1000}, &result)) {
        return fallback;
    }
    return result;
}

std::string ppdChoice(const std::map<std::string, std::string>& defaults,
                      const std::string& keyword) {
    auto it = defaults.find(keyword);
    return it == defaults.end() ? std::string() : it->second;
}

// The integer of a cache member, accepting the integral numbers a JSON
// writer may have produced and nothing else.
int64_t cachedInteger(const nlohmann::json& value, const std::string& key) {
    // An unsigned value above INT64_MAX skips every return and reaches the throw.
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return static_cast<int64_t>(number);
        }
    } else if (value.is_number_integer()) {
        return value.get<int64_t>();
    } else if (value.is_number_float()) {
        double number = value.get<double>();
        // -2^63 is exactly representable and fits, but 2^63 does not, hence the exclusive upper
        // bound: 12.0 reads as 12, while 12.5 is refused.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<int64_t>(number);
        }
    }
    throw std::invalid_argument("print parameter `" + key + "` is not an integer");
}

}  // namespace

nlohmann::json PrintParams::jsonObject() const {
    nlohmann::json object = nlohmann::json::object();
    for (const Field& field : fields) {
        object[field.key] = this->*field.member;
    }
    return object;
}

std::map<std::string, std::string> PrintParams::driverSettings() const {
    // Any gapType other than 1 or 2, including an out-of-range cached value, sends "Gap"; grayType
    // 1 and 2 both send "GrayScale", and any postPrint outside 1-3 sends "none".
    const char* mediaTracking = gapType == 1 ? "Continuous" : gapType == 2 ? "BLine" : "Gap";
    const char* colorOption = (grayType == 1 || grayType == 2) ? "GrayScale"
                              : grayType == 3                  ? "RedBlack"
                                                               : "None";
    const char* afterPrint = postPrint == 1   ? "tear"
                             : postPrint == 2 ? "peel"
                             : postPrint == 3 ? "cut"
                                              : "none";
    // Distances go out in the driver's whole units through scaled, darkness and speed as stored,
    // and TemplateMode always as "0".
    std::map<std::string, std::string> settings{
        {"zeMediaTracking", mediaTracking},
        {"TemplateMode", "0"},
        {"GapHeight", scaled(gapHeight)},
        {"GapOffset", scaled(gapOffset)},
        {"ColorOption", colorOption},
        {"AdjustHoriaontal", scaled(horizontalOffset)},
        {"AdjustVertical", scaled(verticalOffset)},
        {"Darkness", std::to_string(printDarkness)},
        {"zePrintRate", std::to_string(printSpeed)},
        {"AfterPrint", afterPrint},
    };
    // RoundLabel appears only for isRound 1; any other value leaves the key out rather than
    // sending a negative choice.
    if (isRound == 1) {
        settings.emplace("RoundLabel", "Yes");
    }
    return settings;
}

void PrintParams::update(const nlohmann::json& from) {
    // Refused before any member is touched.
    if (!from.is_object()) {
        throw ServiceError::badRequest("request body must be a JSON object");
    }
    for (const Field& field : fields) {
        auto it = from.find(field.key);
        if (it == from.end()) {
            continue;
        }
        int64_t value = JSONValue::intValue(*it, field.key);
        if (field.ranged) {
            validateRange(value, field.key, field.lower, field.upper);
        }
        // Members are assigned one by one in table order, so a member refused after earlier ones
        // were assigned leaves this object partly changed; the store's update works on a copy that
        // it then discards.
        refuseDistanceOutOfRange(field.key, value);
        this->*field.member = value;
    }
}

int64_t PrintParams::validateRange(int64_t value, const std::string& field, int64_t lower,
                                   int64_t upper) {
    // Bounds are inclusive: printDarkness 15 passes and 16 is refused.
    if (value < lower || value > upper) {
        throw ServiceError::badRequest("`" + field + "` must be between " + std::to_string(lower) +
                                       " and " + std::to_string(upper));
    }
    return value;
}

PrintParams PrintParams::fromPPDDefaults(const std::map<std::string, std::string>& defaults,
                                         std::vector<std::string>* notes) {
    // Both start from the defaults, so a missing keyword keeps the built-in value, and builtIn
    // also supplies the fallbacks and the values named in notes.
    const PrintParams builtIn;
    PrintParams params;
    params.gapHeight = ppdScaled(defaults, "GapHeight", builtIn.gapHeight);
    params.gapOffset = ppdScaled(defaults, "GapOffset", builtIn.gapOffset);

    std::string tracking = ppdChoice(defaults, "zeMediaTracking");
    // A missing or unknown zeMediaTracking reads as 0, like "Gap"; ColorOption likewise reads as 0
    // unless it is GrayScale (1) or RedBlack (3).
    params.gapType = tracking == "Continuous" ? 1 : tracking == "BLine" ? 2 : 0;

    std::string color = ppdChoice(defaults, "ColorOption");
    params.grayType = color == "GrayScale" ? 1 : color == "RedBlack" ? 3 : 0;

    params.horizontalOffset = ppdScaled(defaults, "AdjustHoriaontal", builtIn.horizontalOffset);
    params.isRound = ppdChoice(defaults, "RoundLabel") == "Yes" ? 1 : 0;

    std::string afterPrint = ppdChoice(defaults, "AfterPrint");
    // Unlike the other choices, an unknown or missing AfterPrint keeps the built-in value; only
    // "none" reads as 0.
    params.postPrint = afterPrint == "tear"   ? 1
                       : afterPrint == "peel" ? 2
                       : afterPrint == "cut"  ? 3
                       : afterPrint == "none" ? 0
                                              : builtIn.postPrint;

    // Darkness and speed are the driver's numbers as they stand; one the
    // model cannot show (a printer default of -1, a word) reads as the
    // model's default, and the reader is told.
    struct Numeric {
        const char* keyword;
        int64_t PrintParams::*member;
        const char* key;
        int64_t upper;
    };
    const Numeric numerics[] = {
        {"Darkness", &PrintParams::printDarkness, "printDarkness", 15},
        {"zePrintRate", &PrintParams::printSpeed, "printSpeed", 7},
    };
    for (const Numeric& numeric : numerics) {
        // An absent keyword keeps the default silently, while a present one that is unparsed or
        // outside 0-upper adds a note.
        auto found = defaults.find(numeric.keyword);
        if (found == defaults.end()) {
            continue;
        }
        auto value = ppdInteger(defaults, numeric.keyword);
        if (value && *value >= 0 && *value <= numeric.upper) {
            params.*numeric.member = *value;
        } else if (notes != nullptr) {
            // For example, Darkness "-1" gives "printDarkness: the queue's Darkness -1 is outside
            // 0-15; shown as the default …", and the store takes the text before the first colon
            // as the parameter name.
            notes->push_back(std::string(numeric.key) + ": the queue's " + numeric.keyword + " " +
                             found->second + " is outside 0-" + std::to_string(numeric.upper) +
                             "; shown as the default " + std::to_string(builtIn.*numeric.member));
        }
    }
    params.verticalOffset = ppdScaled(defaults, "AdjustVertical", builtIn.verticalOffset);
    return params;
}

const std::vector<std::string>& PrintParams::fieldNames() {
    // Built once, on the first call, from the table's keys in table order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const Field& field : fields) {
            list.emplace_back(field.key);
        }
        return list;
    }();
    return names;
}

// An unknown name yields nullopt, which is what lets withSetFields skip names it does not know.
std::optional<int64_t> PrintParams::field(const std::string& name) const {
    for (const Field& field : fields) {
        if (name == field.key) {
            return this->*field.member;
        }
    }
    return std::nullopt;
}

// Writes without any range check, and a name that matches no row leaves the set unchanged.
void PrintParams::setField(const std::string& name, int64_t value) {
    for (const Field& field : fields) {
        if (name == field.key) {
            this->*field.member = value;
        }
    }
}

void to_json(nlohmann::json& json, const PrintParams& params) {
    json = params.jsonObject();
}

void from_json(const nlohmann::json& json, PrintParams& params) {
    if (!json.is_object()) {
        throw std::invalid_argument("print parameters must be a JSON object");
    }
    // Starts from the defaults, so missing or null members keep their built-in values, and the
    // result is assigned only after every member decoded, so a throw leaves params untouched.
    PrintParams decoded;
    for (const Field& field : fields) {
        auto it = json.find(field.key);
        if (it != json.end() && !it->is_null()) {
            decoded.*field.member = cachedInteger(*it, field.key);
        }
    }
    params = decoded;
}

}  // namespace tessaly
