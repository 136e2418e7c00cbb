import QtQuick
import QtQuick.Controls.Basic
import Scoutel

// A small spinner and "scanning" while a scan runs; nothing otherwise.
Row {
    id: indicator

    property bool isScanning: false

    visible: isScanning
    spacing: 4

    BusyIndicator {
        anchors.verticalCenter: parent.verticalCenter
        running: indicator.isScanning
        implicitWidth: 20
        implicitHeight: 20
        padding: 0
        scale: 0.8
    }

    Text {
        objectName: "scanningText"
        anchors.verticalCenter: parent.verticalCenter
        text: qsTranslate("Scoutel", "scanning")
        color: Theme.blueText
        font.pixelSize: Theme.captionSize
    }
}
