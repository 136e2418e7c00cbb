/*
 * Checks ModelNames: parsing a text list of names, the built-in list, and load, which takes the
 * list from a file named by the SCOUTEL_MODEL_LIST variable and otherwise falls back to the
 * built-in list, warning when the file cannot be read.
 */
#include "model-names.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

#include <sstream>

namespace scoutel {
namespace {

TEST(ModelNames, ParsesOnePrefixPerLine) {
    // Covers CRLF and LF endings, a comment line, surrounding blanks, a tab-only line, a repeated
    // name kept once, a '#' inside a name that stays, and a last line with no newline.
    const QByteArray text =
        "# comment\r\nCorvina\r\n\n  LX-200  \nCorvina\nQ#1\n\t\nlast-without-newline";
    EXPECT_EQ(ModelNames::parse(text),
              (QStringList{"Corvina", "LX-200", "Q#1", "last-without-newline"}));
}

TEST(ModelNames, BuiltInListIsCompiledIn) {
    const QStringList names = ModelNames::builtIn();
    EXPECT_TRUE(names.contains("Corvina"));
    for (const QString& name : names) {
        EXPECT_FALSE(name.startsWith('#'));
    }
}

TEST(ModelNames, EnvironmentFileReplacesBuiltInList) {
    QTemporaryDir dir;
    const QString path = dir.filePath("models.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PX1\nPX2\n");
    file.close();

    QProcessEnvironment environment;
    environment.insert("SCOUTEL_MODEL_LIST", path);
    std::ostringstream warnings;
    EXPECT_EQ(ModelNames::load(environment, warnings), (QStringList{"PX1", "PX2"}));
    EXPECT_TRUE(warnings.str().empty());

    // The same warnings stream is reused; it was empty before this call, so the file name found
    // next comes from this failed read.
    environment.insert("SCOUTEL_MODEL_LIST", dir.filePath("missing.txt"));
    EXPECT_EQ(ModelNames::load(environment, warnings), ModelNames::builtIn());
    EXPECT_NE(warnings.str().find("missing.txt"), std::string::npos);

    std::ostringstream none;
    // Having no variable at all is not an error: the result is the built-in list with no warning.
    EXPECT_EQ(ModelNames::load(QProcessEnvironment(), none), ModelNames::builtIn());
    EXPECT_TRUE(none.str().empty());
}

}  // namespace
}  // namespace scoutel
