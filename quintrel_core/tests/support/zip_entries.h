#pragma once

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QStringList>

namespace quintrel::testing {

// The sorted entries of a zip after it passes `unzip -t`.
inline QStringList zipEntries(const QString &path)
{
    QProcess test;
    test.start(QStringLiteral("unzip"), {"-t", path});
    EXPECT_TRUE(test.waitForFinished(30000));
    EXPECT_EQ(test.exitCode(), 0) << test.readAllStandardOutput().toStdString();
    QProcess list;
    list.start(QStringLiteral("unzip"), {"-Z1", path});
    list.waitForFinished(30000);
    QStringList names = QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    return names;
}

} // namespace quintrel::testing
