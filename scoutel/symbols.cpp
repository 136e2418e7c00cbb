#include "symbols.h"

#include <QColor>
#include <QHash>
#include <QPainter>

namespace scoutel {

namespace {

struct SymbolEntry {
    QStringList themeNames;
    QString fallbackText;
};

const QHash<QString, SymbolEntry>& symbolTable() {
    static const QHash<QString, SymbolEntry> table = {
        {QStringLiteral("exclamationmark.triangle"),
         {{QStringLiteral("dialog-warning-symbolic"), QStringLiteral("dialog-warning")},
          QStringLiteral("⚠️")}},
        {QStringLiteral("stop.circle"),
         {{QStringLiteral("media-playback-stop-symbolic"), QStringLiteral("media-playback-stop"),
           QStringLiteral("process-stop")},
          QStringLiteral("⏹")}},
        {QStringLiteral("magnifyingglass"),
         {{QStringLiteral("edit-find-symbolic"), QStringLiteral("edit-find"),
           QStringLiteral("system-search")},
          QStringLiteral("🔍")}},
        {QStringLiteral("antenna.radiowaves.left.and.right"),
         {{QStringLiteral("network-wireless-symbolic"), QStringLiteral("network-wireless")},
          QStringLiteral("📡")}},
        {QStringLiteral("bluetooth"),
         {{QStringLiteral("bluetooth-symbolic"), QStringLiteral("bluetooth"),
           QStringLiteral("preferences-system-bluetooth")},
          QStringLiteral("ℬ")}},
        {QStringLiteral("checkmark.circle"),
         {{QStringLiteral("emblem-ok-symbolic"), QStringLiteral("object-select-symbolic"),
           QStringLiteral("emblem-ok")},
          QStringLiteral("✅")}},
    };
    return table;
}

// Icons are drawn at the size of the title text.
constexpr int kSymbolSize = 22;

}  // namespace

QStringList Symbols::themeNames(const QString& symbol) {
    return symbolTable().value(symbol).themeNames;
}

QString Symbols::fallbackText(const QString& symbol) {
    return symbolTable().value(symbol).fallbackText;
}

QIcon Symbols::icon(const QString& symbol) {
    for (const QString& name : themeNames(symbol)) {
        if (QIcon::hasThemeIcon(name)) {
            return QIcon::fromTheme(name);
        }
    }
    return {};
}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size,
                                         const QSize& requestedSize) {
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString symbol = slash < 0 ? id : id.left(slash);
    const QColor colour =
        slash < 0 ? QColor(Qt::black) : QColor(QLatin1Char('#') + id.mid(slash + 1));
    const QSize wanted = requestedSize.isValid() && !requestedSize.isEmpty()
                             ? requestedSize
                             : QSize(kSymbolSize, kSymbolSize);

    QImage image = Symbols::icon(symbol).pixmap(wanted).toImage().convertToFormat(
        QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull()) {
        // Keep the icon's shape, paint it in the view's colour.
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour.isValid() ? colour : QColor(Qt::black));
    }
    if (size) {
        *size = image.size();
    }
    return image;
}

}  // namespace scoutel
