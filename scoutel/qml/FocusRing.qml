import QtQuick
import Scoutel

// The ring around the control that has the keyboard focus. It is drawn
// outside the control with a gap, so it stands out against the window (at
// least 3:1) whatever colour the control itself is filled with.
Rectangle {
    property real controlRadius: 8
    readonly property real offset: 2 + Theme.focusRingWidth

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -offset
    radius: controlRadius + offset
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.focusRing
}
