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

    // Pixel sizes of the text styles.
    readonly property int titleSize: 22
    readonly property int title2Size: 17
    readonly property int headlineSize: 13
    readonly property int subheadlineSize: 11
    readonly property int captionSize: 10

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
