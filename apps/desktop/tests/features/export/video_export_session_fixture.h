#pragma once

// A recorded session kept as the desktop keeps it: sample files in its folder below the
// support folder, read back through the restoring playback source and the export session
// repository, with an ffmpeg-made clip linked and aligned in its video_links.json.

#include "apps/desktop/features/export/desktop_export_session_repository.h"
#include "apps/desktop/features/sessions/restoring_playback_data_source.h"
#include "quintrel_overlay/tests/features/video_export/ffmpeg_test_clips.h"

#include "quintrel_core/features/obd/domain/rev_lights.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/gps_speed_lag_cache.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/video_export/domain/video_export_session_repository.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/session_laps.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <memory>

namespace quintrel::testing {

// Session time of the recording; the clip covers [kClipStartMs, kClipEndMs).
inline constexpr qint64 kExportSessionLengthMs = 12'500;
inline constexpr qint64 kClipStartMs = 500;
inline constexpr qint64 kClipEndMs = 12'000;
inline constexpr int kExportMaxRpm = 8'000;
inline constexpr int kClipWidth = 640;
inline constexpr int kClipHeight = 360;
// An out lap to 8.6 s, two timed laps of 1.5 s, then an in lap. Each timed lap revs up to
// kHighRpm between 700 and 1100 ms into the lap and idles at kLowRpm otherwise; out and in
// laps idle throughout.
inline constexpr qint64 kLapLengthMs = 1'500;
inline constexpr qint64 kFirstTimedLapMs = 8'600;
inline constexpr int kLowRpm = 3'000;
inline constexpr int kHighRpm = 7'000;
inline constexpr qint64 kIdleIntoLapMs = 300;
inline constexpr qint64 kRevvedIntoLapMs = 900;

inline int exportSessionRpmAt(qint64 sessionMs)
{
    const qint64 lapsEnd = kFirstTimedLapMs + 2 * kLapLengthMs;
    if (sessionMs < kFirstTimedLapMs || sessionMs >= lapsEnd)
        return kLowRpm;
    const qint64 inLap = (sessionMs - kFirstTimedLapMs) % kLapLengthMs;
    if (inLap >= 700 && inLap < 1'100)
        return kHighRpm;
    // short ramps either side keep the trace continuous
    if (inLap >= 600 && inLap < 700)
        return kLowRpm + int((kHighRpm - kLowRpm) * (inLap - 600) / 100);
    if (inLap >= 1'100 && inLap < 1'200)
        return kHighRpm - int((kHighRpm - kLowRpm) * (inLap - 1'100) / 100);
    return kLowRpm;
}

// One session of an out lap, two timed laps and an in lap, 10 Hz GPS round a small loop and
// 20 Hz engine data; an 11.5 s 640×360 clip with sound starting 500 ms into it, so that a
// whole-video export takes two chunks. Build once per
// suite: the clip is encoded by ffmpeg.
class VideoExportSessionFixture {
public:
    VideoExportSessionFixture()
        : m_files(m_support.path(), &m_speedLags)
        , m_playback([this]() -> QCoro::Task<RestoringPlaybackEngine> {
            co_return RestoringPlaybackEngine{
                &m_files, [](const SessionRecordingSummary &session) -> QCoro::Task<SessionRecordingSummary> {
                    co_return session;
                }};
        })
        , m_repository(
              [this]() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList<SessionRecordingSummary>{m_session}; },
              m_playback)
        , m_videoSessions(m_repository)
        , m_links(m_support.path(), [](QList<SessionVideoSegment> segments) -> QCoro::Task<QList<SessionVideoSegment>> {
            co_return segments;
        })
    {
    }

    // False when ffmpeg is missing or a step failed; the clip and the files are then incomplete.
    bool build()
    {
        if (!m_support.isValid() || ffmpegForTests().isEmpty())
            return false;
        m_session.id = QStringLiteral("e2e-session");
        m_session.trackName = QStringLiteral("Test Loop");
        m_session.startedAt = QDateTime(QDate(2026, 5, 10), QTime(9, 30), Qt::UTC);
        m_session.stoppedAt = m_session.startedAt.addMSecs(kExportSessionLengthMs);
        m_session.carMaxRpm = kExportMaxRpm;
        m_session.laps = {sessionLap(0, 0, kFirstTimedLapMs, SessionLapType::out),
                          sessionLap(1, kFirstTimedLapMs, kFirstTimedLapMs + kLapLengthMs, SessionLapType::timed),
                          sessionLap(2, kFirstTimedLapMs + kLapLengthMs, kFirstTimedLapMs + 2 * kLapLengthMs, SessionLapType::timed),
                          sessionLap(3, kFirstTimedLapMs + 2 * kLapLengthMs, kExportSessionLengthMs, SessionLapType::inLap)};
        if (!writeSamples())
            return false;
        const QString clipPath = QDir(m_support.path()).filePath(QStringLiteral("footage/front.mp4"));
        if (!QDir().mkpath(QFileInfo(clipPath).path())
            || !makeTestClip(clipPath, kClipWidth, kClipHeight, kClipEndMs - kClipStartMs, true))
            return false;
        SessionVideoSegment clip;
        clip.localPath = clipPath;
        clip.groupId = QStringLiteral("front-recording");
        clip.sessionStartMs = kClipStartMs;
        clip.sessionEndMs = kClipEndMs;
        clip.durationMs = kClipEndMs - kClipStartMs;
        // footage position = session time - 500: the clip's first frame shows session time 500
        clip.syncOffsetMs = -kClipStartMs;
        clip.syncSource = SessionVideoSyncSources::manual.toString();
        clip.format = VideoMediaFormat{};
        clip.format->displayWidth = kClipWidth;
        clip.format->displayHeight = kClipHeight;
        runTask(m_links.saveSegmentsUnchecked(m_session, {clip}));
        return true;
    }

    const SessionRecordingSummary &session() const { return m_session; }
    QString supportFolder() const { return m_support.path(); }
    DesktopExportSessionRepository &repository() { return m_repository; }
    VideoExportSessionRepository &videoSessions() { return m_videoSessions; }
    FileSessionVideoLinkStore &links() { return m_links; }
    RestoringPlaybackDataSource &playback() { return m_playback; }

    // The linked clips as the export reads them, and where the clip lies on session time.
    QList<SessionVideoSegment> clips() { return runTask(m_links.loadSegments(m_session)); }
    SessionVideoAlignment alignment()
    {
        const auto linked = clips();
        return SessionVideoAlignment::resolve(linked.isEmpty() ? std::nullopt : std::optional(linked.first()), linked,
                                              m_session.videoAlignmentFootageId, m_session.videoAlignmentId,
                                              m_session.videoTelemetryOffsetMs);
    }

private:
    bool writeSamples()
    {
        const qint64 startMicros = m_session.startedAt.toMSecsSinceEpoch() * 1000;
        auto gps = runTask(m_files.openGpsSampleWriter(m_session.storageKey()));
        for (qint64 t = 0; t <= kExportSessionLengthMs; t += 100) {
            // a loop of about 60 m radius, once round per lap
            const double angle = 2 * M_PI * double(t) / double(kLapLengthMs);
            GpsSampleRecord fix;
            fix.elapsedMs = t;
            fix.timestamp = SampleInstant{startMicros + t * 1000, true};
            fix.latitude = 48.0 + 0.00055 * std::sin(angle);
            fix.longitude = 11.0 + 0.0008 * std::cos(angle);
            fix.speedKph = 80.0 + 40.0 * (exportSessionRpmAt(t) - kLowRpm) / double(kHighRpm - kLowRpm);
            fix.headingDegrees = std::fmod(360.0 - angle * 180.0 / M_PI, 360.0);
            fix.satelliteCount = 12;
            fix.isFreshPositionFix = true;
            runTask(gps->append(SessionGpsSample(fix)));
        }
        m_session.gpsDataPath = runTask(gps->close()).path;

        auto obd = runTask(m_files.openObdSampleWriter(m_session.storageKey()));
        for (qint64 t = 0; t <= kExportSessionLengthMs; t += 50) {
            TelemetrySampleRecord sample;
            sample.elapsedMs = t;
            sample.timestamp = SampleInstant{startMicros + t * 1000, true};
            sample.rpm = exportSessionRpmAt(t);
            sample.speedKph = qint64(80 + 40 * (exportSessionRpmAt(t) - kLowRpm) / (kHighRpm - kLowRpm));
            sample.throttlePositionPercent = exportSessionRpmAt(t) > kLowRpm ? 100.0 : 10.0;
            runTask(obd->append(SessionTelemetrySample(sample)));
        }
        const ObdSampleFileResult written = runTask(obd->close());
        m_session.obdDataPath = written.path;
        return m_session.gpsDataPath && m_session.obdDataPath;
    }

    QTemporaryDir m_support;
    GpsSpeedLagCache m_speedLags;
    FileSessionRecordingRepository m_files;
    RestoringPlaybackDataSource m_playback;
    DesktopExportSessionRepository m_repository;
    DesktopExportVideoSessions m_videoSessions;
    FileSessionVideoLinkStore m_links;
    SessionRecordingSummary m_session;
};

// A suite over one fixture session built once (its clip is encoded by ffmpeg); every test
// skips where there is no ffmpeg.
class VideoExportSessionSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (ffmpegForTests().isEmpty())
            return;
        s_fixture = new VideoExportSessionFixture;
        s_built = s_fixture->build();
    }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        s_fixture = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(programsInstalled({"ffmpeg", "ffprobe"}));
        ASSERT_TRUE(s_built) << "the recorded session or its clip could not be made";
    }

    static inline VideoExportSessionFixture *s_fixture = nullptr;
    static inline bool s_built = false;
};

} // namespace quintrel::testing
