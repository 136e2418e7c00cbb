#include "symbols.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/scoutel/qt-printers.h"

namespace scoutel {
namespace {

struct SymbolCase {
    const char* symbol;
    const char* fallback;
};

class SymbolFallbackTest : public ::testing::TestWithParam<SymbolCase> {
  protected:
    void SetUp() override {
        QIcon::setThemeSearchPaths({noThemes.path()});
        QIcon::setThemeName(QStringLiteral("none"));
    }
    QTemporaryDir noThemes;
};

TEST_P(SymbolFallbackTest, TextStandsInWithoutIcon) {
    Symbols symbols;
    EXPECT_FALSE(symbols.hasIcon(GetParam().symbol));
    EXPECT_EQ(symbols.fallback(GetParam().symbol), QString::fromUtf8(GetParam().fallback));
}

INSTANTIATE_TEST_SUITE_P(Symbols, SymbolFallbackTest,
                         ::testing::Values(SymbolCase{"exclamationmark.triangle", "⚠️"},
                                           SymbolCase{"stop.circle", "⏹"},
                                           SymbolCase{"magnifyingglass", "🔍"},
                                           SymbolCase{"antenna.radiowaves.left.and.right", "📡"},
                                           SymbolCase{"bluetooth", "ℬ"},
                                           SymbolCase{"checkmark.circle", "✅"},
                                           SymbolCase{"gearshape", ""}));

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
