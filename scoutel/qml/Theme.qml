pragma Singleton
import QtQuick

// Colours, spacing and text sizes shared by the views. Every colour that
// carries text, or white text on it, reads at 4.5:1 at least on the window's
// backgrounds (WCAG AA); the theme test measures it.
QtObject {
    readonly property color green: "#1f7a3a"
    readonly property color blue: "#0062cc"
    readonly property color orange: "#a35200"
    readonly property color red: "#c4312a"
    readonly property color grey: "#636366"
    readonly property color white: "#ffffff"
    readonly property color primaryText: "#1d1d1f"
    readonly property color secondaryText: "#6e6e73"
    readonly property color controlBackground: "#ffffff"
    readonly property color listBackground: "#f5f5f7"
    readonly property color divider: "#d2d2d7"
    // The ring around whatever has the keyboard focus, drawn outside it.
    readonly property color focusRing: "#0062cc"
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
            return green
        case "signal_medium":
            return blue
        case "signal_weak":
            return orange
        case "signal_no_reading":
            return secondaryText
        default:
            return red
        }
    }
}
