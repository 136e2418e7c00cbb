#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QQuickPaintedItem>
#include <QStringList>

namespace scoutel {

// The symbols the window draws, by the names the views use. Each is an SVG
// shipped inside the program, so it looks the same on every desktop, with or
// without an icon theme or an emoji font. Only where the SVG cannot be read
// (no SVG support installed) does a text glyph stand in.
class Symbols : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;

    // Every symbol the program ships.
    static QStringList names();
    // The resource path of a symbol's SVG; empty for an unknown symbol.
    static QString iconPath(const QString& symbol);
    // The glyph drawn when the SVG cannot be drawn; empty for an unknown symbol.
    static QString fallbackText(const QString& symbol);
    // The symbol drawn at `size`, black on transparent; null when it cannot be.
    static QImage render(const QString& symbol, const QSize& size);
    // The symbol drawn at `size` in one colour; null when it cannot be drawn.
    static QImage tinted(const QString& symbol, const QSize& size, const QColor& colour);

    Q_INVOKABLE bool hasIcon(const QString& symbol) const;
    Q_INVOKABLE QString fallback(const QString& symbol) const { return fallbackText(symbol); }
};

// A symbol in one colour, as the views place them. Painted by the item
// itself, so the picture lives and dies with the item.
class SymbolPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString symbolName READ symbolName WRITE setSymbolName NOTIFY symbolNameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

  public:
    explicit SymbolPainter(QQuickItem* parent = nullptr);

    QString symbolName() const { return symbolName_; }
    void setSymbolName(const QString& value);
    QColor color() const { return color_; }
    void setColor(const QColor& value);

    void paint(QPainter* painter) override;

  signals:
    void symbolNameChanged();
    void colorChanged();

  private:
    QString symbolName_;
    QColor color_ = Qt::black;
};

}  // namespace scoutel
