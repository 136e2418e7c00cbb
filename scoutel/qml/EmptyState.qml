import QtQuick
import QtQuick.Layouts
import Scoutel

// What the list shows while it has no device.
Item {
    id: emptyState

    property bool available: false
    property bool scanning: false

    implicitHeight: Math.max(200, column.implicitHeight + 2 * Theme.padding)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.padding
        spacing: 20

        Item {
            Layout.preferredHeight: 40
        }

        SymbolImage {
            objectName: "emptyStateSymbol"
            Layout.alignment: Qt.AlignHCenter
            symbolName: emptyState.available ? "antenna.radiowaves.left.and.right" : "bluetooth"
            color: emptyState.available ? Theme.grey : Theme.red
            opacity: 0.5
        }

        Text {
            objectName: "emptyStateTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: emptyState.scanning ? qsTranslate("Scoutel", "scanning_for_devices")
                : emptyState.available ? qsTranslate("Scoutel", "start_scan_to_discover")
                : qsTranslate("Scoutel", "bluetooth_status_off")
            color: Theme.secondaryText
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
        }

        Text {
            objectName: "emptyStateHint"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: emptyState.available ? qsTranslate("Scoutel", "make_device_discoverable")
                                       : qsTranslate("Scoutel", "system_preferences_hint")
            color: Theme.secondaryText
            font.pixelSize: Theme.captionSize
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
