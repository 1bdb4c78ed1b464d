/*
 * Checks how the creation time in an MP4 header is read when a GoPro may have stamped its local
 * clock there in place of UTC. The tests go from the parts to the whole: firmware text to camera
 * family, the difference between header and GPS to a zone offset, the two combined by the
 * resolver, and then sample files through the probe. The resolver cases run on a GPS loader that
 * counts its calls, so they also fix when the GPS is not read at all. The last test stands apart
 * and covers the seed offset taken from the camera's acknowledgement.
 */
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/video_sync/data/gopro_header_clock.h"
#include "quintrel_core/features/video_sync/data/mp4_gopro_gps_extractor.h"
#include "quintrel_core/features/video_sync/domain/camera_zone_offset.h"
#include "quintrel_core/features/video_sync/domain/gopro_sync_seed.h"

#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {

qint64 headerClockMs(int h, int m, int s) { return QDateTime(QDate(2024, 6, 1), QTime(h, m, s), Qt::UTC).toMSecsSinceEpoch(); }

struct HeaderClockRun {
    Mp4HeaderClock clock;
    int gpsReads = 0;
};

// The count sits behind a shared pointer, so copies of the loader still add to the same number.
// Lambda captures live in the lambda object and not in the coroutine frame, so the loader has to
// stay alive until runTask has finished the task.
HeaderClockRun resolveHeaderClock(std::optional<qint64> header, const QString &fileName, std::optional<QString> firmware,
                                  std::optional<qint64> gpsMs)
{
    auto reads = std::make_shared<int>(0);
    Mp4FirstGpsFixLoader loader = [reads, gpsMs]() -> QCoro::Task<std::optional<qint64>> {
        ++*reads;
        co_return gpsMs;
    };
    HeaderClockRun run;
    run.clock = runTask(resolveHeaderCreationTime(header, fileName, std::move(firmware), loader));
    run.gpsReads = *reads;
    return run;
}

} // namespace

TEST(GoProHeaderClock, FirmwareFamiliesAsTableOfCases)
{
    struct Case {
        std::optional<QString> firmware;
        std::optional<QString> family;
        std::optional<GoProHeaderClock> clock;
    };
    // A leading blank is tolerated, but lower case, a bare family without a dot and HD0 give no
    // family. Known families fall into three groups: HD7 surely writes the camera clock, H19 and
    // HD9 probably do, H22 and HD4 write UTC.
    const Case cases[] = {
        {QStringLiteral(" HD7.01.01.90.00"), QStringLiteral("HD7"), GoProHeaderClock::cameraClock},
        {QStringLiteral("hd7.01.01.90.00"), std::nullopt, std::nullopt},
        {QStringLiteral("HD7"), std::nullopt, std::nullopt},
        {QStringLiteral("H19.03.01.30.00"), QStringLiteral("H19"), GoProHeaderClock::likelyCameraClock},
        {QStringLiteral("HD9.01.01"), QStringLiteral("HD9"), GoProHeaderClock::likelyCameraClock},
        {QStringLiteral("H22.01.01"), QStringLiteral("H22"), GoProHeaderClock::utc},
        {QStringLiteral("HD4.01.01"), QStringLiteral("HD4"), GoProHeaderClock::utc},
        {QStringLiteral("HD0.01"), std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        const QString label = c.firmware.value_or(QStringLiteral("<none>"));
        EXPECT_EQ(goProFirmwareFamily(c.firmware), c.family) << label.toStdString();
        const auto camera = goProCameraFor(c.firmware);
        EXPECT_EQ(camera ? std::optional(camera->headerClock) : std::nullopt, c.clock) << label.toStdString();
    }
}

TEST(GoProHeaderClock, ZoneOffsetsRoundToQuarterHoursWithinTolerance)
{
    constexpr qint64 minute = 60'000;
    struct Case {
        qint64 differenceMs;
        std::optional<qint64> offsetMs;
    };
    // With a tolerance of 300,000 ms, 2 h 5 s is 5 s from a quarter hour and becomes 2 h, while 7
    // min is 7 min from 0 and 8 min from 15 and gives nothing. The limits +14 h and -12 h are
    // themselves accepted; one quarter hour beyond either is refused although it is an exact
    // multiple.
    const Case cases[] = {
        {2 * 60 * minute + 5'000, 2 * 60 * minute},
        {7 * minute, std::nullopt},
        {330 * minute + 30'000, 330 * minute},
        {-210 * minute - 1'000, -210 * minute},
        {14 * 60 * minute, 14 * 60 * minute},
        {-12 * 60 * minute, -12 * 60 * minute},
        {(14 * 60 + 15) * minute, std::nullopt},
        {(-12 * 60 - 15) * minute, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cameraZoneOffset(c.differenceMs, 300'000), c.offsetMs) << c.differenceMs;
}

TEST(GoProHeaderClock, HeaderTimesResolveByFamilyChapterAndGps)
{
    const qint64 header = headerClockMs(14, 3, 10);
    // Header 14:03:10 against GPS 12:03:05 differs by 2 h 5 s, which rounds to 120 min. The offset
    // is subtracted from the header, so the result keeps the header's seconds (12:03:10) and not
    // those of the GPS.
    const auto converted = resolveHeaderClock(header, "GOPR0001.MP4", QStringLiteral("HD8.01.02"), headerClockMs(12, 3, 5));
    EXPECT_EQ(converted.clock.createdAtMs, headerClockMs(12, 3, 10));
    EXPECT_FALSE(converted.clock.cameraClockStartedAtMs);
    EXPECT_EQ(converted.clock.goProCheck, (GoProHeaderClockCheck{"HD8", 120}));

    // Seven minutes match no zone, so the header stays a camera clock time and no UTC creation
    // time is given. The check is still recorded, with the family but without an offset.
    const auto noZone = resolveHeaderClock(header, "GOPR0001.MP4", QStringLiteral("HD8.01.02"), header - 7 * 60'000);
    EXPECT_EQ(noZone.clock.cameraClockStartedAtMs, header);
    EXPECT_FALSE(noZone.clock.createdAtMs);
    EXPECT_EQ(noZone.clock.goProCheck, (GoProHeaderClockCheck{"HD8", std::nullopt}));

    // The second chapter of a recording never asks for the GPS, even though the loader has an
    // answer ready. Its header stays a camera clock time and no check is recorded.
    const auto laterChapter = resolveHeaderClock(header, "GP020001.MP4", QStringLiteral("HD8.01.02"), header);
    EXPECT_EQ(laterChapter.gpsReads, 0);
    EXPECT_EQ(laterChapter.clock.cameraClockStartedAtMs, header);
    EXPECT_FALSE(laterChapter.clock.goProCheck);

    // A family that only probably writes the camera clock falls back to reading the header as UTC
    // when there is no GPS, unlike the HD8 case above.
    const auto likelyWithoutGps = resolveHeaderClock(header, "GX010001.MP4", QStringLiteral("H21.01"), std::nullopt);
    EXPECT_EQ(likelyWithoutGps.clock.createdAtMs, header);
    EXPECT_FALSE(likelyWithoutGps.clock.cameraClockStartedAtMs);
    EXPECT_EQ(likelyWithoutGps.clock.goProCheck, (GoProHeaderClockCheck{"H21", std::nullopt}));

    // The difference is header minus GPS: here -(210 min 20 s), which rounds to -210. Zones west
    // of UTC are therefore negative.
    const auto west = resolveHeaderClock(header, "clip.mp4", QStringLiteral("HD8.01"), header + 210 * 60'000 + 20'000);
    EXPECT_EQ(west.clock.goProCheck, (GoProHeaderClockCheck{"HD8", -210}));

    // Two UTC families and one unrecognised text: the header passes through as UTC and the GPS is
    // not read.
    for (const char *firmware : {"H22.01", "HD4.01", "hd8.01"}) {
        const auto passed = resolveHeaderClock(header, "GOPR0001.MP4", QString::fromLatin1(firmware), header);
        EXPECT_EQ(passed.gpsReads, 0) << firmware;
        EXPECT_EQ(passed.clock.createdAtMs, header) << firmware;
        EXPECT_FALSE(passed.clock.goProCheck) << firmware;
    }
}

TEST(GoProHeaderClock, CameraFilesResolveThroughTheProbeAndTheirGps)
{
    // max-heromode.mp4: firmware H19.03.01.30.00, header 2019-11-18T15:45:32Z, GPS start
    // 23:45:15.447Z (see the extractor test): the camera wrote its clock at UTC-8.
    // karma.mp4: HD5 (camera clock) without a GPS5 stream: the header stays unconverted.
    auto extractor = std::make_shared<const Mp4GoProGpsExtractor>();
    Mp4DisplayFrameProbe probe(kMp4ProbeMoovLimitBytes, resolveHeaderCreationTime, goProFirstGpsFixReader(extractor));
    const QString dir = QString(QUINTREL_SAMPLES_DIR) + "/gopro/";
    ASSERT_TRUE(QFile::exists(dir + "max-heromode.mp4"));
    const Mp4MediaClockProbe hero = runTask(probe.probeMediaResolvingClock(dir + "max-heromode.mp4"));
    // The header's 15:45:32 plus 8 h. Header minus GPS start is -7:59:43.447, which is 16.553 s
    // from -8 h and so within tolerance.
    EXPECT_EQ(hero.time.createdAtMs, QDateTime(QDate(2019, 11, 18), QTime(23, 45, 32), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(hero.time.goProCheck, (GoProHeaderClockCheck{"H19", -480}));
    const Mp4MediaClockProbe karma = runTask(probe.probeMediaResolvingClock(dir + "karma.mp4"));
    EXPECT_EQ(karma.time.cameraClockStartedAtMs,
              QDateTime(QDate(2017, 4, 17), QTime(19, 27, 57), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(karma.time.goProCheck, (GoProHeaderClockCheck{"HD5", std::nullopt}));
}

TEST(GoProHeaderClock, CaptureWindowSeedFromTheCameraAcknowledgement)
{
    SessionRecordingSummary session;
    session.startedAt = QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC);
    // Without an acknowledgement there is no seed. With one, the seed is session start minus
    // acknowledgement: 2.5 s after the start gives -2,500, and 6 h before it gives +6 h. A
    // distance of exactly 6 h is accepted, 1 ms more is refused.
    EXPECT_FALSE(goProCaptureWindowSeedOffsetMs(session));
    session.videoCaptureWindow.startAcknowledgedAt = session.startedAt.addMSecs(2'500);
    EXPECT_EQ(goProCaptureWindowSeedOffsetMs(session), -2'500);
    session.videoCaptureWindow.startAcknowledgedAt = session.startedAt.addMSecs(-6LL * 3'600'000);
    EXPECT_EQ(goProCaptureWindowSeedOffsetMs(session), 6LL * 3'600'000);
    session.videoCaptureWindow.startAcknowledgedAt = session.startedAt.addMSecs(6LL * 3'600'000 + 1);
    EXPECT_FALSE(goProCaptureWindowSeedOffsetMs(session));
}
