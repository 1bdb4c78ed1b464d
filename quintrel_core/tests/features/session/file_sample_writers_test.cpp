#include "quintrel_core/features/session/data/file_sample_writers.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

SessionGpsSample gps(qint64 elapsed)
{
    GpsSampleRecord r;
    r.elapsedMs = elapsed;
    r.timestamp = SampleInstant{1000000 + elapsed * 1000, true};
    r.latitude = 47.0;
    return SessionGpsSample(r);
}

SessionTelemetrySample obd(qint64 elapsed, std::optional<qint64> gear = std::nullopt, bool reported = false,
                           std::optional<bool> deviceClock = std::nullopt, bool gap = false)
{
    TelemetrySampleRecord r;
    r.elapsedMs = elapsed;
    r.timestamp = SampleInstant{1000000 + elapsed * 1000, true};
    if (!gap)
        r.rpm = 3000;
    r.selectedGear = gear;
    r.gearReported = reported;
    if (deviceClock) {
        r.deviceCapturedAt = r.timestamp;
        r.deviceCapturedAtIsDeviceClock = deviceClock;
    }
    return SessionTelemetrySample(r);
}

qint64 sizeOnDisk(const QString &path) { return QFileInfo(path).size(); }

TEST(FileSampleWriters, FlushAfterTheRowThresholdOrTwoSecondsOfSamples)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("sessions/k/gps.csv"));
    auto writer = openFileGpsSampleWriter(root.path(), QStringLiteral("k"));
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("sessions/k"))).isDir());
    EXPECT_FALSE(QFile::exists(path));
    for (int i = 0; i < 19; ++i)
        runTask(writer->append(gps(i)));
    const qint64 headerOnly = sizeOnDisk(path);
    runTask(writer->append(gps(19)));
    EXPECT_GT(sizeOnDisk(path), headerOnly);

    struct Case {
        qint64 second;
        bool flushed;
    };
    for (const auto c : {Case{1999, false}, Case{2000, true}}) {
        QTemporaryDir dir;
        auto w = openFileGpsSampleWriter(dir.path(), QStringLiteral("k"));
        const QString p = dir.filePath(QStringLiteral("sessions/k/gps.csv"));
        runTask(w->append(gps(0)));
        const qint64 before = sizeOnDisk(p);
        runTask(w->append(gps(c.second)));
        EXPECT_EQ(sizeOnDisk(p) > before, c.flushed) << c.second;
    }

    QTemporaryDir hrDir;
    auto hr = openFileHeartRateSampleWriter(hrDir.path(), QStringLiteral("k"));
    const QString hrPath = hrDir.filePath(QStringLiteral("sessions/k/heart_rate.csv"));
    for (int i = 0; i < 9; ++i)
        runTask(hr->append(SessionHeartRateSample(HeartRateSampleRecord{i, {i * 1000, true}, 100, {}})));
    const qint64 hrBefore = sizeOnDisk(hrPath);
    runTask(hr->append(SessionHeartRateSample(HeartRateSampleRecord{9, {9000, true}, 100, {}})));
    EXPECT_GT(sizeOnDisk(hrPath), hrBefore);

    QTemporaryDir canDir;
    auto can = openFileCanBusSampleWriter(canDir.path(), QStringLiteral("k"), {QStringLiteral("a")});
    const QString canPath = canDir.filePath(QStringLiteral("sessions/k/can_bus.csv"));
    for (int i = 0; i < 24; ++i)
        runTask(can->append(SessionCanBusSample{i, {i, true}, {{QStringLiteral("a"), 1.0}}}));
    const qint64 canBefore = sizeOnDisk(canPath);
    runTask(can->append(SessionCanBusSample{24, {24, true}, {}}));
    EXPECT_GT(sizeOnDisk(canPath), canBefore);
}

TEST(FileSampleWriters, VehicleWriterMergesGearSourceAndCaptureClock)
{
    struct Case {
        std::vector<SessionTelemetrySample> samples;
        SessionGearSource gear;
        std::optional<SessionCaptureClock> clock;
        int count;
    };
    const std::vector<Case> cases{
        {{obd(0), obd(50, 3, true), obd(100, 4, false)}, SessionGearSource::obd, std::nullopt, 3},
        {{obd(0, 2), obd(50, 3)}, SessionGearSource::synthetic, std::nullopt, 2},
        {{obd(0, std::nullopt, false, false), obd(50, std::nullopt, false, true), obd(100, std::nullopt, false, false)},
         SessionGearSource::none, SessionCaptureClock::device, 3},
        {{obd(0, std::nullopt, false, false)}, SessionGearSource::none, SessionCaptureClock::host, 1},
        {{obd(0), obd(50, std::nullopt, false, std::nullopt, true), obd(100)}, SessionGearSource::none, std::nullopt, 2},
    };
    for (const auto &c : cases) {
        QTemporaryDir root;
        auto writer = openFileObdSampleWriter(root.path(), QStringLiteral("k"));
        for (const auto &s : c.samples)
            runTask(writer->append(s));
        const auto result = runTask(writer->close());
        EXPECT_EQ(result.gearSource, c.gear);
        EXPECT_EQ(result.captureClock, c.clock);
        EXPECT_EQ(result.sampleCount, c.count);
        EXPECT_EQ(result.nominalSampleRateHz, 20);
        EXPECT_EQ(result.path, "sessions/k/obd.csv");
        QFile file(root.filePath(QStringLiteral("sessions/k/obd.csv")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().count('\n'), static_cast<qsizetype>(c.samples.size()) + 1);
    }
}

TEST(FileSampleWriters, HeartRateRateFromCadence)
{
    QTemporaryDir root;
    auto writer = openFileHeartRateSampleWriter(root.path(), QStringLiteral("k"));
    for (qint64 t : {0, 1000, 2000})
        runTask(writer->append(SessionHeartRateSample(HeartRateSampleRecord{t, {t * 1000, true}, 120, true})));
    EXPECT_EQ(runTask(writer->close()).nominalSampleRateHz, 1);
    auto single = openFileHeartRateSampleWriter(root.path(), QStringLiteral("j"));
    runTask(single->append(SessionHeartRateSample(HeartRateSampleRecord{0, {0, true}, 120, true})));
    EXPECT_FALSE(runTask(single->close()).nominalSampleRateHz);
}

TEST(FileSampleWriters, ClosingIsFinalAndOrderIsKeptWithoutWaiting)
{
    QTemporaryDir root;
    auto writer = openFileCanBusSampleWriter(root.path(), QStringLiteral("k"),
                                             {QStringLiteral("oil(°C)"), QStringLiteral("boost (bar)")});
    auto a = writer->append(SessionCanBusSample{1, {10, true}, {{QStringLiteral("oil"), 90.5}}});
    auto b = writer->append(SessionCanBusSample{2, {20, true}, {{QStringLiteral("boost "), 1.25}}});
    auto c = writer->append(SessionCanBusSample{3, {30, true}, {}});
    const auto result = runTask(writer->close());
    const QString path = root.filePath(QStringLiteral("sessions/k/can_bus.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("elapsedMs,timestampUs,oil(°C),boost (bar)\n1,10,90.5,\n2,20,,1.25\n3,30,,\n"));
    EXPECT_EQ(result, (CanBusSampleFileResult{QStringLiteral("sessions/k/can_bus.csv"), QFileInfo(path).size(), 3}));
    EXPECT_EQ(runTask(writer->close()), result);

    auto obdWriter = openFileObdSampleWriter(root.path(), QStringLiteral("k"));
    runTask(obdWriter->close());
    try {
        runTask(obdWriter->append(obd(0)));
        FAIL();
    } catch (const SampleWriterStateError &e) {
        EXPECT_STREQ(e.what(), "OBD sample writer is closed.");
    }
    EXPECT_THROW(runTask(writer->append(SessionCanBusSample{})), SampleWriterStateError);
    // A writer that never wrote reports no file.
    auto idle = openFileGpsSampleWriter(root.path(), QStringLiteral("idle"));
    EXPECT_EQ(runTask(idle->close()), (GpsSampleFileResult{std::nullopt, 0, 0}));
}

TEST(FileSampleWriters, AFailedWriteFailsEveryLaterAppendAndTheClose)
{
    QTemporaryDir root;
    auto writer = openFileGpsSampleWriter(root.path(), QStringLiteral("k"));
    const QString path = root.filePath(QStringLiteral("sessions/k/gps.csv"));
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should go
    EXPECT_ANY_THROW(runTask(writer->append(gps(0))));
    ASSERT_TRUE(QDir(path).removeRecursively());
    EXPECT_THROW(runTask(writer->append(gps(1))), SampleWriterStateError);
    EXPECT_THROW(runTask(writer->close()), SampleWriterStateError);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(FileSampleWriters, HostileKeysAreRefused)
{
    QTemporaryDir root;
    for (const QString &key : {QString(), QStringLiteral(".."), QStringLiteral("../x"), QStringLiteral("a/b")})
        EXPECT_THROW(openFileGpsSampleWriter(root.path(), key), std::runtime_error) << key.toStdString();
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("x"))));
}

} // namespace
} // namespace quintrel
