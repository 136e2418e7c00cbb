import QtQuick
import QtQuick.Window
import Scoutel

// The tool's one window.
Window {
    id: window

    required property BluetoothManager bluetoothManager

    width: 600
    height: 400
    minimumWidth: 500
    minimumHeight: 400
    // The window's name for the desktop and for screen readers.
    title: qsTranslate("Scoutel", "bluetooth_tool_title")
    color: Theme.listBackground

    ContentView {
        objectName: "contentView"
        anchors.fill: parent
        bluetoothManager: window.bluetoothManager
    }
}
