/*
 * Covers the export path from stored session streams to files on disk: which streams are loaded
 * for a format, how files are named, what goes into a session archive, and how the bulk controller
 * packs many sessions into one zip. A fake stream source replaces the stored recordings and can
 * fail or delay a load. The archive and zip tests work on real files in temporary folders and read
 * the results back. Coroutines are driven to their end by runTask, with a fake clock where a test
 * has to act in the middle of a run.
 */
#include "quintrel_core/tests/features/interchange/interop_fixtures.h"

#include "quintrel_core/features/interchange/data/file_session_data_export_service.h"
#include "quintrel_core/features/interchange/data/interop_archive_sink.h"
#include "quintrel_core/features/interchange/data/session_data_exporter.h"
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/interchange/data/zip_archive_writer.h"
#include "quintrel_core/features/interchange/data/session_interop_streams.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/interchange/presentation/session_bulk_export_controller.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/zip_entries.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// Streams by session id; a listed id fails that stream; a delay makes each GPS load wait.
class FakeStreams final : public SessionStreamSource {
public:
    QHash<QString, GpsSampleList> gps;
    QHash<QString, HeartRateSampleList> heartRate;
    QSet<QString> failHeartRate;
    QSet<QString> failObd;
    // Every load is logged as "kind:id" before it can fail, so failed loads show up as well.
    QStringList calls;
    // Not owned. While null, the GPS delay below has no effect.
    FakeTime *time = nullptr;
    qint64 gpsDelayMs = 0;
    // Runs at the start of a GPS load, before the delay, so a test can step in while that session
    // is being processed.
    std::function<void(const QString &)> onGpsLoad;

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &s) override
    {
        // Copied ahead of the wait: s is a reference, and a suspended coroutine does not keep its
        // target alive.
        const QString id = s.id;
        calls.append("gps:" + id);
        if (onGpsLoad)
            onGpsLoad(id);
        if (time && gpsDelayMs > 0)
            co_await time->delay(gpsDelayMs);
        // An id that was never set yields an empty list, which is how tests get a session without
        // GPS.
        co_return gps.value(id);
    }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &s) override
    {
        calls.append("obd:" + s.id);
        // Thrown inside the coroutine, so the caller meets it when awaiting the task and not at
        // the call.
        if (failObd.contains(s.id))
            throw std::runtime_error("obd unreadable");
        co_return TelemetrySampleList();
    }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &s) override
    {
        calls.append("hr:" + s.id);
        if (failHeartRate.contains(s.id))
            throw std::runtime_error("heart rate unreadable");
        co_return heartRate.value(s.id);
    }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &s) override
    {
        calls.append("can:" + s.id);
        co_return SessionCanBusChannelData();
    }
};

SessionRecordingSummary session(const QString &id, const QString &track = QStringLiteral("Ring"))
{
    // All sessions made here share the fixture's start time; sessions on the same track therefore
    // compete for one export name.
    auto s = interopSession(track);
    s.id = id;
    return s;
}

void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A fatal assertion leaves just this helper; the calling test carries on with the file
    // missing.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray zipEntry(const QString &path, const QString &name)
{
    QProcess p;
    // With -p unzip writes the bare entry to standard output. A missing entry, or no unzip at all,
    // comes back as empty bytes.
    p.start(QStringLiteral("unzip"), {"-p", path, name});
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

TEST(SessionInteropStreamsTest, LoadsOnlyWhatTheFormatNeeds)
{
    FakeStreams streams;
    streams.gps["a"] = gpsList(drive(3));
    streams.heartRate["a"] = heartRateList({{0, 120}});

    // Without GPS there is nothing to export, so loading stops after the first stream even for a
    // format that wants more.
    EXPECT_TRUE(runTask(loadSessionInteropStreams(streams, session("none"), InteropExportFormat::vbo)).gpsSamples.empty());
    EXPECT_EQ(streams.calls, QStringList({"gps:none"}));
    streams.calls.clear();
    runTask(loadSessionInteropStreams(streams, session("a"), InteropExportFormat::gpx));
    EXPECT_EQ(streams.calls, QStringList({"gps:a"}));

    streams.calls.clear();
    int gearFills = 0;
    InteropVehiclePreparation preparation;
    // Both hooks hand the samples back unchanged; the test is about whether they run and with
    // which context.
    preparation.retime = [](const TelemetrySampleList &s, const SessionRecordingSummary &, const QString &context) {
        EXPECT_EQ(context, QStringLiteral("interop_export"));
        return s;
    };
    preparation.fillGears = [&gearFills](const TelemetrySampleList &s, const SessionRecordingSummary &) {
        ++gearFills;
        return s;
    };
    // The CSV joins every stream, so GPS, OBD, heart rate and CAN are each loaded once. The gear
    // hook runs although the OBD list is empty.
    const auto full = runTask(loadSessionInteropStreams(streams, session("a"), InteropExportFormat::raceRenderCsv, preparation));
    EXPECT_EQ(full.heartRateSamples.size(), 1);
    EXPECT_EQ(gearFills, 1);
    EXPECT_EQ(streams.calls.size(), 4);
}

TEST(SessionInteropStreamsTest, HeartRateFailureDegradesOtherFailuresPropagate)
{
    FakeStreams streams;
    streams.gps["a"] = gpsList(drive(3));
    streams.failHeartRate.insert("a");
    const auto loaded = runTask(loadSessionInteropStreams(streams, session("a"), InteropExportFormat::vbo));
    EXPECT_TRUE(loaded.heartRateSamples.empty());
    EXPECT_EQ(loaded.gpsSamples.size(), 3);

    // The heart rate failure is still set, so the exception seen here comes from OBD: vehicle data
    // must not go missing silently, heart rate may.
    streams.failObd.insert("a");
    EXPECT_THROW(runTask(loadSessionInteropStreams(streams, session("a"), InteropExportFormat::vbo)), std::runtime_error);
}

TEST(SessionDataExporterTest, NamesAndInteropExport)
{
    auto s = session("id 1");
    s.localKey = QStringLiteral("2024-05-01 Track #3");
    // The local key is used ahead of the id. Each unsuitable character turns into its own
    // underscore, so the space and the # give two.
    EXPECT_EQ(SessionDataExporter::interopFileName(s, InteropExportFormat::vbo), QStringLiteral("quintrel-2024-05-01_Track__3.vbo"));
    // Without a local key the id serves, and its slash is replaced so that it can't name a folder.
    EXPECT_EQ(SessionDataExporter::archiveFileName(session("a/b")), QStringLiteral("quintrel-a_b.zip"));

    struct Case {
        QString key;
        QString stem;
    };
    // Unlike the interop names, runs shrink to one underscore and the ends are trimmed. A key with
    // nothing left becomes "session", and long ones are cut at 64 characters.
    for (const Case &c : std::vector<Case>{{"2024-05-01 Track #3", "2024-05-01_Track_3"},
                                           {" #?! ", "session"},
                                           {"__a__b__", "a_b"},
                                           {QString(80, QLatin1Char('k')), QString(64, QLatin1Char('k'))}})
        EXPECT_EQ(FileSessionDataExportService::safeFileName(c.key), c.stem) << c.key.toStdString();

    QStringList saved;
    // The saver writes no file: it records the name and returns a made-up path, which is enough to
    // see whether and how it was called.
    SessionDataExporter exporter(nullptr, [&saved](QString name, QString text) -> QCoro::Task<QString> {
        saved.append(name);
        co_return "/saved/" + name + ":" + QString::number(text.size());
    });
    SessionInteropStreams empty;
    // No GPS samples means no file: the result is empty and the saver is not reached.
    EXPECT_EQ(runTask(exporter.exportInterop(InteropExportFormat::gpx, s, empty)), std::nullopt);
    EXPECT_TRUE(saved.isEmpty());
    SessionInteropStreams some;
    some.gpsSamples = gpsList(drive(2));
    const auto path = runTask(exporter.exportInterop(InteropExportFormat::gpx, s, some));
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->startsWith("/saved/quintrel-2024-05-01_Track__3.gpx:"));
    // The exporter was built with a null archive service, so asking for an archive is a usage
    // error.
    EXPECT_THROW(runTask(exporter.exportArchive(s)), std::logic_error);
}

TEST(SessionDataExporterTest, TempFilesGoIntoPrivateUniqueFolders)
{
    const QString a = runTask(writeInteropExportTempFile("x.gpx", "one"));
    const QString b = runTask(writeInteropExportTempFile("x.gpx", "two"));
    EXPECT_NE(QFileInfo(a).path(), QFileInfo(b).path());
    // The mask covers the group and other bits of Qt's hexadecimal permission flags; none may be
    // set, as the export holds a person's whereabouts.
    EXPECT_EQ(QFileInfo(QFileInfo(a).path()).permissions() & 0x0077, 0);
    QFile f(b);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("two"));
    // The name must be a plain file name. With a path in it the file could land outside the new
    // folder.
    EXPECT_THROW(runTask(writeInteropExportTempFile("../x.gpx", "bad")), std::invalid_argument);
    // The folders outlive the call that made them, so the test removes them itself.
    QDir(QFileInfo(a).path()).removeRecursively();
    QDir(QFileInfo(b).path()).removeRecursively();
}

// Gives each test its own root, with sessions below sessions/ and finished archives in work/.
class SessionArchiveTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString work() const { return root.filePath("work"); }
    QString folder(const QString &key) const { return root.filePath("sessions/" + key); }
    // The manifest text stands in for the one the app would generate; nullopt means that none is
    // available. It is captured by value because the service calls the lambda after this function
    // has returned.
    FileSessionDataExportService service(std::optional<QString> manifest)
    {
        return FileSessionDataExportService(root.path(), work(), [manifest](QString) -> QCoro::Task<std::optional<QString>> {
            co_return manifest;
        });
    }
};

TEST_F(SessionArchiveTest, LeavesOutMediaAndTemporaryFilesAndReplacesTheManifest)
{
    const QString key = "s1";
    writeFile(folder(key) + "/gps.csv", "t,lat\n");
    writeFile(folder(key) + "/manifest.json", "old");
    // A manifest further down is ordinary data and must survive; the fresh one replaces the file
    // at the session's top level.
    writeFile(folder(key) + "/laps/manifest.json", "nested");
    writeFile(folder(key) + "/video/clip.mp4");
    writeFile(folder(key) + "/video/clip2.mov");
    writeFile(folder(key) + "/proxy.LRV");
    writeFile(folder(key) + "/obd.csv.tmp");
    writeFile(folder(key) + "/voice.m4a");
    // An earlier archive of the same name has to be replaced, not extended.
    writeFile(work() + "/quintrel-s1.zip", "stale");

    auto exportService = service(QStringLiteral("{\"fresh\":true}"));
    const SessionDataExport result = runTask(exportService.exportSessionData(key));
    EXPECT_EQ(result.path, QDir(work()).filePath("quintrel-s1.zip"));
    EXPECT_EQ(result.sizeBytes, QFileInfo(result.path).size());
    // The laps folder has an entry of its own, while video is absent since everything in it was
    // skipped.
    EXPECT_EQ(zipEntries(result.path), QStringList({"s1/gps.csv", "s1/laps/", "s1/laps/manifest.json", "s1/manifest.json"}));
    EXPECT_EQ(zipEntry(result.path, "s1/manifest.json"), QByteArray("{\"fresh\":true}"));
    EXPECT_EQ(zipEntry(result.path, "s1/laps/manifest.json"), QByteArray("nested"));

    const auto counts = FileSessionDataExportService::buildArchive(work(), "again.zip", "{}", root.path(), key);
    // The three files are gps.csv, the nested manifest and the fresh manifest. Skipped videos are
    // the two clips and the .LRV file, whose upper-case ending must match too.
    EXPECT_EQ(counts.includedFiles, 3);
    EXPECT_EQ(counts.skippedVideos, 3);
    EXPECT_EQ(counts.skippedTemporaryFiles, 1);
    EXPECT_EQ(counts.skippedAudio, 1);
}

TEST_F(SessionArchiveTest, ManifestOnlyMissingDataAndHostileKeys)
{
    auto withManifest = service(QStringLiteral("{}"));
    // There is no folder for this key, but a manifest alone is enough to make an archive.
    const auto onlyManifest = runTask(withManifest.exportSessionData("elsewhere"));
    EXPECT_EQ(zipEntries(onlyManifest.path), QStringList({"elsewhere/manifest.json"}));

    auto without = service(std::nullopt);
    // Neither folder nor manifest: the export fails and leaves no empty zip behind.
    EXPECT_THROW(runTask(without.exportSessionData("missing")), SessionDataExportError);
    EXPECT_FALSE(QFileInfo::exists(QDir(work()).filePath("quintrel-missing.zip")));
    // The key becomes part of a path, so one that climbs out of the sessions folder is refused
    // even though a manifest is available.
    EXPECT_THROW(runTask(withManifest.exportSessionData("../escape")), SessionPathError);
}

TEST(ZipInteropArchiveSinkTest, FilesMayGoAwayAfterAddingAndAbortDeletesTheZip)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("session.zip");
    writeFile(source, "packed bytes");
    const QString path = dir.filePath("bulk.zip");

    auto sink = runTask(openZipInteropArchiveSinkAt(path));
    sink->add("a/track.gpx", QStringLiteral("<gpx/>"));
    // Once this task has finished, the sink no longer depends on the source file.
    runTask(sink->addFile("a/session.zip", source));
    QFile::remove(source); // the caller deletes its copy right after adding
    EXPECT_EQ(runTask(sink->close()), path);
    // The listing is by name: session.zip was added second but stands first.
    EXPECT_EQ(zipEntries(path), QStringList({"a/session.zip", "a/track.gpx"}));
    EXPECT_EQ(zipEntry(path, "a/session.zip"), QByteArray("packed bytes"));

    // An abort leaves whatever stands at the path as it was, an earlier archive or an empty file:
    // the sink cannot tell a claim of the caller's from a file of the user's.
    auto aborted = runTask(openZipInteropArchiveSinkAt(path));
    aborted->add("x.txt", "x");
    runTask(aborted->abort());
    EXPECT_EQ(zipEntries(path), QStringList({"a/session.zip", "a/track.gpx"}));
    // An aborted sink refuses further entries instead of dropping them unnoticed.
    EXPECT_THROW(aborted->add("late.txt", "x"), ZipWriteError);
    const QString claimed = dir.filePath("claimed.zip");
    writeFile(claimed, "");
    auto abandoned = runTask(openZipInteropArchiveSinkAt(claimed));
    abandoned->add("x.txt", "x");
    runTask(abandoned->abort());
    EXPECT_TRUE(QFileInfo(claimed).isFile());
    EXPECT_EQ(QFileInfo(claimed).size(), 0);
}

class BulkExportTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeStreams streams;
    QString zipPath() const { return dir.filePath("out.zip"); }
    SessionBulkExportController::SinkOpener opener()
    {
        // The suggested archive name is ignored so that tests know where the zip is. The lambda
        // holds this, which is fine while the controller lives inside the test body.
        return [this](QString) { return openZipInteropArchiveSinkAt(zipPath()); };
    }
};

TEST_F(BulkExportTest, WritesOneEntryPerSessionWithDistinctNames)
{
    // The first two share track and start time and so the same base name; the second gets "-2". In
    // "Spa (GP)" the space with the bracket becomes one dash and the closing bracket another,
    // followed by the dash before the date.
    QList<SessionRecordingSummary> sessions = {session("a", "Spa (GP)"), session("b", "Spa (GP)"), session("c")};
    sessions[2].phase = SessionRecordingPhase::recording; // not exportable
    streams.gps["a"] = gpsList(drive(3));
    streams.gps["b"] = gpsList(drive(3));
    streams.heartRate["b"] = heartRateList({{0, 120}});
    SessionBulkExportController controller(nullptr, opener(), streams);
    const auto path = runTask(controller.exportAll(InteropExportFormat::vbo, sessions));
    ASSERT_EQ(path, zipPath());
    EXPECT_EQ(controller.phase(), SessionBulkExportPhase::complete);
    // The session still recording is left out before counting, so it is neither in the total nor
    // skipped.
    EXPECT_EQ(controller.total(), 2);
    EXPECT_EQ(controller.exported(), 2);
    EXPECT_EQ(controller.withHeartRate(), 1);
    EXPECT_EQ(zipEntries(zipPath()), QStringList({"Spa-GP--20240501-0930-2.vbo", "Spa-GP--20240501-0930.vbo"}));
    EXPECT_EQ(SessionBulkExportController::archiveNameFor(InteropExportFormat::raceRenderCsv),
              QStringLiteral("quintrel-sessions-csv.zip"));
}

TEST_F(BulkExportTest, NothingExportableOrEverySessionSkipped)
{
    SessionBulkExportController controller(nullptr, opener(), streams);
    EXPECT_EQ(runTask(controller.exportAll(InteropExportFormat::gpx, {})), std::nullopt);
    EXPECT_EQ(controller.error(), SessionBulkExportErrorKind::noSessions);

    // None of these ids has GPS data. All three are skipped, and a run that packs nothing ends as
    // failed and removes its zip.
    EXPECT_EQ(runTask(controller.exportAll(InteropExportFormat::gpx, {session("a"), session("b"), session("c")})), std::nullopt);
    EXPECT_EQ(controller.skipped(), 3);
    EXPECT_EQ(controller.exported(), 0);
    EXPECT_EQ(controller.phase(), SessionBulkExportPhase::failed);
    EXPECT_EQ(controller.error(), SessionBulkExportErrorKind::unavailable);
    EXPECT_FALSE(QFileInfo::exists(zipPath()));

    SessionBulkExportController broken(nullptr, [](QString) -> QCoro::Task<std::shared_ptr<InteropArchiveSink>> {
        throw std::runtime_error("no disk");
        // Never reached, but a co_return makes the lambda a coroutine, so the exception travels
        // through the task like a real opening failure.
        co_return std::shared_ptr<InteropArchiveSink>();
    }, streams);
    streams.gps["a"] = gpsList(drive(2));
    EXPECT_EQ(runTask(broken.exportAll(InteropExportFormat::gpx, {session("a")})), std::nullopt);
    EXPECT_EQ(broken.error(), SessionBulkExportErrorKind::failed);
}

TEST_F(BulkExportTest, CancelFinishesTheCurrentSessionAndDeletesTheZip)
{
    FakeTime time;
    streams.time = &time;
    streams.gpsDelayMs = 100;
    QList<SessionRecordingSummary> sessions;
    for (const char *id : {"s1", "s2", "s3", "s4", "s5"}) {
        sessions.append(session(id));
        streams.gps[id] = gpsList(drive(2));
    }
    SessionBulkExportController controller(nullptr, opener(), streams);
    // A cancel while idle must not be remembered, or the next run would stop at once.
    controller.cancel(); // idle: no effect
    EXPECT_FALSE(controller.isCancelRequested());
    streams.onGpsLoad = [&controller](const QString &id) {
        if (id == "s2")
            controller.cancel();
    };
    // The task starts running at the call and stops at the first session's fake delay, so the run
    // is under way when the second one is tried.
    auto run = controller.exportAll(InteropExportFormat::gpx, sessions);
    // A second run while one is going returns none at once and leaves the counters alone.
    EXPECT_EQ(runTask(controller.exportAll(InteropExportFormat::gpx, sessions)), std::nullopt);
    EXPECT_EQ(controller.total(), 5);
    // The clock is passed in so that the delays can elapse. The cancel arrives while s2 loads; s2
    // is still finished, which gives the count of 2, and s3 is not begun.
    EXPECT_EQ(runTask(std::move(run), &time, 50), std::nullopt);
    EXPECT_EQ(controller.phase(), SessionBulkExportPhase::idle);
    EXPECT_EQ(controller.completed(), 2);
    EXPECT_EQ(controller.exported(), 2);
    EXPECT_FALSE(QFileInfo::exists(zipPath()));
}

TEST_F(BulkExportTest, PacksSessionArchivesAndCleansUpWhenAddingFails)
{
    const QString work = dir.filePath("work");
    FileSessionDataExportService archives(dir.path(), work,
                                          [](QString) -> QCoro::Task<std::optional<QString>> { co_return "{}"; });
    // Session a needs both this folder, which gets packed, and GPS samples in the fake. Session b
    // has no samples and is skipped, though a manifest would be available for it.
    writeFile(dir.filePath("sessions/a/gps.csv"));
    streams.gps["a"] = gpsList(drive(2));
    auto noGpsHere = session("b");
    QList<SessionRecordingSummary> sessions = {session("a"), noGpsHere};
    streams.failHeartRate.insert("a"); // only warns

    SessionBulkExportController controller(&archives, opener(), streams);
    const auto path = runTask(controller.exportAllArchives(sessions));
    ASSERT_EQ(path, zipPath());
    EXPECT_EQ(controller.exported(), 1);
    EXPECT_EQ(controller.skipped(), 1);
    EXPECT_EQ(zipEntries(zipPath()), QStringList({"Ring-20240501-0930.zip"}));
    // Each session archive is built in the work folder first and has to be deleted once it is in
    // the bulk zip.
    EXPECT_TRUE(QDir(work).entryList(QDir::Files).isEmpty());

    // Opens and closes without trouble but fails on every file, which puts the error after the
    // session archive has been written.
    class FailingSink final : public InteropArchiveSink {
    public:
        void add(const QString &, const QString &) override {}
        QCoro::Task<> addFile(QString, QString) override
        {
            throw std::runtime_error("zip full");
            // Unreachable, yet it makes this a coroutine, so the error appears when the task is
            // awaited.
            co_return;
        }
        QCoro::Task<QString> close() override { co_return QString(); }
        QCoro::Task<> abort() override { co_return; }
    };
    SessionBulkExportController failing(&archives, [](QString) -> QCoro::Task<std::shared_ptr<InteropArchiveSink>> {
        co_return std::make_shared<FailingSink>();
    }, streams);
    EXPECT_EQ(runTask(failing.exportAllArchives({session("a")})), std::nullopt);
    // A failed add costs that session, not the run. As it was the only one, nothing was exported
    // and the error is unavailable, not failed.
    EXPECT_EQ(failing.skipped(), 1);
    EXPECT_EQ(failing.error(), SessionBulkExportErrorKind::unavailable);
    // The temporary archive must go on the failure path too.
    EXPECT_TRUE(QDir(work).entryList(QDir::Files).isEmpty());
}

} // namespace
} // namespace quintrel
