/*
 * Reads and writes the JSON parameter cache with POSIX calls. load() parses the whole file into a
 * map from printer name to PrintParams and turns any failure into an empty map. loadSetFields()
 * calls load(), rereads the file for each printer's userSet list, and falls back to
 * DriverFamilies::changedFromBuiltIn where the list is missing. save() writes a temporary file in
 * the same folder, fsyncs it, renames it over the target, then fsyncs the folder.
 */
#include "params/print-params-file-cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/paths.h"
#include "params/driver-families.h"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

// Wraps an errno value in the generic category so callers get a std::filesystem error naming the
// cache path.
fs::filesystem_error fileError(const std::string& what, const fs::path& path, int error) {
    return fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string contents;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return contents;
}

// Loops because write may store fewer bytes than asked; EINTR is retried, and any other error
// throws with errno.
void writeAll(int fd, const std::string& bytes, const fs::path& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw fileError("cannot write print parameter cache", path, errno);
        }
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

PrintParamsFileCache::PrintParamsFileCache(std::string path) : path_(std::move(path)) {}

PrintParamsFileCache::Values PrintParamsFileCache::load() const {
    auto contents = readWholeFile(path_);
    // A missing or empty file means no stored sets.
    if (!contents || contents->empty()) {
        return {};
    }
    try {
        auto document = nlohmann::json::parse(*contents);
        if (!document.is_object()) {
            return {};
        }
        Values values;
        for (const auto& [printerName, entry] : document.items()) {
            // One entry that does not convert throws, and the catch below discards the whole map,
            // not just that entry.
            values[printerName] = entry.get<PrintParams>();
        }
        return values;
    } catch (const std::exception&) {
        // A damaged cache only costs the remembered settings, never the start.
        return {};
    }
}

PrintParamsFileCache::SetFields PrintParamsFileCache::loadSetFields() const {
    const Values values = load();
    SetFields fields;
    if (values.empty()) {
        return fields;
    }
    auto contents = readWholeFile(path_);
    try {
        auto document = nlohmann::json::parse(*contents);
        for (const auto& [printerName, params] : values) {
            // at() throws if a printer's member vanished between the two reads, and the catch
            // returns an empty map.
            const auto& entry = document.at(printerName);
            auto listed = entry.find(setFieldsMember);
            std::set<std::string>& names = fields[printerName];
            // No list, or a non-array one, counts the members that differ from the built-in
            // defaults as set.
            if (listed == entry.end() || !listed->is_array()) {
                names = DriverFamilies::changedFromBuiltIn(params);
                continue;
            }
            for (const auto& name : *listed) {
                // Only string names that are fields of the printer's parameters are kept; unknown
                // names are dropped.
                if (name.is_string() && params.field(name.get<std::string>())) {
                    names.insert(name.get<std::string>());
                }
            }
        }
    } catch (const std::exception&) {
        // The file changed between the two reads: nothing is known as set.
        return {};
    }
    return fields;
}

void PrintParamsFileCache::save(const Values& values, const SetFields& setFields) const {
    fs::path target(path_);
    fs::path folder = target.parent_path();
    if (!folder.empty()) {
        // create_directories throws a filesystem error when the folder cannot be made.
        fs::create_directories(folder);
    }

    nlohmann::json document = nlohmann::json::object();
    for (const auto& [printerName, params] : values) {
        document[printerName] = params;
        // The list is written only where it says more than the values do,
        // so a file of sets the user changed away from the built-ins keeps
        // its older form.
        auto named = setFields.find(printerName);
        // The list is written only when it differs from what changedFromBuiltIn would derive on
        // load.
        if (named != setFields.end() &&
            named->second != DriverFamilies::changedFromBuiltIn(params)) {
            document[printerName][setFieldsMember] = named->second;
        }
    }
    // Two-space indentation with a trailing newline.
    std::string bytes = document.dump(2) + "\n";

    // Write beside the target and rename over it, so a crash or a full disk
    // never leaves a half-written cache behind.
    std::string pattern = (folder.empty() ? fs::path(".") : folder).string() + "/." +
                          target.filename().string() + ".XXXXXX";
    // mkostemp replaces the XXXXXX in place in a writable, nul-terminated buffer, e.g.
    // "/d/cache.json" gives "/d/.cache.json.a1B2c3", which name then holds.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        throw fileError("cannot create print parameter cache", target, errno);
    }
    std::string temporary = name.data();
    try {
        writeAll(fd, bytes, target);
        // fsync comes before the rename so the name never points at contents not yet on disk.
        if (::fsync(fd) != 0) {
            throw fileError("cannot write print parameter cache", target, errno);
        }
        if (::close(fd) != 0) {
            // After a failed close the descriptor is not closed again in the handler.
            fd = -1;
            throw fileError("cannot write print parameter cache", target, errno);
        }
        fd = -1;
        if (::rename(temporary.c_str(), path_.c_str()) != 0) {
            throw fileError("cannot replace print parameter cache", target, errno);
        }
    } catch (...) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        throw;
    }
    // Make the rename itself durable; the file is already complete either way.
    int folderFd = ::open((folder.empty() ? fs::path(".") : folder).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failure to open the folder is ignored, since the rename has already replaced the file.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

}  // namespace tessaly
