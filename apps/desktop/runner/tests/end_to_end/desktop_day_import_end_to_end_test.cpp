// A track day's footage from a camera over the configured camera address: the real program on a
// virtual display imports the recordings of two sessions of one day in one run.
#include "apps/desktop/runner/tests/end_to_end/child_program_guard.h"
#include "apps/desktop/runner/tests/end_to_end/virtual_display.h"
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/json_file_preferences_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/gopro_stand_in_camera.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace quintrel {
namespace {

using testing::waitUntil;

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process the display script started as its command, named as the program: 0 when none.
pid_t childNamed(qint64 parent, const QString &name)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so the fields follow its last ')'.
        const QByteArray stat = bytesOf(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent && name.startsWith(QString::fromUtf8(stat.mid(open + 1, close - open - 1))))
            return static_cast<pid_t>(pid);
    }
    return 0;
}

SessionRecordingSummary daySession(const QString &id, const QDateTime &start)
{
    SessionRecordingSummary session;
    session.id = id;
    session.carId = "car-1";
    session.carName = "Track car";
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = start;
    session.stoppedAt = start.addSecs(20 * 60);
    return session;
}

TEST(DesktopDayImportEndToEnd, ImportsADaysCameraFootageIntoEverySessionOfTheDay)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("quintrel_desktop");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QTemporaryDir dir;
    const QString support = dir.filePath("support");
    const QString automation = dir.filePath("automation");
    const QString runtime = dir.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(automation));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
        // No consent question on the first start: it would cover the dialog.
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        ASSERT_TRUE(preferences.setString("desktopDiagnostics.errorReports", "declined"));
    }

    const QDateTime day(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
    const QList<SessionRecordingSummary> sessions {
        daySession("day-morning", day), daySession("day-noon", day.addSecs(3600))};
    {
        SystemClock clock;
        QtTimerService timers;
        auto db = SessionDatabase::open(QDir(support).filePath("sessions.db"), clock, timers);
        FileSessionRecordingRepository folders(support);
        SqliteSessionRecordingRepository repository(*db, folders);
        for (const SessionRecordingSummary &session : sessions)
            QCoro::waitFor(repository.saveSession(session));
        QCoro::waitFor(db->close());
        auto backend = LocalCloudBackend::start(
            QDir(support).filePath(LocalCloudBackend::kFolderName), CloudBackendConfig {}, clock);
        QCoro::waitFor(backend->signInLocalAccountForTesting());
    }

    // The camera: one recording in two chapters for each session.
    testing::StandInGoProCamera camera;
    ASSERT_TRUE(camera.listen());
    for (int i = 0; i < 2; ++i) {
        const QDateTime at = day.addSecs(i * 3600 + 30);
        const QString recording = QStringLiteral("%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        camera.addPatternFile("100GOPRO", "GX01" + recording + ".MP4", 300'000 + i, Json(at.toSecsSinceEpoch()), 570,
            Json(at.toSecsSinceEpoch()));
        camera.addPatternFile("100GOPRO", "GX02" + recording + ".MP4", 200'000 + i,
            Json(at.addSecs(570).toSecsSinceEpoch()), 600);
    }

    // The user opens the day, imports its footage from the camera, looks at the plan and runs it.
    {
        QFile steps(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
        steps.write(R"([{"click":"session-day-inspector-open-s*","timeoutMs":60000},)"
                    R"({"click":"session-day-import-videos","timeoutMs":30000},)"
                    R"({"waitFor":"desktop-add-media-gopro","enabled":true,"timeoutMs":30000},)"
                    R"({"report":"day-import-source"},)"
                    R"({"click":"desktop-add-media-gopro"},)"
                    R"({"waitFor":"desktop-day-import-start","enabled":true,"timeoutMs":60000},)"
                    R"({"report":"day-import"},)"
                    R"({"click":"desktop-day-import-start"},)"
                    R"({"waitVisible":"desktop-day-import-done","timeoutMs":120000},)"
                    // The sessions page's queue then syncs each session's new footage.
                    R"({"waitFor":"desktop-day-import-row-day-morning","property":"autoSync","equals":"done","timeoutMs":120000},)"
                    R"({"waitFor":"desktop-day-import-row-day-noon","property":"autoSync","equals":"done","timeoutMs":120000},)"
                    R"({"report":"day-import-done"},)"
                    R"({"click":"desktop-day-import-done"},{"click":"desktop-sidebar-tasks"},)"
                    R"({"waitVisible":"background-task-row-import-\\d+-1","pattern":true},)"
                    R"({"report":"day-import-tasks"}])");
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUINTREL_SUPPORT_DIR", support);
    environment.insert("QUINTREL_AUTOMATION_DIR", automation);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("QUINTREL_GOPRO_BASE_URL", camera.baseUri().toString());
    environment.insert("TZ", "UTC");
    environment.insert("QUINTREL_AUDIO_OUTPUT", "null"); // no test hears the sound
    environment.remove("QT_QPA_PLATFORM");
    QProcess app;
    const testing::ChildProgramGuard appEnds(app);
    app.setProcessEnvironment(environment);
    // Its own process group: the display server and the program end together.
    app.setChildProcessModifier([] { ::setsid(); });
    app.start(testing::virtualDisplayScript(), {"-s", testing::kVirtualDisplayServerArguments, program});
    ASSERT_TRUE(app.waitForStarted(10'000));
    const QString done = QDir(automation).filePath("steps-done.json");
    // The camera answers on this thread's loop, which waitUntil keeps turning.
    const bool finished = waitUntil([&] { return QFile::exists(done) || app.state() == QProcess::NotRunning; }, 240'000);
    ASSERT_TRUE(finished && QFile::exists(done));
    const Json stepsDone = parseJson(bytesOf(done));
    EXPECT_FALSE(stepsDone.contains("failed") && !stepsDone.at("failed").is_null()) << stepsDone.dump();

    // The plan as the user saw it: both sessions, each ticked with its recording.
    const Json plan = parseJson(bytesOf(QDir(automation).filePath("day-import.json")));
    QStringList names;
    for (const auto &name : plan.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    EXPECT_TRUE(names.contains("desktop-day-import-dialog"));
    for (const SessionRecordingSummary &session : sessions) {
        EXPECT_TRUE(names.contains("desktop-day-import-row-" + session.id)) << session.id.toStdString();
        EXPECT_TRUE(names.contains("desktop-day-import-check-" + session.id)) << session.id.toStdString();
    }
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty()) {
        QFile::copy(QDir(automation).filePath("day-import.png"), QString::fromLocal8Bit(keep));
        QFile::copy(QDir(automation).filePath("day-import-tasks.png"), QString::fromLocal8Bit(keep) + ".tasks.png");
    }
    // The tasks page shows the day's run among the finished tasks.
    const Json tasks = parseJson(bytesOf(QDir(automation).filePath("day-import-tasks.json")));
    QStringList taskNames;
    for (const auto &name : tasks.at("objectNames"))
        taskNames << QString::fromStdString(name.get<std::string>());
    EXPECT_TRUE(taskNames.contains("background-tasks-page"));
    EXPECT_FALSE(taskNames.filter(QRegularExpression("^background-task-row-import-\\d+-1$")).isEmpty())
        << taskNames.join(' ').toStdString();

    // Both sessions hold their chapters in managed storage, byte for byte as the camera served them.
    for (int i = 0; i < 2; ++i) {
        const QString key = sessions[i].id;
        const Json links = parseJson(bytesOf(QDir(support).filePath("sessions/" + key + "/video_links.json")));
        QStringList stored;
        for (const auto &segment : links.at("segments"))
            stored.append(QString::fromStdString(segment.at("localPath").get<std::string>()));
        ASSERT_EQ(stored.size(), 2) << key.toStdString();
        const qint64 sizes[] = {300'000 + i, 200'000 + i};
        for (int chapter = 0; chapter < 2; ++chapter) {
            EXPECT_TRUE(stored[chapter].startsWith("sessions/" + key + "/video/")) << stored[chapter].toStdString();
            const QByteArray bytes = bytesOf(QDir(support).filePath(stored[chapter]));
            EXPECT_EQ(bytes, testing::StandInGoProCamera::patternBytes(0, sizes[chapter])) << stored[chapter].toStdString();
        }
    }
    const QByteArray log = bytesOf(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_TRUE(log.contains("Day import finished.")) << "no finished day run in the log";

    // The program ends on the quit, cleanly: the display script answers with the program's own
    // exit status, which under the sanitizers shows a fault at its teardown (its report in its
    // standard error). The script itself is left to end with its command.
    const pid_t group = static_cast<pid_t>(app.processId());
    const pid_t running = childNamed(app.processId(), QStringLiteral("quintrel_desktop"));
    if (running <= 0) {
        ::kill(-group, SIGKILL);
        app.waitForFinished(5000);
        FAIL() << "the program is not running under the display script";
    }
    ::kill(running, SIGTERM);
    const bool ended = app.waitForFinished(60'000);
    if (!ended) {
        ::kill(-group, SIGKILL);
        app.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

} // namespace
} // namespace quintrel
