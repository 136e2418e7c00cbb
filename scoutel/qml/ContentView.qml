import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Scoutel

// The tool's main view: header, status row, device list or empty state, and
// the scan button. Everything it shows comes from the manager.
Rectangle {
    id: root

    required property BluetoothManager bluetoothManager
    readonly property bool available: bluetoothManager.isBluetoothAvailable
    readonly property bool authorized: bluetoothManager.isAuthorized
    readonly property bool scanning: bluetoothManager.isScanning
    readonly property int permission: bluetoothManager.permission
    readonly property int adapterState: bluetoothManager.adapterState
    readonly property bool blocked: !available && permission === Bluetooth.Blocked
    readonly property bool denied: !available && (permission === Bluetooth.Denied
                                                  || adapterState === Bluetooth.AccessDenied)
    // An adapter the user may switch: one exists and nothing outside the
    // program holds it off.
    readonly property bool switchable: !blocked && !denied
                                       && adapterState !== Bluetooth.ServiceMissing
                                       && adapterState !== Bluetooth.NoAdapter

    implicitWidth: 600
    implicitHeight: 400
    color: Theme.listBackground

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.divider
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "header"
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 2 * Theme.padding
            color: Theme.controlBackground

            RowLayout {
                id: header
                anchors.fill: parent
                anchors.margins: Theme.padding

                Text {
                    objectName: "title"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    // The title gives way to the switches in a narrow window.
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: qsTranslate("Scoutel", "bluetooth_tool_title")
                    color: Theme.primaryText
                    font.pixelSize: Theme.title2Size
                    font.weight: Font.DemiBold
                }

                // The adapter's own switch, there in every state as in the
                // desktop's Bluetooth panel.
                Switch {
                    id: adapterSwitch
                    objectName: "adapterSwitch"
                    text: qsTranslate("Scoutel", "bluetooth_switch")
                    font.pixelSize: Theme.captionSize + 1
                    checked: root.available
                    enabled: root.switchable
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: text
                    onToggled: {
                        if (checked)
                            root.bluetoothManager.turnOn()
                        else
                            root.bluetoothManager.turnOff()
                        // The adapter decides; the switch shows what it did.
                        checked = Qt.binding(() => root.available)
                    }

                    FocusRing {
                        visible: adapterSwitch.visualFocus
                        controlRadius: 4
                    }
                }

                Switch {
                    id: showAllSwitch
                    objectName: "showAllSwitch"
                    text: qsTranslate("Scoutel", "show_all_printers")
                    font.pixelSize: Theme.captionSize + 1
                    checked: root.bluetoothManager.showAllPrinters
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: text
                    onToggled: root.bluetoothManager.showAllPrinters = checked

                    FocusRing {
                        visible: showAllSwitch.visualFocus
                        controlRadius: 4
                    }
                }

                Button {
                    id: permissionButton
                    objectName: "permissionButton"
                    visible: root.available && !root.authorized
                    text: qsTranslate("Scoutel", "grant_permission")
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    padding: 0
                    background: Item {}
                    contentItem: Row {
                        spacing: 4

                        SymbolImage {
                            anchors.verticalCenter: parent.verticalCenter
                            symbolName: "exclamationmark.triangle"
                            color: Theme.orangeText
                        }
                        Text {
                            objectName: "permissionButtonText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: permissionButton.text
                            color: Theme.orangeText
                            font.pixelSize: Theme.headlineSize
                        }
                    }
                    onClicked: PermissionSettings.open()
                }
            }
        }

        Divider {}

        Rectangle {
            objectName: "statusRow"
            Layout.fillWidth: true
            // As tall as its tallest occupant ever is, so that the list below
            // does not jump when the scanning spinner or an action comes and goes.
            implicitHeight: Math.max(statusRow.implicitHeight, statusAction.implicitHeight, 28) + 20
            color: Theme.controlBackground

            RowLayout {
                id: statusRow
                anchors.fill: parent
                anchors.leftMargin: Theme.padding
                anchors.rightMargin: Theme.padding
                anchors.topMargin: 10
                anchors.bottomMargin: 10
                spacing: 8

                Rectangle {
                    objectName: "statusDot"
                    implicitWidth: 10
                    implicitHeight: 10
                    radius: 5
                    color: root.available && root.authorized ? Theme.green : Theme.red
                }

                Text {
                    objectName: "statusText"
                    // A screen reader hears the status bar's changes.
                    Accessible.role: Accessible.StatusBar
                    Accessible.name: text
                    text: root.bluetoothManager.statusMessage
                    // A long printer name must not push the rest away.
                    Layout.fillWidth: true
                    elide: Text.ElideMiddle
                    color: Theme.secondaryText
                    font.pixelSize: Theme.subheadlineSize
                }

                Item {
                    Layout.fillWidth: true
                }

                // What helps when something outside the program holds
                // Bluetooth off: the settings for a blocked radio, a new look
                // once the administrator allowed it.
                Button {
                    id: statusAction
                    objectName: "statusAction"
                    visible: root.blocked || root.denied
                    text: root.blocked ? qsTranslate("Scoutel", "open_settings")
                                       : qsTranslate("Scoutel", "try_again")
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 4
                    bottomPadding: 4
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: root.blocked ? PermissionSettings.open()
                                            : root.bluetoothManager.checkAgain()

                    contentItem: Text {
                        objectName: "statusActionText"
                        text: statusAction.text
                        color: Theme.white
                        font.pixelSize: Theme.captionSize + 1
                        font.weight: Font.DemiBold
                    }
                    background: Rectangle {
                        radius: 8
                        color: Theme.blue

                        FocusRing {
                            visible: statusAction.visualFocus
                        }
                    }
                }

                ScanningIndicator {
                    objectName: "scanningIndicator"
                    isScanning: root.scanning
                }
            }
        }

        Divider {}

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: deviceList
                objectName: "deviceList"
                anchors.fill: parent
                clip: true
                visible: count > 0
                // Tab reaches the list; the arrows move between rows and Enter
                // connects the one with the ring.
                activeFocusOnTab: true
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {
                    objectName: "listScrollBar"
                    policy: ScrollBar.AsNeeded
                }
                Accessible.role: Accessible.List
                Accessible.name: qsTranslate("Scoutel", "printer_list")
                onCountChanged: if (count > 0 && currentIndex < 0) currentIndex = 0
                highlightFollowsCurrentItem: false
                model: root.bluetoothManager.discoveredDevices
                delegate: DeviceRow {
                    width: ListView.view.width
                    bluetoothManager: root.bluetoothManager
                }
                // The rows' buttons take no focus, so the list's focus is the row's.
                readonly property bool ringOnRow: activeFocus
                Keys.onReturnPressed: if (currentItem) currentItem.returnPressed()
                Keys.onEnterPressed: if (currentItem) currentItem.returnPressed()
                Keys.onEscapePressed: if (currentItem) currentItem.escapePressed()
                Keys.onDeletePressed: if (currentItem) currentItem.deletePressed()
            }

            EmptyState {
                objectName: "emptyState"
                anchors.fill: parent
                visible: deviceList.count === 0
                available: root.available
                scanning: root.scanning
                adapterState: root.bluetoothManager.adapterState
                blocked: root.blocked
                denied: root.denied
                scannedNothing: root.bluetoothManager.hasScanned
                onTurnOnClicked: root.bluetoothManager.turnOn()
            }
        }

        Divider {}

        Rectangle {
            objectName: "footer"
            Layout.fillWidth: true
            implicitHeight: footerRow.implicitHeight + 24
            color: Theme.controlBackground

            RowLayout {
                id: footerRow
                anchors.fill: parent
                anchors.leftMargin: Theme.padding
                anchors.rightMargin: Theme.padding
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                spacing: 20

                Button {
                    id: clearButton
                    objectName: "clearButton"
                    // What scans heard stays listed until the user clears it.
                    visible: deviceList.count > 0
                    leftPadding: 16
                    rightPadding: 16
                    topPadding: 12
                    bottomPadding: 12
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: root.bluetoothManager.clearList()
                    text: qsTranslate("Scoutel", "clear_list")
                    Accessible.role: Accessible.Button
                    Accessible.name: text

                    contentItem: Text {
                        objectName: "clearButtonText"
                        text: clearButton.text
                        color: Theme.primaryText
                        font.pixelSize: Theme.headlineSize
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 10
                        color: Theme.listBackground
                        border.width: 1
                        border.color: Theme.divider

                        FocusRing {
                            visible: clearButton.visualFocus
                            controlRadius: 10
                        }
                    }
                }

                Button {
                    id: scanButton
                    objectName: "scanButton"
                    Layout.fillWidth: true
                    // Stop is always offered while a scan runs; a new scan waits
                    // for a connection being made.
                    enabled: root.scanning
                             || (root.available && root.authorized
                                 && !root.bluetoothManager.isConnecting)
                    opacity: enabled ? 1 : 0.5
                    topPadding: 12
                    bottomPadding: 12
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: root.scanning ? root.bluetoothManager.stopScanning()
                                             : root.bluetoothManager.startScanning()
                    text: root.scanning ? qsTranslate("Scoutel", "stop")
                                        : qsTranslate("Scoutel", "scan_devices")
                    // Why Scan is greyed, said where the user looks for it.
                    readonly property bool waitsForConnection: !root.scanning
                        && root.bluetoothManager.isConnecting
                    readonly property string reason: waitsForConnection
                        ? qsTranslate("Scoutel", "scan_refused_connecting") : ""
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.description: reason

                    contentItem: Item {
                        implicitWidth: scanLabel.implicitWidth
                        implicitHeight: scanLabel.implicitHeight

                        Row {
                            id: scanLabel
                            anchors.centerIn: parent
                            spacing: 6

                            SymbolImage {
                                anchors.verticalCenter: parent.verticalCenter
                                symbolName: root.scanning ? "stop.circle" : "magnifyingglass"
                                color: Theme.white
                            }
                            Text {
                                objectName: "scanButtonText"
                                anchors.verticalCenter: parent.verticalCenter
                                text: scanButton.waitsForConnection ? scanButton.reason
                                                                    : scanButton.text
                                color: Theme.white
                                font.pixelSize: Theme.headlineSize
                                font.weight: Font.DemiBold
                            }
                        }
                    }

                    background: Rectangle {
                        objectName: "scanButtonBackground"
                        radius: 10

                        FocusRing {
                            objectName: "scanButtonFocusRing"
                            visible: scanButton.visualFocus
                            controlRadius: 10
                        }
                        color: root.scanning ? Theme.orange
                             : root.available ? Theme.blue
                             : Theme.grey
                    }
                }
            }
        }
    }

    PairingDialog {
        bluetoothManager: root.bluetoothManager
        // Back to the row being paired once the question is answered.
        onClosed: if (deviceList.count > 0) deviceList.forceActiveFocus(Qt.OtherFocusReason)
    }

    // Read the adapter and the permission when the view appears, and the
    // adapter again every five seconds (which never overwrites what the
    // user's last action said).
    Timer {
        objectName: "refreshTimer"
        interval: 5000
        repeat: true
        running: true
        onTriggered: root.bluetoothManager.refreshAdapterState()
    }

    Component.onCompleted: {
        bluetoothManager.refreshAdapterState()
        bluetoothManager.checkPermission()
    }
}
