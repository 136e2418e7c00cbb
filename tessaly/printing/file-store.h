#pragma once

#include <string>

#include "printcore/print-job.h"

namespace tessaly {

/// Writes uploaded and rendered print files into the private job folder under
/// collision-free names. JobFolderSweeper removes them once they are old.
class FileStore {
  public:
    /// Creates the job folder ($TMPDIR or /tmp, then tessaly/jobs); throws
    /// std::filesystem::filesystem_error when it cannot be created.
    explicit FileStore(bool allowFilePaths);
    /// For tests: a store on a given folder.
    FileStore(bool allowFilePaths, std::string directory);

    StoredPrintFile store(const PrintJobRequest& request) const;
    StoredPrintFile storeBase64(const std::string& base64, const std::string& fileName,
                                const std::string& mimeType) const;
    /// Writes bytes as they are (the rendered label), under the same naming rule.
    StoredPrintFile storeBytes(const std::string& bytes, const std::string& fileName,
                               const std::string& mimeType) const;

    const std::string& directory() const { return directory_; }
    bool allowFilePaths() const { return allowFilePaths_; }

    static std::string inferMimeType(const std::string& fileName);
    static std::string sanitizeFileName(const std::string& fileName);

  private:
    std::string directory_;
    bool allowFilePaths_;
};

}  // namespace tessaly
