#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

/// The printer's own print parameters as the web API sees them. Four fields
/// (gap height and offset, horizontal and vertical offset) hold a thousand
/// times the whole number the driver option takes.
struct PrintParams {
    int64_t gapHeight = 3000;
    int64_t gapOffset = 0;
    /// Media tracking: 0 gap, 1 continuous, 2 black line.
    int64_t gapType = 0;
    /// Colour option: 0 none, 1 and 2 grey scale, 3 red/black.
    int64_t grayType = 0;
    int64_t horizontalOffset = 0;
    /// Round label: 0 no, 1 yes.
    int64_t isRound = 0;
    /// After-print action: 0 none, 1 tear, 2 peel, 3 cut.
    int64_t postPrint = 1;
    int64_t printDarkness = 8;
    int64_t printSpeed = 5;
    int64_t verticalOffset = 0;

    bool operator==(const PrintParams&) const = default;

    /// The ten fields keyed by their names, as GetPrintParams answers them.
    nlohmann::json jsonObject() const;

    /// Driver option name to choice value: ten entries, plus "RoundLabel" for
    /// a round label.
    std::map<std::string, std::string> driverSettings() const;

    /// Applies the known members of a client's object, in field order. Throws
    /// ServiceError::badRequest on the first value that is not an integer or
    /// is out of range; fields of earlier members are already assigned then,
    /// so callers update a copy.
    void update(const nlohmann::json& from);

    /// `value` when lower <= value <= upper; ServiceError::badRequest otherwise.
    static int64_t validateRange(int64_t value, const std::string& field, int64_t lower,
                                 int64_t upper);

    /// The set a PPD's default choices describe; unreadable values, and values
    /// outside a ranged field's range (a darkness of -1 that leaves it to the
    /// printer), keep the built-in defaults, each with a line in `notes` when
    /// given. Never fails.
    static PrintParams fromPPDDefaults(const std::map<std::string, std::string>& defaults,
                                       std::vector<std::string>* notes = nullptr);

    /// The ten field names in declared order.
    static const std::vector<std::string>& fieldNames();
    /// The field called `name`; none for an unknown name.
    std::optional<int64_t> field(const std::string& name) const;
    /// Sets the field called `name`; an unknown name changes nothing.
    void setField(const std::string& name, int64_t value);
};

/// The cache file encoding: an object with the ten integer members.
void to_json(nlohmann::json& json, const PrintParams& params);
/// Missing or null members take the built-in defaults; a member that is not
/// an integer fails the whole decoding (std::invalid_argument). No range check.
void from_json(const nlohmann::json& json, PrintParams& params);

}  // namespace tessaly
