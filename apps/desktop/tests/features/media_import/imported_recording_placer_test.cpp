/*
 * Checks that imported audio files are placed in a session by the clock they carry. Two generated
 * WAV files, one with a recording clock and one without, go through the session's repository, and
 * the placer then works on the tracks that import returned. The result is read back from the
 * repository and from the library file on disk, so it is the stored state that counts.
 */
#include "apps/desktop/features/media_import/folder_session_audio_match_importer.h"

#include "quintrel_core/features/session_audio/data/session_audio_repository.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/tests/features/session_audio/session_audio_test_wav.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// A low sample rate keeps the files small: 300 seconds of 16-bit mono take 300 * 1000 * 2 =
// 600,000 bytes.
constexpr int kRate = 1000;

// Searches the whole tree, so the test need not know where the library is kept; no file, or an
// unreadable one, gives empty bytes.
QByteArray libraryJsonUnder(const QString &root)
{
    QDirIterator it(root, {QStringLiteral("library.json")}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return {};
    QFile file(it.next());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ImportedRecordingPlacer, AnImportedRecorderFileIsStampedByItsClockAndEnteredInTheLibrary)
{
    QTemporaryDir dir;
    auto decoder = std::make_shared<ScriptedAudioDecoder>(
        [](const QString &, int, qint64 start, qint64, int rate) { return AudioPcmWindow{{}, start, rate}; });
    SessionAudioRuntime runtime{[] { return std::nullopt; }, decoder, dir.filePath("store")};
    SessionRecordingSummary session;
    session.id = "s1";
    // Set in local time because the recorder's clock is wall time, which keeps the test
    // independent of the time zone. The clock counts samples since midnight: 09:59 is 35,940
    // seconds, or 35,940,000 samples at this rate.
    session.startedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::LocalTime).toUTC();
    session.stoppedAt = session.startedAt.addMSecs(120'000);
    const auto imported = [&](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeTestFile(path, bytes));
        decoder->streams = {{0, 300'000'000, 1}};
        return runTask(runtime.repository(session).importFile(path, true, {}, name));
    };
    // A day-long recorder's file from 09:59:00 on the session's day, and one without a clock.
    QList<SessionAudioTrack> tracks = imported(
        "day.wav", broadcastWav(1, kRate, QByteArray(300 * kRate * 2, '\0'), quint64(9 * 3600 + 59 * 60) * kRate, "2026-05-01"));
    tracks += imported("pocket.wav", canonicalWav(1, 1, kRate, 16, QByteArray(3000, '\0')));
    ASSERT_EQ(tracks.size(), 2);

    int reads = 0;
    ImportedRecordingPlacer placer(runtime, session, [&reads](SessionRecordingSummary) -> QCoro::Task<std::vector<SessionActivitySignal>> {
        ++reads;
        // The co_return after it makes this lambda a coroutine, so the exception travels in the
        // task and surfaces when the task is awaited, not at the call.
        throw std::runtime_error("no telemetry");
        co_return {};
    });
    runTask(placer.place(tracks, {}));

    EXPECT_EQ(reads, 1); // tried once, and a failure to read it stops nothing
    const QList<SessionAudioTrack> stored = runtime.repository(session).tracks();
    ASSERT_EQ(stored.size(), 2);
    for (const SessionAudioTrack &track : stored) {
        if (track.label().startsWith(u"day")) {
            // The recording began at 09:59, one minute before the session, hence minus 60,000 ms
            // here and plus 60,000,000 µs in the mapping.
            EXPECT_EQ(track.recordingStartedAtMs(), session.startedAtUtc().toMSecsSinceEpoch() - 60'000);
            EXPECT_EQ(track.mapping().offsetUs, 60'000'000); // session start minus recording start
            EXPECT_EQ(track.syncSource(), SessionVideoSyncSources::recordingClock.toString());
            EXPECT_TRUE(track.enabled());
        } else {
            // Without a clock there is nothing to place the file by, so it stays without a sync
            // source and switched off.
            EXPECT_FALSE(track.syncSource());
            EXPECT_FALSE(track.enabled());
        }
    }
    const QByteArray library = libraryJsonUnder(dir.path());
    EXPECT_TRUE(library.contains("\"timecode\"")) << library.toStdString();
    EXPECT_TRUE(library.contains("day.wav")) << library.toStdString();
}

} // namespace
} // namespace quintrel
