// The window's colours, measured: text against what it is drawn on must reach
// WCAG AA (4.5:1), the focus ring against the window 3:1.

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

namespace scoutel {
namespace {

// The relative luminance of a colour, as WCAG defines it.
double luminance(const QColor& colour) {
    // Linearises one sRGB channel given in 0..1: values up to 0.03928 scale linearly and higher
    // ones follow the 2.4 power curve, so 0.5 gives ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214.
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    // The weights sum to 1, so white comes out as 1.0 and black as 0.0; green counts most and blue
    // least.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// The order of the arguments does not matter, since the lighter luminance is always the numerator:
// white on black gives 1.05 / 0.05 = 21, the highest ratio, and two equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

// One row of the contrast table: `use` appears only in the failure message, the two names are read
// from Theme, and `minimum` is the ratio the pair must reach.
struct Pair {
    const char* use;
    const char* foreground;  // Theme property names
    const char* background;
    double minimum;
};

// A desktop palette with a dark window, as a dark desktop theme gives.
QPalette darkPalette() {
    // Only these four roles are set and the rest keep their defaults; SetUp's check on Theme's
    // `dark` property proves this is enough for Theme to switch.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor("#202020"));
    palette.setColor(QPalette::WindowText, QColor("#f0f0f0"));
    palette.setColor(QPalette::Base, QColor("#181818"));
    palette.setColor(QPalette::Text, QColor("#f0f0f0"));
    return palette;
}

// The parameter is (dark desktop, pair); Combine crosses both palettes with all 17 pairs, so every
// pair is measured in light and in dark mode, 34 cases.
class ThemeContrast : public ::testing::TestWithParam<std::tuple<bool, Pair>> {
  protected:
    void SetUp() override {
        // The palette in force is saved first so TearDown can put it back; otherwise the dark
        // palette would carry into later tests.
        previous = QGuiApplication::palette();
        if (std::get<0>(GetParam())) {
            QGuiApplication::setPalette(darkPalette());
        }
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // Theme is reached through a small QtObject holding it in a property, then read back as a
        // QObject.
        component.setData("import QtQml\nimport Scoutel\nQtObject { property var theme: Theme }",
                          QUrl());
        // `holder` is declared after `engine`, so it is destroyed before the engine that created
        // it.
        holder.reset(component.create());
        ASSERT_NE(holder, nullptr) << component.errorString().toStdString();
        theme = holder->property("theme").value<QObject*>();
        ASSERT_NE(theme, nullptr);
        // A fatal failure here skips the test body, so no pair is measured against the wrong mode.
        ASSERT_EQ(theme->property("dark").toBool(), std::get<0>(GetParam()))
            << "the theme follows the desktop's palette";
    }

    void TearDown() override { QGuiApplication::setPalette(previous); }

    // A missing name fails non-fatally, so one run reports every absent colour rather than
    // stopping at the first.
    QColor colour(const char* name) const {
        const QColor value = theme->property(name).value<QColor>();
        EXPECT_TRUE(value.isValid()) << "Theme has no colour " << name;
        return value;
    }

    QPalette previous;
    QQmlEngine engine;
    std::unique_ptr<QObject> holder;
    QObject* theme = nullptr;
};

TEST_P(ThemeContrast, ReadsWellEnough) {
    const Pair& pair = std::get<1>(GetParam());
    const double ratio = contrast(colour(pair.foreground), colour(pair.background));
    EXPECT_GE(ratio, pair.minimum) << pair.use << ": " << pair.foreground << " on "
                                   << pair.background << " is " << ratio << ":1";
}

INSTANTIATE_TEST_SUITE_P(
    LightAndDark, ThemeContrast,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            Pair{"names and titles", "primaryText", "controlBackground", 4.5},
            Pair{"names in the list", "primaryText", "listBackground", 4.5},
            Pair{"status line", "secondaryText", "controlBackground", 4.5},
            Pair{"addresses, hints, no reading", "secondaryText", "listBackground", 4.5},
            Pair{"Connect, Scan", "white", "blue", 4.5}, Pair{"Stop", "white", "orange", 4.5},
            Pair{"Disconnect, confirm Forget", "white", "red", 4.5},
            Pair{"Cancel, Keep", "white", "grey", 4.5},
            Pair{"connected name, strong signal", "greenText", "listBackground", 4.5},
            Pair{"medium signal, Scanning…", "blueText", "listBackground", 4.5},
            Pair{"Connecting…, weak signal", "orangeText", "listBackground", 4.5},
            Pair{"failures on a row", "redText", "listBackground", 4.5},
            Pair{"Connected badge", "greenText", "controlBackground", 4.5},
            Pair{"Paired badge", "blueText", "controlBackground", 4.5},
            Pair{"Grant Permission", "orangeText", "controlBackground", 4.5},
            Pair{"focus ring beside a control", "focusRing", "listBackground", 3.0},
            Pair{"focus ring in the header and footer", "focusRing", "controlBackground", 3.0})));

// The text sizes follow the desktop's font, and small print stays readable.
class ThemeSizes : public ::testing::TestWithParam<int> {};

// The desktop font is set to the parameter's pixel size before the engine loads Theme, and the
// previous font is put back at the end.
TEST_P(ThemeSizes, FollowTheDesktopFont) {
    const QFont previous = QGuiApplication::font();
    QFont desktop = previous;
    desktop.setPixelSize(GetParam());
    QGuiApplication::setFont(desktop);
    {
        // The engine lives in an inner block so it and `holder`, declared after it and so
        // destroyed first, are gone before the font is restored.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Scoutel\nQtObject { property var theme: Theme }",
                          QUrl());
        std::unique_ptr<QObject> holder(component.create());
        ASSERT_NE(holder, nullptr) << component.errorString().toStdString();
        const QObject* theme = holder->property("theme").value<QObject*>();
        const int headline = theme->property("headlineSize").toInt();
        const int caption = theme->property("captionSize").toInt();
        // The headline follows the desktop font but never drops below 13: 11 gives 13, while 16
        // and 24 come through unchanged.
        EXPECT_EQ(headline, std::max(13, GetParam())) << "names read at the desktop's size";
        EXPECT_GE(caption, 12) << "no caption smaller than 12 px";
        EXPECT_GE(theme->property("title2Size").toInt(), headline);
    }
    QGuiApplication::setFont(previous);
}

// 11 lies below the headline's floor, 13 sits on it, and 16 and 24 lie above it.
INSTANTIATE_TEST_SUITE_P(Desktop, ThemeSizes, ::testing::Values(11, 13, 16, 24));

}  // namespace
}  // namespace scoutel
