#pragma once

#include <string>

namespace tessaly::test {

/// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
/// the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tessaly-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// path() + "/" + name.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/// Writes `contents` to `path`, creating parent folders; returns the path.
std::string writeFile(const std::string& path, const std::string& contents);
/// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);
/// The folder where tests leave screenshots and other files for people to look at.
std::string artifactsDir();

}  // namespace tessaly::test
