import QtQuick
import Scoutel

// Four rising bars, `bars` of them filled in the signal's colour; drawn, not
// taken from a font, so every desktop shows the same.
Row {
    id: signalBars

    property int bars: 0
    property color color: Theme.grey

    spacing: 2

    Repeater {
        model: 4

        Rectangle {
            required property int index
            objectName: "signalBar"
            anchors.bottom: parent.bottom
            width: 3
            height: 4 + 3 * index
            radius: 1
            color: index < signalBars.bars ? signalBars.color : Theme.divider
        }
    }
}
