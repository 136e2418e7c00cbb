pragma Singleton
import QtQuick

// Colours, spacing and text sizes shared by the views.
QtObject {
    readonly property color green: "#34c759"
    readonly property color blue: "#007aff"
    readonly property color orange: "#ff9500"
    readonly property color red: "#ff3b30"
    readonly property color grey: "#8e8e93"
    readonly property color white: "#ffffff"
    readonly property color primaryText: "#1d1d1f"
    readonly property color secondaryText: "#6e6e73"
    readonly property color controlBackground: "#ffffff"
    readonly property color listBackground: "#f5f5f7"
    readonly property color divider: "#d2d2d7"
    // The ring around whatever has the keyboard focus.
    readonly property color focusRing: "#0a60d6"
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
