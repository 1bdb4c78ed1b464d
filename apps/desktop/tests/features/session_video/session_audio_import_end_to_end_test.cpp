/*
 * Walks a recorder's WAV file through the import on the video page, from the button to the
 * library, with real decoding by ffmpeg. The file carries its own start time, 20 s before the
 * session, and that number runs through the whole test: it gives the track's start, its offset and
 * the offer made to a later session. The file picker and the clip resolver are replaced by fixed
 * answers, while the page, the dialog, the view model and the audio runtime do their normal work.
 * Since the page works asynchronously, steps wait for a visible state before they go on.
 */
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_services.h"
#include "apps/desktop/features/video/ffmpeg_session_audio_decoder.h"
#include "apps/desktop/tests/features/session_video/session_video_test_rig.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/tests/features/session_audio/session_audio_test_wav.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtMath>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// A minute of a 200 Hz tone, 16-bit mono at 8 kHz, whose bext chunk says it began 20 s before
// the session on the session's own day.
QByteArray recorderFile(const SessionRecordingSummary &session)
{
    constexpr int kRate = 8000;
    QByteArray data;
    for (int i = 0; i < 60 * kRate; ++i) {
        // The peak of 8000 stays well inside the 16-bit range.
        const qint16 v = qint16(8000 * std::sin(2 * M_PI * 200 * i / kRate));
        // WAV stores its 16-bit samples low byte first, so the bytes are split by hand and do not
        // depend on the host's byte order.
        data.append(char(v & 0xFF));
        data.append(char((v >> 8) & 0xFF));
    }
    // The chunk's date and time have no zone and are written as local time. Both are taken from
    // this one value, so they agree even when 20 s earlier falls on the previous day.
    const QDateTime began = session.startedAtUtc().addSecs(-20).toLocalTime();
    // The chunk counts samples since midnight: 09:00 is 32400000 ms, or 259200000 samples at 8
    // kHz. The product before the division no longer fits 32 bits, hence the 64-bit type.
    const quint64 samples = quint64(began.time().msecsSinceStartOfDay()) * kRate / 1000;
    return broadcastWav(1, kRate, data, samples, began.date().toString(Qt::ISODate).toLatin1());
}

class SessionAudioImportEndToEndTest : public SessionVideoStoresTest {};

TEST_F(SessionAudioImportEndToEndTest, AClockedWavAddedOnTheVideoPageIsLinedUpByItsClockAndJoinsTheLibrary)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // The decoder below is given this path and runs the real program, so a machine without it
    // skips the test and does not fail it.
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    StageRig rig("en");
    // A folder apart from the session's own files, so the later path check can tell a file used in
    // place from one copied in.
    QTemporaryDir outside;
    const QString clipPath = m_root.path() + "/sessions/session-1/video/clip.mp4";
    QDir().mkpath(QFileInfo(clipPath).absolutePath());
    // One byte is enough, because the clip comes from a fixed resolver and its picture is not
    // examined here.
    ASSERT_TRUE(writeTestFile(clipPath, "x"));
    SessionVideoSegment segment;
    segment.localPath = clipPath;
    segment.groupId = "front";
    segment.sessionEndMs = 1000;
    runTask(links.saveSegmentsUnchecked(session, {segment}));
    const QString wav = outside.filePath("recorder.wav");
    ASSERT_TRUE(writeTestFile(wav, recorderFile(session)));

    // Declared before the page, as are the rig and the resolver, so the page that uses them is
    // destroyed first.
    SessionAudioRuntime audio{[] { return std::optional<QString>(); },
                              std::make_shared<FfmpegSessionAudioDecoder>(ffmpeg, &rig.timers), outside.filePath("support")};
    SessionVideoClip clip;
    clip.path = clipPath;
    clip.groupId = "front";
    FixedClips resolver({clip});
    DesktopSessionVideoServices services = rig.services(resolver);
    services.audioRuntime = &audio;
    int picks = 0;
    // The second name is never created on disk. The import must still end with exactly one track,
    // the one made from the WAV.
    services.pickAudioFiles = [&](QWidget *, QString, QString) -> QCoro::Task<QStringList> {
        ++picks;
        co_return QStringList{wav, outside.filePath("notes.txt")};
    };
    DesktopSessionVideoViewModelServices modelServices;
    modelServices.links = &links;
    modelServices.compositions = &compositions;
    DesktopSessionVideoViewModel *shown = nullptr;
    services.createViewModel = [&](const SessionRecordingSummary &s, const SessionVideoOverlayLabels &) {
        auto made = std::make_unique<DesktopSessionVideoViewModel>(modelServices, s);
        // The page gets ownership and the test keeps a plain pointer to look at, usable only while
        // the page holds the model.
        shown = made.get();
        return made;
    };
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    // The pointer is tested first, since the page may not have created its model yet.
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    QPushButton *import = nullptr;
    // The button is looked up on each pass, and being enabled is part of the condition because a
    // disabled button ignores click().
    ASSERT_TRUE(waitUntil([&] {
        import = page.findChild<QPushButton *>("session-video-manage-audio-import");
        return import && import->isEnabled();
    }));
    EXPECT_EQ(import->text(), rig.localization.l10n().sessionAudioImport());
    import->click();
    QDialog *question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = page.findChild<QDialog *>("session-audio-import")) != nullptr; }));
    EXPECT_EQ(question->windowTitle(), rig.localization.l10n().sessionAudioImport());
    auto *title = question->findChild<QLabel *>("session-audio-import-title");
    ASSERT_NE(title, nullptr);
    EXPECT_DOUBLE_EQ(title->font().pointSizeF(), DesktopTheme::font(DesktopTextRole::titleLarge).pointSizeF());
    const char *shots = std::getenv("QUINTREL_SCREENSHOT_DIR");
    // Pictures are written only when the variable names a folder; a normal run leaves none.
    if (shots && *shots)
        question->grab().save(QDir(QString::fromUtf8(shots)).filePath("session_audio_import_question.png"));
    question->findChild<QPushButton *>("session-audio-import-use-in-place")->click();

    // Lined up by its clock with no step of the member's: 20 s into the file is the session start.
    SessionAudioRepository &repository = audio.repository(session);
    ASSERT_TRUE(waitUntil(
        [&] {
            // The track count is checked before front() is read, and the dialog must be gone too,
            // so the checks below do not meet a half-finished import.
            const QList<SessionAudioTrack> tracks = repository.tracks();
            return tracks.size() == 1 && tracks.front().syncSource() && !page.findChild<QDialog *>("session-audio-import");
        },
        20'000));
    const SessionAudioTrack track = repository.tracks().front();
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(track.enabled());
    EXPECT_EQ(track.syncSource(), SessionVideoSyncSources::recordingClock.toString());
    EXPECT_EQ(track.recordingStartedAtMs(), session.startedAtUtc().toMSecsSinceEpoch() - 20'000);
    // Offsets are in microseconds here, so 20 s is 20000000, and 33000 allows an error of 33 ms.
    EXPECT_NEAR(double(track.mapping().offsetUs), 20'000'000.0, 33'000.0); // within a frame
    EXPECT_EQ(repository.pathFor(track.id()), QFileInfo(wav).absoluteFilePath()); // kept where it is
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>("session-track-audio-" + track.id()) != nullptr; }));
    if (shots && *shots)
        page.grab().save(QDir(QString::fromUtf8(shots)).filePath("session_audio_import_manage.png"));

    // In the library, with the recorder's start, it is offered to a later session it ran into.
    ASSERT_EQ(audio.library().entries().size(), 1);
    EXPECT_EQ(audio.library().entries().front().startSource, QStringLiteral("timecode"));
    SessionRecordingSummary later = session;
    later.id = "session-2";
    // This session starts 10 s before the first one, and the recording 20 s before it, so the new
    // session's start lies 10 s into the file: the 10000 ms expected below. The minute of sound
    // also reaches past its stop.
    later.startedAt = session.startedAt.addSecs(-10);
    later.stoppedAt = session.startedAt.addSecs(30);
    const QList<RecordingSuggestion> offered =
        runTask(audio.library().suggestionsFor(later, [](const QString &) { return false; }));
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.front().offsetMs, 10'000);

    // What the README promises is what happened here.
    QFile readme(QString::fromUtf8(QUINTREL_SOURCE_DIR) + QStringLiteral("/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    // Whitespace is collapsed first, so line breaks in the README do not matter, but the wording
    // does: changing that sentence means changing this string as well.
    EXPECT_TRUE(QString::fromUtf8(readme.readAll()).simplified().contains(
        QStringLiteral("is lined up automatically by its recorder's clock (the time stamp a WAV file carries)")));
    // Closing is run to its end while the stores, the audio runtime and the rig still exist.
    runTask(page.close());
}

} // namespace
} // namespace quintrel
