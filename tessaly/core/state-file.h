#pragma once

#include <optional>
#include <string>

namespace tessaly {

// Small files the service keeps in its state folder so that what callers
// rely on outlives a restart (the event ids' high-water mark, the jobs it
// submitted). They are whole-file replacements: a reader never sees half.

/// The file's bytes; none when it does not exist or cannot be read.
std::optional<std::string> readStateFile(const std::string& path);

/// Replaces the file with `text` (written beside it, then renamed), creating
/// its folder private to the user. False, with the reason in `failure`, when
/// it could not be written; the old file is then left as it was.
bool writeStateFile(const std::string& path, const std::string& text, std::string& failure);

/// Adds `line` (and a line break) to the end of the file, creating it and
/// its folder private to the user. False, with the reason, when it failed.
bool appendStateLine(const std::string& path, const std::string& line, std::string& failure);

}  // namespace tessaly
