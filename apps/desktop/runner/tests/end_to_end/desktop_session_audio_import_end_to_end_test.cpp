// "Import audio" on a session's video page in the real program on a virtual display: a recorder's
// WAV, answered through the test-only audio file hook, is kept where it lies, lined up by the
// time stamp in its bext chunk and put in the recording library.
#include "apps/desktop/runner/tests/end_to_end/child_program_guard.h"
#include "apps/desktop/runner/tests/end_to_end/program_run_folders.h"
#include "apps/desktop/runner/tests/end_to_end/stored_sessions.h"
#include "apps/desktop/runner/tests/end_to_end/virtual_display.h"
#include "apps/desktop/tests/features/video/test_clips.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/json_file_preferences_store.h"
#include "quintrel_core/tests/features/session_audio/session_audio_test_wav.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtMath>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <unistd.h>

// Named, so that its helpers stand apart from the other end-to-end files' in a unity batch.
namespace quintrel::audio_import_end_to_end {
namespace {

using quintrel::testing::waitUntil;

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The files of that name anywhere under the folder (the owner's folder name is a hash).
QStringList filesNamed(const QString &folder, const QString &name)
{
    QStringList found;
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Half a minute of a 200 Hz tone, 16-bit mono at 8 kHz, whose bext chunk says it began `lead`
// before the session, in local time on the session's day as a recorder keeps it.
QByteArray recorderFile(const QDateTime &sessionStart, int leadSeconds)
{
    constexpr int kRate = 8000;
    QByteArray data;
    for (int i = 0; i < 30 * kRate; ++i) {
        const qint16 v = qint16(8000 * std::sin(2 * M_PI * 200 * i / kRate));
        data.append(char(v & 0xFF));
        data.append(char((v >> 8) & 0xFF));
    }
    const QDateTime began = sessionStart.addSecs(-leadSeconds).toLocalTime();
    const quint64 samples = quint64(began.time().msecsSinceStartOfDay()) * kRate / 1000;
    return testing::broadcastWav(1, kRate, data, samples, began.date().toString(Qt::ISODate).toLatin1());
}

TEST(AudioImportEndToEnd, AClockedWavImportedOnTheVideoPageIsLinedUpByItsClockAndJoinsTheLibrary)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg", "Xvfb", "xauth"}));
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("quintrel_desktop");
    ASSERT_TRUE(QFile::exists(program));
    QTemporaryDir dir;
    testing::VirtualDisplay display(dir.path());
    ASSERT_TRUE(display.isUp());
    const testing::ProgramRunFolders folders(QDir(dir.path()));
    ASSERT_TRUE(folders.ready);
    const QString &support = folders.support;
    const QString &automation = folders.automation;
    const QString &runtime = folders.runtime;
    SessionRecordingSummary session;
    session.id = "session-with-recorder";
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    session.stoppedAt = session.startedAt.addSecs(6);
    testing::storeSessions(support, {session});
    // The page's footage: one camera's clip over the whole session.
    const QString clip = dir.filePath("footage/camera clip.mp4");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(clip).absolutePath()));
    testing::makeTestPatternClip(clip, 6.0);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    SessionVideoSegment segment;
    segment.localPath = clip;
    segment.groupId = "front";
    segment.sessionEndMs = 6000;
    segment.durationMs = 6000;
    {
        FileSessionVideoLinkStore links(support);
        testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
    }
    // The recorder ran from 20 s before the session; its file sits in a folder of the member's.
    const QString wav = dir.filePath("recorder é/ZOOM0001.WAV");
    writeFile(wav, recorderFile(session.startedAtUtc(), 20));
    writeFile(dir.filePath("audio-files.txt"), wav.toUtf8() + "\n" + dir.filePath("notes.txt").toUtf8());
    writeFile(QDir(automation).filePath("steps.json"),
        QByteArray::fromStdString(Json::array({
            {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
            {{"click", "session-day-inspector-open-session"}},
            {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", 60'000}},
            {{"click", "session-video-tab-manage"}},
            {{"click", "session-video-manage-audio-import"}, {"timeoutMs", 30'000}},
            {{"waitVisible", "session-audio-import-use-in-place"}, {"timeoutMs", 30'000}},
            {{"report", "question"}},
            {{"click", "session-audio-import-use-in-place"}},
            {{"waitVisible", "session-track-sync-*"}, {"timeoutMs", 30'000}},
            {{"report", "imported"}},
        }).dump()));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    display.applyTo(environment);
    environment.insert("QUINTREL_SUPPORT_DIR", support);
    environment.insert("QUINTREL_AUTOMATION_DIR", automation);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("QUINTREL_AUDIO_OUTPUT", "null"); // no test hears the sound
    environment.insert("QUINTREL_AUTOMATION_AUDIO_FILES", dir.filePath("audio-files.txt"));
    environment.remove("QT_QPA_PLATFORM");
    QProcess app;
    const testing::ChildProgramGuard appEnds(app);
    app.setProcessEnvironment(environment);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(10'000));
    const QString done = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(done) || app.state() == QProcess::NotRunning; }, 120'000));
    ASSERT_TRUE(QFile::exists(done));
    ASSERT_TRUE(parseJson(fileText(done).toUtf8()).at("failed").is_null()) << fileText(done).toStdString();

    QImage(QDir(automation).filePath("imported.png")).save(QDir::current().filePath("desktop_session_audio_import.png"));
    // The question is asked under the audio title.
    const Json question = parseJson(fileText(QDir(automation).filePath("question.json")).toUtf8());
    ASSERT_TRUE(question.at("texts").contains("session-audio-import-title")) << question.dump();

    // One track, enabled, lined up by the recorder's clock with no step of the member's: the
    // session starts 20 s into the file.
    const QStringList audioFiles = filesNamed(QDir(support).filePath("sessions"), "audio.json");
    ASSERT_EQ(audioFiles.size(), 1) << audioFiles.join(' ').toStdString();
    const Json audio = parseJson(fileText(audioFiles.front()).toUtf8());
    const Json &tracks = audio.at("document").at("tracks");
    ASSERT_EQ(tracks.size(), 1u) << audio.dump();
    const std::string trackId = tracks.begin().key();
    const Json &track = tracks.begin().value();
    EXPECT_TRUE(track.at("enabled").get<bool>());
    EXPECT_EQ(track.at("syncSource"), "recordingClock") << track.dump();
    EXPECT_EQ(track.at("recordingStartedAtMs").get<qint64>(), session.startedAtUtc().toMSecsSinceEpoch() - 20'000);
    EXPECT_NEAR(double(track.at("mapping").at("offsetUs").get<qint64>()), 20'000'000.0, 40'000.0); // within a frame of the clip
    // Kept where it lies; the text file picked beside it is left out.
    EXPECT_EQ(QString::fromStdString(audio.at("bindings").at(trackId).at("path").get<std::string>()),
        QFileInfo(wav).absoluteFilePath());

    // In the recording library with the recorder's start.
    const QStringList libraries = filesNamed(QDir(support).filePath("audio_library"), "library.json");
    ASSERT_EQ(libraries.size(), 1);
    const Json library = parseJson(fileText(libraries.front()).toUtf8());
    ASSERT_EQ(library.at("entries").size(), 1u) << library.dump();
    const Json &entry = library.at("entries")[0];
    EXPECT_EQ(entry.at("startSource"), "timecode");
    EXPECT_EQ(entry.at("startedAtMs").get<qint64>(), session.startedAtUtc().toMSecsSinceEpoch() - 20'000);

    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(60'000));
    EXPECT_EQ(app.exitCode(), 0);
}

} // namespace
} // namespace quintrel::audio_import_end_to_end
