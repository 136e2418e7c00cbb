#pragma once

#include <string>
#include <utility>
#include <vector>

#include "print/print-job.h"

namespace tessaly {

/// Writes uploaded and rendered print files into the private job folder under
/// collision-free names. JobFolderSweeper removes them once they are old.
class FileStore {
  public:
    /// Creates the job folder, private to the user: $XDG_RUNTIME_DIR/tessaly/jobs,
    /// else $TMPDIR/tessaly/jobs when $TMPDIR is the user's own, else
    /// $TMPDIR/tessaly-UID/jobs (a fresh unpredictable folder should another
    /// account hold that name); throws std::filesystem::filesystem_error
    /// when it cannot be created.
    /// Local files may be printed only from under `filePathRoots`.
    explicit FileStore(bool allowFilePaths, const std::vector<std::string>& filePathRoots = {});
    /// For tests: a store on a given folder, local files only from under `filePathRoots`.
    FileStore(bool allowFilePaths, std::string directory,
              const std::vector<std::string>& filePathRoots = {});

    /// The request's file in the job folder: the upload decoded, or a copy of
    /// the local file `filePath` names, opened once beneath one of the roots
    /// through no symbolic link.
    StoredPrintFile store(const PrintJobRequest& request) const;
    StoredPrintFile storeBase64(const std::string& base64, const std::string& fileName,
                                const std::string& mimeType) const;
    /// Writes bytes as they are (the rendered label), under the same naming rule.
    StoredPrintFile storeBytes(const std::string& bytes, const std::string& fileName,
                               const std::string& mimeType) const;

    const std::string& directory() const { return directory_; }
    bool allowFilePaths() const { return allowFilePaths_; }

    /// Removes a file this store wrote into the job folder; any other path
    /// is left alone. Never fails.
    void discard(const std::string& path) const;

    static std::string inferMimeType(const std::string& fileName);
    static std::string sanitizeFileName(const std::string& fileName);

    /// The folders local files may be printed from, resolved (no links, no "..").
    const std::vector<std::string>& filePathRoots() const { return filePathRoots_; }

  private:
    std::string directory_;
    bool allowFilePaths_;
    std::vector<std::string> filePathRoots_;
    /// Each root as the settings spell it and as it really is, then the real
    /// path by itself: (spelling, real path).
    std::vector<std::pair<std::string, std::string>> filePathRootSpellings_;
};

/// Removes a stored file when its job does not reach the scheduler (refused,
/// failed, or an error on the way), so that refused uploads cannot fill the
/// job folder; keep() once the scheduler has taken the job.
class StoredFileGuard {
  public:
    StoredFileGuard(const FileStore& store, std::string path)
        : store_(store), path_(std::move(path)) {}
    ~StoredFileGuard() {
        if (!kept_) {
            store_.discard(path_);
        }
    }
    StoredFileGuard(const StoredFileGuard&) = delete;
    StoredFileGuard& operator=(const StoredFileGuard&) = delete;

    void keep() { kept_ = true; }

  private:
    const FileStore& store_;
    std::string path_;
    bool kept_ = false;
};

}  // namespace tessaly
