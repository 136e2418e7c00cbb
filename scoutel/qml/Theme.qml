pragma Singleton
import QtQuick

// Colours, spacing and text sizes shared by the views, light or dark as the
// desktop's palette is. Every colour that carries text, or white text on it,
// reads at 4.5:1 at least on the window's backgrounds (WCAG AA); the theme
// test measures it in both.
QtObject {
    // The desktop's palette decides: a dark window background means dark.
    readonly property SystemPalette system: SystemPalette {}
    readonly property bool dark: system.window.hslLightness < 0.5

    // Fills: dots, and buttons that carry white text (the same in both).
    readonly property color green: "#1f7a3a"
    readonly property color blue: "#0062cc"
    readonly property color orange: "#a35200"
    readonly property color red: "#c4312a"
    readonly property color grey: "#636366"
    readonly property color white: "#ffffff"
    // The same hues as text on the window's backgrounds.
    readonly property color greenText: dark ? "#4cd964" : green
    readonly property color blueText: dark ? "#5eb0ff" : blue
    readonly property color orangeText: dark ? "#ffb340" : orange
    readonly property color redText: dark ? "#ff6b61" : red
    readonly property color primaryText: dark ? "#f2f2f7" : "#1d1d1f"
    readonly property color secondaryText: dark ? "#aeaeb2" : "#6e6e73"
    readonly property color controlBackground: dark ? "#232325" : "#ffffff"
    readonly property color listBackground: dark ? "#161618" : "#f5f5f7"
    readonly property color divider: dark ? "#3a3a3c" : "#d2d2d7"
    // The ring around whatever has the keyboard focus, drawn outside it.
    readonly property color focusRing: dark ? "#4da3ff" : "#0062cc"
    readonly property int focusRingWidth: 2

    // The default padding around a group of controls.
    readonly property int padding: 16

    // Pixel sizes of the text styles, from the desktop's own text size (so a
    // user who chose larger text gets it here too); captions never below 12 px.
    readonly property real baseSize: Qt.application.font.pixelSize > 0
                                     ? Qt.application.font.pixelSize
                                     : Qt.application.font.pointSize * 4 / 3
    readonly property int titleSize: Math.round(baseSize * 1.7)
    readonly property int title2Size: Math.round(baseSize * 1.3)
    readonly property int headlineSize: Math.max(13, Math.round(baseSize))
    readonly property int subheadlineSize: Math.max(12, Math.round(baseSize * 0.92))
    readonly property int captionSize: Math.max(12, Math.round(baseSize * 0.85))

    // The colour of a signal strength class key.
    function signalColor(signalClass) {
        switch (signalClass) {
        case "signal_strong":
            return greenText
        case "signal_medium":
            return blueText
        case "signal_weak":
            return orangeText
        case "signal_no_reading":
            return secondaryText
        default:
            return redText
        }
    }
}
