import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Scoutel

// What a printer being paired asks: a PIN or passkey to type, a passkey to
// confirm, or a code to type on the printer. It opens when the manager has a
// request and closes when the request is answered, refused or withdrawn.
Popup {
    id: dialog

    required property BluetoothManager bluetoothManager
    readonly property int kind: bluetoothManager.pairingKind
    readonly property bool asksText: kind === Bluetooth.PinCode || kind === Bluetooth.Passkey
    readonly property bool asksYesNo: kind === Bluetooth.Confirmation
    readonly property bool showsCode: kind === Bluetooth.DisplayPinCode
                                      || kind === Bluetooth.DisplayPasskey

    objectName: "pairingDialog"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(360, parent ? parent.width - 40 : 360)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 20

    onKindChanged: kind !== Bluetooth.NoRequest ? open() : close()
    // Read the kind itself: the bindings derived from it may not have caught up
    // when the dialog opens in the middle of the kind's change.
    onOpened: {
        if (kind === Bluetooth.PinCode || kind === Bluetooth.Passkey) {
            pinField.text = ""
            pinField.forceActiveFocus()
        } else if (kind === Bluetooth.Confirmation) {
            // Return answers Yes: the ring shows it on the button.
            acceptButton.forceActiveFocus(Qt.TabFocusReason)
        } else {
            cancelButton.forceActiveFocus(Qt.TabFocusReason)
        }
    }
    onClosed: if (kind !== Bluetooth.NoRequest) bluetoothManager.rejectPairing()

    function accept() {
        if (asksText && pinField.text.length === 0)
            return
        bluetoothManager.answerPairing(asksText ? pinField.text : "yes")
    }

    background: Rectangle {
        radius: 12
        color: Theme.controlBackground
        border.color: Theme.divider
    }

    contentItem: ColumnLayout {
        spacing: 12
        Accessible.role: Accessible.Dialog
        Accessible.name: title.text
        Accessible.description: prompt.text

        Text {
            id: title
            objectName: "pairingTitle"
            Layout.fillWidth: true
            // Breaks a long name without spaces too, inside the dialog.
            wrapMode: Text.Wrap
            text: Texts.format(qsTranslate("Scoutel", "pairing_title"),
                               dialog.bluetoothManager.pairingDevice)
            color: Theme.primaryText
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
        }

        Text {
            id: prompt
            objectName: "pairingPrompt"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: dialog.kind === Bluetooth.PinCode ? qsTranslate("Scoutel", "pairing_enter_pin")
                : dialog.kind === Bluetooth.Passkey ? qsTranslate("Scoutel", "pairing_enter_passkey")
                : dialog.kind === Bluetooth.Confirmation
                  ? qsTranslate("Scoutel", "pairing_confirm_passkey")
                : qsTranslate("Scoutel", "pairing_type_on_printer")
            color: Theme.secondaryText
            font.pixelSize: Theme.captionSize + 2
        }

        Text {
            objectName: "pairingCode"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.alignment: Qt.AlignHCenter
            visible: dialog.asksYesNo || dialog.showsCode
            text: dialog.bluetoothManager.pairingShown
            color: Theme.primaryText
            font.pixelSize: Theme.titleSize
            font.letterSpacing: 4
        }

        TextField {
            id: pinField
            objectName: "pinField"
            Layout.fillWidth: true
            visible: dialog.asksText
            inputMethodHints: dialog.kind === Bluetooth.Passkey ? Qt.ImhDigitsOnly : Qt.ImhNone
            maximumLength: 16
            onAccepted: dialog.accept()
            // The prompt above is the field's label.
            Accessible.role: Accessible.EditableText
            Accessible.name: prompt.text
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            DialogButton {
                id: cancelButton
                objectName: "pairingCancel"
                text: dialog.asksYesNo ? qsTranslate("Scoutel", "no")
                                       : qsTranslate("Scoutel", "cancel")
                fill: Theme.grey
                onClicked: dialog.bluetoothManager.rejectPairing()
            }
            DialogButton {
                id: acceptButton
                objectName: "pairingAccept"
                visible: !dialog.showsCode
                enabled: !dialog.asksText || pinField.text.length > 0
                text: dialog.asksYesNo ? qsTranslate("Scoutel", "yes")
                                       : qsTranslate("Scoutel", "pair")
                fill: Theme.blue
                onClicked: dialog.accept()
            }
        }
    }

    component DialogButton: Button {
        id: button

        property color fill

        Accessible.role: Accessible.Button
        Accessible.name: text

        leftPadding: 16
        rightPadding: 16
        topPadding: 6
        bottomPadding: 6
        opacity: enabled ? 1 : 0.5
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        contentItem: Text {
            text: button.text
            color: Theme.white
            font.pixelSize: Theme.captionSize + 1
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: button.fill

            FocusRing {
                visible: button.visualFocus
            }
        }
    }
}
