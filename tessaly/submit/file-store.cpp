#include "submit/file-store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/paths.h"
#include "core/service-error.h"
#include "submit/document-sniffer.h"
#include "text/base64.h"
#include "text/text.h"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

/// The longest name most file systems take for one entry, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
/// A UUID in canonical text form and its hyphen.
constexpr std::size_t kPrefixBytes = 37;

[[noreturn]] void throwFileError(const std::string& what, const std::string& path, int error) {
    throw fs::filesystem_error(what, fs::path(path),
                               std::error_code(error, std::generic_category()));
}

/// Uploaded documents are private to the user: a folder that someone else
/// owns, or that is a link to elsewhere, could let another account read or
/// swap a job before it prints (the temporary folder may be shared).
void makePrivateFolder(const std::string& path) {
    fs::create_directories(path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        throwFileError("cannot inspect the job folder", path, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        throwFileError("the job folder is not a directory", path, ENOTDIR);
    }
    if (info.st_uid != ::geteuid()) {
        throwFileError("the job folder belongs to another user", path, EACCES);
    }
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        throwFileError("cannot make the job folder private", path, errno);
    }
}

/// A folder that only this user can change: links and shared folders do not count.
bool isOwnPrivateFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && path[0] == '/' && ::lstat(path.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

/// Makes `folder` and its "jobs" folder private and returns the latter.
std::string makeJobFolderIn(const std::string& folder) {
    makePrivateFolder(folder);
    makePrivateFolder(folder + "/jobs");
    return folder + "/jobs";
}

/// The job folder, made: the user's runtime folder when there is one, else
/// the temporary folder when only the user can write there; in a shared
/// temporary folder (/tmp) a folder named with the user id, and, should
/// another account have taken that name first, one no one can predict.
std::string makeDefaultJobDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && isOwnPrivateFolder(runtime)) {
        return makeJobFolderIn(std::string(runtime) + "/tessaly");
    }
    const std::string base = temporaryDirectory();
    if (isOwnPrivateFolder(base)) {
        return makeJobFolderIn(base + "/tessaly");
    }
    const std::string perUser = base + "/tessaly-" + std::to_string(::geteuid());
    try {
        return makeJobFolderIn(perUser);
    } catch (const fs::filesystem_error&) {
        // Planted by someone else (a link, a folder of theirs): not used.
    }
    std::string unpredictable = perUser + "-XXXXXX";
    if (::mkdtemp(unpredictable.data()) == nullptr) {
        throwFileError("cannot create the job folder", perUser, errno);
    }
    return makeJobFolderIn(unpredictable);
}

/// The roots as real folders; relative, missing or unresolvable ones are dropped.
std::vector<std::string> resolvedRoots(const std::vector<std::string>& roots) {
    std::vector<std::string> resolved;
    for (const auto& root : roots) {
        std::error_code error;
        if (root.empty() || root[0] != '/') {
            continue;
        }
        const fs::path real = fs::canonical(root, error);
        if (!error && fs::is_directory(real, error)) {
            resolved.push_back(real.string());
        }
    }
    return resolved;
}

/// The roots as the settings spell them (made plain: no "." or "..", no
/// trailing slash), paired with where each really is, so that a path sent
/// under either spelling finds its root.
std::vector<std::pair<std::string, std::string>> rootSpellings(
    const std::vector<std::string>& roots) {
    std::vector<std::pair<std::string, std::string>> spellings;
    for (const auto& root : roots) {
        std::error_code error;
        if (root.empty() || root[0] != '/') {
            continue;
        }
        const fs::path real = fs::canonical(root, error);
        if (error || !fs::is_directory(real, error)) {
            continue;
        }
        std::string written = fs::path(root).lexically_normal().string();
        while (written.size() > 1 && written.back() == '/') {
            written.pop_back();
        }
        spellings.emplace_back(written, real.string());
        if (written != real.string()) {
            spellings.emplace_back(real.string(), real.string());
        }
    }
    return spellings;
}

/// The part of `path` below the folder `root`, or nothing when `path` does
/// not lie inside it.
std::optional<std::string> below(const std::string& path, const std::string& root) {
    if (root == "/") {
        return path.size() > 1 ? std::optional<std::string>(path.substr(1)) : std::nullopt;
    }
    if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/') {
        return path.substr(root.size() + 1);
    }
    return std::nullopt;
}

/// A descriptor closed on leaving.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

/// Opens `relative` beneath the folder open at `folder`, one component at a
/// time, following no link and never leaving the folder: the fallback where
/// the kernel has no openat2. A plain path (no "." or "..") is expected.
int openBeneathByWalk(int folder, const std::string& relative, int flags) {
    std::size_t start = 0;
    Descriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) {
        return -1;
    }
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string component = relative.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..") {
            errno = EXDEV;
            return -1;
        }
        if (slash == std::string::npos) {
            return ::openat(current.get(), component.c_str(), flags | O_NOFOLLOW);
        }
        Descriptor next(::openat(current.get(), component.c_str(),
                                 O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            return -1;
        }
        current = std::move(next);
        start = slash + 1;
    }
}

/// Opens `relative` beneath the folder open at `folder` with no link
/// anywhere on the way: in one step where the kernel has openat2, else by
/// the walk above.
int openWithoutLinks(int folder, const std::string& relative, int flags) {
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return static_cast<int>(fd);
    }
    // No openat2 here (an old kernel, or a sandbox that forbids it).
#endif
    return openBeneathByWalk(folder, relative, flags);
}

/// Opens the root folder at its resolved path, which has no links; one
/// planted there since start-up is not followed.
int openRoot(const std::string& real) {
    constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const Descriptor top(::open("/", flags));
    if (real == "/" || top.get() < 0) {
        return real == "/" ? ::open("/", flags) : -1;
    }
    return openWithoutLinks(top.get(), real.substr(1), flags);
}

std::string newUUID() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return text;
}

std::string lastPathComponent(const std::string& name) {
    std::string_view view = name;
    while (!view.empty() && view.back() == '/') {
        view.remove_suffix(1);
    }
    // Only slashes: the root folder's name is "/" (sanitised to "_").
    if (view.empty() && !name.empty()) {
        return "/";
    }
    const std::size_t slash = view.rfind('/');
    return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

/// Shortens a sanitized name so that the stored name fits one directory
/// entry, keeping a short extension and whole characters.
std::string fitName(const std::string& name) {
    const std::size_t limit = kMaxNameBytes - kPrefixBytes;
    if (name.size() <= limit) {
        return name;
    }
    std::string extension;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
        extension = name.substr(dot);
    }
    const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    std::size_t end = 0;
    while (end < stem.size()) {
        const std::size_t next = end + UnicodeText::decodeAt(stem, end).length;
        if (next + extension.size() > limit) {
            break;
        }
        end = next;
    }
    return std::string(stem.substr(0, end)) + extension;
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError("cannot write the print file", path, errno);
        }
        written += static_cast<std::size_t>(count);
    }
}

/// Writes the file under a temporary name in the same folder and renames it,
/// so the final name never shows a half-written file. `write` fills the
/// open file (with writeAll) and may throw; the file is then removed.
///
/// Nothing is synced to the disk: a job file is only read by the submission
/// that follows, and the scheduler holds its own copy before the client
/// hears that the job was taken, so a crash before that loses no accepted job.
std::string writeAtomically(const std::string& directory, const std::string& name,
                            const std::function<void(int fd, const std::string& path)>& write) {
    const std::string finalPath = directory + "/" + name;
    std::string temporary = directory + "/." + name.substr(0, kPrefixBytes - 1) + ".partXXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throwFileError("cannot create the print file", finalPath, errno);
    }
    bool closed = false;
    try {
        write(fd, finalPath);
        closed = true;
        if (::close(fd) != 0) {
            throwFileError("cannot write the print file", finalPath, errno);
        }
    } catch (...) {
        if (!closed) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), finalPath.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwFileError("cannot store the print file", finalPath, error);
    }
    return finalPath;
}

}  // namespace

FileStore::FileStore(bool allowFilePaths, const std::vector<std::string>& filePathRoots)
    : directory_(makeDefaultJobDirectory()),
      allowFilePaths_(allowFilePaths),
      filePathRoots_(resolvedRoots(filePathRoots)),
      filePathRootSpellings_(rootSpellings(filePathRoots)) {}

FileStore::FileStore(bool allowFilePaths, std::string directory,
                     const std::vector<std::string>& filePathRoots)
    : directory_(std::move(directory)),
      allowFilePaths_(allowFilePaths),
      filePathRoots_(resolvedRoots(filePathRoots)),
      filePathRootSpellings_(rootSpellings(filePathRoots)) {
    makePrivateFolder(directory_);
}

StoredPrintFile FileStore::store(const PrintJobRequest& request) const {
    const std::string mimeType =
        request.mimeType ? *request.mimeType : inferMimeType(request.fileName);
    if (request.fileBase64) {
        // Decoded straight into the file in one pass, a piece at a time: an
        // upload of many megabytes is never held decoded as well. Only its
        // end shows whether it was Base64; the file goes if it was not.
        const Base64::Text& text = *request.fileBase64;
        const std::string name = newUUID() + "-" + fitName(sanitizeFileName(request.fileName));
        const auto write = [&text](int fd, const std::string& path) {
            std::size_t size = 0;
            const bool decoded = Base64::decodeInPieces(
                text.written(),
                [&](std::string_view piece) {
                    size += piece.size();
                    writeAll(fd, piece, path);
                },
                text.escapes());
            if (!decoded) {
                throw ServiceError::badRequest("`fileBase64` is not valid base64");
            }
            if (size == 0) {
                throw ServiceError::badRequest("uploaded file is empty");
            }
        };
        return StoredPrintFile{writeAtomically(directory_, name, write), mimeType};
    }
    if (!allowFilePaths_) {
        throw ServiceError::badRequest(
            "`filePath` is disabled; send `fileBase64` or set TESSALY_ALLOW_FILE_PATHS=1");
    }
    if (!request.filePath) {
        throw ServiceError::badRequest("missing file path");
    }
    const std::string& sent = *request.filePath;
    // One text for every refusal, so the answers do not map the file system:
    // missing, not a file, unreadable, a link and outside the roots look the same.
    const auto refusal = [&sent] {
        return ServiceError::badRequest("file not available for printing: " + sent);
    };
    // A NUL would end the path early and name another file.
    if (sent.empty() || sent.find('\0') != std::string::npos) {
        throw refusal();
    }
    std::error_code error;
    const std::string path = fs::absolute(fs::path(sent), error).lexically_normal().string();
    if (error) {
        throw refusal();
    }
    // The file is opened once, beneath its root and through no link, and
    // what prints is a copy of what that descriptor reads: a folder swapped
    // for a link by someone who can write inside the root leads nowhere.
    Descriptor file;
    for (const auto& [written, real] : filePathRootSpellings_) {
        const auto relative = below(path, written);
        if (!relative) {
            continue;
        }
        const Descriptor root(openRoot(real));
        if (root.get() < 0) {
            continue;
        }
        // Not blocking: a pipe without a writer must not hold the open.
        file = Descriptor(
            openWithoutLinks(root.get(), *relative, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (file.get() >= 0) {
            break;
        }
    }
    // A pipe would block the print for ever and a device such as /dev/zero
    // never ends: only ordinary files are printed.
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw refusal();
    }
    const std::string name = newUUID() + "-" + fitName(sanitizeFileName(path));
    const auto copy = [&file](int fd, const std::string& target) {
        std::string buffer(1 << 16, '\0');
        for (;;) {
            const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                throwFileError("cannot read the file to print", target, errno);
            }
            if (count == 0) {
                return;
            }
            writeAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(count)), target);
        }
    };
    return StoredPrintFile{writeAtomically(directory_, name, copy), mimeType};
}

StoredPrintFile FileStore::storeBase64(const std::string& base64, const std::string& fileName,
                                       const std::string& mimeType) const {
    const auto bytes = Base64::decode(base64);
    if (!bytes) {
        throw ServiceError::badRequest("file data is not valid base64");
    }
    return storeBytes(*bytes, fileName, mimeType);
}

StoredPrintFile FileStore::storeBytes(const std::string& bytes, const std::string& fileName,
                                      const std::string& mimeType) const {
    if (bytes.empty()) {
        throw ServiceError::badRequest("file data is empty");
    }
    const std::string name = newUUID() + "-" + fitName(sanitizeFileName(fileName));
    return StoredPrintFile{
        writeAtomically(directory_, name,
                        [&bytes](int fd, const std::string& path) { writeAll(fd, bytes, path); }),
        mimeType};
}

void FileStore::discard(const std::string& path) const {
    if (fs::path(path).parent_path() == fs::path(directory_)) {
        ::unlink(path.c_str());
    }
}

std::string FileStore::inferMimeType(const std::string& fileName) {
    return documentTypeFromFileName(lastPathComponent(fileName)).value_or("application/pdf");
}

std::string FileStore::sanitizeFileName(const std::string& fileName) {
    const std::string name = lastPathComponent(fileName);
    std::string result;
    result.reserve(name.size());
    for (std::size_t offset = 0; offset < name.size();) {
        const auto cp = UnicodeText::decodeAt(name, offset);
        const bool kept = UnicodeText::isAlphanumeric(cp.value) || cp.value == U'.' ||
                          cp.value == U'-' || cp.value == U'_';
        // An ill-formed byte decodes as U+FFFD, which is no letter: it is replaced.
        const bool wellFormed = !(cp.value == 0xFFFD && cp.length == 1);
        result += kept && wellFormed ? name.substr(offset, cp.length) : "_";
        offset += cp.length;
    }
    return result.empty() ? "print-job" : result;
}

}  // namespace tessaly
