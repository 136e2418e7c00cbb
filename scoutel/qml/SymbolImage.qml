import QtQuick
import Scoutel

// A symbol from the icon theme in one colour, or its text glyph when the theme
// has no icon for it.
Item {
    id: symbol

    property string symbolName
    property color color: Theme.primaryText
    property int size: Theme.titleSize
    readonly property bool hasIcon: Symbols.hasIcon(symbolName)

    implicitWidth: hasIcon ? size : fallback.implicitWidth
    implicitHeight: hasIcon ? size : fallback.implicitHeight

    Image {
        anchors.fill: parent
        visible: symbol.hasIcon
        sourceSize: Qt.size(symbol.size, symbol.size)
        source: symbol.hasIcon
                ? "image://symbol/" + symbol.symbolName + "/" + symbol.color.toString().substring(1)
                : ""
    }

    Text {
        id: fallback
        objectName: "symbolFallback"
        visible: !symbol.hasIcon
        text: Symbols.fallback(symbol.symbolName)
        color: symbol.color
        font.pixelSize: symbol.size
    }
}
