#pragma once

#include <algorithm>

#include <QList>
#include <QMetaObject>
#include <QQuickItem>
#include <QString>

namespace scoutel::test {

/// The first item below `root` (depth first) with that object name; none when
/// `root` is null or holds no such item.
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) {
        return nullptr;
    }
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name) {
            return child;
        }
        if (QQuickItem* found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

/// Appends the device rows below `root`, in the order the item tree holds them.
inline void collectRows(QQuickItem* root, QList<QQuickItem*>& rows) {
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == QLatin1String("deviceRow")) {
            rows.append(child);
        } else {
            collectRows(child, rows);
        }
    }
}

/// The device rows of the list, top to bottom.
inline QList<QQuickItem*> listedRows(QQuickItem* list) {
    QList<QQuickItem*> rows;
    // Delegates are made when the list lays out, normally before the next frame.
    QMetaObject::invokeMethod(list, "forceLayout");
    collectRows(list, rows);
    std::sort(rows.begin(), rows.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    return rows;
}

}  // namespace scoutel::test
