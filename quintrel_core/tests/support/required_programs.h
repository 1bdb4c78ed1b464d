#pragma once

// Programs the build depends on and scripts/deps installs. A test that needs one and finds none
// fails naming it: on a machine without them these tests must not pass by skipping.

#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <initializer_list>

namespace quintrel::testing {

inline ::testing::AssertionResult programsInstalled(std::initializer_list<const char *> names)
{
    QStringList missing;
    for (const char *name : names) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            missing.append(QString::fromLatin1(name));
    }
    if (missing.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << missing.join(QStringLiteral(" and ")).toStdString()
                                         << " not found on PATH: the build depends on it; scripts/deps installs it";
}

} // namespace quintrel::testing
