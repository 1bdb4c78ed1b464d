#include "apps/desktop/features/export/desktop_session_data_export.h"

#include "apps/desktop/features/export/desktop_export_session_repository.h"
#include "apps/desktop/tests/features/export/session_data_export_fixtures.h"
#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/parsers/gpx_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/vbo_parser.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/zip_entries.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;
using quintrel::testing::waitUntil;
using quintrel::testing::drive;
using quintrel::testing::gpsList;
using quintrel::testing::zipEntries;

ParsedImportSession readExportBack(const SessionImportParser &parser, const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return parser.parse({ImportSourceFile {QFileInfo(path).fileName(), QString::fromUtf8(file.readAll())}});
}

TEST_F(SessionDataExportFixture, WhatTheScopeCanExport)
{
    SessionRecordingSummary noGps = exportSession("s1");
    noGps.gpsDataPath.reset();
    SessionRecordingSummary recording = exportSession("s2");
    recording.phase = SessionRecordingPhase::recording;
    struct Case {
        DesktopSessionDataExportScope scope;
        bool interop;
        bool archive;
    };
    const std::vector<Case> cases = {
        {{DesktopSessionDataExportScopeKind::session, {noGps}}, false, true},
        {{DesktopSessionDataExportScopeKind::day, {recording}}, false, false},
        {{DesktopSessionDataExportScopeKind::day, {noGps, recording}}, false, true},
        {{DesktopSessionDataExportScopeKind::library, {exportSession("s3"), recording}}, true, true},
    };
    for (const Case &c : cases) {
        auto model = makeModel(c.scope);
        EXPECT_EQ(model->canExportInterop(), c.interop);
        EXPECT_EQ(model->canExportArchive(), c.archive);
    }
}

TEST_F(SessionDataExportFixture, OneSessionInEachInterchangeFormatReadsBackThroughOurReaders)
{
    const SessionRecordingSummary session = exportSession("lap-day/1");
    playback.gps[session.id] = gpsList(drive(40));
    auto model = makeModel({DesktopSessionDataExportScopeKind::session, {session}});
    std::vector<bool> choosingSeen;
    Subscription watching = model->addListener([&] { choosingSeen.push_back(model->choosing()); });

    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("out.gpx")));
    EXPECT_EQ(suggestions, QStringList {"quintrel-lap-day_1.gpx"});
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::complete);
    EXPECT_EQ(model->outputPath(), out("out.gpx"));
    EXPECT_EQ(model->format(), std::nullopt);
    EXPECT_FALSE(model->canCancel());
    EXPECT_EQ(readExportBack(GpxParser(), out("out.gpx")).samples.size(), 40);
    ASSERT_GE(choosingSeen.size(), 2u);
    EXPECT_TRUE(choosingSeen.front());

    runTask(model->exportInterop(InteropExportFormat::vbo, chooseIn("out.vbo")));
    EXPECT_EQ(readExportBack(VboParser(), out("out.vbo")).samples.size(), 40);
    runTask(model->reveal());
    EXPECT_EQ(revealed, QStringList {out("out.vbo")});

    // Cancelling the save panel afterwards changes nothing and writes nothing.
    runTask(model->exportInterop(InteropExportFormat::raceRenderCsv, chooseIn(std::nullopt)));
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::complete);
    EXPECT_EQ(model->outputPath(), out("out.vbo"));
    EXPECT_FALSE(QFileInfo::exists(out("quintrel-lap-day_1.csv")));
}

TEST_F(SessionDataExportFixture, ASingleSessionWithoutSamplesFailsAndLeavesNoFile)
{
    const SessionRecordingSummary session = exportSession("empty");
    auto model = makeModel({DesktopSessionDataExportScopeKind::session, {session}});
    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("empty.gpx", true)));
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::failed);
    EXPECT_EQ(model->failure(), DesktopSessionDataExportFailure::noGps);
    EXPECT_EQ(model->outputPath(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(out("empty.gpx")));

    // Any other error is a plain failure, with the chosen file removed as well.
    playback.failGps.insert(session.id);
    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("broken.gpx", true)));
    EXPECT_EQ(model->failure(), DesktopSessionDataExportFailure::failed);
    EXPECT_FALSE(QFileInfo::exists(out("broken.gpx")));
}

TEST_F(SessionDataExportFixture, ASessionArchiveBringsTelemetryOnDiskThenMovesTheZipOntoTheChosenPath)
{
    const SessionRecordingSummary session = exportSession("cloudy");
    writeSessionFile("cloudy", "gps.csv", "t,lat,lon\n");
    auto model = makeModel({DesktopSessionDataExportScopeKind::session, {session}});
    runTask(model->exportArchive(chooseIn("cloudy.zip", true)));
    EXPECT_EQ(suggestions.last(), "quintrel-cloudy.zip");
    ASSERT_EQ(model->phase(), DesktopSessionDataExportPhase::complete);
    for (const char *stream : {"gps:cloudy", "obd:cloudy", "hr:cloudy", "can:cloudy"})
        EXPECT_TRUE(playback.calls.contains(stream)) << stream;
    const QStringList entries = zipEntries(out("cloudy.zip"));
    EXPECT_EQ(entries, (QStringList {"cloudy/gps.csv", "cloudy/manifest.json"}));
    EXPECT_TRUE(QDir(workFolder()).entryList(QDir::Files).isEmpty()) << "the archive moved out of the work folder";
}

TEST_F(SessionDataExportFixture, ADayExportWritesOneZipAndASecondRunReplacesTheController)
{
    QList<SessionRecordingSummary> day = {exportSession("a"), exportSession("b"), exportSession("c")};
    playback.gps["a"] = gpsList(drive(5));
    playback.gps["b"] = gpsList(drive(5));
    auto model = makeModel({DesktopSessionDataExportScopeKind::day, day});
    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("day.zip")));
    EXPECT_EQ(suggestions.last(), "quintrel-sessions-gpx.zip");
    ASSERT_EQ(model->phase(), DesktopSessionDataExportPhase::complete);
    EXPECT_EQ(zipEntries(out("day.zip")).size(), 2);
    EXPECT_EQ(model->skippedCount(), 1);
    EXPECT_EQ(model->progress(), 1.0);
    ASSERT_NE(model->bulk(), nullptr);
    EXPECT_EQ(model->bulk()->exported(), 2);

    // Nothing of the day has samples now: the second run fails as unavailable, with no zip.
    playback.gps.clear();
    bool clearedAtBegin = false;
    Subscription watching = model->addListener([&] {
        if (model->phase() == DesktopSessionDataExportPhase::exporting)
            clearedAtBegin = !model->outputPath() && !model->failure();
    });
    runTask(model->exportArchive(chooseIn("day2.zip")));
    runTask(model->exportInterop(InteropExportFormat::vbo, chooseIn("day3.zip")));
    EXPECT_TRUE(clearedAtBegin);
    // The controller is a new one: its counts are the last run's. (Its address says nothing: the
    // allocator may hand the freed one's back.)
    ASSERT_NE(model->bulk(), nullptr);
    EXPECT_EQ(model->bulk()->exported(), 0);
    EXPECT_EQ(model->failure(), DesktopSessionDataExportFailure::unavailable);
    EXPECT_FALSE(QFileInfo::exists(out("day3.zip")));
}

TEST_F(SessionDataExportFixture, ACancelledLibraryExportReturnsToIdleWithoutAZip)
{
    QList<SessionRecordingSummary> library;
    for (const char *id : {"l1", "l2", "l3", "l4"}) {
        library.append(exportSession(id));
        playback.gps[id] = gpsList(drive(3));
    }
    auto model = makeModel({DesktopSessionDataExportScopeKind::library, library});
    playback.onGpsLoad = [&model](const QString &id) {
        EXPECT_TRUE(model->canCancel());
        EXPECT_EQ(model->totalCount(), 4);
        if (id == "l2")
            model->cancel();
    };
    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("all.zip")));
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::idle);
    EXPECT_EQ(model->failure(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(out("all.zip")));
    EXPECT_EQ(model->completedCount(), 2);
    EXPECT_EQ(model->totalCount(), 4);
}

TEST_F(SessionDataExportFixture, StartingIsRefusedWhileThePanelIsOpenAndAfterDisposal)
{
    const SessionRecordingSummary session = exportSession("s");
    playback.gps["s"] = gpsList(drive(3));
    auto model = makeModel({DesktopSessionDataExportScopeKind::session, {session}});
    auto gate = std::make_shared<SharedPromise<std::optional<QString>>>();
    auto held = model->exportInterop(InteropExportFormat::gpx, [gate](QString) -> QCoro::Task<std::optional<QString>> {
        auto waiting = gate->future();
        std::optional<QString> path = co_await waiting;
        co_return path;
    });
    EXPECT_TRUE(model->choosing());
    runTask(model->exportArchive(chooseIn("second.zip")));
    EXPECT_EQ(suggestions.size(), 0) << "a second panel never opens";
    gate->setValue(std::nullopt);
    runTask(std::move(held));
    EXPECT_FALSE(model->choosing());
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::idle);

    // A chooser that fails clears the flag and reaches the caller.
    auto failing = [](QString) -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("panel broke");
        co_return std::nullopt;
    };
    EXPECT_THROW(runTask(model->exportInterop(InteropExportFormat::gpx, failing)), std::runtime_error);
    EXPECT_FALSE(model->choosing());

    int notified = 0;
    Subscription watching = model->addListener([&] { ++notified; });
    model->dispose();
    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("late.gpx")));
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(QFileInfo::exists(out("late.gpx")));
}

TEST(DesktopSessionDataExportFolderTest, ArchivesAreBuiltInAFreshFolderOnlyThisUserCanEnter)
{
    const auto first = createPrivateDataExportFolder();
    const auto second = createPrivateDataExportFolder();
    EXPECT_NE(first->path(), second->path());
    for (const auto &held : {first, second}) {
        const QString folder = held->path();
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, ::getuid());
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("quintrel-data-exports-"));
        EXPECT_EQ(QFileInfo(folder).path(), QDir::tempPath());
        EXPECT_TRUE(held->remove());
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
}

TEST(DesktopExportSessionRepositoryTest, ReadsPassThroughAndEveryWriteIsRefusedByName)
{
    SessionDataExportPlayback playback;
    playback.gps["s"] = gpsList(drive(2));
    DesktopExportSessionRepository repository(
        []() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList<SessionRecordingSummary> {exportSession("s")}; },
        playback);
    EXPECT_EQ(runTask(repository.loadSessions()).size(), 1);
    EXPECT_EQ(runTask(repository.loadGpsSamples(exportSession("s"))).size(), 2);
    EXPECT_EQ(repository.findVideoFilePath(exportSession("s")), std::nullopt);
    try {
        runTask(repository.saveSession(exportSession("s")));
        FAIL() << "saving went through";
    } catch (const DesktopExportRepositoryUnsupportedError &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("saveSession is outside the desktop export repository"));
    }
    EXPECT_THROW(runTask(repository.deleteSession(exportSession("s"))), DesktopExportRepositoryUnsupportedError);
    EXPECT_THROW(runTask(repository.openGpsSampleWriter("s")), DesktopExportRepositoryUnsupportedError);
}

} // namespace
} // namespace quintrel
