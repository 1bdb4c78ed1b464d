/*
 * Exercises session storage, GPS load logging and the speed lag cache against real files in
 * temporary folders, and the loader that runs a computation over a session's streams against both
 * such files and in-memory sources. Coroutine tasks are driven to completion by runTask, so each
 * test reads as straight-line code and a failed task surfaces as an ordinary exception. Log lines
 * are part of the contract here: tests install a capturing sink and then check message, level and
 * fields. That sink is shared state, so where a test starts capturing decides which lines it
 * counts. Times and row counts are chosen to sit exactly on the limits being checked.
 */
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/data/gps_speed_lag_cache.h"
#include "quintrel_core/features/session/data/gps_stream_load.h"
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/features/session/session_sample_files.h"
#include "quintrel_core/tests/support/file_permissions_enforced.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <filesystem>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

// Collects log records for as long as the object lives. The sink holds this object's address, so
// it must stay in place and not be copied: a copy's destructor would clear the sink while the
// original still expects records.
class CapturedLogs {
public:
    CapturedLogs()
    {
        // Trace level is needed because the GPS load lines are written at trace. The destructor
        // clears only the sink and leaves the verbosity as set here.
        logbridge::setVerbosityForTesting(LogLevel::trace);
        logbridge::setSinkForTesting([this](const LogRecord &r) { records.push_back(r); });
    }
    ~CapturedLogs() { logbridge::setSinkForTesting({}); }
    std::vector<LogRecord> records;
};

// Creates missing parent folders first, so tests can name a file in a session folder that does not
// exist yet. An existing file is truncated. The file closes when f goes out of scope, so the bytes
// are on disk before the caller loads them. A failed assertion leaves only this helper; the
// calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

SessionTelemetryStreamSummary descriptor(const char *id, const QString &path)
{
    return testing::streamDescriptor(id, path);
}

// Writes a small session through the repository's writers and describes it as a summary would.
SessionRecordingSummary writeSession(FileSessionRecordingRepository &repo, const QString &key, int gpsRows)
{
    // The session id must equal the key given to the writers, because loading accepts only paths
    // in the session's own folder.
    auto s = testing::sampleSession();
    s.id = key;
    return testing::withWrittenStreams(repo, s, key, gpsRows);
}

TEST(FileSessionRecordingRepository, WrittenStreamsLoadBack)
{
    QTemporaryDir root;
    FileSessionRecordingRepository repo(root.path());
    // The key contains a space to check that it reaches the folder name unchanged.
    const auto s = writeSession(repo, QStringLiteral("my run"), 30);
    EXPECT_EQ(*s.gpsDataPath, "sessions/my run/gps.csv");
    const auto gps = runTask(repo.loadRecordedGpsStream(s));
    ASSERT_EQ(gps.rows.size(), 30);
    // Rows are 40 ms apart starting at 0, so the thirtieth is at 29 * 40 = 1160 ms.
    EXPECT_EQ(gps.rows[29].elapsedMs(), 29 * 40);
    // 100.125 is exact in binary, as is 91.5 below, so exact comparison holds after the trip
    // through CSV text.
    EXPECT_EQ(gps.rows[0].speedKph(), 100.125);
    EXPECT_EQ(gps.motionRowCount, 0);
    EXPECT_EQ(runTask(repo.loadObdSamples(s))[0].rpm(), 5000);
    EXPECT_EQ(runTask(repo.loadHeartRateSamples(s))[0].heartRateBpm(), 150);
    EXPECT_EQ(runTask(repo.loadCanBusChannels(s)).valuesByChannel.value(QStringLiteral("oil")), QList<double>{91.5});
}

TEST(FileSessionRecordingRepository, VehicleRowsAreRebuiltFromRawRecords)
{
    QTemporaryDir root;
    FileSessionRecordingRepository repo(root.path());
    auto s = writeSession(repo, QStringLiteral("k"), 3);
    writeFile(root.filePath(QStringLiteral("sessions/k/obd_raw.csv")),
              "elapsedMs,timestampUs,arrivalElapsedMs,rpm\n0,1714550400000000,0,4000\n20,1714550400020000,20,4200\n");
    s.telemetryStreams.append(descriptor("obd_raw", QStringLiteral("sessions/k/obd_raw.csv")));
    // Capturing starts after the files are written, so the single expected record belongs to the
    // load alone.
    CapturedLogs logs;
    const auto rows = runTask(repo.loadObdSamples(s));
    EXPECT_FALSE(rows.empty());
    ASSERT_EQ(logs.records.size(), 1u);
    EXPECT_EQ(logs.records[0].message, "Rebuilt OBD rows from the raw vehicle records.");
    EXPECT_EQ(logs.records[0].fields["raw_records"], 2);
    // The two raw records, 20 ms apart, give one tick row, so the two counts in the log need not
    // agree.
    EXPECT_EQ(logs.records[0].fields["tick_rows"], 1);

    // Raw records without the vehicle file give no rows.
    s.obdDataPath.reset();
    EXPECT_TRUE(runTask(repo.loadObdSamples(s)).empty());
}

TEST(FileSessionRecordingRepository, AbsentAndMissingFilesServeEmptyStreams)
{
    QTemporaryDir root;
    FileSessionRecordingRepository repo(root.path());
    CapturedLogs logs;
    auto s = testing::sampleSession();
    // A session that names no GPS file is a normal case: the stream is empty and nothing is
    // logged. Only a file that is named but absent produces a line.
    EXPECT_EQ(runTask(repo.loadGpsSamples(s)).size(), 0);
    EXPECT_TRUE(logs.records.empty());

    s.gpsDataPath = QStringLiteral("sessions/session-1/gps.csv");
    s.telemetryStreams = {descriptor("gps", *s.gpsDataPath)};
    EXPECT_EQ(runTask(repo.loadGpsSamples(s)).size(), 0);
    ASSERT_EQ(logs.records.size(), 1u);
    EXPECT_EQ(logs.records[0].level, LogLevel::warning);
    EXPECT_EQ(logs.records[0].message, "A telemetry file named by the session is missing on disk; serving the stream empty.");
    // The whole field object is compared, so an added field, such as a path, would fail here.
    EXPECT_EQ(logs.records[0].fields, (Json{{"session_id", "session-1"}, {"stream", "gps"}}));

    // The local file is still missing, but the descriptor now gives a storage path outside the
    // local sessions layout. That alone changes the message from a lost file to one that can be
    // restored.
    s.telemetryStreams[0].storagePath = QStringLiteral("users/u/gps.csv.gz");
    runTask(repo.loadGpsSamples(s));
    EXPECT_EQ(logs.records.back().message, "Telemetry is missing on disk but the cloud still holds it; a restore is owed.");
    // Once the session is marked saved with its download pending, the missing file is an expected
    // state and is logged only at debug.
    s.firebaseSaveState = SessionFirebaseSaveState::saved;
    s.cloudTelemetryPendingDownload = true;
    runTask(repo.loadGpsSamples(s));
    EXPECT_EQ(logs.records.back().level, LogLevel::debug);

    // A present GPS file with a missing motion file: rows without motion, the log names only the stream.
    writeFile(root.filePath(QStringLiteral("sessions/session-1/gps.csv")), "elapsedMs,timestampUs\n0,1,,,,,,,,,\n");
    // Starts again from a fresh sample so that the cloud flags and storage path set above cannot
    // influence which line the motion file produces.
    s = testing::sampleSession();
    s.gpsDataPath = QStringLiteral("sessions/session-1/gps.csv");
    s.telemetryStreams = {descriptor("motion", QStringLiteral("sessions/session-1/motion.csv"))};
    logs.records.clear();
    EXPECT_EQ(runTask(repo.loadGpsSamples(s)).size(), 1);
    ASSERT_EQ(logs.records.size(), 1u);
    EXPECT_EQ(logs.records[0].fields, (Json{{"stream", "motion"}}));
}

TEST(FileSessionRecordingRepository, PathsOutsideTheSessionFolderAreRefused)
{
    QTemporaryDir root;
    // The target files really exist and hold one row each. Without the path check the loads would
    // return data, so the expected exception cannot be confused with the handling of missing
    // files.
    writeFile(root.filePath(QStringLiteral("sessions/other/gps.csv")), "elapsedMs\n0,1,,,,,,,,,\n");
    writeFile(root.filePath(QStringLiteral("secret.csv")), "elapsedMs\n0,1,,,,,,,,,\n");
    FileSessionRecordingRepository repo(root.path());
    // The session is session-1. The paths cover a sibling session, a climb out of the own folder
    // with "..", an absolute path, and a climb above the root. The absolute one lies inside the
    // repository root, which shows that the boundary is the session folder and not the root.
    for (const QString &path : {QStringLiteral("sessions/other/gps.csv"), QStringLiteral("sessions/session-1/../other/gps.csv"),
                                root.filePath(QStringLiteral("secret.csv")), QStringLiteral("../secret.csv")}) {
        auto s = testing::sampleSession();
        s.gpsDataPath = path;
        EXPECT_THROW(runTask(repo.loadGpsSamples(s)), SessionPathError) << path.toStdString();
        // With the direct path cleared, the refusal must come from the path in the stream
        // descriptor, which has to pass the same check.
        s.gpsDataPath.reset();
        s.telemetryStreams = {descriptor("heart_rate", path)};
        EXPECT_THROW(runTask(repo.loadHeartRateSamples(s)), SessionPathError);
    }
}

TEST(FileSessionRecordingRepository, ADecodeErrorNamesTheFileAndLine)
{
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("sessions/k/gps.csv")), "h\n0,1,,,,,,,,,\n0,9999999999999999999,,,,,,,,,\n"
                                                                    "0,-8640000000000000001,,,,,,,,,\n");
    FileSessionRecordingRepository repo(root.path());
    auto s = testing::sampleSession();
    s.id = QStringLiteral("k");
    s.gpsDataPath = QStringLiteral("sessions/k/gps.csv");
    try {
        runTask(repo.loadGpsSamples(s));
        // Reached only if the load did not throw; FAIL returns from the test at once.
        FAIL();
    } catch (const SampleFileDecodeError &e) {
        EXPECT_TRUE(e.path().endsWith(QStringLiteral("sessions/k/gps.csv")));
        EXPECT_EQ(e.line(), 4);
    }
}

TEST(FileSessionRecordingRepository, ListsLegacyManifestsNewestFirst)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    FileSessionRecordingRepository repo(root.path());
    // Before anything is written there is no sessions folder, and that counts as an empty list. A
    // folder that exists but cannot be read is an error instead, as the next test checks.
    EXPECT_TRUE(runTask(repo.loadSessions()).isEmpty());
    auto older = testing::sampleSession();
    older.id = QStringLiteral("older");
    auto newer = older;
    newer.id = QStringLiteral("newer");
    newer.startedAt = newer.startedAt.addDays(1);
    writeFile(root.filePath(QStringLiteral("sessions/older/manifest.json")),
              toJsonBytes(SessionRecordingCodec::encodeSession(older)));
    writeFile(root.filePath(QStringLiteral("sessions/newer/manifest.json")),
              toJsonBytes(SessionRecordingCodec::encodeSession(newer)));
    // From here on come entries that the listing must pass over without failing: JSON that is not
    // an object, truncated JSON, a folder without a manifest, a plain file beside the folders, and
    // a link.
    writeFile(root.filePath(QStringLiteral("sessions/list/manifest.json")), "[1,2]");
    writeFile(root.filePath(QStringLiteral("sessions/broken/manifest.json")), "{");
    QDir().mkpath(root.filePath(QStringLiteral("sessions/empty")));
    writeFile(root.filePath(QStringLiteral("sessions/file.json")), "{}");
    writeFile(outside.filePath(QStringLiteral("manifest.json")), toJsonBytes(SessionRecordingCodec::encodeSession(older)));
    // The link leads to a folder with a readable manifest, so the expected count of two also shows
    // that linked folders are not listed.
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath(QStringLiteral("sessions/linked"))));
    const auto sessions = runTask(repo.loadSessions());
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions[0].id, "newer");
    EXPECT_EQ(sessions[1].id, "older");
    EXPECT_EQ(runTask(repo.loadSessionCopy(older))->id, "older");
    auto moved = older;
    moved.localKey = QStringLiteral("elsewhere");
    // The local key takes precedence over the id when the folder is chosen. The manifest for
    // "older" exists, but the lookup goes to "elsewhere" and finds nothing.
    EXPECT_FALSE(runTask(repo.loadSessionCopy(moved)));
}

TEST(FileSessionRecordingRepository, ASessionsFolderThatCannotBeListedFailsTheLoad)
{
    QTemporaryDir root;
    FileSessionRecordingRepository repo(root.path());
    writeFile(root.filePath(QStringLiteral("sessions/kept/manifest.json")),
              toJsonBytes(SessionRecordingCodec::encodeSession(testing::sampleSession())));
    // Declared after root, so it is destroyed before the temporary folder is removed.
    testing::UnlistableFolder sessions(root.filePath(QStringLiteral("sessions")));
    ASSERT_TRUE(sessions.changed());
    testing::FilePermissionsEnforced enforced;
    // A thread with enough privilege can list the folder whatever its permissions are. The
    // exception could then not occur, so the test is skipped instead of reported as a failure.
    if (!enforced.active())
        GTEST_SKIP() << "this thread cannot give up reading past file permissions";
    // An empty answer would read as "no older sessions", and their one-time import would end.
    EXPECT_THROW(runTask(repo.loadSessions()), std::filesystem::filesystem_error);
}

TEST(FileSessionRecordingRepository, DeletesOnlyTheSessionFolder)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    FileSessionRecordingRepository repo(root.path());
    writeFile(root.filePath(QStringLiteral("sessions/id-1/gps.csv")), "x");
    writeFile(root.filePath(QStringLiteral("sessions/local-1/gps.csv")), "x");
    auto s = testing::sampleSession();
    s.id = QStringLiteral("id-1");
    // Folders exist for both the id and the local key. Only the one named by the local key may go;
    // the id is used once the local key has been cleared.
    s.localKey = QStringLiteral("local-1");
    runTask(repo.deleteSession(s));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("sessions/local-1"))));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("sessions/id-1/gps.csv"))));
    s.localKey.reset();
    runTask(repo.deleteSession(s));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("sessions/id-1"))));
    runTask(repo.deleteSession(s)); // already gone

    writeFile(outside.filePath(QStringLiteral("keep.csv")), "x");
    // Here the session folder is itself a link. Deleting must remove the link without descending
    // into it, or files outside the repository would be lost.
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath(QStringLiteral("sessions/linked"))));
    s.id = QStringLiteral("linked");
    runTask(repo.deleteSession(s));
    // isSymLink looks at the entry itself, whereas an existence check would follow the link to its
    // target.
    EXPECT_FALSE(QFileInfo(root.filePath(QStringLiteral("sessions/linked"))).isSymLink());
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("keep.csv"))));

    // Links inside a session folder go with it; what they point at stays.
    writeFile(root.filePath(QStringLiteral("sessions/inner/gps.csv")), "x");
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath(QStringLiteral("sessions/inner/media"))));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("keep.csv")), root.filePath(QStringLiteral("sessions/inner/obd.csv"))));
    s.id = QStringLiteral("inner");
    runTask(repo.deleteSession(s));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("sessions/inner"))));
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("keep.csv"))));

    writeFile(root.filePath(QStringLiteral("sessions/other/gps.csv")), "x");
    // An empty key and "." both resolve to the sessions folder, ".." to the repository root, and
    // "../sessions" back to the sessions folder. Accepting one of them would delete every session,
    // so each must throw before anything is removed.
    for (const QString &key : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../sessions")}) {
        s.id = key;
        EXPECT_THROW(runTask(repo.deleteSession(s)), SessionPathError);
    }
    // Another session's file serves as the witness that none of the refused keys removed anything.
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("sessions/other/gps.csv"))));
}

TEST(FileSessionRecordingRepository, ComputesOverEveryFileInOneWorker)
{
    QTemporaryDir root;
    FileSessionRecordingRepository repo(root.path());
    const auto s = writeSession(repo, QStringLiteral("k"), 12);
    std::function<std::pair<int, int>(const LoadedSessionStreams &)> counts = [](const LoadedSessionStreams &st) {
        return std::pair{st.gpsSamples.size() + st.obdSamples.size() + st.heartRateSamples.size(),
                         static_cast<int>(st.canBusChannels.channelNames.size())};
    };
    // 14 is 12 GPS rows plus one vehicle row and one heart-rate row. CAN bus channels are left out
    // unless asked for, so the same files give 0 channels here and 1 in the next call.
    EXPECT_EQ(runTask(computeOverLoadedSession(repo, s, counts)), (std::pair{14, 0}));
    EXPECT_EQ(runTask(computeOverLoadedSession(repo, s, counts, {.includeCanBus = true})), (std::pair{14, 1}));
}

// Serves as many in-memory rows as a test asks for, with nothing but elapsedMs filled in, and
// counts the vehicle and CAN bus loads so that a test can tell a skipped load from an empty one.
class FakeSource : public SessionStreamSource {
public:
    int gpsRows = 0;
    int obdRows = 0;
    int obdLoads = 0;
    int canLoads = 0;
    std::optional<GpsDeliveryLagMeasurement> attachedLag;

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override
    {
        GpsSampleTableBuilder b;
        for (int i = 0; i < gpsRows; ++i)
            b.add(GpsSampleRecord{.elapsedMs = i});
        GpsSampleList rows = b.build()->rows();
        // The measurement is attached to the very list that is returned, since the loader later
        // looks it up by those rows.
        if (attachedLag)
            rememberGpsDeliveryLag(rows, *attachedLag);
        co_return rows;
    }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override
    {
        ++obdLoads;
        ObdSampleTableBuilder b;
        for (int i = 0; i < obdRows; ++i)
            b.add(TelemetrySampleRecord{.elapsedMs = i});
        co_return b.build()->rows();
    }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &) override
    {
        co_return HeartRateSampleList();
    }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override
    {
        ++canLoads;
        co_return SessionCanBusChannelData{{QStringLiteral("a")}, {}, {}, {}};
    }
};

TEST(ComputeOverLoadedSession, InPlaceBelowTheRowLimitOnAWorkerFromIt)
{
    const auto *mainThread = QThread::currentThread();
    // Compares threads inside the computation, because that is the only place where it shows
    // whether a worker was used.
    std::function<bool(const LoadedSessionStreams &)> onMain = [mainThread](const LoadedSessionStreams &) {
        return QThread::currentThread() == mainThread;
    };
    struct Case {
        int gps, obd;
        bool includeObd, inPlace;
    };
    // The limit is 4096 loaded rows. 1000 + 3095 = 4095 stays in place, and one more vehicle row
    // moves to a worker. With vehicle rows excluded, 4095 GPS rows stay in place although the
    // source could serve 5000 more, and 4096 GPS rows alone reach the limit.
    for (const auto c : {Case{1000, 3095, true, true}, Case{1000, 3096, true, false}, Case{4095, 5000, false, true},
                         Case{4096, 0, false, false}}) {
        FakeSource source;
        source.gpsRows = c.gps;
        source.obdRows = c.obd;
        EXPECT_EQ(runTask(computeOverLoadedSession(source, testing::sampleSession(), onMain,
                                                   {.includeObd = c.includeObd})),
                  c.inPlace)
            << c.gps << "+" << c.obd;
        // An excluded stream must not be loaded at all, rather than loaded and left uncounted.
        EXPECT_EQ(source.obdLoads, c.includeObd ? 1 : 0);
        EXPECT_EQ(source.canLoads, 0);
    }
    FakeSource source;
    std::function<int(const LoadedSessionStreams &)> channels = [](const LoadedSessionStreams &st) {
        return static_cast<int>(st.canBusChannels.channelNames.size());
    };
    EXPECT_EQ(runTask(computeOverLoadedSession(source, testing::sampleSession(), channels, {.includeCanBus = true})), 1);
    // None of these computations may leave a live recording session registered.
    EXPECT_FALSE(LiveRecordingSessionRegistry::hasLive());
}

// Loads that take virtual time and note when each one started.
class SlowSource : public SessionStreamSource {
public:
    // Keeps a reference to the clock, so the FakeTime must outlive this source.
    explicit SlowSource(FakeTime &time) : time(time) {}
    FakeTime &time;
    std::vector<qint64> starts;
    bool failHeartRate = false;

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override
    {
        co_await wait(300);
        co_return GpsSampleList();
    }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override
    {
        co_await wait(100);
        co_return TelemetrySampleList();
    }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &) override
    {
        co_await wait(200);
        // Fails only after its wait, at 200 ms, when the vehicle load has finished and the GPS
        // load is still waiting.
        if (failHeartRate)
            throw std::runtime_error("heart_rate.csv is unreadable");
        co_return HeartRateSampleList();
    }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override
    {
        co_await wait(50);
        co_return SessionCanBusChannelData();
    }

private:
    QCoro::Task<> wait(qint64 ms)
    {
        // The time is noted before suspending, so starts holds start times and not completion
        // times.
        starts.push_back(time.monotonicMs());
        auto delay = time.delay(ms);
        co_await std::move(delay);
    }
};

TEST(ComputeOverLoadedSession, LoadsRunTogetherAndAFailedLoadFailsTheComputation)
{
    int computed = 0;
    std::function<int(const LoadedSessionStreams &)> count = [&computed](const LoadedSessionStreams &) {
        return ++computed;
    };
    FakeTime time;
    SlowSource source(time);
    const qint64 t0 = time.monotonicMs();
    EXPECT_EQ(runTask(computeOverLoadedSession(source, testing::sampleSession(), count, {.includeCanBus = true}), &time, 10),
              1);
    // Four equal entries show that no load waited for another before starting.
    EXPECT_EQ(source.starts, (std::vector<qint64>(4, t0)));
    // One after another, the waits would take 300 + 100 + 200 + 50 = 650 ms. Together they take
    // 300, and the bound allows 10 ms more, the step passed to runTask.
    EXPECT_LE(time.monotonicMs() - t0, 310); // the longest load, not their sum

    SlowSource failing(time);
    failing.failHeartRate = true;
    try {
        runTask(computeOverLoadedSession(failing, testing::sampleSession(), count), &time, 10);
        FAIL() << "expected the heart-rate failure";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "heart_rate.csv is unreadable");
    }
    // Still 1 from the first run: the computation must not be called with partial streams when a
    // load fails.
    EXPECT_EQ(computed, 1);
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

TEST(GpsStreamLoad, MotionJoinLogs)
{
    CapturedLogs logs;
    // Joined rows alone are not worth a line. With the last argument false, it takes at least one
    // dropped row to log, and then at debug.
    logGpsStreamMotionJoin(0, 120, QStringLiteral("session_files"), false);
    EXPECT_TRUE(logs.records.empty());
    logGpsStreamMotionJoin(3, 120, QStringLiteral("session_files"), false);
    ASSERT_EQ(logs.records.size(), 1u);
    EXPECT_EQ(logs.records[0].level, LogLevel::debug);
    EXPECT_EQ(logs.records[0].fields, (Json{{"dropped_motion_rows", 3}, {"joined_motion_rows", 120}}));
    // With the last argument true a warning is written even though both counts are zero. The scope
    // is taken from the caller's argument.
    logGpsStreamMotionJoin(0, 0, QStringLiteral("shared_session_playback"), true);
    ASSERT_EQ(logs.records.size(), 2u);
    EXPECT_EQ(logs.records[1].level, LogLevel::warning);
    EXPECT_EQ(logs.records[1].scope, "shared_session_playback");
}

// The lag may be left out even for an applied status, which lets a test build a measurement that
// has a status but no value.
GpsDeliveryLagMeasurement deliveryLag(GpsDeliveryLagStatus status, std::optional<qint64> lagMs = std::nullopt)
{
    GpsDeliveryLagMeasurement m;
    m.status = status;
    m.lagMs = lagMs;
    m.fixes = 50;
    return m;
}

GpsSpeedAlignmentReport speedReport(GpsSpeedLagStatus status)
{
    GpsSpeedAlignmentReport r;
    r.measurement.status = status;
    return r;
}

// Returns the keys in iteration order. Tests check positions such as "rows" before "outcome",
// which is not alphabetical, so Json has to keep insertion order.
std::vector<std::string> keysOf(const Json &fields)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : fields.items())
        keys.push_back(key);
    return keys;
}

TEST(GpsStreamLoad, LoadLogsAndThePhoneClockLag)
{
    struct Case {
        GpsDeliveryLagMeasurement lag;
        GpsSpeedLagStatus speedStatus;
        qint64 phoneClockLag;
        bool velocityLine, lagLine;
    };
    // The phone clock lag is taken only from an applied measurement that has a value: 180 gives
    // 180, applied without a value gives 0, and 90 with too few fixes gives 0. A status of
    // noDeviceClock suppresses the matching line, while other unsuccessful statuses are still
    // logged.
    const Case cases[] = {
        {deliveryLag(GpsDeliveryLagStatus::applied, 180), GpsSpeedLagStatus::measured, 180, true, true},
        {deliveryLag(GpsDeliveryLagStatus::applied), GpsSpeedLagStatus::tooFewFixes, 0, true, true},
        {deliveryLag(GpsDeliveryLagStatus::tooFewFixes, 90), GpsSpeedLagStatus::noDeviceClock, 0, false, true},
        {deliveryLag(GpsDeliveryLagStatus::noDeviceClock), GpsSpeedLagStatus::noDeviceClock, 0, false, false},
    };
    auto session = testing::sampleSession();
    for (const auto &c : cases) {
        // Plants a value that no case expects, so a load that failed to overwrite the old lag
        // would show up. Even the case that logs nothing must reset it to 0.
        rememberSessionPhoneClockLag(session.id, 999);
        CapturedLogs logs;
        logGpsStreamLoad(c.lag, QStringLiteral("session_files"), 42, session, speedReport(c.speedStatus));
        EXPECT_EQ(sessionPhoneClockLagMs(session.id), c.phoneClockLag);
        ASSERT_EQ(logs.records.size(), (c.velocityLine ? 1u : 0u) + (c.lagLine ? 1u : 0u));
        for (const auto &r : logs.records) {
            EXPECT_EQ(r.level, LogLevel::trace);
            EXPECT_EQ(r.scope, "session_files");
            EXPECT_EQ(r.fields["session_id"], "session-1");
        }
        // When both lines are written the velocity line comes first, which is why this block reads
        // the first record and the next one the last.
        if (c.velocityLine) {
            const auto &fields = logs.records[0].fields;
            EXPECT_EQ(logs.records[0].message, "GPS velocity measured against the positions in the same stream.");
            const auto keys = keysOf(fields);
            EXPECT_EQ(keys[1], "rows");
            EXPECT_EQ(keys[2], "outcome");
            EXPECT_EQ(keys.back(), "acceleration_shift_ms");
            EXPECT_EQ(fields["rows"], 42);
        }
        if (c.lagLine) {
            const auto &last = logs.records.back();
            EXPECT_EQ(last.message, "GPS delivery lag measured against GPS time.");
            EXPECT_EQ(keysOf(last.fields)[1], "delivery_lag_status");
            // The field holds the lag in effect, not the measured one: the third case measured 90
            // but logs 0.
            EXPECT_EQ(last.fields["applied_lag_ms"], c.phoneClockLag);
        }
    }
}

TEST(GpsStreamLoad, FinishedRowsCarryTheirMeasurements)
{
    GpsSampleTableBuilder builder;
    for (int i = 0; i < 5; ++i)
        builder.add(GpsSampleRecord{.elapsedMs = i * 40});
    JoinedGpsStream joined;
    joined.deliveryLag = deliveryLag(GpsDeliveryLagStatus::applied, 120);
    joined.speedAlignment = speedReport(GpsSpeedLagStatus::measured);
    joined.droppedMotionRowCount = 3;
    joined.joinedMotionRowCount = 120;
    joined.samples = builder.build()->rows();

    CapturedLogs logs;
    const auto rows = finishGpsStreamLoad(joined, QStringLiteral("shared_session_playback"), testing::sampleSession());
    // The same list must come back, not a rebuilt one, because the measurements are looked up
    // through the list itself.
    EXPECT_EQ(rows.identity(), joined.samples.identity());
    EXPECT_EQ(rememberedGpsDeliveryLag(rows), joined.deliveryLag);
    EXPECT_EQ(gpsSpeedAlignmentOf(rows), joined.speedAlignment);
    // The three lines are the motion join, the velocity check and the delivery lag, in that order.
    ASSERT_EQ(logs.records.size(), 3u);
    EXPECT_EQ(logs.records[0].fields["dropped_motion_rows"], 3);
    EXPECT_EQ(logs.records[1].fields["rows"], 5);

    // The joined stream still holds both measurements, but an empty list gets neither of them
    // attached. The three log lines are written again, which brings the total to six.
    joined.samples = GpsSampleList();
    const auto empty = finishGpsStreamLoad(joined, QStringLiteral("session_files"), testing::sampleSession());
    EXPECT_FALSE(rememberedGpsDeliveryLag(empty));
    EXPECT_FALSE(gpsSpeedAlignmentOf(empty));
    EXPECT_EQ(logs.records.size(), 6u) << "both trace lines are written for an empty list too";
}

TEST(GpsStreamLoad, OpenedSessionLogs)
{
    CapturedLogs logs;
    // No measurement and no device clock both stay silent when a session is opened. Other
    // unsuccessful outcomes are logged, at debug rather than the trace level used during a load.
    logGpsDeliveryLagForOpenedSession(std::nullopt, QStringLiteral("s"));
    logGpsDeliveryLagForOpenedSession(deliveryLag(GpsDeliveryLagStatus::noDeviceClock), QStringLiteral("s"));
    logGpsSpeedAlignmentForOpenedSession(std::nullopt, QStringLiteral("s"));
    logGpsSpeedAlignmentForOpenedSession(speedReport(GpsSpeedLagStatus::noDeviceClock), QStringLiteral("s"));
    EXPECT_TRUE(logs.records.empty());
    logGpsDeliveryLagForOpenedSession(deliveryLag(GpsDeliveryLagStatus::spreadTooWide), QStringLiteral("s"));
    logGpsSpeedAlignmentForOpenedSession(speedReport(GpsSpeedLagStatus::fixRateTooLow), QStringLiteral("s"));
    ASSERT_EQ(logs.records.size(), 2u);
    EXPECT_EQ(logs.records[0].message, "GPS placement against GPS time of the opened session.");
    EXPECT_EQ(logs.records[1].message, "GPS speed timing of the opened session.");
    for (const auto &r : logs.records) {
        EXPECT_EQ(r.scope, "desktop_session_video");
        EXPECT_EQ(r.level, LogLevel::debug);
        EXPECT_EQ(keysOf(r.fields)[0], "session_id");
    }
}

GpsSpeedLagMeasurement measuredLag(double lagMs)
{
    GpsSpeedLagMeasurement m;
    m.status = GpsSpeedLagStatus::measured;
    m.lagMs = lagMs;
    m.windows = 3;
    return m;
}

TEST(GpsSpeedLagCache, LeastRecentlyUsedAndStaleEntries)
{
    GpsSpeedLagCache cache;
    const SampleFileStamp stamp{100, 5000};
    // Fills the cache to its capacity of 64 with keys 0 to 63, key 0 being the oldest.
    for (int i = 0; i < 64; ++i)
        cache.remember(QString::number(i), stamp, measuredLag(i));
    // A lookup counts as use. It moves key 0 to the front, so adding key 64 pushes out key 1
    // instead.
    EXPECT_EQ(cache.lookup(QStringLiteral("0"), stamp), measuredLag(0)); // now the most recent
    cache.remember(QStringLiteral("64"), stamp, measuredLag(64));
    EXPECT_EQ(cache.size(), 64);
    EXPECT_FALSE(cache.lookup(QStringLiteral("1"), stamp)) << "the least recently used entry went";
    EXPECT_EQ(cache.lookup(QStringLiteral("0"), stamp), measuredLag(0));

    // A difference in either half of the stamp, size or modification time, makes the entry stale.
    // The failed lookup also removes it, so asking again with the original stamp finds nothing.
    for (const SampleFileStamp changed : {SampleFileStamp{101, 5000}, SampleFileStamp{100, 5001}}) {
        cache.remember(QStringLiteral("f"), stamp, measuredLag(7));
        EXPECT_FALSE(cache.lookup(QStringLiteral("f"), changed));
        EXPECT_FALSE(cache.lookup(QStringLiteral("f"), stamp)) << "a stale entry stays removed";
    }
    cache.remember(QStringLiteral("f"), stamp, measuredLag(7));
    // Remembering the same key and stamp again replaces the value.
    cache.remember(QStringLiteral("f"), stamp, measuredLag(8));
    EXPECT_EQ(cache.lookup(QStringLiteral("f"), stamp), measuredLag(8));
}

TEST(FileSessionRecordingRepository, UnchangedGpsFilesReuseTheirSpeedLag)
{
    QTemporaryDir root;
    GpsSpeedLagCache cache;
    FileSessionRecordingRepository repo(root.path(), &cache);
    const auto s = writeSession(repo, QStringLiteral("k"), 30);
    const QFileInfo gps(QDir(root.path()).filePath(*s.gpsDataPath));
    // Must be built just as the repository builds it, from the size in bytes and the modification
    // time in milliseconds, with the absolute path as key. Otherwise the lookups below would miss.
    const SampleFileStamp stamp{gps.size(), gps.lastModified().toMSecsSinceEpoch()};

    const auto first = runTask(repo.loadGpsSamples(s));
    const auto measured = gpsSpeedAlignmentOf(first)->measurement;
    EXPECT_EQ(cache.lookup(gps.absoluteFilePath(), stamp), measured);
    EXPECT_TRUE(rememberedGpsDeliveryLag(first));

    // A remembered measurement is handed to the next decode instead of measuring again.
    cache.remember(gps.absoluteFilePath(), stamp, measuredLag(60));
    // The planted lag of 60 comes back from the decode, which shows that the cached value was
    // used.
    EXPECT_EQ(gpsSpeedAlignmentOf(runTask(repo.loadGpsSamples(s)))->measurement, measuredLag(60));
    std::function<std::optional<GpsSpeedLagMeasurement>(const LoadedSessionStreams &)> lagSeen =
        [](const LoadedSessionStreams &st) {
            EXPECT_TRUE(st.gpsDeliveryLag);
            return st.gpsSpeedAlignment ? std::optional(st.gpsSpeedAlignment->measurement) : std::nullopt;
        };
    EXPECT_EQ(runTask(computeOverLoadedSession(repo, s, lagSeen)), measuredLag(60));

    // Once the file changes, the entry is dropped and the decode measures afresh.
    QFile file(gps.absoluteFilePath());
    // Appending changes the file size, so the stamp differs even if the modification time falls in
    // the same millisecond.
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Continues the 40 ms spacing after the last row at 1160 ms, in both elapsed time and
    // timestamp.
    file.write("1200,1714550401200000,47.0003,8.0,,100.125,,,,,\n");
    // Closing flushes the row, so the load and the new stamp both see the full file.
    file.close();
    // The planted 60 is gone, and measuring again gives the first result, as the one added row
    // does not change it.
    EXPECT_EQ(runTask(computeOverLoadedSession(repo, s, lagSeen)), measured);
    const QFileInfo changed(gps.absoluteFilePath());
    EXPECT_EQ(cache.lookup(changed.absoluteFilePath(), {changed.size(), changed.lastModified().toMSecsSinceEpoch()}),
              measured);
}

TEST(ComputeOverLoadedSession, HandsOverTheMeasurementsRememberedForTheRows)
{
    FakeSource source;
    std::function<std::pair<bool, bool>(const LoadedSessionStreams &)> seen = [](const LoadedSessionStreams &st) {
        return std::pair{st.gpsDeliveryLag.has_value(), st.gpsSpeedAlignment.has_value()};
    };
    source.gpsRows = 10;
    // Ten rows without attached measurements give two empty optionals: the loader passes on what
    // is remembered for the rows and does not measure by itself.
    EXPECT_EQ(runTask(computeOverLoadedSession(source, testing::sampleSession(), seen)), (std::pair{false, false}));
    GpsDeliveryLagMeasurement lag;
    lag.status = GpsDeliveryLagStatus::applied;
    lag.lagMs = 90;
    source.attachedLag = lag;
    std::function<std::optional<GpsDeliveryLagMeasurement>(const LoadedSessionStreams &)> lagOf =
        [](const LoadedSessionStreams &st) { return st.gpsDeliveryLag; };
    EXPECT_EQ(runTask(computeOverLoadedSession(source, testing::sampleSession(), lagOf)), lag);
}

TEST(FileSessionRecordingRepository, RepairedGpsRowsAreLogged)
{
    QTemporaryDir root;
    GpsSpeedLagCache cache;
    FileSessionRecordingRepository repo(root.path(), &cache);
    // 16 fixes, each repeated once on a stale row that reports an inflated acceleration.
    auto writer = runTask(repo.openGpsSampleWriter(QStringLiteral("k")));
    for (int i = 0; i < 32; ++i) {
        // Even rows open a fix and odd rows repeat it. The integer division i / 2 gives both the
        // same latitude, so rows 2 and 3 share 45.001.
        const bool opening = i % 2 == 0;
        GpsSampleRecord r;
        r.elapsedMs = i * 40;
        r.timestamp = SampleInstant{1714550400000000 + i * 40000, true};
        r.latitude = 45.0 + 0.001 * (i / 2);
        r.longitude = 7.0;
        r.speedKph = opening ? 100.0 : 101.0;
        r.accelerationXMetresPerSecondSquared = opening ? 2.0 : 2.2;
        r.accelerationYMetresPerSecondSquared = opening ? -2.0 : -2.2;
        r.isFreshPositionFix = opening;
        runTask(writer->append(SessionGpsSample(r)));
    }
    auto s = testing::sampleSession();
    s.id = QStringLiteral("k");
    // The writer is closed before loading, and its result supplies the path. The id set above has
    // to match the writer's key for that path to be accepted.
    s.gpsDataPath = runTask(writer->close()).path;

    CapturedLogs logs;
    const auto load = runTask(repo.loadRecordedGpsStream(s));
    // Row 1 was written with 2.2 and loads with the 2.0 of the row that opened its fix.
    EXPECT_EQ(load.rows[1].accelerationXMetresPerSecondSquared(), 2.0);
    std::function<int(const LoadedSessionStreams &)> rows = [](const LoadedSessionStreams &st) {
        return st.gpsSamples.size();
    };
    // Repair changes values, not the number of rows: all 32 remain.
    EXPECT_EQ(runTask(computeOverLoadedSession(repo, s, rows)), 32);
    int repairedLines = 0;
    for (const auto &r : logs.records) {
        // The loads write other lines as well, so only the repair lines are picked out, by the
        // start of their message.
        if (!r.message.startsWith("Repaired GPS rows that share one device instant"))
            continue;
        ++repairedLines;
        EXPECT_EQ(r.level, LogLevel::debug);
        EXPECT_EQ(r.fields, (Json{{"session_id", "k"}, {"repaired_rows", 16}, {"rows", 32}}));
    }
    // One line for each of the two loads, each reporting 16 repaired rows out of 32. The rows are
    // repaired again on every load, as the file keeps its original values.
    EXPECT_EQ(repairedLines, 2);
}

} // namespace
} // namespace quintrel
