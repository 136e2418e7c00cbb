/*
 * Tests for the job file store, which turns print requests into files in a private job folder,
 * named with an uppercase UUID, a dash and a sanitised client name. A request's upload is
 * base64-decoded straight into that folder, while `filePath` is copied in only when paths are
 * enabled and the file lies under a configured root. The fixture builds one store with paths
 * disabled and one with paths allowed over the same job folder. The helpers `namePart`, `entries`
 * and `messageOf` read back names, folder contents and error texts. Later suites cover how the
 * default job folder is chosen and guarded, and the static name helpers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/service-error.h"
#include "submit/file-store.h"
#include "tests/support/scoped-environment.h"
#include "tests/support/temp-dir.h"
#include "text/base64.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TempDir;

// A version-4 UUID in uppercase hex, whose variant digit is 8 to B, then a dash; group 1 captures
// the rest. For "<uuid>-report.pdf", group 1 is "report.pdf".
const std::regex kStoredName(
    "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}-(.*)");

/// The part of a stored file's name after the UUID, or "" when the name is not of that form.
std::string namePart(const std::string& path) {
    std::smatch match;
    const std::string name = fs::path(path).filename().string();
    return std::regex_match(name, match, kStoredName) ? match[1].str() : "";
}

// Lists only the names directly inside the folder, so tests can check that no temporary or stray
// file was left beside the finished ones.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Only a ServiceError is caught, and it must be a bad request; any other exception, such as
// filesystem_error, escapes to the test. "(no error)" makes a missing throw show up as a readable
// mismatch.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::badRequest);
        return error.message();
    }
    return "(no error)";
}

// Builds an upload-only request; "print-job" matches the name the store itself gives to an empty
// name.
PrintJobRequest upload(const std::string& base64, const std::string& fileName = "print-job") {
    PrintJobRequest request;
    request.printerID = "P";
    request.fileBase64 = base64;
    request.fileName = fileName;
    return request;
}

// Members start in declaration order, so `dir_` exists before `jobs_` names a path two levels down
// that does not exist yet. `root_` is created and made canonical before `pathsAllowed_` is built.
// That store also gets a relative root and a missing root, and construction still succeeds.
class FileStoreTest : public testing::Test {
  protected:
    TempDir dir_{"tessaly-jobs"};
    std::string jobs_ = dir_.path() + "/nested/jobs";
    FileStore store_{false, jobs_};
    std::string root_ = makeFolder(dir_.path() + "/root");
    FileStore pathsAllowed_{true, jobs_, {root_, "relative/ignored", dir_.path() + "/missing"}};

    // The canonical form lets stored paths and messages be compared as strings, even when the
    // temporary folder is reached through a link.
    static std::string makeFolder(const std::string& path) {
        fs::create_directories(path);
        return fs::canonical(path).string();
    }
};

TEST_F(FileStoreTest, StoresTheUploadUnderAFreshUUIDName) {
    const std::string pdf = "%PDF-1.4\n\x00\xFF binary\n";
    const auto first = store_.store(upload(Base64::encode(pdf), "report.pdf"));
    const auto second = store_.store(upload(Base64::encode(pdf), "report.pdf"));

    // The job folder is created on demand, nested levels included, and each file lands directly in
    // it.
    EXPECT_EQ(fs::path(first.path).parent_path(), fs::path(jobs_));
    EXPECT_EQ(namePart(first.path), "report.pdf");
    // The same content and name stored twice still get two files, because each store draws a fresh
    // UUID.
    EXPECT_NE(first.path, second.path);
    EXPECT_EQ(test::readFile(first.path), pdf);
    EXPECT_EQ(first.mimeType, "application/pdf");
    // Only the two finished files: no temporary file is left behind.
    EXPECT_EQ(entries(jobs_).size(), 2u);
    // The folder created for jobs is owner-only (0700), whatever the umask would give.
    EXPECT_EQ(fs::status(jobs_).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(FileStoreTest, FileNameWithPathPartsStaysInTheJobFolder) {
    // Only the last path component of the client's name is kept, so "../.." cannot climb out of
    // the job folder.
    const auto stored = store_.store(upload("QUJD", "../../x/report.pdf"));
    EXPECT_EQ(fs::path(stored.path).parent_path(), fs::path(jobs_));
    EXPECT_EQ(namePart(stored.path), "report.pdf");
    // Nothing was created beside `jobs`, which shows the "../../x" part was never used as a path.
    EXPECT_EQ(entries(dir_.path() + "/nested"), std::vector<std::string>{"jobs"});
}

TEST_F(FileStoreTest, SanitizedNameAndInferredType) {
    const auto stored = store_.store(upload("QUJD", "weird name!.PDF"));
    // The space and the "!" each become one "_", and the uppercase ".PDF" still maps to
    // application/pdf.
    EXPECT_EQ(namePart(stored.path), "weird_name_.PDF");
    EXPECT_EQ(stored.mimeType, "application/pdf");

    auto request = upload("QUJD", "label.PNG");
    EXPECT_EQ(store_.store(request).mimeType, "image/png");
    request.mimeType = "image/jpeg";  // the client's type wins over the name
    EXPECT_EQ(store_.store(request).mimeType, "image/jpeg");
}

TEST_F(FileStoreTest, Base64WithLineBreaksAndBlanks) {
    // CR, LF, space and tab are skipped while decoding, so wrapped base64 decodes as if written on
    // one line.
    const auto stored = store_.store(upload("SGVs\r\nbG8s IHdv\ncmxk\tIQ==\n"));
    EXPECT_EQ(test::readFile(stored.path), "Hello, world!");
    // The closing "=" may be missing.
    EXPECT_EQ(test::readFile(store_.store(upload("SGk")).path), "Hi");
}

TEST_F(FileStoreTest, UploadErrors) {
    struct Case {
        std::string base64;
        std::string message;
    };
    // Characters outside the alphabet are dropped, so "!!!*" leaves nothing and counts as empty.
    // "QUJDR" leaves one dangling character (5 mod 4 = 1), which cannot form a byte and so is
    // invalid. Padding alone is also invalid.
    const Case cases[] = {
        {"\r\n \n", "uploaded file is empty"},
        {"====", "`fileBase64` is not valid base64"},
        {"!!!*", "uploaded file is empty"},
        {"QUJDR", "`fileBase64` is not valid base64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf([&] { store_.store(upload(c.base64)); }), c.message) << c.base64;
    }
    // A failed decode leaves no partial file in the job folder.
    EXPECT_TRUE(entries(jobs_).empty());
}

// An upload seen in place in a request body, escapes and all, is decoded
// straight into the file; bad text leaves no file behind and the same answer.
TEST_F(FileStoreTest, UploadViewedInTheBody) {
    struct Case {
        std::string written;
        Base64::Escapes escapes;
        std::optional<std::string> content;
        std::string message;
    };
    // With json escapes, "\/" is read as "/" and "\r\n" as whitespace. In "Pz8\/P" one character
    // is left over after unescaping, so the text is invalid. "\?\?" only keeps the C++ literal
    // free of trigraphs.
    const Case cases[] = {
        {"SGVsbG8sIHdvcmxkIQ==", Base64::Escapes::none, "Hello, world!", ""},
        {R"(Pz8\/Pz8\/\r\nPz8=)", Base64::Escapes::json, "??????\?\?", ""},
        {R"(Pz8\/)", Base64::Escapes::none, "???", ""},  // there the backslash is skipped
        {R"(\n\t)", Base64::Escapes::json, std::nullopt, "uploaded file is empty"},
        {R"(Pz8\/P)", Base64::Escapes::json, std::nullopt, "`fileBase64` is not valid base64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // `{"fileBase64":"` is 15 characters long, so substr(15, size) views exactly the written
        // text inside the body.
        const std::string body = "{\"fileBase64\":\"" + c.written + "\"}";
        auto request = upload("");
        request.fileBase64 =
            Base64::Text::viewing(std::string_view(body).substr(15, c.written.size()), c.escapes);
        if (c.content) {
            const auto stored = store_.store(request);
            EXPECT_EQ(test::readFile(stored.path), *c.content);
            // Each stored file is removed again, so the final check can expect an empty folder.
            fs::remove(stored.path);
        } else {
            EXPECT_EQ(messageOf([&] { store_.store(request); }), c.message);
        }
    }
    EXPECT_TRUE(entries(jobs_).empty());
}

TEST_F(FileStoreTest, UploadWinsOverPathEvenWhenPathsAreDisabled) {
    auto request = upload("QUJD", "a.pdf");
    // This path would be refused anyway, with paths disabled and no roots; the upload decides the
    // result before the path is looked at.
    request.filePath = "/etc/hostname";
    const auto stored = store_.store(request);
    EXPECT_EQ(fs::path(stored.path).parent_path(), fs::path(jobs_));
    EXPECT_EQ(test::readFile(stored.path), "ABC");
}

TEST_F(FileStoreTest, LocalPaths) {
    const std::string png = test::writeFile(root_ + "/picture.png", "png bytes");
    fs::create_directories(root_ + "/folder");

    PrintJobRequest request;
    request.printerID = "P";
    request.filePath = png;
    // The disabled-paths refusal is checked first, through the store whose paths are off.
    EXPECT_EQ(messageOf([&] { store_.store(request); }),
              "`filePath` is disabled; send `fileBase64` or set TESSALY_ALLOW_FILE_PATHS=1");

    // Copied into the job folder from the one descriptor opened; without
    // mimeType and fileName the default name decides the type.
    const auto stored = pathsAllowed_.store(request);
    EXPECT_EQ(fs::path(stored.path).parent_path(), fs::path(jobs_));
    EXPECT_EQ(namePart(stored.path), "picture.png");
    EXPECT_EQ(test::readFile(stored.path), "png bytes");
    EXPECT_EQ(stored.mimeType, "application/pdf");
    EXPECT_EQ(entries(jobs_).size(), 1u);

    // A root named through a link of the user's finds the same files, under
    // either spelling.
    fs::create_directory_symlink(root_, dir_.file("root-link"));
    const FileStore linkedRoot(true, jobs_, {dir_.file("root-link")});
    for (const std::string& spelling : {dir_.file("root-link"), root_}) {
        request.filePath = spelling + "/picture.png";
        EXPECT_EQ(test::readFile(linkedRoot.store(request).path), "png bytes") << spelling;
    }

    // Refused uploads go at once; paths outside the job folder stay.
    linkedRoot.discard(stored.path);
    EXPECT_FALSE(fs::exists(stored.path));
    linkedRoot.discard(png);
    EXPECT_TRUE(fs::exists(png));
    { StoredFileGuard refused(store_, pathsAllowed_.store(request).path); }
    std::string kept;
    {
        kept = pathsAllowed_.store(request).path;
        StoredFileGuard taken(store_, kept);
        taken.keep();
    }
    EXPECT_TRUE(fs::exists(kept));
    // The count is three: two from the loop over spellings, plus `kept`. The first stored file was
    // discarded and the guarded one removed.
    EXPECT_EQ(entries(jobs_).size(), 3u);

    request.filePath.reset();
    // With neither an upload nor a path, the paths-allowed store reports the path as missing.
    EXPECT_EQ(messageOf([&] { pathsAllowed_.store(request); }), "missing file path");
}

TEST_F(FileStoreTest, EveryRefusedLocalPathGetsTheSameText) {
    const std::string secret = test::writeFile(dir_.file("secret.txt"), "key");
    const std::string unreadable = test::writeFile(root_ + "/unreadable.pdf", "x");
    fs::permissions(unreadable, fs::perms::none);
    fs::create_directories(root_ + "/folder");
    fs::create_symlink(secret, root_ + "/link-out.pdf");
    fs::create_directory_symlink(dir_.path(), root_ + "/folder-out");
    test::writeFile(root_ + "/inside.pdf", "pdf");
    fs::create_symlink(root_ + "/inside.pdf", root_ + "/link-in.pdf");
    fs::create_directories(root_ + "/sub");
    fs::create_directory_symlink(root_ + "/sub", root_ + "/sub-link");
    test::writeFile(root_ + "/sub/doc.pdf", "pdf");
    // A FIFO with a ".pdf" name never reaches end of file, so copying it could block; it must be
    // refused like the others.
    const std::string fifo = root_ + "/pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Every reason gives the same text, holding the path exactly as sent, embedded NUL included.
    // The text shows which check failed only by the path itself.
    std::vector<std::string> refused = {
        secret,                                             // outside every root
        root_ + "/../secret.txt",                           // ".." out of the root
        root_ + "/link-out.pdf",                            // a link out of the root
        root_ + "/folder-out/secret.txt",                   // a linked folder out of it
        root_ + "/link-in.pdf",                             // a link, even one inside
        root_ + "/sub-link/doc.pdf",                        // a linked folder, even inside
        root_ + "/sub/../../secret.txt",                    // ".." from a folder inside
        root_ + "/missing.pdf",                             // nothing there
        root_ + "/folder",                                  // a folder
        fifo,                                               // no end
        "/dev/zero",                                        // no end, outside
        dir_.path() + "/missing/x.pdf",                     // a root that does not exist
        root_ + "/picture.png" + std::string("\0.pdf", 5),  // cut short by a NUL
    };
    // Root reads everything, so an unreadable file is one only for others.
    if (::geteuid() != 0) {
        refused.push_back(unreadable);
    }
    PrintJobRequest request;
    request.printerID = "P";
    for (const auto& path : refused) {
        request.filePath = path;
        EXPECT_EQ(messageOf([&] { pathsAllowed_.store(request); }),
                  "file not available for printing: " + path);
    }
    // Without roots no file may be printed at all.
    FileStore noRoots(true, jobs_);
    request.filePath = test::writeFile(root_ + "/doc.pdf", "pdf");
    EXPECT_EQ(messageOf([&] { noRoots.store(request); }),
              "file not available for printing: " + *request.filePath);
}

// The store runs while the working directory is `root_`, so "doc.pdf" resolves inside the root.
// The directory is restored before the expectations.
TEST_F(FileStoreTest, RelativePathIsTakenFromTheWorkingDirectory) {
    test::writeFile(root_ + "/doc.pdf", "pdf");
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    PrintJobRequest request;
    request.filePath = "doc.pdf";
    const auto stored = pathsAllowed_.store(request);
    fs::current_path(before);
    EXPECT_EQ(namePart(stored.path), "doc.pdf");
    EXPECT_EQ(test::readFile(stored.path), "pdf");
}

TEST_F(FileStoreTest, RenderedData) {
    // These entry points word their errors as "file data", not with the `fileBase64` field name
    // used for uploads.
    EXPECT_EQ(messageOf([&] { store_.storeBase64("QUJDR", "label.png", "image/png"); }),
              "file data is not valid base64");
    EXPECT_EQ(messageOf([&] { store_.storeBase64("\n", "label.png", "image/png"); }),
              "file data is empty");
    EXPECT_EQ(messageOf([&] { store_.storeBytes("", "label.png", "image/png"); }),
              "file data is empty");

    // The given type is kept as it is, whatever the name says.
    const auto stored = store_.storeBase64("iVBORw==", "label.pdf", "image/png");
    EXPECT_EQ(stored.mimeType, "image/png");
    EXPECT_EQ(namePart(stored.path), "label.pdf");
    EXPECT_EQ(test::readFile(stored.path), std::string("\x89PNG", 4));

    // An empty name falls back to "print-job", and the data is written byte for byte, NULs
    // included.
    const auto bytes = store_.storeBytes(std::string("\0\1\2", 3), "", "image/png");
    EXPECT_EQ(namePart(bytes.path), "print-job");
    EXPECT_EQ(test::readFile(bytes.path), std::string("\0\1\2", 3));
}

TEST_F(FileStoreTest, OverlongNameIsShortenedToFitTheFolder) {
    const std::string longName = std::string(300, 'a') + ".png";
    // A full name is 36 UUID characters plus "-" (37), then the name. Here 255 - 37 - 4 = 214 'a's
    // are kept, and the ".png" extension is kept after them.
    const auto stored = store_.storeBytes("x", longName, "image/png");
    const std::string name = fs::path(stored.path).filename().string();
    EXPECT_EQ(name.size(), 255u);
    EXPECT_EQ(namePart(stored.path), std::string(255 - 37 - 4, 'a') + ".png");

    // Two-byte letters are never cut in half.
    const auto accented =
        store_.storeBytes("x", std::string(300, 'e') + "\xC3\xA9\xC3\xA9\xC3\xA9", "x");
    EXPECT_LE(fs::path(accented.path).filename().string().size(), 255u);
    EXPECT_EQ(test::readFile(accented.path), "x");
}

TEST_F(FileStoreTest, WriteFailureIsTheFileSystemsError) {
    // Removing the folder after construction makes the write fail. This surfaces as
    // filesystem_error, not as a ServiceError for the client.
    fs::remove_all(jobs_);
    EXPECT_THROW(store_.store(upload("QUJD")), fs::filesystem_error);
}

struct DefaultFolderCase {
    const char* name;
    /// Prepares the folder standing for the shared temporary folder (and, if
    /// it returns one, the runtime folder) and returns the expected job folder
    /// relative to the test folder; "*" matches the unpredictable part.
    std::function<std::string(const std::string& tmp, std::optional<std::string>& runtime)> setup;
};

class FileStoreDefaultFolder : public testing::TestWithParam<DefaultFolderCase> {};

TEST_P(FileStoreDefaultFolder, IsPrivateAndNeverSomeoneElses) {
    TempDir root("tessaly-tmp");
    const std::string tmp = root.path() + "/tmp";
    fs::create_directories(tmp);
    std::optional<std::string> runtime;
    const std::string expected = GetParam().setup(tmp, runtime);
    ScopedEnvironment env;
    env.set("TMPDIR", tmp + "/");
    env.set("XDG_RUNTIME_DIR", runtime);
    FileStore store(true);
    const std::string relative = store.directory().substr(root.path().size());
    if (auto star = expected.find('*'); star != std::string::npos) {
        EXPECT_EQ(relative.substr(0, star), expected.substr(0, star));
        EXPECT_EQ(relative.substr(relative.size() - (expected.size() - star - 1)),
                  expected.substr(star + 1));
        EXPECT_NE(relative, expected.substr(0, star) + expected.substr(star + 1));
    } else {
        EXPECT_EQ(relative, expected);
    }
    // symlink_status is used, so neither the job folder nor its parent may be a link, and both
    // must be 0700.
    EXPECT_EQ(fs::symlink_status(store.directory()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(fs::symlink_status(fs::path(store.directory()).parent_path()).permissions() &
                  fs::perms::all,
              fs::perms::owner_all);
}

// The effective uid used to build the per-user folder names the cases expect.
const std::string uid = std::to_string(::geteuid());

INSTANTIATE_TEST_SUITE_P(
    Cases, FileStoreDefaultFolder,
    testing::Values(
        DefaultFolderCase{"privateTemporaryFolder",
                          [](const std::string&, std::optional<std::string>&) {
                              // The temporary folder is left as created, neither sticky nor open
                              // to all, and no runtime folder is given; the store uses
                              // tmp/tessaly/jobs directly.
                              return std::string("/tmp/tessaly/jobs");
                          }},
        DefaultFolderCase{"runtimeFolderFirst",
                          [](const std::string& tmp, std::optional<std::string>& runtime) {
                              // The owner-only, canonical runtime folder is chosen ahead of
                              // TMPDIR.
                              runtime = tmp + "/../run";
                              fs::create_directories(*runtime);
                              fs::permissions(*runtime, fs::perms::owner_all);
                              runtime = fs::canonical(*runtime).string();
                              return std::string("/run/tessaly/jobs");
                          }},
        DefaultFolderCase{"sharedTemporaryFolderGetsOneNamedForTheUser",
                          [](const std::string& tmp, std::optional<std::string>& runtime) {
                              // The temporary folder is made 01777 like /tmp, so the store moves
                              // to a name that includes the uid.
                              fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
                              // A runtime folder others may write to is not used.
                              runtime = tmp;
                              return "/tmp/tessaly-" + uid + "/jobs";
                          }},
        DefaultFolderCase{"aLinkPlantedUnderTheUsersNameIsNotFollowed",
                          [](const std::string& tmp, std::optional<std::string>&) {
                              // The uid-named entry already exists as a link to a folder
                              // elsewhere. The store makes its own folder under a name that adds
                              // an unpredictable suffix after the uid.
                              fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
                              fs::create_directories(tmp + "/../elsewhere");
                              fs::create_directory_symlink(tmp + "/../elsewhere",
                                                           tmp + "/tessaly-" + uid);
                              return "/tmp/tessaly-" + uid + "-*/jobs";
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder that already exists with mode 0777 is taken over and narrowed to 0700.
TEST(FileStoreFolder, ExistingOpenFolderIsMadePrivate) {
    TempDir tmp("tessaly-tmp");
    const std::string jobs = tmp.path() + "/jobs";
    fs::create_directories(jobs);
    fs::permissions(jobs, fs::perms::all);
    FileStore store(false, jobs);
    EXPECT_EQ(fs::status(jobs).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A job folder named through a symlink is refused at construction, even though the link points to
// a real folder.
TEST(FileStoreFolder, LinkedFolderIsRefused) {
    TempDir tmp("tessaly-tmp");
    fs::create_directories(tmp.file("elsewhere"));
    fs::create_directory_symlink(tmp.file("elsewhere"), tmp.file("jobs"));
    EXPECT_THROW(FileStore(false, tmp.file("jobs")), fs::filesystem_error);
}

// The folder is given to uid 65534; a job folder owned by someone else makes the constructor
// throw.
TEST(FileStoreFolder, FolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    TempDir tmp("tessaly-tmp");
    fs::create_directories(tmp.file("jobs"));
    ASSERT_EQ(::chown(tmp.file("jobs").c_str(), 65534, 65534), 0);
    EXPECT_THROW(FileStore(false, tmp.file("jobs")), fs::filesystem_error);
}

// The parent is a regular file, so the folder cannot be made and the constructor throws.
TEST(FileStoreFolder, FolderThatCannotBeCreated) {
    TempDir tmp("tessaly-tmp");
    test::writeFile(tmp.file("file"), "");
    EXPECT_THROW(FileStore(false, tmp.file("file/jobs")), fs::filesystem_error);
}

// The extension is matched without regard to case and taken only from the last path component. An
// unknown extension, no extension, an empty name or a trailing dot all fall back to
// application/pdf.
TEST(FileStoreNames, InferMimeType) {
    const std::pair<std::string, std::string> cases[] = {
        {"a.pdf", "application/pdf"}, {"a.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},     {"a.Png", "image/png"},
        {"a.tif", "image/tiff"},      {"a.TIFF", "image/tiff"},
        {"a.gif", "application/pdf"}, {"print-job", "application/pdf"},
        {"", "application/pdf"},      {"x.png/report", "application/pdf"},
        {"dir/a.b.png", "image/png"}, {"a.png.", "application/pdf"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(FileStore::inferMimeType(name), type) << name;
    }
}

// Only the last component is kept, and ".." is returned unchanged. Non-ASCII letters and combining
// marks stay. An invalid byte, a three-byte sequence, a tab, a space and the listed punctuation
// each become one "_".
TEST(FileStoreNames, SanitizeFileName) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"weird name!.PDF", "weird_name_.PDF"},
        {"../../x/report.pdf", "report.pdf"},
        {"folder/", "folder"},
        {"/", "_"},
        {"///", "_"},  // only slashes: the root's name, "/", sanitised
        {"", "print-job"},
        {"..", ".."},
        {"a:b*c?.png", "a_b_c_.png"},
        {"\xC3\x89tiquette \xE6\xA0\x87\xE7\xAD\xBE.png",
         "\xC3\x89tiquette_\xE6\xA0\x87\xE7\xAD\xBE.png"},
        {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},  // a combining accent stays
        {"\xD9\xA3-3_x", "\xD9\xA3-3_x"},
        {"x\xFFy\xE2\x80\xA8z", "x_y_z"},
        {"tab\there", "tab_here"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(FileStore::sanitizeFileName(name), expected) << name;
    }
}

}  // namespace
}  // namespace tessaly
