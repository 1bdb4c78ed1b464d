#include "apps/desktop/app/run_marker.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

QString markerIn(const QTemporaryDir &dir) { return QDir(dir.path()).filePath(RunMarker::kFileName); }

// A run that ends in order leaves nothing for the next start to tell; one that never reaches its
// end (a crash, a kill) leaves its marker, and the next start reads who left it.
TEST(RunMarker, TheNextStartTellsOnlyARunThatDidNotEndInOrder)
{
    QTemporaryDir dir;
    FakeTime time;
    {
        RunMarker first(dir.path());
        EXPECT_FALSE(first.begin(time, "0.3.1", "build-1", 4242)) << "a first start after none";
        const auto written = tryParseJson([&] {
            QFile file(markerIn(dir));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }());
        ASSERT_TRUE(written && written->is_object());
        EXPECT_EQ(jsonString(*written, "startedAt"), QStringLiteral("2023-11-14T22:13:20.000Z"));
        // The run is killed here: its marker stays.
    }
    time.advance(60'000);
    RunMarker second(dir.path());
    const auto left = second.begin(time, "0.3.2", "build-2", 5151);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->startedAt, QStringLiteral("2023-11-14T22:13:20.000Z"));
    EXPECT_EQ(left->version, QStringLiteral("0.3.1"));
    EXPECT_EQ(left->buildId, QStringLiteral("build-1"));
    EXPECT_EQ(left->pid, 4242);
    second.end();
    EXPECT_FALSE(QFile::exists(markerIn(dir)));
    second.end(); // a second end (the quit after the installer's) finds nothing to do

    RunMarker third(dir.path());
    EXPECT_FALSE(third.begin(time, "0.3.2", "build-2", 6161)) << "a start after a clean end";
}

// A marker cut short by the end it tells of still tells it; what it cannot say stays empty.
TEST(RunMarker, ATornMarkerStillTellsAnUnexpectedEnd)
{
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"cut in the middle", R"({"startedAt": "2023-11-14T22:1)"},
        {"not an object", "[1, 2]"},
        {"wrong types", R"({"startedAt": 5, "pid": "many"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QFile file(markerIn(dir));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        FakeTime time;
        RunMarker marker(dir.path());
        const auto left = marker.begin(time, "0.3.2", "build-2", 7171);
        ASSERT_TRUE(left);
        EXPECT_TRUE(left->startedAt.isEmpty());
        EXPECT_EQ(left->pid, 0);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto rewritten = tryParseJson(file.readAll());
        ASSERT_TRUE(rewritten && rewritten->is_object()) << "this run's marker replaces the torn one";
        EXPECT_EQ(jsonString(*rewritten, "version"), QStringLiteral("0.3.2"));
    }
}

} // namespace
} // namespace quintrel
