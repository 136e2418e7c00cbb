/*
 * Checks the symbol catalogue against the views. Every name a view's symbolName binding quotes
 * must be backed by a shipped SVG. That SVG must render as a drawing that is neither empty nor
 * mostly filled and differs from the others, and the name must have its own fallback glyph.
 * Unknown names must yield nothing, and tinting must paint the shape in the asked colour while
 * keeping its transparent parts. The names are read from the QML files in the program's resources,
 * so a symbol added to a view is checked with no change to this test.
 */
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
    // Captures the rest of the line after "symbolName:". The second pattern then takes every
    // quoted name from it, so a binding like `a ? "x" : "y"` yields both x and y.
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

// Every symbol a view shows is drawn from the program's own SVG, even on a
// desktop without any icon theme, and each looks different from the others.
TEST(Symbols, EverySymbolAViewNamesIsAShippedDrawing) {
    // With no theme search paths, no icon theme can stand in for a missing drawing.
    QIcon::setThemeSearchPaths({});
    QStringList names = symbolsTheViewsName();
    names.removeDuplicates();
    // Fewer than five names means the resource folder or the pattern found nothing, not that the
    // views use few symbols.
    ASSERT_GE(names.size(), 5) << "the views' symbols were not found";
    Symbols symbols;
    QSet<QString> glyphs;
    QList<QImage> drawings;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(symbols.hasIcon(name));
        const QImage image = Symbols::render(name, QSize(24, 24));
        ASSERT_FALSE(image.isNull());
        // Counts pixels more than half opaque. On 24 by 24 the count must lie between 21 and 287,
        // since 24 * 24 / 2 is 288.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 20) << "something is drawn";
        EXPECT_LT(inked, 24 * 24 / 2) << "a symbol, not a blot";
        // Each image is compared with every earlier one, so any two alike fail, whatever their
        // order.
        for (const QImage& other : std::as_const(drawings)) {
            EXPECT_NE(image, other) << "two symbols look alike";
        }
        drawings.append(image);
        EXPECT_FALSE(symbols.fallback(name).isEmpty()) << "a glyph for a system without SVG";
        // Fallback glyphs must differ from each other too, checked against every earlier glyph.
        EXPECT_FALSE(glyphs.contains(symbols.fallback(name)));
        glyphs.insert(symbols.fallback(name));
    }
}

TEST(Symbols, AnUnknownSymbolDrawsNothing) {
    Symbols symbols;
    EXPECT_FALSE(symbols.hasIcon("gearshape"));
    EXPECT_TRUE(Symbols::iconPath("gearshape").isEmpty());
    EXPECT_EQ(symbols.fallback("gearshape"), QString());
    EXPECT_TRUE(Symbols::tinted("gearshape", QSize(22, 22), Qt::white).isNull());
}

TEST(Symbols, SymbolIsDrawnInTheViewsColour) {
    const QImage image = Symbols::tinted("stop.circle", QSize(22, 22), QColor("#ff9500"));
    ASSERT_EQ(image.size(), QSize(22, 22));
    // (11, 11) is the centre of the 22 by 22 image, and (0, 0) is its corner, outside the shape.
    EXPECT_EQ(image.pixelColor(11, 11), QColor("#ff9500")) << "the square in the middle";
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the symbol's shape is kept";
}

}  // namespace
}  // namespace scoutel
