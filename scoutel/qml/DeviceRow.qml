import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Scoutel

// One listed printer: state dot, name, signal bars, address, Paired and
// Connected badges, the last failure in words, and its buttons: Connect, or
// "Connecting…" with Cancel, or Disconnect; Forget for a paired one. Without a
// signal reading it says when a scan last heard the printer, never a number.
// Greyed, and not to be connected, once the system no longer knows the
// printer. A click on the row connects.
Item {
    id: row

    required property int index
    required property var name
    required property string address
    // dBm, or undefined when the system has no reading.
    required property var rssi
    required property string signalClass
    required property int bars
    required property bool connected
    required property bool paired
    required property bool present
    // When a scan last heard the printer, or undefined.
    required property var lastHeard
    required property int rowState
    required property string errorText
    required property BluetoothManager bluetoothManager

    readonly property bool busy: rowState === Bluetooth.Connecting || rowState === Bluetooth.Pairing
    // Forget was clicked and waits for the user's yes.
    property bool confirmingForget: false
    // One width for the row's main button whatever it says, so the buttons
    // line up from row to row and stay put when a row's state changes.
    readonly property real actionWidth: Math.ceil(Math.max(
        buttonFont.advanceWidth(qsTranslate("Scoutel", "connect")),
        buttonFont.advanceWidth(qsTranslate("Scoutel", "try_again")),
        buttonFont.advanceWidth(qsTranslate("Scoutel", "disconnect")),
        buttonFont.advanceWidth(qsTranslate("Scoutel", "cancel")))) + 32

    FontMetrics {
        id: buttonFont
        font.pixelSize: Theme.captionSize
        font.weight: Font.DemiBold
    }
    readonly property bool hasReading: rssi !== undefined && rssi !== null
    readonly property bool canConnect: present && !connected && !busy
                                       && bluetoothManager.isBluetoothAvailable
    readonly property bool isCurrent: ListView.isCurrentItem
    // One ring at a time: the row's, while the list itself has the focus.
    readonly property bool showsFocus: isCurrent && ListView.view && ListView.view.ringOnRow

    objectName: "deviceRow"
    implicitHeight: content.implicitHeight + 8

    // For a screen reader: the printer's name, then what the row shows of it.
    Accessible.role: Accessible.ListItem
    Accessible.name: deviceName.text
    Accessible.description: [signalText.text,
                             row.connected ? qsTranslate("Scoutel", "connected")
                             : row.paired ? qsTranslate("Scoutel", "paired") : "",
                             row.busy ? connectingText.text : "",
                             rowError.visible ? rowError.text : ""]
                            .filter(part => part !== "").join(". ")
    Accessible.selectable: true
    Accessible.selected: row.isCurrent

    function connectNow() {
        if (row.canConnect)
            row.bluetoothManager.connectDevice(row.index)
    }

    // After any action on the row the keyboard carries on from the row.
    function refocus() {
        row.ListView.view.currentIndex = row.index
        row.ListView.view.forceActiveFocus(Qt.OtherFocusReason)
    }

    // The keys of the list, for the row with the ring: Return does what the
    // row's main button does (or confirms Forget), Escape gives up an attempt
    // (or keeps the pairing), Delete asks to forget.
    function returnPressed() {
        if (row.confirmingForget) {
            row.confirmingForget = false
            row.bluetoothManager.forgetDevice(row.index)
        } else if (row.connected && !row.busy) {
            row.bluetoothManager.disconnectDevice(row.index)
        } else {
            row.connectNow()
        }
    }
    function escapePressed() {
        if (row.busy)
            row.bluetoothManager.cancelConnect(row.index)
        else
            row.confirmingForget = false
    }
    function deletePressed() {
        if (row.paired && !row.busy)
            row.confirmingForget = true
    }

    MouseArea {
        objectName: "rowArea"
        anchors.fill: parent
        onClicked: {
            row.refocus()
            row.connectNow()
        }
    }

    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: 1
        visible: row.showsFocus
        color: "transparent"
        radius: 6
        border.width: Theme.focusRingWidth
        border.color: Theme.focusRing
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: Theme.padding
        anchors.rightMargin: Theme.padding
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 8
        opacity: row.present || row.busy ? 1 : 0.5

        Rectangle {
            objectName: "deviceDot"
            implicitWidth: 10
            implicitHeight: 10
            radius: 5
            color: row.connected ? Theme.green
                 : row.rowState === Bluetooth.Failed ? Theme.red
                 : row.busy ? Theme.orange
                 : Theme.blue
        }

        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true

            RowLayout {
                spacing: 8
                Layout.fillWidth: true

                // A long name gives way to the buttons: elided, the whole of
                // it in a tooltip and for a screen reader. A device without a
                // name, or with an empty one, is an unknown device.
                Text {
                    id: deviceName
                    objectName: "deviceName"
                    Layout.fillWidth: true
                    // Whole pixels, rounded up: the layout rounds down, which
                    // would elide a name that fits.
                    Layout.maximumWidth: Math.ceil(implicitWidth) + 1
                    Layout.preferredWidth: Math.ceil(implicitWidth) + 1
                    elide: Text.ElideRight
                    text: row.name ? row.name : qsTranslate("Scoutel", "device_unknown")
                    color: row.connected ? Theme.greenText : Theme.primaryText
                    font.pixelSize: Theme.headlineSize
                    font.weight: Font.DemiBold
                    ToolTip.visible: nameHover.hovered && truncated
                    ToolTip.text: text

                    HoverHandler {
                        id: nameHover
                    }
                }

                Badge {
                    objectName: "pairedBadge"
                    visible: row.paired && !row.connected
                    label: qsTranslate("Scoutel", "paired")
                    tint: Theme.blueText
                }

                Badge {
                    objectName: "connectedBadge"
                    visible: row.connected
                    label: qsTranslate("Scoutel", "connected")
                    tint: Theme.greenText
                }

                // Takes the room the name does not need, so that the buttons
                // keep to the right edge however long the texts are.
                Item {
                    Layout.fillWidth: true
                }
            }

            Row {
                spacing: 4

                SignalBars {
                    objectName: "signalBars"
                    anchors.verticalCenter: parent.verticalCenter
                    bars: row.bars
                    color: Theme.signalColor(row.signalClass)
                }
                Text {
                    id: signalText
                    objectName: "signalText"
                    text: row.hasReading || !row.lastHeard
                          ? qsTranslate("Scoutel", row.signalClass)
                          : Texts.format(qsTranslate("Scoutel", "last_heard"),
                                         Qt.formatTime(row.lastHeard, Locale.ShortFormat))
                    color: Theme.signalColor(row.signalClass)
                    font.pixelSize: Theme.captionSize
                }
                Text {
                    objectName: "signalValue"
                    visible: row.hasReading
                    text: Texts.format(qsTranslate("Scoutel", "(%1 dBm)"), row.rssi)
                    color: Theme.secondaryText
                    font.pixelSize: Theme.captionSize
                }
                Text {
                    objectName: "addressText"
                    text: row.address
                    color: Theme.secondaryText
                    font.pixelSize: Theme.captionSize
                }
            }

            Text {
                id: rowError
                objectName: "rowError"
                // A failure is announced when it appears.
                Accessible.role: row.present ? Accessible.AlertMessage : Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                visible: row.errorText !== "" || !row.present
                // A printer the system forgot is no failure of the user's: it
                // says why Connect is unavailable.
                text: row.present ? row.errorText : qsTranslate("Scoutel", "error_does_not_exist")
                wrapMode: Text.WordWrap
                color: row.present ? Theme.redText : Theme.secondaryText
                font.pixelSize: Theme.captionSize
            }
        }

        // Forget undoes a pairing: it sits apart from the connection's
        // buttons, looks quieter, and asks first.
        RowButton {
            objectName: "forgetButton"
            visible: row.paired && !row.busy && !row.confirmingForget
            text: qsTranslate("Scoutel", "forget")
            fill: Theme.controlBackground
            ink: Theme.primaryText
            outlined: true
            Layout.rightMargin: 16
            onClicked: {
                row.refocus()
                row.confirmingForget = true
            }
        }

        Text {
            objectName: "forgetQuestion"
            visible: row.confirmingForget
            Layout.maximumWidth: 220
            wrapMode: Text.WordWrap
            text: Texts.format(qsTranslate("Scoutel", "forget_confirm"), deviceName.text)
            color: Theme.primaryText
            font.pixelSize: Theme.captionSize
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        RowButton {
            objectName: "keepButton"
            visible: row.confirmingForget
            text: qsTranslate("Scoutel", "keep")
            fill: Theme.grey
            onClicked: {
                row.refocus()
                row.confirmingForget = false
            }
        }

        RowButton {
            objectName: "forgetConfirmButton"
            visible: row.confirmingForget
            text: qsTranslate("Scoutel", "forget")
            fill: Theme.red
            onClicked: {
                row.refocus()
                row.confirmingForget = false
                row.bluetoothManager.forgetDevice(row.index)
            }
        }

        Text {
            id: connectingText
            objectName: "connectingText"
            visible: row.busy
            text: row.rowState === Bluetooth.Pairing ? qsTranslate("Scoutel", "pairing")
                                             : qsTranslate("Scoutel", "connecting")
            color: Theme.orangeText
            font.pixelSize: Theme.captionSize
        }

        RowButton {
            objectName: "cancelButton"
            visible: row.busy
            Layout.preferredWidth: row.actionWidth
            text: qsTranslate("Scoutel", "cancel")
            fill: Theme.grey
            onClicked: {
                row.refocus()
                row.bluetoothManager.cancelConnect(row.index)
            }
        }

        RowButton {
            objectName: "connectButton"
            visible: !row.connected && !row.busy && !row.confirmingForget
            Layout.preferredWidth: row.actionWidth
            enabled: row.canConnect
            text: row.rowState === Bluetooth.Failed ? qsTranslate("Scoutel", "try_again")
                                            : qsTranslate("Scoutel", "connect")
            fill: Theme.blue
            onClicked: {
                row.refocus()
                row.bluetoothManager.connectDevice(row.index)
            }
        }

        RowButton {
            objectName: "disconnectButton"
            visible: row.connected && !row.busy && !row.confirmingForget
            Layout.preferredWidth: row.actionWidth
            text: qsTranslate("Scoutel", "disconnect")
            fill: Theme.red
            onClicked: {
                row.refocus()
                row.bluetoothManager.disconnectDevice(row.index)
            }
        }
    }

    component Badge: Rectangle {
        id: badge

        property string label
        property color tint

        implicitWidth: badgeText.implicitWidth + 16
        implicitHeight: badgeText.implicitHeight + 4
        radius: 4
        // A white face keeps the tinted text at 4.5:1; the tint outlines it.
        color: Theme.controlBackground
        border.width: 1
        border.color: tint

        Text {
            id: badgeText
            anchors.centerIn: parent
            text: badge.label
            color: badge.tint
            font.pixelSize: Theme.captionSize
        }
    }

    component RowButton: Button {
        id: button

        property color fill
        property color ink: Theme.white
        property bool outlined: false

        Accessible.role: Accessible.Button
        Accessible.name: text
        // The list's keys reach these, so Tab does not walk every row's buttons.
        focusPolicy: Qt.NoFocus

        leftPadding: 16
        rightPadding: 16
        topPadding: 6
        bottomPadding: 6
        opacity: enabled ? 1 : 0.5
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        contentItem: Text {
            text: button.text
            color: button.ink
            font.pixelSize: Theme.captionSize
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: button.fill
            border.width: button.outlined ? 1 : 0
            border.color: Theme.divider

            FocusRing {
                visible: button.visualFocus
            }
        }
    }
}
