#pragma once

// What every end-to-end run shares: the program on a virtual display of its own with its own
// support, automation and runtime folders, the steps it plays, and its exit.

#include "apps/desktop/platform/single_instance_lock.h"
#include "apps/desktop/tests/support/sample_day_logs.h"
#include "apps/desktop/tests/support/sample_log_library.h"
#include "apps/desktop/tests/features/video/test_clips.h"
#include "apps/desktop/runner/tests/end_to_end/stored_sessions.h"
#include "apps/desktop/runner/tests/end_to_end/child_program_guard.h"
#include "apps/desktop/runner/tests/end_to_end/virtual_display.h"
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/platform/json_file_preferences_store.h"
#include "quintrel_core/tests/support/free_loopback_port.h"
#include "quintrel_core/tests/support/loopback_http_test_client.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quintrel::end_to_end {

using quintrel::testing::ChildProgramGuard;
using quintrel::testing::waitUntil;

// How long a test waits for the program to finish a step it reports (a file it writes, a line
// it logs, a step of its automation). The wait ends on that event; the bound only keeps a hung
// program from holding the run, and is generous because a sanitized program beside a whole
// ctest -j on a busy machine starts and draws many times slower than alone. It stays below half
// of ctest's limit of a test, so that a hang fails the test, which then prints the program's
// standard error, instead of ctest killing it with nothing shown.
inline constexpr int kStepBoundMs = 240'000;

inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

inline int modeOf(const QString &path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// A support folder whose first run asks no consent question (it would cover the screenshot).
inline void prepareSupportFolder(const QString &support)
{
    JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
    ASSERT_TRUE(preferences.setString("desktopDiagnostics.errorReports", "declined"));
}

// The language a run's program starts in.
inline void chooseLanguage(const QString &support, const QString &language)
{
    JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
    ASSERT_TRUE(preferences.setString("settings.languagePreference", language));
}

// The folders of one run made, its runtime folder private, its support folder asking nothing
// at first start, and its language chosen.
inline void prepareLanguageRun(const QString &language, const QString &support, const QString &runtime, const QStringList &more)
{
    for (const QString &folder : QStringList {support, runtime} + more)
        ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    prepareSupportFolder(support);
    chooseLanguage(support, language);
}

// Starts the program and waits until its shell is shown, as its automation report says; false
// when it ended first or never showed it.
inline bool startUntilShellShown(QProcess &process, const QString &program, const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    process.start(program, {});
    if (!process.waitForStarted(10'000))
        return false;
    const QString report = QDir(environment.value("QUINTREL_AUTOMATION_DIR")).filePath("shell.json");
    waitUntil([&] { return QFile::exists(report) || process.state() == QProcess::NotRunning; }, kStepBoundMs);
    return QFile::exists(report) && process.state() == QProcess::Running;
}

// The program's environment on the display, with its own support, automation and runtime folders.
inline QProcessEnvironment programEnvironment(
    const testing::VirtualDisplay &display, const QString &support, const QString &automation, const QString &runtime)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    display.applyTo(environment);
    environment.insert("QUINTREL_SUPPORT_DIR", support);
    environment.insert("QUINTREL_AUTOMATION_DIR", automation);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    // No test hears the sound: players open no audio device, which under the sanitizers can
    // hang starting a session bus.
    environment.insert("QUINTREL_AUDIO_OUTPUT", "null");
    environment.remove("QT_QPA_PLATFORM");
    return environment;
}

// Each run: the program, a display of its own, and its own support, automation and runtime
// folders, the support folder prepared as a first start finds it.
class DesktopEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(display.isUp()) << "no virtual display";
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        prepareSupportFolder(support);
    }

    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("quintrel_desktop");
    QTemporaryDir dir;
    testing::VirtualDisplay display {dir.path()};
    const QString support = dir.filePath("support");
    const QString automation = dir.filePath("automation");
    const QString runtime = dir.filePath("runtime");
};

// The SDK client's tests keep a suite of their own: ctest installs the client for them.
class McpSdkEndToEnd : public DesktopEndToEnd {};

// A program that went already has no process id: kill(0) would end this test's whole group.
// One that does not end when asked is killed, so that no failure leaves it behind.
inline void stopAfterFailure(QProcess &process)
{
    if (process.processId() > 0)
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(20'000) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10'000);
    }
}

inline void quit(QProcess &process)
{
    ASSERT_GT(process.processId(), 0) << "the program ended before it was asked to";
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    // A loaded machine can take a while to close the library and the players.
    ASSERT_TRUE(process.waitForFinished(kStepBoundMs));
    // Under the sanitizers a leak or an error at teardown shows in the exit status, and its
    // report in the program's standard error, which its guard prints.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// Steps the program plays once its shell is up (see automation_steps.h).
inline void writeSteps(const QString &automation, const Json &steps, const QString &name = QStringLiteral("steps.json"))
{
    ASSERT_TRUE(QDir().mkpath(automation));
    QFile file(QDir(automation).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(steps.dump()));
}

inline QStringList reportedNames(const QString &reportPath)
{
    const Json report = parseJson(readText(reportPath).toUtf8());
    QStringList names;
    for (const auto &name : report.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    return names;
}

// What the steps got to, and how the program ended if it did: a crash names its signal.
inline std::string stepsReport(const QProcess &process, const QString &automation)
{
    std::string report = readText(QDir(automation).filePath("steps-done.json")).toStdString();
    if (process.state() != QProcess::NotRunning)
        return report;
    if (process.exitStatus() == QProcess::CrashExit) {
        // On a crash the exit code holds the signal that ended the program.
        const int signal = process.exitCode();
        report += "\nthe program died on signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    } else {
        report += "\nthe program exited with code " + std::to_string(process.exitCode());
    }
    return report;
}

inline bool runsSteps(QProcess &process, const QString &automation)
{
    const QString done = QDir(automation).filePath("steps-done.json");
    return waitUntil([&] { return QFile::exists(done) || process.state() == QProcess::NotRunning; }, kStepBoundMs)
        && QFile::exists(done) && parseJson(readText(done).toUtf8()).at("failed").is_null();
}

// Seeds bob as a member with the handle "bobby", a friendship with alice in the given status
// and bob's data share with alice.
inline void seedFriendWhoShares(CloudDocuments &documents, const QString &alice, const QString &bob, const char *displayName,
    const char *friendshipStatus)
{
    QStringList members {alice, bob};
    members.sort();
    const std::pair<QString, Json> seeds[] = {
        {"profiles/" + bob, Json {{"schemaVersion", 1}, {"uid", toStd(bob)}, {"displayName", displayName}, {"handle", "bobby"},
                                 {"handleDisplay", "Bobby"}, {"leaderboardOptIn", true}, {"activityFeedOptIn", true}}},
        {"handles/bobby", Json {{"uid", toStd(bob)}}},
        {"friendships/" + members[0] + "__" + members[1],
            Json {{"schemaVersion", 1}, {"members", {toStd(members[0]), toStd(members[1])}}, {"requestedBy", toStd(bob)},
                {"status", friendshipStatus}}},
        {"dataShares/" + bob + "__" + alice,
            Json {{"schemaVersion", 1}, {"ownerUid", toStd(bob)}, {"viewerUid", toStd(alice)}, {"active", true}}},
    };
    for (const auto &[path, data] : seeds)
        QCoro::waitFor(documents.set(DocumentRef::at(path), data));
}

// The bars as the picture shows them: mirrored left to right, then turned clockwise.
// row: how far down the footage the bars are read.
// colours: what the three bars show instead (a plain picture gives the same colour thrice).
inline void expectColourBars(const QImage &shot, const Json &geometry, const char *name, bool mirrored = false,
    int quarterTurns = 0, double row = 0.3, const std::optional<std::array<QColor, 3>> &colours = std::nullopt)
{
    ASSERT_TRUE(geometry.contains(name)) << name;
    const Json &box = geometry.at(name);
    const QRect view(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>());
    const QSize footage = quarterTurns % 2 ? QSize(240, 320) : QSize(320, 240);
    const QSize fitted = footage.scaled(view.size(), Qt::KeepAspectRatio);
    const QRect frame(view.topLeft() + QPoint((view.width() - fitted.width()) / 2, (view.height() - fitted.height()) / 2),
        fitted);
    struct Bar {
        double x;
        QColor colour;
    };
    std::array<Bar, 3> bars {Bar {0.214, QColor(191, 191, 0)}, Bar {0.357, QColor(0, 191, 191)}, Bar {0.929, QColor(0, 0, 191)}};
    if (colours) {
        for (size_t i = 0; i < bars.size(); ++i)
            bars[i].colour = (*colours)[i];
    }
    for (const Bar &bar : bars) {
        QPointF spot(mirrored ? 1 - bar.x : bar.x, row);
        for (int turn = 0; turn < quarterTurns; ++turn)
            spot = QPointF(1 - spot.y(), spot.x());
        const QPoint at(frame.left() + int(spot.x() * frame.width()), frame.top() + int(spot.y() * frame.height()));
        const QColor seen = shot.pixelColor(at);
        EXPECT_LT(std::abs(seen.red() - bar.colour.red()) + std::abs(seen.green() - bar.colour.green())
                + std::abs(seen.blue() - bar.colour.blue()),
            120)
            << name << " at " << bar.x << ": " << seen.name().toStdString();
    }
}

} // namespace quintrel::end_to_end
