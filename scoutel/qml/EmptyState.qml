import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Scoutel

// What the list shows while it has no device. Without Bluetooth it says which
// it is: the service is not running, there is no adapter, the bus policy
// refuses the program, the radio is blocked, or the adapter is off (which the
// user can change from here).
Item {
    id: emptyState

    property bool available: false
    property bool scanning: false
    // The manager's adapterState, a Bluetooth.AdapterState.
    property int adapterState: Bluetooth.ServiceMissing
    property bool blocked: false
    property bool denied: false
    // A scan ended with nothing to list: say so, not "start a scan".
    property bool scannedNothing: false

    signal turnOnClicked()

    readonly property bool serviceMissing: !available && !denied
                                           && adapterState === Bluetooth.ServiceMissing
    readonly property bool noAdapter: !available && adapterState === Bluetooth.NoAdapter
    readonly property bool adapterOff: !available && !serviceMissing && !noAdapter && !blocked
                                       && !denied

    implicitHeight: Math.max(200, column.implicitHeight + 2 * Theme.padding)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.padding
        spacing: 16

        Item {
            Layout.preferredHeight: 24
        }

        SymbolImage {
            objectName: "emptyStateSymbol"
            Layout.alignment: Qt.AlignHCenter
            symbolName: emptyState.available ? "antenna.radiowaves.left.and.right" : "bluetooth"
            color: emptyState.available ? Theme.grey : Theme.red
            size: 40
            opacity: 0.5
        }

        Text {
            objectName: "emptyStateTitle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: emptyState.scanning ? qsTranslate("Scoutel", "scanning_for_devices")
                : emptyState.available && emptyState.scannedNothing
                  ? qsTranslate("Scoutel", "no_devices_found")
                : emptyState.available ? qsTranslate("Scoutel", "start_scan_to_discover")
                : emptyState.denied ? qsTranslate("Scoutel", "bluetooth_permission_denied")
                : emptyState.blocked ? qsTranslate("Scoutel", "bluetooth_permission_restricted")
                : emptyState.serviceMissing ? qsTranslate("Scoutel", "bluetooth_service_missing")
                : emptyState.noAdapter ? qsTranslate("Scoutel", "bluetooth_no_adapter")
                : qsTranslate("Scoutel", "bluetooth_status_off")
            color: Theme.secondaryText
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
        }

        Text {
            objectName: "emptyStateHint"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            // One hint at a time: an adapter that is off has its Turn On button.
            visible: text !== ""
            text: emptyState.available ? qsTranslate("Scoutel", "make_device_discoverable")
                : emptyState.denied ? qsTranslate("Scoutel", "bluetooth_denied_hint")
                : emptyState.blocked ? qsTranslate("Scoutel", "bluetooth_blocked_hint")
                : emptyState.serviceMissing ? qsTranslate("Scoutel", "bluetooth_service_hint")
                : emptyState.noAdapter ? qsTranslate("Scoutel", "bluetooth_no_adapter_hint")
                : ""
            color: Theme.secondaryText
            font.pixelSize: Theme.captionSize
        }

        Button {
            id: turnOnButton
            objectName: "turnOnButton"
            Layout.alignment: Qt.AlignHCenter
            visible: emptyState.adapterOff
            leftPadding: 16
            rightPadding: 16
            topPadding: 6
            bottomPadding: 6
            onClicked: emptyState.turnOnClicked()
            text: qsTranslate("Scoutel", "turn_on")
            Accessible.role: Accessible.Button
            Accessible.name: text
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()

            contentItem: Row {
                spacing: 6

                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    symbolName: "power"
                    color: Theme.white
                    size: 14
                }
                Text {
                    objectName: "turnOnText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: turnOnButton.text
                    color: Theme.white
                    font.pixelSize: Theme.captionSize + 1
                    font.weight: Font.DemiBold
                }
            }
            background: Rectangle {
                radius: 8
                color: Theme.blue

                FocusRing {
                    visible: turnOnButton.visualFocus
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
