#pragma once

#include <map>
#include <optional>
#include <string>

#include "params/print-params.h"

namespace tessaly {

/// The JSON file that keeps print parameters across restarts in memory and
/// hybrid mode: one member per printer name, each holding that printer's set.
class PrintParamsFileCache {
  public:
    using Values = std::map<std::string, PrintParams>;

    /// The file at `path` (Settings::printParamsCachePath in the service).
    explicit PrintParamsFileCache(std::string path);
    PrintParamsFileCache(const PrintParamsFileCache&) = delete;
    PrintParamsFileCache& operator=(const PrintParamsFileCache&) = delete;

    const std::string& path() const { return path_; }

    /// The file's sets, or an empty map when the file is missing, unreadable,
    /// empty or not an object of parameter objects. Never fails.
    Values load() const;

    /// Replaces the file with the whole map, atomically: a reader sees the old
    /// file or the new one, never a mix. Throws the file-system error.
    void save(const Values& values) const;

  private:
    std::string path_;
};

}  // namespace tessaly
