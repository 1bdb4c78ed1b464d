// A day-optimal export queued behind a session export in the real program on a virtual display:
// the program is ended while the session export runs, and the next start finishes both, the day
// optimal lap spliced from its plan. Each session is filmed whole in a colour of its own, so a
// frame of the export tells whose footage it shows.
#include "apps/desktop/runner/tests/end_to_end/child_program_guard.h"
#include "apps/desktop/runner/tests/end_to_end/program_run_folders.h"
#include "apps/desktop/runner/tests/end_to_end/virtual_display.h"
#include "apps/desktop/tests/support/sample_day_logs.h"
#include "apps/desktop/tests/support/sample_log_library.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_export/data/file_video_export_queue_store.h"
#include "quintrel_core/features/video_export/domain/video_export_queue_entry.h"
#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_overlay/tests/features/video_export/ffmpeg_test_clips.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace quintrel {
namespace {

using testing::runTask;
using testing::waitUntil;

QByteArray fileBytes(const QString &path)
{
    // A file that is missing or can't be opened reads as empty, not as an error of its own.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "0:58.656"
QString segmentTimeText(qint64 ms)
{
    // Minutes are not padded, seconds take two digits and milliseconds three: 125'004 gives 2
    // minutes, 5 seconds and 4 ms, written "2:05.004".
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60'000)
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// The session's first laps only, so a whole-session export stays short: rows after the cut go,
// and the lap markers and their segment times end there.
bool cutSessionLog(const QString &path, double cutSeconds)
{
    // The work takes two passes over the file: the first collects the markers that survive the cut
    // and works out their segment times, the second writes the lines back with the new headers.
    QStringList markers;
    QStringList times;
    double previous = 0;
    for (const QString &line : QString::fromUtf8(fileBytes(path)).split(u'\n')) {
        if (!line.startsWith(QLatin1String("Beacon Markers,")))
            continue;
        for (const QString &cell : line.split(u',').mid(1)) {
            bool ok = false;
            const double marker = cell.toDouble(&ok);
            // The first cell that is no number, or that lies at or past the cut, ends the list. A
            // marker exactly at the cut is dropped as well, because the cut is appended as a
            // marker of its own below.
            if (!ok || marker >= cutSeconds)
                break;
            markers.append(cell);
            // A segment time is the distance from the marker before, with 0 before the first.
            // Markers at 60.5 and 119.156 give "1:00.500" and "0:58.656".
            times.append(segmentTimeText(qRound64((marker - previous) * 1000)));
            previous = marker;
        }
    }
    // With no marker ahead of the cut there is no lap to keep. The return comes before the file is
    // opened for writing, so the log stays as it was.
    if (markers.isEmpty())
        return false;
    // The cut closes the last, partial segment. With a cut at 340 and the last kept marker at
    // 300.25, the marker reads "340.000" and its time "0:39.750", so both lists stay equally long.
    markers.append(QString::number(cutSeconds, 'f', 3));
    times.append(segmentTimeText(qRound64((cutSeconds - previous) * 1000)));
    QStringList out;
    bool rows = false;
    // Lines are dropped only once the column header has been seen, so a header line that happens
    // to start with a number is kept. After it, a row goes when its first cell is a time past the
    // cut; a row exactly at the cut stays, and so do lines without a number there.
    for (const QString &line : QString::fromUtf8(fileBytes(path)).split(u'\n')) {
        const QString first = line.section(u',', 0, 0);
        bool isTime = false;
        const double seconds = first.toDouble(&isTime);
        if (first == QLatin1String("Beacon Markers"))
            out.append(QStringLiteral("Beacon Markers,") + markers.join(u','));
        else if (first == QLatin1String("Segment Times"))
            out.append(QStringLiteral("Segment Times,") + times.join(u','));
        else if (first == QLatin1String("Duration"))
            out.append(QStringLiteral("Duration,") + QString::number(qRound(cutSeconds)));
        else if (!(rows && isTime && seconds > cutSeconds))
            out.append(line);
        rows = rows || (first == QLatin1String("Time") && line.contains(QStringLiteral("GPS Latitude")));
    }
    // The log is replaced in place, which works because its whole content has been read by now. A
    // failed open or an empty write answers false.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(out.join(u'\n').toUtf8()) > 0;
}

// One colour for the whole session, at a low size and rate: the export renders at its own rate.
bool makeSessionClip(const QString &path, const QString &colour, qint64 ms)
{
    // The colour goes straight into the filter text, so it must be a name ffmpeg knows. The length
    // is given in seconds with three decimals, 340'000 ms as "340.000", and -nostdin keeps ffmpeg
    // from reading the test's own input.
    const QStringList args {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
        QStringLiteral("color=c=%1:s=320x180:r=10:d=%2").arg(colour, QString::number(ms / 1000.0, 'f', 3)), "-c:v",
        "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path};
    return runTask(runFfmpegToEnd(testing::ffmpegForTests(), args)).exit.exitCode == 0;
}

QList<VideoExportQueueRecord> queuedExports(const QString &support)
{
    // Each call builds a new store on the support folder, so a caller that polls sees what the
    // program has written since the last look. The records keep the order in which the store loads
    // them, and the test relies on it.
    FileVideoExportQueueStore store([support]() -> QCoro::Task<QString> { co_return support; });
    QList<VideoExportQueueRecord> records;
    for (const Json &json : runTask(store.load()))
        records.append(VideoExportQueueRecord::fromJson(json));
    return records;
}

// Holds one run of the program for the length of a scope. The destructor ends the run, so a failed
// ASSERT can't leave it going, and the first run is over before the second starts on the same
// support folder.
class ExportingProgram {
public:
    ExportingProgram(const QString &program, const QProcessEnvironment &environment, const char *name)
        : m_guard(m_app, name)
    {
        m_app.setProcessEnvironment(environment);
        // start() doesn't wait for the process to be up; started() does, and the test asserts it
        // before anything else. The environment has to be set before this call to reach the
        // program.
        m_app.start(program, {});
    }
    ~ExportingProgram() { end(); }
    ExportingProgram(const ExportingProgram &) = delete;
    ExportingProgram &operator=(const ExportingProgram &) = delete;

    bool started() { return m_app.waitForStarted(10'000); }
    bool running() const { return m_app.state() != QProcess::NotRunning; }
    // The way the system ends a session: the program closes without a question.
    bool end()
    {
        // Makes a second call harmless, such as the destructor's after an explicit end(). It also
        // keeps the signal below from being sent with the process id 0 of a stopped process, which
        // would reach the test's own process group.
        if (!running())
            return true;
        ::kill(static_cast<pid_t>(m_app.processId()), SIGTERM);
        // A program that simply dies of SIGTERM doesn't count: it has to handle the signal and
        // exit by itself with status 0 within a minute.
        if (m_app.waitForFinished(60'000))
            return m_app.exitStatus() == QProcess::NormalExit && m_app.exitCode() == 0;
        m_app.kill();
        m_app.waitForFinished(5000);
        return false;
    }

private:
    // The guard refers to the process, so the process is declared first: it is built before the
    // guard and destroyed after it.
    QProcess m_app;
    testing::ChildProgramGuard m_guard;
};

TEST(DayOptimalExportEndToEnd, ADayOptimalExportQueuedBehindASessionExportIsFinishedFromItsPlanAfterARestart)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg", "ffprobe", "Xvfb", "xauth"}));
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("quintrel_desktop");
    ASSERT_TRUE(QFile::exists(program));
    QTemporaryDir dir;
    // Declared after the temporary folder it is given, so it is gone before that folder is
    // removed. Both runs of the program share this display.
    testing::VirtualDisplay display(dir.path());
    ASSERT_TRUE(display.isUp());
    const testing::ProgramRunFolders folders(QDir(dir.path()));
    ASSERT_TRUE(folders.ready);
    const QString &support = folders.support;
    const QString &automation = folders.automation;

    // Two sessions of one day at a venue with sector lines, five laps each, each filmed whole.
    constexpr double kSessionSeconds = 340;
    QList<SessionRecordingSummary> sessions;
    {
        const QString logs = dir.filePath("logs");
        ASSERT_TRUE(QDir().mkpath(logs));
        const QStringList day = testing::writeSampleDayLogs("aim/aim_mychron_kart_sskc_20hz.csv", logs, 2);
        ASSERT_EQ(day.size(), 2);
        for (const QString &log : day)
            ASSERT_TRUE(cutSessionLog(log, kSessionSeconds)) << log.toStdString();
        // The sessions are read back after the import because their ids, start and stop times are
        // needed for the footage. The library is closed before the program opens the same folder.
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(runTask(samples.import(day)), QString());
        sessions = runTask(samples.library().loadSessions());
        runTask(samples.library().closeForQuit());
    }
    ASSERT_EQ(sessions.size(), 2);
    // Sorted by start, so the earlier session gets index 0 and with it red footage, and the later
    // one blue.
    std::sort(sessions.begin(), sessions.end(),
        [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) { return a.startedAt < b.startedAt; });
    const QStringList colours {"red", "blue"};
    QHash<QString, QString> colourOf;
    {
        FileSessionVideoLinkStore links(support);
        for (int i = 0; i < 2; ++i) {
            const SessionRecordingSummary &session = sessions[i];
            const qint64 lengthMs = session.startedAt.msecsTo(session.stoppedAt);
            ASSERT_GT(lengthMs, 0);
            const QString path = dir.filePath(QStringLiteral("footage/session %1.mp4").arg(i + 1));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            ASSERT_TRUE(makeSessionClip(path, colours[i], lengthMs));
            SessionVideoSegment clip;
            clip.localPath = path;
            clip.groupId = QStringLiteral("camera-%1").arg(i + 1);
            // The clip starts with the session, ends with it and has no offset, so a moment in the
            // clip is the same moment in the session.
            clip.sessionStartMs = 0;
            clip.sessionEndMs = lengthMs;
            clip.durationMs = lengthMs;
            clip.syncOffsetMs = 0;
            clip.syncSource = SessionVideoSyncSources::manual.toString();
            clip.format = VideoMediaFormat {};
            clip.format->displayWidth = 320;
            clip.format->displayHeight = 180;
            runTask(links.saveSegmentsUnchecked(session, {clip}));
            colourOf.insert(session.id, colours[i]);
        }
    }

    // The first run: the whole session exported, then the day's optimal lap behind it.
    const QString exports = dir.filePath("exports");
    ASSERT_TRUE(QDir().mkpath(exports));
    {
        QFile steps(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
        // The order of these steps decides the order of the queue: the whole session first, the
        // day's optimal lap second. Each enqueue waits until its button is enabled, and then for
        // the dialog to go, so that the second export is opened from the session page and not
        // behind the first dialog.
        steps.write(Json::array({
            {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
            {{"click", "session-day-inspector-open-session"}},
            {{"click", "desktop-session-export-action"}, {"timeoutMs", 60'000}},
            {{"click", "desktop-export-scope-whole"}, {"timeoutMs", 60'000}},
            {{"waitFor", "desktop-export-enqueue"}, {"enabled", true}, {"timeoutMs", 60'000}},
            {{"click", "desktop-export-enqueue"}},
            {{"waitVisible", "desktop-video-export-dialog"}, {"absent", true}, {"timeoutMs", 60'000}},
            {{"click", "desktop-session-export-action"}, {"timeoutMs", 60'000}},
            {{"click", "desktop-export-scope-day-optimal"}, {"timeoutMs", 120'000}},
            {{"waitFor", "desktop-export-enqueue"}, {"enabled", true}, {"timeoutMs", 120'000}},
            {{"click", "desktop-export-enqueue"}},
            {{"waitVisible", "desktop-video-export-dialog"}, {"absent", true}, {"timeoutMs", 60'000}},
        }).dump().c_str());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    display.applyTo(environment);
    environment.insert("QUINTREL_SUPPORT_DIR", support);
    environment.insert("QUINTREL_AUTOMATION_DIR", automation);
    environment.insert("XDG_RUNTIME_DIR", folders.runtime);
    environment.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    environment.insert("QUINTREL_AUDIO_OUTPUT", "null"); // no test hears the sound
    environment.insert("QUINTREL_AUTOMATION_SAVE_FOLDER", exports);
    // A platform name inherited from the caller, such as offscreen, would keep the program off the
    // virtual display.
    environment.remove("QT_QPA_PLATFORM");
    const QString done = QDir(automation).filePath("steps-done.json");
    const QString log = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    QList<VideoExportQueueRecord> queued;
    {
        ExportingProgram first(program, environment, "the first run");
        ASSERT_TRUE(first.started());
        // The wait also ends when the program stops, so a crash is noticed at once and not after
        // five minutes.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(done) || !first.running(); }, 300'000));
        const Json stepsDone = parseJson(fileBytes(done));
        ASSERT_TRUE(stepsDone.value("failed", Json()).is_null()) << stepsDone.dump();
        // Ended once the queue file holds both, the session export still running.
        ASSERT_TRUE(waitUntil([&] {
            // Every try replaces the list, so the last read stays for the checks after this run
            // and gives the second run the ids to look for.
            queued = queuedExports(support);
            return queued.size() == 2;
        }, 30'000)) << queued.size();
        EXPECT_TRUE(first.end());
    }
    ASSERT_FALSE(queued[0].descriptor.dayOptimal);
    ASSERT_TRUE(queued[1].descriptor.dayOptimal);
    // Read again after the program has ended, unlike the list above, which was taken while it ran.
    EXPECT_EQ(queuedExports(support).size(), 2) << "the queue was not kept on quitting";

    // The second run picks the queue up where the first left it, with nothing to drive.
    ASSERT_TRUE(QFile::remove(QDir(automation).filePath("steps.json")));
    // A leftover steps file would drive the dialogs again and queue more exports, so it goes
    // together with the first run's result.
    ASSERT_TRUE(QFile::remove(done));
    const QString destinations = QDir(support).filePath("export_destinations.json");
    {
        ExportingProgram second(program, environment, "the run after the restart");
        ASSERT_TRUE(second.started());
        const auto delivered = [&] {
            const Json map = parseJson(fileBytes(destinations));
            // An entry that isn't in the map yet counts as not delivered, and so does one without
            // the flag. The file is read anew on each call.
            return std::all_of(queued.begin(), queued.end(), [&](const VideoExportQueueRecord &record) {
                const Json *entry = jsonField(map, toStd(record.id));
                return entry && entry->value("delivered", false);
            });
        };
        // real encodes on a busy machine: ctest's time-out is the real bound
        ASSERT_TRUE(waitUntil([&] { return delivered() || !second.running(); }, 600'000));
        // Asked once more because the wait also ends when the program stops.
        ASSERT_TRUE(delivered()) << fileBytes(destinations).toStdString();
        EXPECT_TRUE(second.end());
    }
    const QString logText = QString::fromUtf8(fileBytes(log));
    EXPECT_TRUE(logText.contains("Restored persisted exports after relaunch")) << "the second run restored nothing";
    const Json map = parseJson(fileBytes(destinations));
    const QString sessionVideo = fromStd(map.at(toStd(queued[0].id)).at("path").get<std::string>());
    const QString video = fromStd(map.at(toStd(queued[1].id)).at("path").get<std::string>());
    EXPECT_TRUE(sessionVideo.startsWith(exports)) << sessionVideo.toStdString();
    ASSERT_TRUE(video.startsWith(exports)) << video.toStdString();
    EXPECT_GT(QFileInfo(sessionVideo).size(), 0);

    // The plan splices laps of the day: each run's frames show its own session's camera.
    const QList<DayOptimalExportDescriptorSegment> &plan = queued[1].descriptor.dayOptimal->segments;
    ASSERT_GE(plan.size(), 2);
    QSet<QString> contributors;
    for (const DayOptimalExportDescriptorSegment &run : plan)
        contributors.insert(run.sessionId);
    // With laps from one session alone, the colours could not show a switch of footage.
    EXPECT_EQ(contributors.size(), 2) << "the plan takes every lap from one session";
    const testing::ProbedMedia probed = testing::ffprobeMedia(video);
    // The frame size is the divisor in shareOf and fixes the expected byte count of each frame.
    ASSERT_GT(probed.width * probed.height, 0);
    // The share of a frame in one camera's colour, as it survives yuv420p.
    const auto shareOf = [&](const QByteArray &rgb, const QString &colour) {
        qint64 matching = 0;
        for (qsizetype i = 0; i + 2 < rgb.size(); i += 3) {
            // A byte array holds plain char, which may be signed, so the cast is needed to read
            // 250 as 250 and not as -6. The limits leave room for the colour conversion: 250, 10,
            // 10 counts as red, while a grey of 200, 200, 200 counts as neither colour.
            const int r = quint8(rgb[i]), g = quint8(rgb[i + 1]), b = quint8(rgb[i + 2]);
            matching += colour == "red" ? (r > 150 && g < 90 && b < 90) : (b > 150 && r < 90 && g < 90);
        }
        return double(matching) / double(probed.width * probed.height);
    };
    // The file opens with the first lap's run-up.
    constexpr qint64 kLeadInMs = 4'000;
    for (const DayOptimalExportDescriptorSegment &run : plan) {
        // just inside the run, where its lap's section starts
        const qint64 atMs = kLeadInMs + run.outputStartMs + 300;
        SCOPED_TRACE(::testing::Message() << run.sessionId.toStdString() << " lap " << run.lapNumber << " at " << atMs);
        const QByteArray rgb = testing::videoFrameRgb(video, atMs);
        // A frame that could not be read in full fails here, before it could pass as one without
        // the other camera's colour.
        ASSERT_EQ(rgb.size(), probed.width * probed.height * 3);
        const QString own = colourOf.value(run.sessionId);
        const QString other = own == "red" ? "blue" : "red";
        // The own colour needs only 30 percent of the frame, which leaves space for whatever else
        // is drawn there, while the other session's colour must stay under 1 percent.
        EXPECT_GT(shareOf(rgb, own), 0.3);
        EXPECT_LT(shareOf(rgb, other), 0.01);
    }
}

} // namespace
} // namespace quintrel
