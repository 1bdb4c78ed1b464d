/*
 * Checks that the two directories compiled in as macros exist, by looking for a known file in
 * each.
 */
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <gtest/gtest.h>

TEST(TestPaths, SharedSamplesAreReachable)
{
    EXPECT_TRUE(QFileInfo::exists(QString::fromUtf8(QUINTREL_SAMPLES_DIR) + QStringLiteral("/README.md")));
    EXPECT_TRUE(QFileInfo::exists(QString::fromUtf8(QUINTREL_SOURCE_DIR) + QStringLiteral("/CMakeLists.txt")));
}
