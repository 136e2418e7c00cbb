#pragma once

#include <QtQml/qqmlregistration.h>
#include <QIcon>
#include <QObject>
#include <QQuickImageProvider>
#include <QStringList>

namespace scoutel {

// The symbols the window draws, by the names the views use. A symbol is drawn
// from the desktop's icon theme; when the theme has none of its icons, a text
// glyph stands in.
class Symbols : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;

    // The icon theme names tried for a symbol, best first; none for an unknown symbol.
    static QStringList themeNames(const QString& symbol);
    // The glyph drawn when no icon is found; empty for an unknown symbol.
    static QString fallbackText(const QString& symbol);
    // The first icon of themeNames the theme has, or a null icon.
    static QIcon icon(const QString& symbol);

    Q_INVOKABLE bool hasIcon(const QString& symbol) const { return !icon(symbol).isNull(); }
    Q_INVOKABLE QString fallback(const QString& symbol) const { return fallbackText(symbol); }
};

// Serves "image://symbol/<symbol>/<colour hex without #>": the symbol's icon
// tinted in one colour, as the views colour their symbols.
class SymbolImageProvider : public QQuickImageProvider {
  public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace scoutel
