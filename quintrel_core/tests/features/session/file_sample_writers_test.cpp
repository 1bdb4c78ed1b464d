/*
 * Checks the CSV files that the GPS, OBD, heart rate and CAN bus sample writers leave under
 * sessions/<key>/ in a temporary root. Helpers build samples from an elapsed time, and a table of
 * writer kinds hides the four writer types behind one append and close pair, so shared rules run
 * over all of them. Tests open a writer, append one row at a time or in a batch, close it, then
 * compare the bytes on disk and the returned facts with expected ones. Writer calls are
 * coroutines, so runTask drives them to their end and lets their exceptions reach the test.
 */
#include "quintrel_core/features/session/data/file_sample_writers.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

// The timestamp is in microseconds and follows from the elapsed milliseconds: 5 ms gives 1000000 +
// 5 * 1000 = 1005000. Expected rows elsewhere rely on this sum.
SessionGpsSample gps(qint64 elapsed)
{
    GpsSampleRecord r;
    r.elapsedMs = elapsed;
    r.timestamp = SampleInstant{1000000 + elapsed * 1000, true};
    r.latitude = 47.0;
    return SessionGpsSample(r);
}

// A gap row carries no rpm. Such a row still takes a line in the file but is left out of the
// sample count.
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
    // This tests whether the flag is present, not its value. A given false still sets a capture
    // time and marks it as host clock, while nullopt leaves both fields empty, so the row says
    // nothing about a clock.
    if (deviceClock) {
        r.deviceCapturedAt = r.timestamp;
        r.deviceCapturedAtIsDeviceClock = deviceClock;
    }
    return SessionTelemetrySample(r);
}

// QFileInfo reports 0 for a missing file, so callers need not care whether the file exists yet. A
// new QFileInfo on each call avoids a cached size.
qint64 sizeOnDisk(const QString &path) { return QFileInfo(path).size(); }

using AppendAt = std::function<QCoro::Task<>(qint64 elapsedMs)>;

// Drops the close result, whose type differs between writers, so that one function type fits all
// four. The shared pointer is taken by value and lives in the coroutine frame, which keeps the
// writer alive until closing has finished.
template <typename Writer>
QCoro::Task<> closeWriter(std::shared_ptr<Writer> writer)
{
    auto closing = writer->close();
    co_await std::move(closing);
}

// Both functions hold a shared pointer to the same writer, so the writer lives as long as either
// copy does. A test may therefore keep just the append half.
struct OpenWriter {
    AppendAt append;
    std::function<QCoro::Task<>()> close;
};

template <typename Writer, typename MakeSample>
OpenWriter openWriter(std::shared_ptr<Writer> writer, MakeSample sample)
{
    return {[writer, sample](qint64 t) { return writer->append(sample(t)); }, [writer] { return closeWriter(writer); }};
}

// One writer kind: its file, its row threshold and how to open it.
struct WriterKind {
    const char *fileName;
    // Number of buffered rows at which the writer flushes; with 20, the row at index 19 is the
    // first to reach the disk.
    int flushRows;
    std::function<OpenWriter(const QString &root, const QString &key)> open;
};

// The order matters: the header test pairs these entries by index with its own list.
std::vector<WriterKind> writerKinds()
{
    return {
        {"gps.csv", 20,
         [](const QString &root, const QString &key) { return openWriter(openFileGpsSampleWriter(root, key), gps); }},
        {"obd.csv", 20,
         [](const QString &root, const QString &key) {
             return openWriter(openFileObdSampleWriter(root, key), [](qint64 t) { return obd(t); });
         }},
        {"heart_rate.csv", 10,
         [](const QString &root, const QString &key) {
             return openWriter(openFileHeartRateSampleWriter(root, key), [](qint64 t) {
                 return SessionHeartRateSample(HeartRateSampleRecord{t, {1000000 + t * 1000, true}, 100, {}});
             });
         }},
        {"can_bus.csv", 25,
         [](const QString &root, const QString &key) {
             // One channel named "a" gives the header two fixed columns and one more.
             return openWriter(openFileCanBusSampleWriter(root, key, {QStringLiteral("a")}), [](qint64 t) {
                 return SessionCanBusSample{t, {1000000 + t * 1000, true}, {{QStringLiteral("a"), 1.0}}};
             });
         }},
    };
}

TEST(FileSampleWriters, FlushAfterTheRowThresholdOrTwoSecondsOfSamples)
{
    // Rows stay in the sink's buffer until the policy flushes, so the file on disk only
    // grows at the threshold row, and the count starts again after each flush.
    for (const auto &kind : writerKinds()) {
        SCOPED_TRACE(kind.fileName);
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("sessions/k/") + QLatin1String(kind.fileName));
        // The temporary OpenWriter goes away here, but the writer stays open through the pointer
        // captured in append. Opening creates the session folder and not yet the file.
        const AppendAt append = kind.open(root.path(), QStringLiteral("k")).append;
        EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("sessions/k"))).isDir());
        EXPECT_FALSE(QFile::exists(path));
        // Rows lie 1 ms apart and the longest run ends at 49 ms, so the two second rule can't fire
        // and the row count alone decides.
        for (int i = 0; i < kind.flushRows - 1; ++i) {
            runTask(append(i));
            ASSERT_EQ(sizeOnDisk(path), 0) << "row " << i;
        }
        runTask(append(kind.flushRows - 1));
        const qint64 flushed = sizeOnDisk(path);
        EXPECT_GT(flushed, 0);
        // If the count did not restart at the flush, the file would grow on the first of these
        // rows.
        for (int i = kind.flushRows; i < 2 * kind.flushRows - 1; ++i) {
            runTask(append(i));
            ASSERT_EQ(sizeOnDisk(path), flushed) << "row " << i;
        }
        runTask(append(2 * kind.flushRows - 1));
        EXPECT_GT(sizeOnDisk(path), flushed);
    }

    // The time rule compares sample times with the one held at the last flush.
    struct Case {
        std::vector<qint64> times;
        std::vector<bool> flushedAfter;
    };
    // The first sample sets the starting time, and a flush moves it. In the third case 3999 - 2000
    // = 1999 is too short and 4000 - 2000 = 2000 flushes. In the last case the step back to 100
    // leaves the start at 500, so 2499 gives 1999 and waits; a start moved to 100 would give 2399
    // and flush.
    const std::vector<Case> cases{
        {{0, 1999}, {false, false}},
        {{0, 2000}, {false, true}},
        {{0, 2000, 3999, 4000}, {false, true, false, true}},
        {{500, 100, 2499, 2500}, {false, false, false, true}},
    };
    for (const auto &c : cases) {
        // A fresh folder and writer per case, so no flush time or file size carries over.
        QTemporaryDir dir;
        auto w = openFileGpsSampleWriter(dir.path(), QStringLiteral("k"));
        const QString p = dir.filePath(QStringLiteral("sessions/k/gps.csv"));
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            // Taken before the append, so growth can be tied to this one row.
            const qint64 before = sizeOnDisk(p);
            runTask(w->append(gps(c.times[i])));
            EXPECT_EQ(sizeOnDisk(p) > before, c.flushedAfter[i]) << "row at " << c.times[i] << " ms";
        }
    }
}

TEST(FileSampleWriters, EveryFileStartsWithItsExactHeader)
{
    QTemporaryDir root;
    struct Case {
        const char *fileName;
        const char *header;
    };
    const std::vector<Case> cases{
        {"gps.csv",
         "elapsedMs,timestampUs,latitude,longitude,altitudeM,speedKph,headingDeg,horizontalAccuracyM,accelX,accelY,"
         "accelZ,gpsWeekTimeMs,timeAccuracyNs,utcNanoseconds,validityFlags,fixStatus,fixStatusFlags,dateTimeFlags,"
         "satelliteCount,wgsAltitudeM,verticalAccuracyM,speedAccuracyKph,headingAccuracyDeg,pdop,latLonFlags,"
         "differentialCorrectionAge,rotationRateXDegPerSec,rotationRateYDegPerSec,rotationRateZDegPerSec,"
         "freshPositionFix"},
        {"obd.csv",
         "elapsedMs,timestampUs,speedKph,rpm,throttlePct,brakePct,coolantC,batteryV,engineLoadPct,intakeAirC,"
         "ambientAirC,oilTempC,fuelLevelPct,fuelRateLph,mapKpa,mafGps,timingAdvanceDeg,pedalPct,selectedGear,"
         "relativeThrottlePct,deviceCapturedAtUs,tyrePressureFlKpa,tyrePressureFrKpa,tyrePressureRlKpa,"
         "tyrePressureRrKpa,tyreTempFlC,tyreTempFrC,tyreTempRlC,tyreTempRrC,captureClockIsDevice,"
         "mapRelativeReportedKpa,baroKpa"},
        {"heart_rate.csv", "elapsedMs,timestampUs,heartRateBpm,sensorContactDetected"},
        {"can_bus.csv", "elapsedMs,timestampUs,a"},
    };
    const auto kinds = writerKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(cases[i].fileName);
        // Stops the test if the two lists fall out of step, since the index is all that pairs
        // them.
        ASSERT_STREQ(kinds[i].fileName, cases[i].fileName);
        const auto first = kinds[i].open(root.path(), QStringLiteral("k"));
        runTask(first.append(0));
        runTask(first.close());
        // A later writer of the same kind truncates the file and starts again with the header.
        const auto again = kinds[i].open(root.path(), QStringLiteral("k"));
        runTask(again.append(5));
        runTask(again.append(6));
        runTask(again.close());
    }
    for (const auto &c : cases) {
        QFile file(root.filePath(QStringLiteral("sessions/k/") + QLatin1String(c.fileName)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.fileName;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Splitting a text that ends in LF leaves an empty last piece, hence four pieces for three
        // lines.
        ASSERT_EQ(lines.size(), 4) << c.fileName; // header, two rows, nothing after the last LF
        // Compared as raw bytes, so a byte order mark or a CR before the LF would fail too.
        EXPECT_EQ(lines[0], QByteArray(c.header)) << c.fileName;
        // The first row must be the one at 5 ms from the second writer. A file that was appended
        // to would still show the row at 0 ms here.
        EXPECT_TRUE(lines[1].startsWith("5,1005000,")) << c.fileName;
        EXPECT_TRUE(lines[3].isEmpty());
    }
    // A value is looked up by the channel name up to the opening bracket, with the space before it
    // kept: "boost (bar)" is filled from "boost ". The header keeps the full name in UTF-8, a
    // channel without a value gives an empty cell, and small numbers use a short exponent, 5e-7.
    auto can = openFileCanBusSampleWriter(root.path(), QStringLiteral("c"),
                                          {QStringLiteral("oil_temp(°C)"), QStringLiteral("boost (bar)")});
    runTask(can->append(SessionCanBusSample{0, {0, true}, {{QStringLiteral("boost "), 0.0000005}}}));
    runTask(can->close());
    QFile file(root.filePath(QStringLiteral("sessions/c/can_bus.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("elapsedMs,timestampUs,oil_temp(°C),boost (bar)\n0,0,,5e-7\n"));
}

TEST(FileSampleWriters, VehicleWriterMergesGearSourceAndCaptureClock)
{
    struct Case {
        std::vector<SessionTelemetrySample> samples;
        SessionGearSource gear;
        std::optional<SessionCaptureClock> clock;
        int count;
    };
    // The strongest source seen wins, wherever it stands. One reported gear makes the source obd
    // even when a later gear is unreported; gears that are never reported give synthetic. One
    // device clock row outweighs host rows on both sides of it. The last case has three rows but
    // counts two, as its middle row is a gap.
    const std::vector<Case> cases{
        {{obd(0), obd(50, 3, true), obd(100, 4, false)}, SessionGearSource::obd, std::nullopt, 3},
        {{obd(0, 2), obd(50, 3)}, SessionGearSource::synthetic, std::nullopt, 2},
        {{obd(0, std::nullopt, false, false), obd(50, std::nullopt, false, true), obd(100, std::nullopt, false, false)},
         SessionGearSource::none, SessionCaptureClock::device, 3},
        {{obd(0, std::nullopt, false, false)}, SessionGearSource::none, SessionCaptureClock::host, 1},
        {{obd(0), obd(50, std::nullopt, false, std::nullopt, true), obd(100)}, SessionGearSource::none, std::nullopt, 2},
    };
    // Both ways of writing must merge the facts alike, so each case runs through single appends
    // and through one batch.
    for (const bool whole : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(whole ? "appendAll" : "append");
            QTemporaryDir root;
            auto writer = openFileObdSampleWriter(root.path(), QStringLiteral("k"));
            if (whole) {
                runTask(writer->appendAll(c.samples));
            } else {
                for (const auto &s : c.samples)
                    runTask(writer->append(s));
            }
            const auto result = runTask(writer->close());
            EXPECT_EQ(result.gearSource, c.gear);
            EXPECT_EQ(result.captureClock, c.clock);
            EXPECT_EQ(result.sampleCount, c.count);
            // A fixed rate and not a measured one: the case with a single sample expects 20 as
            // well.
            EXPECT_EQ(result.nominalSampleRateHz, 20);
            // The path is relative to the root and uses forward slashes.
            EXPECT_EQ(result.path, "sessions/k/obd.csv");
            QFile file(root.filePath(QStringLiteral("sessions/k/obd.csv")));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // One line per row plus the header; gap rows are written although the count skips
            // them.
            EXPECT_EQ(file.readAll().count('\n'), static_cast<qsizetype>(c.samples.size()) + 1);
        }
    }
}

// An unreadable file gives empty bytes, so two missing files would compare equal. Callers need a
// separate check that there is content.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the same rows in three ways: one awaited append per row as the reference, one batch, and
// a batch between two single appends. Files and results must agree across all three.
TEST(FileSampleWriters, AppendAllWritesTheBytesAndFactsOfOneAppendPerRow)
{
    // More rows than two of the windows a long table is made and written in, so the seams of
    // their blocks and their order are checked.
    constexpr int kRows = 140'000;
    GpsSampleTableBuilder table(kRows);
    std::vector<SessionTelemetrySample> vehicle;
    for (int i = 0; i < kRows; ++i) {
        GpsSampleRecord r;
        r.elapsedMs = i * 40;
        // The LL suffix is needed: 139999 * 40000 is about 5.6 billion, beyond a 32-bit int. The
        // elapsed time stays below 5.6 million and fits.
        r.timestamp = SampleInstant{1000000 + i * 40'000LL, true};
        r.latitude = 50.4 + i * 1e-7;
        r.longitude = 5.9 - i * 3e-7;
        // Optional cells come and go at different strides, so empty cells fall in changing
        // patterns across the blocks.
        if (i % 3)
            r.speedKph = i * 0.0125;
        if (i % 5 == 0)
            r.satelliteCount = i % 17;
        table.add(r);
        // The deciding facts lie deep inside the table. Clock flags start at row 20001 as host and
        // turn to device at 25001; gears start at 30001 and one row, 35000, is reported. That row
        // is also a gap, since 35000 is a multiple of 7, so its gear must count although it has no
        // rpm.
        vehicle.push_back(obd(i * 40, i > 30'000 ? std::optional<qint64>(i % 6) : std::nullopt, i == 35'000,
                              i > 20'000 ? std::optional<bool>(i > 25'000) : std::nullopt, i % 7 == 0));
    }
    std::vector<SessionCanBusSample> bus;
    for (int i = 0; i < kRows; ++i) {
        SessionCanBusSample row{i * 40, SampleInstant{1000000 + i * 40'000LL, true}, {}};
        row.values.insert(QStringLiteral("oil"), i * 0.25);
        if (i % 4)
            row.values.insert(QStringLiteral("fuel"), 40 - i * 1e-3);
        bus.push_back(row);
    }
    // Column order comes from this list and not from the order in which values were inserted.
    const QStringList busChannels{QStringLiteral("oil"), QStringLiteral("fuel")};
    const GpsSampleList rows = table.build()->rows();
    QTemporaryDir root;
    auto gpsOne = openFileGpsSampleWriter(root.path(), QStringLiteral("one"));
    auto obdOne = openFileObdSampleWriter(root.path(), QStringLiteral("one"));
    auto busOne = openFileCanBusSampleWriter(root.path(), QStringLiteral("one"), busChannels);
    for (int i = 0; i < kRows; ++i) {
        runTask(gpsOne->append(rows[i]));
        runTask(obdOne->append(vehicle[static_cast<std::size_t>(i)]));
        runTask(busOne->append(bus[static_cast<std::size_t>(i)]));
    }
    auto gpsAll = openFileGpsSampleWriter(root.path(), QStringLiteral("all"));
    auto obdAll = openFileObdSampleWriter(root.path(), QStringLiteral("all"));
    auto busAll = openFileCanBusSampleWriter(root.path(), QStringLiteral("all"), busChannels);
    runTask(gpsAll->appendAll(rows));
    runTask(obdAll->appendAll(vehicle));
    runTask(busAll->appendAll(bus));
    // Appends not awaited keep their call order around a batch that is formatted on workers.
    auto gpsMixed = openFileGpsSampleWriter(root.path(), QStringLiteral("mixed"));
    auto obdMixed = openFileObdSampleWriter(root.path(), QStringLiteral("mixed"));
    auto busMixed = openFileCanBusSampleWriter(root.path(), QStringLiteral("mixed"), busChannels);
    {
        // The middle batch is an index list over the source table, rows 1 to kRows - 2, so the
        // first and last row can go in as single appends around it.
        const GpsSampleList middle = GpsSampleList::ofSubset(rows.sourceTable(), [&] {
            std::vector<std::int32_t> indices;
            for (int i = 1; i < kRows - 1; ++i)
                indices.push_back(i);
            return indices;
        }());
        // QCoro tasks start when called, so the order of these calls fixes the row order. The
        // vectors built for the middle batches are temporaries that are gone before the tasks are
        // awaited below, so appendAll can't depend on the caller's vector once it has returned.
        std::vector<QCoro::Task<>> pending;
        pending.push_back(gpsMixed->append(rows[0]));
        pending.push_back(gpsMixed->appendAll(middle));
        pending.push_back(gpsMixed->append(rows[kRows - 1]));
        pending.push_back(obdMixed->append(vehicle.front()));
        pending.push_back(obdMixed->appendAll({vehicle.begin() + 1, vehicle.end() - 1}));
        pending.push_back(obdMixed->append(vehicle.back()));
        pending.push_back(busMixed->append(bus.front()));
        pending.push_back(busMixed->appendAll({bus.begin() + 1, bus.end() - 1}));
        pending.push_back(busMixed->append(bus.back()));
        for (auto &task : pending)
            runTask(std::move(task));
    }
    const GpsSampleFileResult gpsOneResult = runTask(gpsOne->close());
    const GpsSampleFileResult gpsAllResult = runTask(gpsAll->close());
    const ObdSampleFileResult obdOneResult = runTask(obdOne->close());
    const ObdSampleFileResult obdAllResult = runTask(obdAll->close());
    EXPECT_EQ(runTask(busAll->close()).sampleCount, runTask(busOne->close()).sampleCount);
    EXPECT_EQ(runTask(gpsMixed->close()).sampleCount, kRows);
    // Everything but the path must equal the row by row result, so gear source and clock have to
    // merge across the three calls as well.
    EXPECT_EQ(runTask(obdMixed->close()), (ObdSampleFileResult{QStringLiteral("sessions/mixed/obd.csv"), obdOneResult.sizeBytes,
                                                              obdOneResult.sampleCount, 20, obdOneResult.gearSource,
                                                              obdOneResult.captureClock}));
    EXPECT_EQ(runTask(busMixed->close()).sampleCount, kRows);
    for (const char *name : {"gps.csv", "obd.csv", "can_bus.csv"}) {
        SCOPED_TRACE(name);
        const QByteArray one = fileBytes(root.filePath(QStringLiteral("sessions/one/") + QLatin1String(name)));
        // Also shows that the file was read, so the comparisons below can't pass on two empty
        // arrays.
        EXPECT_EQ(one.count('\n'), kRows + 1);
        EXPECT_TRUE(one == fileBytes(root.filePath(QStringLiteral("sessions/all/") + QLatin1String(name))));
        EXPECT_TRUE(one == fileBytes(root.filePath(QStringLiteral("sessions/mixed/") + QLatin1String(name))));
    }
    EXPECT_EQ(gpsAllResult.sampleCount, kRows);
    EXPECT_EQ(gpsAllResult.sizeBytes, gpsOneResult.sizeBytes);
    EXPECT_EQ(obdAllResult.sampleCount, obdOneResult.sampleCount);
    // Every seventh row is a gap, so fewer samples than rows are counted.
    EXPECT_LT(obdAllResult.sampleCount, kRows);
    EXPECT_EQ(obdAllResult.gearSource, SessionGearSource::obd);
    EXPECT_EQ(obdAllResult.captureClock, SessionCaptureClock::device);
    EXPECT_EQ(obdAllResult, (ObdSampleFileResult{QStringLiteral("sessions/all/obd.csv"), obdOneResult.sizeBytes,
                                                 obdOneResult.sampleCount, 20, obdOneResult.gearSource,
                                                 obdOneResult.captureClock}));
}

TEST(FileSampleWriters, HeartRateRateFromCadence)
{
    QTemporaryDir root;
    auto writer = openFileHeartRateSampleWriter(root.path(), QStringLiteral("k"));
    // Three rows 1000 ms apart give one sample per second. A single row has no spacing, so the
    // rate below stays empty instead of becoming zero.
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
    // None of these three tasks is awaited. Closing is, and it must come after the appends already
    // called, so the file holds all three rows in call order.
    auto a = writer->append(SessionCanBusSample{1, {10, true}, {{QStringLiteral("oil"), 90.5}}});
    auto b = writer->append(SessionCanBusSample{2, {20, true}, {{QStringLiteral("boost "), 1.25}}});
    // A row without values still counts as a sample and keeps its two empty cells, "3,30,,".
    auto c = writer->append(SessionCanBusSample{3, {30, true}, {}});
    const auto result = runTask(writer->close());
    const QString path = root.filePath(QStringLiteral("sessions/k/can_bus.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("elapsedMs,timestampUs,oil(°C),boost (bar)\n1,10,90.5,\n2,20,,1.25\n3,30,,\n"));
    EXPECT_EQ(result, (CanBusSampleFileResult{QStringLiteral("sessions/k/can_bus.csv"), QFileInfo(path).size(), 3}));
    // Closing twice is allowed and returns the first result again; appending after a close is what
    // throws.
    EXPECT_EQ(runTask(writer->close()), result);

    auto obdWriter = openFileObdSampleWriter(root.path(), QStringLiteral("k"));
    runTask(obdWriter->close());
    // Written as try and catch because the message is checked too; FAIL covers the case where
    // nothing is thrown.
    try {
        runTask(obdWriter->append(obd(0)));
        FAIL();
    } catch (const SampleWriterStateError &e) {
        EXPECT_STREQ(e.what(), "OBD sample writer is closed.");
    }
    EXPECT_THROW(runTask(writer->append(SessionCanBusSample{})), SampleWriterStateError);
    // A writer that never wrote reports no file, or leaves an older file as it was.
    auto idle = openFileGpsSampleWriter(root.path(), QStringLiteral("idle"));
    EXPECT_EQ(runTask(idle->close()), (GpsSampleFileResult{std::nullopt, 0, 0}));
    // The folder exists because the idle writer made it on opening; QFile would not create it.
    QFile older(root.filePath(QStringLiteral("sessions/idle/heart_rate.csv")));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("old");
    older.close();
    auto untouched = openFileHeartRateSampleWriter(root.path(), QStringLiteral("idle"));
    // The size, 3, is that of the older file, while the sample count covers this writer alone.
    // Opening does not truncate; that waits for the first row.
    EXPECT_EQ(runTask(untouched->close()),
              (HeartRateSampleFileResult{QStringLiteral("sessions/idle/heart_rate.csv"), 3, 0, std::nullopt}));
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), "old");
}

TEST(FileSampleWriters, AFailedWriteFailsEveryLaterAppendAndTheClose)
{
    QTemporaryDir root;
    auto writer = openFileGpsSampleWriter(root.path(), QStringLiteral("k"));
    const QString path = root.filePath(QStringLiteral("sessions/k/gps.csv"));
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should go
    // A single row is enough to fail, far below the flush threshold, because the file is opened
    // with the first append. The type of this first error is left open.
    EXPECT_ANY_THROW(runTask(writer->append(gps(0))));
    // With the obstacle gone a new attempt could succeed, so the errors below show that the writer
    // remembers its failure and does not try again.
    ASSERT_TRUE(QDir(path).removeRecursively());
    EXPECT_THROW(runTask(writer->append(gps(1))), SampleWriterStateError);
    EXPECT_THROW(runTask(writer->close()), SampleWriterStateError);
    // Neither the later append nor the close may create the file.
    EXPECT_FALSE(QFile::exists(path));
}

TEST(FileSampleWriters, SessionFoldersAndTheirFilesAreTheUsersAlone)
{
    QTemporaryDir root;
    constexpr QFileDevice::Permissions ownerFolder
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    constexpr QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Used as a mask with the owner bits, because Qt also reports separate bits for the current
    // user, which would upset a plain comparison.
    constexpr QFileDevice::Permissions groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // A folder left open by an older build is closed again when a writer next opens in it.
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("sessions/old")));
    QFile::setPermissions(root.filePath(QStringLiteral("sessions/old")), ownerFolder | QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const auto &kind : writerKinds()) {
        // One folder is created by the writer and the other exists beforehand with wider
        // permissions; both must end up the same.
        for (const char *key : {"new", "old"}) {
            SCOPED_TRACE(std::string(kind.fileName) + " in " + key);
            const auto writer = kind.open(root.path(), QLatin1String(key));
            runTask(writer.append(0));
            runTask(writer.close());
            const QString folder = root.filePath(QStringLiteral("sessions/") + QLatin1String(key));
            const QFileInfo file(folder + QLatin1Char('/') + QLatin1String(kind.fileName));
            ASSERT_TRUE(file.exists());
            EXPECT_EQ(QFileInfo(folder).permissions() & (ownerFolder | groupOrOther), ownerFolder);
            // Files get no execute bit, whereas the folder needs one so its owner can enter it.
            EXPECT_EQ(file.permissions() & (ownerFolder | groupOrOther), ownerFile);
        }
    }
}

TEST(FileSampleWriters, HostileKeysAreRefused)
{
    QTemporaryDir root;
    const QString parent = QFileInfo(root.path()).absolutePath();
    // Covers an empty key, the two dot names, a climb out of the folder, both kinds of slash and
    // an embedded null character.
    for (const QString &key : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"),
                               QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("x") + QChar(0)}) {
        // The refusal comes from opening itself, before a row is appended, and applies to all four
        // kinds.
        for (const auto &kind : writerKinds())
            EXPECT_THROW(kind.open(root.path(), key), std::runtime_error) << kind.fileName << " " << key.toStdString();
    }
    // These are places where files could land if a key were joined unchecked: "../x" under
    // sessions leads to x in the root, and an empty key or "." leads to sessions/gps.csv.
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("a"))));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("sessions/gps.csv"))));
    EXPECT_FALSE(QFile::exists(QDir(parent).filePath(QStringLiteral("gps.csv"))));
}

} // namespace
} // namespace quintrel
