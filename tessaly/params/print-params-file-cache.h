#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "params/print-params.h"

namespace tessaly {

/// The JSON file that keeps print parameters across restarts in memory and
/// hybrid mode: one member per printer name, each holding that printer's set.
class PrintParamsFileCache {
  public:
    using Values = std::map<std::string, PrintParams>;
    /// Per printer name, the parameters the user set (the rest follow the queue).
    using SetFields = std::map<std::string, std::set<std::string>>;

    /// The member of a printer's object that lists the parameters the user set.
    static constexpr const char* setFieldsMember = "userSet";

    /// The file at `path` (Settings::printParamsCachePath in the service).
    explicit PrintParamsFileCache(std::string path);
    PrintParamsFileCache(const PrintParamsFileCache&) = delete;
    PrintParamsFileCache& operator=(const PrintParamsFileCache&) = delete;

    const std::string& path() const { return path_; }

    /// The file's sets, or an empty map when the file is missing, unreadable,
    /// empty or not an object of parameter objects. Never fails.
    Values load() const;

    /// The parameters the user set, per printer name in the file. A printer
    /// object written without the list (an older file) counts the members
    /// that differ from the built-in defaults, which are what jobs carried
    /// then. Empty when the file cannot be loaded. Never fails.
    SetFields loadSetFields() const;

    /// Replaces the file with the whole map, atomically: a reader sees the old
    /// file or the new one, never a mix. Throws the file-system error.
    /// `setFields` lists, per printer, the parameters the user set; the list
    /// is written where it is not just the members that differ from the
    /// built-in defaults (what a file without it means).
    void save(const Values& values, const SetFields& setFields = {}) const;

  private:
    std::string path_;
};

}  // namespace tessaly
