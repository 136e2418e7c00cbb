import QtQuick
import Scoutel

// A symbol drawn from the program's own SVG in one colour, or its text glyph
// where SVG cannot be drawn.
Item {
    id: symbol

    property string symbolName
    property color color: Theme.primaryText
    property int size: Theme.titleSize
    readonly property bool hasIcon: Symbols.hasIcon(symbolName)

    implicitWidth: hasIcon ? size : fallback.implicitWidth
    implicitHeight: hasIcon ? size : fallback.implicitHeight

    SymbolPainter {
        anchors.fill: parent
        visible: symbol.hasIcon
        symbolName: symbol.hasIcon ? symbol.symbolName : ""
        color: symbol.color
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
