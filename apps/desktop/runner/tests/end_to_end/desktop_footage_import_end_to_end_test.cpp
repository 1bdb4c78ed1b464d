// "Add footage…" on an imported session in the real program on a virtual display: a folder of clips
// answered through the test-only folder hook, the match picker with the clip's poster, and the
// chosen clip linked where it lies.
#include "apps/desktop/runner/tests/end_to_end/child_program_guard.h"
#include "apps/desktop/runner/tests/end_to_end/program_run_folders.h"
#include "apps/desktop/runner/tests/end_to_end/stored_sessions.h"
#include "apps/desktop/runner/tests/end_to_end/virtual_display.h"
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/json_file_preferences_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace quintrel {
namespace {

using quintrel::testing::waitUntil;

QString footageText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool makeStampedClip(const QString &path, const QDateTime &created, double seconds)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                               QStringLiteral("testsrc2=size=320x240:rate=25:duration=%1").arg(seconds), "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-metadata",
                               "creation_time=" + created.toUTC().toString(Qt::ISODateWithMs), path});
    return ffmpeg.waitForFinished(60'000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList namesReported(const QString &reportPath)
{
    QStringList names;
    const Json report = parseJson(footageText(reportPath).toUtf8());
    for (const auto &name : report.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    return names;
}

// Pixels of strong red, which the dark theme does not use and the clip's test pattern does.
int patternRedPixels(const QImage &image)
{
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            const int hue = colour.hsvHue();
            red += colour.hsvSaturation() > 150 && colour.value() > 120 && (hue <= 20 || hue >= 340) ? 1 : 0;
        }
    }
    return red;
}

TEST(FootageImportEndToEnd, AddFootageLinksTheClipChosenInThePickerWhereItLies)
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
    session.id = "added-footage";
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    session.stoppedAt = session.startedAt.addSecs(600);
    testing::storeSessions(support, {session});
    // A card with a space and a non-ASCII letter in its name; the clip starts a minute in.
    const QString card = dir.filePath("card é");
    const QString clip = QDir(card).filePath("DCIM/100GOPRO/GX010001.MP4");
    ASSERT_TRUE(makeStampedClip(clip, session.startedAt.addSecs(60), 3.0));
    writeFile(dir.filePath("folder.txt"), card.toUtf8());
    writeFile(QDir(automation).filePath("steps.json"),
        QByteArray::fromStdString(Json::array({
            {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
            {{"click", "session-day-inspector-open-session"}},
            {{"click", "session-footage-add-footage"}},
            {{"click", "desktop-add-media-folder"}},
            {{"waitVisible", "desktop-import-confirm"}, {"timeoutMs", 60'000}},
            {{"waitFor", "desktop-import-thumbnail-0"}, {"property", "poster"}, {"equals", "shown"}, {"timeoutMs", 60'000}},
            {{"report", "picker"}},
            // A 3 s clip covers too little of the session to be ticked for the user.
            {{"click", "desktop-import-video-check-0"}},
            {{"click", "desktop-import-confirm"}},
            {{"wait", 5000}},
            {{"report", "linked"}},
            // The test renames the card's folder once the clip is linked. The clip still plays
            // from the file it opened, so the video page offers only its copy; opened again, the
            // session finds the clip gone, and the box's "Locate footage" with the renamed folder
            // finds it again.
            {{"waitFile", "renamed"}, {"timeoutMs", 60'000}},
            {{"click", "desktop-page-back"}},
            {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
            {{"click", "session-day-inspector-open-session"}},
            {{"click", "desktop-linked-video-locate"}, {"timeoutMs", 30'000}},
            {{"waitFor", "desktop-linked-video-copy"}, {"enabled", true}, {"timeoutMs", 60'000}},
            {{"report", "relinked"}},
        }).dump()));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    display.applyTo(environment);
    environment.insert("QUINTREL_SUPPORT_DIR", support);
    environment.insert("QUINTREL_AUTOMATION_DIR", automation);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("QUINTREL_AUDIO_OUTPUT", "null"); // no test hears the sound
    environment.insert("QUINTREL_AUTOMATION_IMPORT_FOLDER", dir.filePath("folder.txt"));
    environment.remove("QT_QPA_PLATFORM");
    QProcess app;
    const testing::ChildProgramGuard appEnds(app);
    app.setProcessEnvironment(environment);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(10'000));
    const QString done = QDir(automation).filePath("steps-done.json");
    const QString moved = dir.filePath("card moved");
    const QString linked = QDir(automation).filePath("linked.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(linked) || app.state() == QProcess::NotRunning; }, 180'000));
    const Json linkedFirst = parseJson(footageText(QDir(support).filePath("sessions/added-footage/video_links.json")).toUtf8());
    ASSERT_TRUE(QDir().rename(card, moved));
    writeFile(dir.filePath("folder.txt"), moved.toUtf8());
    writeFile(QDir(automation).filePath("renamed"), {});
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(done) || app.state() == QProcess::NotRunning; }, 120'000));
    QImage(QDir(automation).filePath("picker.png")).save(QDir::current().filePath("desktop_footage_import_picker.png"));
    ASSERT_TRUE(parseJson(footageText(done).toUtf8()).at("failed").is_null()) << footageText(done).toStdString();

    const QStringList picker = namesReported(QDir(automation).filePath("picker.json"));
    for (const char *key : {"desktop-import-picker", "desktop-import-video-pane", "desktop-import-video-0",
             "desktop-video-location-switch", "desktop-import-confirm"})
        EXPECT_TRUE(picker.contains(key)) << key;
    const QImage shot(QDir(automation).filePath("picker.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_footage_import_picker.png"));
    // The poster tile shows the clip's picture, not the flat placeholder.
    EXPECT_GT(patternRedPixels(shot), 100);

    const QString log = footageText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_TRUE(log.contains("Ranked import candidates.")) << log.toStdString();
    EXPECT_TRUE(log.contains("Linked footage in place."));
    // The footage added on the session page goes to the automatic sync of imported video.
    EXPECT_TRUE(log.contains("Imported video queued for automatic sync.")) << log.toStdString();
    ASSERT_EQ(linkedFirst.at("segments").size(), 1u);
    EXPECT_EQ(QString::fromStdString(linkedFirst.at("segments")[0].at("localPath").get<std::string>()), clip);
    const Json links = parseJson(footageText(QDir(support).filePath("sessions/added-footage/video_links.json")).toUtf8());
    ASSERT_EQ(links.at("segments").size(), 1u);
    EXPECT_EQ(QString::fromStdString(links.at("segments")[0].at("localPath").get<std::string>()),
        QDir(moved).filePath("DCIM/100GOPRO/GX010001.MP4"));
    EXPECT_TRUE(log.contains("Reconnected linked session footage.")) << log.toStdString();
    // Under the playing clip the session page has no locate of its own.
    const QStringList relinked = namesReported(QDir(automation).filePath("relinked.json"));
    EXPECT_TRUE(relinked.contains("desktop-session-video-stage"));
    EXPECT_FALSE(relinked.contains("desktop-sessions-locate-footage"));
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(60'000));
    EXPECT_EQ(app.exitCode(), 0);
}

} // namespace
} // namespace quintrel
