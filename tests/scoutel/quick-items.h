#pragma once

#include <QList>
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

}  // namespace scoutel::test
