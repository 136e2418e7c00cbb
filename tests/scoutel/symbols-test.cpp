#include "symbols.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

namespace scoutel {
namespace {

/// Every symbol name the views can ask for: the quoted names in their
/// `symbolName:` bindings, read from the views the program loads.
QStringList symbolsTheViewsName() {
    QStringList names;
    const QDir views(QStringLiteral(":/qt/qml/Scoutel"));
    const QRegularExpression binding(QStringLiteral("symbolName\\s*:([^\\n]*)"));
    const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    for (const QString& file : views.entryList({QStringLiteral("*.qml")})) {
        QFile view(views.filePath(file));
        if (!view.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << file.toStdString();
            continue;
        }
        const QString source = QString::fromUtf8(view.readAll());
        for (auto line = binding.globalMatch(source); line.hasNext();) {
            const QString expression = line.next().captured(1);
            for (auto name = quoted.globalMatch(expression); name.hasNext();) {
                names.append(name.next().captured(1));
            }
        }
    }
    return names;
}

class SymbolFallbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QIcon::setThemeSearchPaths({noThemes.path()});
        QIcon::setThemeName(QStringLiteral("none"));
    }
    QTemporaryDir noThemes;
};

// Without an icon theme every symbol a view shows is still drawn, as a glyph
// of its own, so that a view that switches symbols visibly changes.
TEST_F(SymbolFallbackTest, EverySymbolAViewNamesHasItsOwnGlyph) {
    const QStringList names = symbolsTheViewsName();
    ASSERT_GE(names.size(), 5) << "the views' symbols were not found";
    Symbols symbols;
    QSet<QString> glyphs;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(symbols.hasIcon(name));
        EXPECT_FALSE(Symbols::themeNames(name).isEmpty()) << "no icon to try";
        const QString glyph = symbols.fallback(name);
        EXPECT_FALSE(glyph.isEmpty());
        EXPECT_FALSE(glyphs.contains(glyph)) << glyph.toStdString();
        glyphs.insert(glyph);
    }
}

TEST_F(SymbolFallbackTest, AnUnknownSymbolDrawsNothing) {
    Symbols symbols;
    EXPECT_FALSE(symbols.hasIcon("gearshape"));
    EXPECT_TRUE(Symbols::themeNames("gearshape").isEmpty());
    EXPECT_EQ(symbols.fallback("gearshape"), QString());
}

TEST(SymbolIcons, ThemeIconIsDrawnInTheViewsColour) {
    // A theme with one icon: edit-find, black.
    QTemporaryDir themes;
    QDir(themes.path()).mkpath("fixture/22x22/actions");
    QFile index(themes.filePath("fixture/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(
        "[Icon Theme]\nName=fixture\nDirectories=22x22/actions\n\n"
        "[22x22/actions]\nSize=22\nType=Fixed\n");
    index.close();
    QImage black(22, 22, QImage::Format_ARGB32);
    black.fill(Qt::transparent);
    for (int y = 4; y < 18; ++y) {
        for (int x = 4; x < 18; ++x) {
            black.setPixelColor(x, y, Qt::black);
        }
    }
    ASSERT_TRUE(black.save(themes.filePath("fixture/22x22/actions/edit-find.png")));
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("fixture"));

    Symbols symbols;
    EXPECT_TRUE(symbols.hasIcon("magnifyingglass"));
    EXPECT_FALSE(symbols.hasIcon("bluetooth"));

    SymbolImageProvider provider;
    QSize size;
    const QImage image = provider.requestImage("magnifyingglass/ff9500", &size, QSize(22, 22));
    ASSERT_EQ(size, QSize(22, 22));
    EXPECT_EQ(image.pixelColor(10, 10), QColor("#ff9500"));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << "the icon's shape is kept";

    const QImage none = provider.requestImage("bluetooth/ffffff", &size, QSize(22, 22));
    EXPECT_TRUE(none.isNull());
}

}  // namespace
}  // namespace scoutel
