import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Scoutel

// One discovered device: state dot, name, signal, address, connected badge and
// its connect or disconnect button. A click on the row connects.
Item {
    id: row

    required property int index
    required property var name
    required property string address
    required property int rssi
    required property string signalClass
    required property bool connected
    required property BluetoothManager bluetoothManager

    objectName: "deviceRow"
    implicitHeight: content.implicitHeight + 8

    MouseArea {
        objectName: "rowArea"
        anchors.fill: parent
        onClicked: {
            if (!row.connected && row.bluetoothManager.isBluetoothAvailable)
                row.bluetoothManager.connectDevice(row.index)
        }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: Theme.padding
        anchors.rightMargin: Theme.padding
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 8

        Rectangle {
            objectName: "deviceDot"
            implicitWidth: 10
            implicitHeight: 10
            radius: 5
            color: row.connected ? Theme.green : Theme.blue
        }

        ColumnLayout {
            spacing: 4

            Text {
                objectName: "deviceName"
                text: row.name !== undefined && row.name !== null
                      ? row.name : qsTranslate("Scoutel", "device_unknown")
                color: row.connected ? Theme.green : Theme.primaryText
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
            }

            RowLayout {
                spacing: 12

                Row {
                    spacing: 4

                    Text {
                        objectName: "signalText"
                        text: qsTranslate("Scoutel", row.signalClass)
                        color: Theme.signalColor(row.signalClass)
                        font.pixelSize: Theme.captionSize
                    }
                    Text {
                        objectName: "signalValue"
                        text: Texts.format(qsTranslate("Scoutel", "(%lld dBm)"), row.rssi)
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

                Rectangle {
                    objectName: "connectedBadge"
                    visible: row.connected
                    implicitWidth: badgeText.implicitWidth + 16
                    implicitHeight: badgeText.implicitHeight + 4
                    radius: 4
                    color: Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, 0.15)

                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: qsTranslate("Scoutel", "connected")
                        color: Theme.green
                        font.pixelSize: Theme.captionSize
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
        }

        RowButton {
            objectName: "connectButton"
            visible: !row.connected
            enabled: !row.bluetoothManager.isScanning && row.bluetoothManager.isBluetoothAvailable
            label: qsTranslate("Scoutel", "connect")
            fill: Theme.blue
            onClicked: row.bluetoothManager.connectDevice(row.index)
        }

        RowButton {
            objectName: "disconnectButton"
            visible: row.connected
            label: qsTranslate("Scoutel", "disconnect")
            fill: Theme.red
            onClicked: row.bluetoothManager.disconnectDevice(row.index)
        }
    }

    component RowButton: Button {
        id: button

        property string label
        property color fill

        leftPadding: 16
        rightPadding: 16
        topPadding: 6
        bottomPadding: 6
        opacity: enabled ? 1 : 0.5

        contentItem: Text {
            text: button.label
            color: Theme.white
            font.pixelSize: Theme.captionSize
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: button.fill
        }
    }
}
