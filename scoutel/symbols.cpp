#include "symbols.h"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>

namespace scoutel {

namespace {

// Built once on first call and shared by every lookup; its keys are the whole set of known
// symbols.
const QHash<QString, QString>& fallbackTable() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("⚠️")},
        {QStringLiteral("stop.circle"), QStringLiteral("⏹")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("🔍")},
        {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("📡")},
        {QStringLiteral("bluetooth"), QStringLiteral("ℬ")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("✅")},
        {QStringLiteral("xmark.circle"), QStringLiteral("✕")},
        {QStringLiteral("power"), QStringLiteral("⏻")},
    };
    return table;
}

}  // namespace

QStringList Symbols::names() {
    // Sorted because a hash hands back its keys in no fixed order.
    QStringList names = fallbackTable().keys();
    names.sort();
    return names;
}

QString Symbols::iconPath(const QString& symbol) {
    if (!fallbackTable().contains(symbol)) {
        return {};
    }
    return QStringLiteral(":/qt/qml/Scoutel/icons/") + symbol + QStringLiteral(".svg");
}

QString Symbols::fallbackText(const QString& symbol) {
    return fallbackTable().value(symbol);
}

QImage Symbols::render(const QString& symbol, const QSize& size) {
    const QString path = iconPath(symbol);
    if (path.isEmpty()) {
        return {};
    }
    QImageReader reader(path);
    reader.setScaledSize(size);
    // A failed read gives a null image, which the conversion leaves null, so callers test isNull.
    return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool Symbols::hasIcon(const QString& symbol) const {
    const QString path = iconPath(symbol);
    return !path.isEmpty() && QImageReader(path).canRead();
}

QImage Symbols::tinted(const QString& symbol, const QSize& size, const QColor& colour) {
    QImage image = render(symbol, size);
    if (!image.isNull()) {
        // Keep the symbol's shape, paint it in the view's colour.
        QPainter painter(&image);
        // SourceIn keeps the fill only where the rendered symbol has alpha, so the shape stays and
        // the transparent parts stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour.isValid() ? colour : QColor(Qt::black));
    }
    return image;
}

SymbolPainter::SymbolPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void SymbolPainter::setSymbolName(const QString& value) {
    if (symbolName_ != value) {
        symbolName_ = value;
        emit symbolNameChanged();
        update();
    }
}

void SymbolPainter::setColor(const QColor& value) {
    if (color_ != value) {
        color_ = value;
        emit colorChanged();
        update();
    }
}

void SymbolPainter::paint(QPainter* painter) {
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Pixel size, not item size: a 24×24 item at ratio 2 renders a 48×48 image, and setting the
    // ratio on it below draws it back over 24×24 logical units.
    const QSize pixels = (size() * scale).toSize();
    if (pixels.isEmpty()) {
        return;
    }
    QImage image = Symbols::tinted(symbolName_, pixels, color_);
    image.setDevicePixelRatio(scale);
    painter->drawImage(QPointF(0, 0), image);
}

}  // namespace scoutel
