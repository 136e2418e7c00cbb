/*
 * Gives tests temporary folders and small file helpers. TempDir makes a unique folder with mkdtemp
 * when constructed and deletes it with everything inside when destroyed; writeFile, readFile and
 * artifactsDir work on plain paths.
 */
#include "tests/support/temp-dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tessaly::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string writeFile(const std::string& path, const std::string& contents) {
    fs::path target(path);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path());
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened streams nothing, so the result is "".
    text << in.rdbuf();
    return text.str();
}

std::string artifactsDir() {
    const char* dir = std::getenv("TESSALY_TEST_ARTIFACTS");
    std::string path = dir && *dir ? dir : "test-artifacts";
    fs::create_directories(path);
    return path;
}

}  // namespace tessaly::test
