#pragma once

#include <QDir>
#include <QString>

namespace scoutel::test {

// Where tests leave files for a person to look at: TESSALY_TEST_ARTIFACTS,
// else ./test-artifacts. Created when missing.
inline QString artifactsDir() {
    QString dir = qEnvironmentVariable("TESSALY_TEST_ARTIFACTS");
    if (dir.isEmpty()) {
        dir = QDir::current().filePath(QStringLiteral("test-artifacts"));
    }
    QDir().mkpath(dir);
    return dir;
}

}  // namespace scoutel::test
