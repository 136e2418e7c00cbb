/*
 * Reads the list of model-name prefixes, from the file named in the environment or from the
 * built-in resource, and both pass through the same line parser.
 */
#include "model-names.h"

#include <QFile>
#include <QSet>

namespace scoutel::ModelNames {

QStringList parse(const QByteArray& text) {
    QStringList prefixes;
    QSet<QString> seen;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        // Duplicates are checked after trimming, so " Foo " and "Foo" count as one; the first
        // occurrence keeps its place.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || seen.contains(line)) {
            continue;
        }
        seen.insert(line);
        prefixes.append(line);
    }
    return prefixes;
}

QStringList builtIn() {
    QFile file(QStringLiteral(":/scoutel/model-names.txt"));
    // A missing resource gives an empty list, with no warning.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return parse(file.readAll());
}

QStringList load(const QProcessEnvironment& environment, std::ostream& warnings) {
    const QString path = environment.value(QStringLiteral("SCOUTEL_MODEL_LIST"));
    if (path.isEmpty()) {
        return builtIn();
    }
    QFile file(path);
    // Only an unreadable file falls back to the built-in list. A readable but empty file gives an
    // empty list.
    if (!file.open(QIODevice::ReadOnly)) {
        warnings << "SCOUTEL_MODEL_LIST: cannot read " << path.toStdString() << " ("
                 << file.errorString().toStdString() << "); using the built-in model list"
                 << std::endl;
        return builtIn();
    }
    return parse(file.readAll());
}

}  // namespace scoutel::ModelNames
