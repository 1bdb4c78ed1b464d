/*
 * Runs the SQLite session repository, the sync state store and the import of older manifest files
 * against one database per test. RepositoryTest opens that database, and puts the SQLite
 * repository on top of it and of a file repository that holds the sample files. The sync store and
 * importer tests build on the same fixture, because sync state lives partly in columns of the
 * sessions rows that the repository writes. Repository and store calls return tasks that runTask
 * drives to their end; some tests start several tasks first, so that they queue up together.
 * Results are read back either through the repository or with plain SQL, which shows columns the
 * summaries do not carry.
 */
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"
#include "quintrel_core/tests/features/session/data/db/session_fixtures.h"
#include "quintrel_core/tests/features/session/session_sample_files.h"
#include "quintrel_core/tests/support/file_permissions_enforced.h"

#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/reclaimable_session_media_store.h"
#include "quintrel_core/features/session/data/session_data_layer_importer.h"
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <sqlite3.h>

#include <array>
#include <deque>
#include <filesystem>

namespace quintrel {
namespace {

using testing::awaitEveryTask;
using testing::runTask;
using testing::sampleSession;

class RepositoryTest : public testing::DatabaseFixture {
protected:
    // The base set-up comes first, then the database and the file repository, since the SQLite
    // repository is constructed from both of them.
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        db = &openDb();
        folders = std::make_unique<FileSessionRecordingRepository>(dir.path());
        repository = std::make_unique<SqliteSessionRecordingRepository>(*db, *folders);
    }
    // Returns the first row only. The result is kept in the member last, so that it outlives the
    // returned row and a test can also check last.rowCount(). The next call replaces it, so finish
    // reading one row before asking for another.
    SqlRow row(const QString &sql)
    {
        last = runTask(db->select(sql.toStdString()));
        return SqlRow(last, 0);
    }
    // Counts the rows of the result; it does not read a number out of it. Pass a SELECT * with the
    // wanted condition, because a SELECT COUNT(*) would give 1 whatever the table holds. It leaves
    // last alone.
    int count(const QString &sql) { return runTask(db->select(sql.toStdString())).rowCount(); }

    // Not owned: it points at the database that openDb() handed out, and is null until SetUp has
    // run.
    SessionDatabase *db = nullptr;
    // Declared before the repository that is built on it, so it is destroyed after that
    // repository.
    std::unique_ptr<FileSessionRecordingRepository> folders;
    std::unique_ptr<SqliteSessionRecordingRepository> repository;
    SqlResult last;
};

TEST_F(RepositoryTest, SaveLoadAndReplaceChildren)
{
    EXPECT_TRUE(runTask(repository->loadSessions()).isEmpty());
    runTask(repository->saveSession(sampleSession("old", 1'000'000)));
    SessionRecordingSummary s = sampleSession("new", 2'000'000);
    runTask(repository->saveSession(s));
    const auto all = runTask(repository->loadSessions());
    ASSERT_EQ(all.size(), 2);
    // The list comes newest first: the session made with 2'000'000 precedes the one made with
    // 1'000'000, although it was saved second.
    EXPECT_EQ(all[0].id, "new");
    EXPECT_EQ(all[0].localKey, QString("new"));
    EXPECT_EQ(all[0].laps.size(), 3);
    EXPECT_EQ(all[0].telemetryStreams.size(), 2);

    s.laps.removeLast();
    s.telemetryStreams.clear();
    // A save under a stored key replaces the children as a whole: 3 laps become 2 and 2 streams
    // become none. Writing only the rows given would leave the third lap and both streams behind.
    runTask(repository->saveSession(s));
    const auto one = runTask(repository->loadSessionByStorageKey("new"));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->laps.size(), 2);
    EXPECT_TRUE(one->telemetryStreams.isEmpty());
    // An unknown key gives an empty optional, not an exception.
    EXPECT_FALSE(runTask(repository->loadSessionByStorageKey("missing")).has_value());
}

// A save runs later on the database thread: what it stores is the summary as it was asked,
// whatever the caller does with its own summary meanwhile.
TEST_F(RepositoryTest, ASaveStoresTheSummaryAsItWasAskedWhileTheCallerChangesOrDropsIt)
{
    // Kept unchanged as the yardstick, because the copy that goes into the save is altered before
    // the save has run.
    const SessionRecordingSummary given = sampleSession("s1", 1'000'000);
    auto changed = std::make_optional(given);
    // An optional lets the test destroy the summary with reset() while the save that was given it
    // is still waiting.
    auto dropped = std::make_optional(sampleSession("s2", 2'000'000));
    // Both saves are asked before either summary is touched, and driven to their end only after
    // the changes below. A task that held a reference to its argument would store the changed
    // name, or read a destroyed summary.
    auto firstSave = repository->saveSession(*changed);
    auto secondSave = repository->saveSession(*dropped);
    changed->carName = QStringLiteral("changed");
    changed->laps.removeLast();
    changed->telemetryStreams[0].streamId = QStringLiteral("renamed");
    dropped.reset();
    runTask(std::move(firstSave));
    runTask(std::move(secondSave));
    const auto first = runTask(repository->loadSessionByStorageKey("s1"));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->carName, given.carName);
    EXPECT_EQ(first->laps, given.laps);
    EXPECT_EQ(first->telemetryStreams.front().streamId, given.telemetryStreams.front().streamId);
    const auto second = runTask(repository->loadSessionByStorageKey("s2"));
    ASSERT_TRUE(second.has_value());
    // The dropped summary is gone, so its laps are compared with those of a newly built sample of
    // the same arguments.
    EXPECT_EQ(second->laps, sampleSession("s2", 2'000'000).laps);
}

TEST_F(RepositoryTest, SaveKeepsNotesSyncColumnsAndThePendingDownloadFlag)
{
    SessionRecordingSummary s = sampleSession("s1");
    s.notes = QString("first");
    s.notesPendingPublish = true;
    runTask(repository->saveSession(s));
    // These columns are set by SQL behind the repository's back, to values that differ from those
    // of a new row, so that a save which reset them would show.
    runTask(db->execute("UPDATE sessions SET owner_uid = 'u', sync_revision = 4, sync_pending = 1, sync_cloud_hash = 'h', "
                        "sync_authored_locally = 1, cloud_telemetry_pending_download = 1"));
    // The second save offers other notes and another flag. Finding the first ones afterwards
    // proves that an update leaves the stored notes alone, while the changed car name shows that
    // the row was indeed updated.
    s.notes = QString("other");
    s.notesPendingPublish = false;
    s.carName = "Renamed";
    runTask(repository->saveSession(s));
    SqlRow r = row("SELECT * FROM sessions");
    EXPECT_EQ(r.text("car_name"), "Renamed");
    EXPECT_EQ(r.optText("notes"), QString("first"));
    EXPECT_EQ(r.optBoolean("notes_pending_publish"), true);
    EXPECT_EQ(r.optText("owner_uid"), QString("u"));
    EXPECT_EQ(r.integer("sync_revision"), 4);
    EXPECT_TRUE(r.boolean("sync_pending"));
    EXPECT_EQ(r.optText("sync_cloud_hash"), QString("h"));
    EXPECT_EQ(r.optBoolean("sync_authored_locally"), true);
    EXPECT_EQ(r.optBoolean("cloud_telemetry_pending_download"), true);

    // The plain save above left the stored flag true. This second kind of save is the one that
    // writes the summary's own value over it, here false.
    s.cloudTelemetryPendingDownload = false;
    runTask(repository->saveSessionAuthoringTelemetryPresence(s));
    EXPECT_EQ(row("SELECT cloud_telemetry_pending_download FROM sessions").optBoolean("cloud_telemetry_pending_download"), false);
}

TEST_F(RepositoryTest, ChildRowsStoredAsGivenAreNotWrittenAgain)
{
    // Rows written again get new row ids: those of a later session hold the highest ones.
    auto rowids = [&](const char *table) {
        QList<qint64> ids;
        // Limited to s1 and sorted, so two lists are equal only if the same rows are still there
        // and none was inserted anew.
        const SqlResult r = runTask(db->select(std::string("SELECT rowid FROM ") + table + " WHERE local_key = 's1' ORDER BY rowid"));
        for (int i = 0; i < r.rowCount(); ++i)
            ids << SqlRow(r, i).integer("rowid");
        return ids;
    };
    // The two flags tell whether the row ids of laps and streams must survive the second save,
    // each table judged by itself: a changed lap must not cause the streams to be written again,
    // nor the other way round. The two numbers are the children expected afterwards.
    const struct {
        const char *name;
        std::function<void(SessionRecordingSummary &)> change;
        bool lapsKept;
        bool streamsKept;
        int laps;
        int streams;
    } cases[] = {
        {"unchanged", [](SessionRecordingSummary &) {}, true, true, 3, 2},
        {"own row only", [](SessionRecordingSummary &s) { s.carName = "Renamed"; }, true, true, 3, 2},
        {"one lap", [](SessionRecordingSummary &s) { s.laps[1].durationMs += 1; }, false, true, 3, 2},
        {"a stream's path", [](SessionRecordingSummary &s) { s.telemetryStreams[0].localPath = QString("elsewhere.csv"); }, true, false, 3, 2},
        {"a lap fewer", [](SessionRecordingSummary &s) { s.laps.removeLast(); }, false, true, 2, 2},
        {"no children", [](SessionRecordingSummary &s) { s.laps.clear(); s.telemetryStreams.clear(); }, false, false, 0, 0},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Laps and streams go with their session row, so each case starts from empty tables.
        runTask(db->execute("DELETE FROM sessions"));
        SessionRecordingSummary s = sampleSession("s1");
        runTask(repository->saveSession(s));
        // This session makes a rewrite visible. The laps of s1 take row ids 1 to 3 and these take
        // 4 to 6, so laps of s1 written again get 7 to 9. Without it, deleting and inserting them
        // again would hand out 1 to 3 once more and look like rows left alone.
        runTask(repository->saveSession(sampleSession("later")));
        const auto laps = rowids("session_laps");
        const auto streams = rowids("telemetry_streams");
        tc.change(s);
        runTask(repository->saveSession(s));
        // With the children cleared, three ids are compared with an empty list, so the kept flag
        // is false there too.
        EXPECT_EQ(rowids("session_laps") == laps, tc.lapsKept);
        EXPECT_EQ(rowids("telemetry_streams") == streams, tc.streamsKept);
        const auto loaded = runTask(repository->loadSessionByStorageKey("s1"));
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->laps.size(), tc.laps);
        EXPECT_EQ(loaded->telemetryStreams.size(), tc.streams);
        EXPECT_EQ(loaded->carName, s.carName);
        // Index 1 exists only with two laps or more: the case with a lap fewer still has 2, and
        // the one without children skips this check.
        if (tc.laps > 1) {
            EXPECT_EQ(loaded->laps[1].durationMs, s.laps[1].durationMs);
        }
        if (tc.streams > 0) {
            EXPECT_EQ(loaded->telemetryStreams[0].localPath, s.telemetryStreams[0].localPath);
        }
    }
}

// Timed laps 1 to count, a second apart, each of its own duration.
QList<SessionLapSummary> timedRepositoryLaps(int count)
{
    QList<SessionLapSummary> laps;
    for (int n = 1; n <= count; ++n) {
        SessionLapSummary lap;
        lap.number = n;
        lap.startedAtMs = n * 1000;
        lap.endedAtMs = n * 1000 + 900;
        // Deliberately not the end less the start: lap 1 runs from 1000 to 1900 but lasts 901, lap
        // 2 lasts 902. Each lap can thus be told by its duration, and one lost or out of order is
        // noticed.
        lap.durationMs = 900 + n;
        lap.type = SessionLapType::timed;
        laps << lap;
    }
    return laps;
}

TEST_F(RepositoryTest, LongSessionsKeepEveryLapInOrder)
{
    // Lap counts around the rows that one insert statement takes.
    for (int laps : {70, 33, 32, 1}) {
        SCOPED_TRACE(laps);
        // The key stays the same in every pass while the count falls from 70 to 33, 32 and 1, so
        // each later save must also get rid of laps that the previous pass stored.
        SessionRecordingSummary s = sampleSession("long");
        s.laps = timedRepositoryLaps(laps);
        runTask(repository->saveSession(s));
        const auto loaded = runTask(repository->loadSessionByStorageKey("long"));
        ASSERT_TRUE(loaded.has_value());
        ASSERT_EQ(loaded->laps.size(), laps);
        // Index i holds lap i + 1, whose duration is 900 + (i + 1): 901 for the first lap and 970
        // for the last of 70.
        for (int i = 0; i < laps; ++i)
            EXPECT_EQ(loaded->laps[i].durationMs, 901 + i);
        // The load of the whole list must return as many laps as the load by key.
        EXPECT_EQ(runTask(repository->loadSessions()).front().laps.size(), laps);
    }
}

// A session with every column given, texts that need escaping and numbers at their edges.
SessionRecordingSummary richSession()
{
    SessionRecordingSummary s = sampleSession("rich-id");
    // Differs from the id so that the cells show which of the two is stored where: the key names
    // the session row and its laps and streams, while the id has a cell of its own. The streams'
    // local paths were built by sampleSession and keep rich-id.
    s.localKey = QString("rich-key");
    s.layoutId = QString("gp");
    s.layoutName = QString("Grand Prix \u00e9");
    // The stored start moves with the offset. The plain sample has 120 minutes and is stored at
    // 1700000000000; with -90 the same sample is stored at 1700012600000, which is 210 minutes or
    // 12'600'000 ms later. The end moves by the same amount.
    s.recordedUtcOffsetMinutes = -90;
    s.phase = SessionRecordingPhase::failed;
    s.carMaxRpm = 9500;
    s.forwardGearCount = 5;
    s.vehicleType = VehicleType::kart;
    // The numbers test how doubles are written: 98.765432101234 must keep all its digits, 0.1 must
    // stay short, and 1e-7 is stored as 1e-07.
    s.syntheticGearProfile = SyntheticGearProfile({{1, 98.765432101234}, {2, 0.1}, {3, 1e-7}}, {{1, 120}, {2, 7}, {3, 1}},
                                                  {{1, 3}, {2, 1}, {3, 1}});
    // Nested maps become nested JSON objects with text keys, here
    // {"0":{"1":5,"4":9},"12":{"0":1}}.
    s.coastProfile = CoastProfile({{0, {{1, 5}, {4, 9}}}, {12, {{0, 1}}}});
    s.telemetrySampleCount = 123'456;
    // Only two of the four times are given. The other two are stored as null, not left out,
    // whereas the clock error and the other cameras are keys that the plain session's cell does
    // not have at all.
    s.videoCaptureWindow.startCommandAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    s.videoCaptureWindow.stopAcknowledgedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'600'000, Qt::UTC);
    s.videoCaptureWindow.cameraClockErrorMs = -40;
    SessionCameraCapture other;
    other.remoteId = "cam-2";
    other.window.startAcknowledgedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'500, Qt::UTC);
    s.videoCaptureWindow.otherCameras = {other};
    s.audioSlates = {SessionAudioSlate{"start", QDateTime::fromMSecsSinceEpoch(1'700'000'001'000, Qt::UTC)},
                     SessionAudioSlate{"lap \"1\"", QDateTime::fromMSecsSinceEpoch(1'700'000'061'000, Qt::UTC)}};
    s.lapCount = 99; // laps are given: the timed ones count
    s.cameraDeviceType = QString("action");
    s.cameras = {SessionCameraRef{"Cam", "cam-1", QString("action")}, SessionCameraRef{"Rear \u2192", "cam-2", std::nullopt}};
    s.gpsName = QString("GPS\t1");
    s.gpsRemoteId = QString("gps-1");
    // The sign of a negative zero must survive: the stored text is -0.0.
    s.gpsMountYawDegrees = -0.0;
    s.gpsMountAxisSignFactor = -1;
    s.gpsImuLongitudinalDistrusted = false;
    s.obdName = QString("OBD \"2\"");
    s.obdRemoteId = QString("obd-1") + QChar(0xDC00); // a lone surrogate
    s.canBusName = QString("CAN\\bus");
    s.canBusRemoteId = QString("can-1");
    s.heartRateName = QString("Strap \U0001F493");
    s.heartRateRemoteId = QString("hr-1");
    s.obdDataPath = QString("sessions/rich-key/obd.csv");
    // This is 2^53 + 1, the first whole number that a double cannot hold. Passed through a double
    // it would end in 992; the stored JSON must end in 993.
    s.obdFileSizeBytes = 9'007'199'254'740'993;
    s.obdNominalSampleRateHz = 10;
    s.gpsDataPath = QString("sessions/rich-key/gps.csv");
    // Zero is a value and is stored as 0, unlike a size not given, which is stored as null.
    s.gpsFileSizeBytes = 0;
    s.gpsNominalSampleRateHz = 25;
    s.gpsSampleRateResolved = true;
    s.gpsDeviceStatusDataPath = QString("sessions/rich-key/status.csv");
    s.gpsDeviceStatusFileSizeBytes = 77;
    s.gpsDeviceStatusSampleCount = 3;
    s.videoTelemetryOffsetMs = -250;
    s.videoAlignmentId = QString("align-1");
    s.videoAlignmentFootageId = QString("footage-1");
    s.videoAlignmentPendingPublish = true;
    s.dataQualityIssues = {"gps_gap", "line\nbreak \u0001 \u007f", "\u00fcn\u00efcode"};
    s.errorMessage = QString("failed: \"quoted\" \\ back");
    s.importSource = QString("csv");
    // Half of a surrogate pair has no UTF-8 form, so it is stored as a question mark: fp-?1 in
    // this text column, and obd-1? inside the JSON of the devices.
    s.importFingerprint = QString("fp-") + QChar(0xD800) + QString("1");
    s.notes = QString("Notes \u2713");
    s.notesPendingPublish = true;
    // The list is stored as given, the negative index included: [0,2,-1]. The other laps show that
    // an empty list, stored as [], is kept apart from no list, stored as NULL.
    s.laps[0].missedSectorIndexes = QList<int>{0, 2, -1};
    // Takes the third lap out of the timed ones. The session row then counts 1 timed lap where the
    // plain sample has 2, and its lap times become 60000, as the 59000 ms lap no longer counts.
    s.laps[2].type = SessionLapType::inLap;
    SessionTelemetryStreamSummary &gps = s.telemetryStreams[0];
    gps.schemaVersion = 3;
    gps.storagePath = QString("users/u/sessions/rich-id/gps.csv.gz");
    gps.contentType = QString("text/csv");
    gps.encoding = QString("gzip");
    gps.sampleCount = 36'000;
    gps.fileSizeBytes = 2'000'000;
    gps.storageSizeBytes = 500'000;
    gps.nominalSampleRateHz = 25;
    gps.gearSource = SessionGearSource::synthetic;
    gps.captureClock = SessionCaptureClock::device;
    // The closing false leaves no trace in the cell, whose JSON ends with the platform.
    gps.gpsTimeCalibration = GpsTimeCalibration{GpsTimeCalibrationSource::phoneGnss, -1500, 20, 42, 18, QString("ios"), false};
    gps.checksumSha256 = QString("ab12");
    // With no gear source and no upload time these cells must be NULL. The same stream of the
    // plain sample has values in both.
    s.telemetryStreams[1].gearSource.reset();
    s.telemetryStreams[1].uploadedAt.reset();
    // A default calibration is not the same as none: it is stored as JSON with systemClock as its
    // source and two zeros, while the plain sample's cell is NULL.
    s.telemetryStreams[1].gpsTimeCalibration = GpsTimeCalibration{};
    return s;
}

// Every stored cell, as SQLite quotes it, row by row in key order.
std::vector<std::string> storedCells(SessionDatabase &db)
{
    // One line for each row, starting with the table's name, so that a difference shows at once
    // which table it is in.
    std::vector<std::string> lines;
    for (const SqlTableSpec *table : {&sessionsTable(), &sessionLapsTable(), &telemetryStreamsTable()}) {
        QStringList quoted;
        // quote() keeps the types apart: texts come in single quotes, numbers bare and nulls as
        // NULL, so a number stored as text would be noticed. The columns come from the table
        // specifications, so a column added there appears here and the expected texts must follow.
        for (const auto &column : table->columns)
            quoted << "quote(" + column.name + ")";
        // All quoted cells are joined by bars into one text column, which is why a single cell is
        // read for each row. Sorting by the primary key makes the order independent of the order
        // of saving.
        const std::string sql = ("SELECT " + quoted.join(" || '|' || ") + " FROM " + table->name + " ORDER BY "
                                 + table->primaryKey.join(", ")).toStdString();
        const SqlResult result = runTask(db.select(sql));
        for (int r = 0; r < result.rowCount(); ++r)
            lines.push_back((table->name + ": " + std::get<QString>(result.cell(r, 0))).toStdString());
    }
    return lines;
}

TEST_F(RepositoryTest, StoredCellsOfSavedSessionsAreExactlyTheseTexts)
{
    runTask(repository->saveSession(richSession()));
    // The two kinds of save differ in the pending-download cell, which follows the resolved sample
    // rate flag near the end of the row: this save writes the summary's value, 0, while the plain
    // save of a new row leaves NULL.
    runTask(repository->saveSessionAuthoringTelemetryPresence(sampleSession("plain")));
    // Older rows and sync read these texts: they change only with the stored format.
    const std::vector<std::string> expected = {
        "sessions: 'plain'|'plain'|NULL|'car'|'track'|NULL|1700000000000|1700000600000|120|'complete'|59000|"
        "59000|2|'saved'|1700000700000|'Car'|'Track'|NULL|'dry'|8000|6|0|0|NULL|0|NULL|NULL|NULL|NULL|NULL|"
        "'{\"startCommandAt\":null,\"startAcknowledgedAt\":null,\"stopCommandAt\":null,"
        "\"stopAcknowledgedAt\":null}'|NULL|'{\"schemaVersion\":2,\"rpmPerKphByGear\":{},"
        "\"sampleCountsByGear\":{},\"sessionCountsByGear\":{}}'|'{\"schemaVersion\":2,"
        "\"decelBucketCountsBySpeedBin\":{}}'|'[\"gps_gap\"]'|'{\"cameraName\":\"Cam\","
        "\"cameraRemoteId\":\"cam-1\",\"gpsName\":null,\"gpsRemoteId\":null,\"gpsMountYawDegrees\":12.5,"
        "\"gpsMountAxisSignFactor\":null,\"gpsImuLongitudinalDistrusted\":null,\"obdName\":null,"
        "\"obdRemoteId\":null,\"canBusName\":null,\"canBusRemoteId\":null,\"heartRateName\":null,"
        "\"heartRateRemoteId\":null}'|'{\"obdDataPath\":null,\"obdFileSizeBytes\":null,"
        "\"obdNominalSampleRateHz\":null,\"gpsDataPath\":null,\"gpsFileSizeBytes\":null,"
        "\"gpsNominalSampleRateHz\":null,\"gpsDeviceStatusDataPath\":null,"
        "\"gpsDeviceStatusFileSizeBytes\":null,\"gpsDeviceStatusSampleCount\":null}'|0|0|0|0|NULL|NULL|NULL|0",
        "sessions: 'rich-key'|'rich-id'|NULL|'car'|'track'|'gp'|1700012600000|1700013200000|-90|'failed'|"
        "60000|60000|1|'saved'|1700000700000|'Car'|'Track'|'Grand Prix \u00E9'|'dry'|9500|5|123456|-250|"
        "'align-1'|1|'footage-1'|'failed: \"quoted\" \\ back'|'csv'|'fp-?1'|'kart'|"
        "'{\"startCommandAt\":\"2023-11-14T22:13:20.123Z\",\"startAcknowledgedAt\":null,"
        "\"stopCommandAt\":null,\"stopAcknowledgedAt\":\"2023-11-14T22:23:20.000Z\","
        "\"cameraClockErrorMs\":-40,\"otherCameras\":[{\"remoteId\":\"cam-2\",\"startCommandAt\":null,"
        "\"startAcknowledgedAt\":\"2023-11-14T22:13:20.500Z\",\"stopCommandAt\":null,"
        "\"stopAcknowledgedAt\":null}]}'|'[{\"kind\":\"start\",\"emittedAtEpochMs\":1700000001000},"
        "{\"kind\":\"lap \\\"1\\\"\",\"emittedAtEpochMs\":1700000061000}]'|'{\"schemaVersion\":2,"
        "\"rpmPerKphByGear\":{\"1\":98.765432101234,\"2\":0.1,\"3\":1e-07},\"sampleCountsByGear\":{\"1\":120,"
        "\"2\":7,\"3\":1},\"sessionCountsByGear\":{\"1\":3,\"2\":1,\"3\":1}}'|'{\"schemaVersion\":2,"
        "\"decelBucketCountsBySpeedBin\":{\"0\":{\"1\":5,\"4\":9},\"12\":{\"0\":1}}}'|'[\"gps_gap\","
        "\"line\\nbreak \\u0001 \x7f\",\"\u00FCn\u00EFcode\"]'|'{\"cameraName\":\"Cam\","
        "\"cameraRemoteId\":\"cam-1\",\"cameraDeviceType\":\"action\",\"cameras\":[{\"name\":\"Cam\","
        "\"remoteId\":\"cam-1\",\"deviceType\":\"action\"},{\"name\":\"Rear \u2192\","
        "\"remoteId\":\"cam-2\"}],\"gpsName\":\"GPS\\t1\",\"gpsRemoteId\":\"gps-1\","
        "\"gpsMountYawDegrees\":-0.0,\"gpsMountAxisSignFactor\":-1,\"gpsImuLongitudinalDistrusted\":false,"
        "\"obdName\":\"OBD \\\"2\\\"\",\"obdRemoteId\":\"obd-1?\",\"canBusName\":\"CAN\\\\bus\","
        "\"canBusRemoteId\":\"can-1\",\"heartRateName\":\"Strap \U0001F493\","
        "\"heartRateRemoteId\":\"hr-1\"}'|'{\"obdDataPath\":\"sessions/rich-key/obd.csv\","
        "\"obdFileSizeBytes\":9007199254740993,\"obdNominalSampleRateHz\":10,"
        "\"gpsDataPath\":\"sessions/rich-key/gps.csv\",\"gpsFileSizeBytes\":0,\"gpsNominalSampleRateHz\":25,"
        "\"gpsDeviceStatusDataPath\":\"sessions/rich-key/status.csv\",\"gpsDeviceStatusFileSizeBytes\":77,"
        "\"gpsDeviceStatusSampleCount\":3}'|1|NULL|0|0|NULL|NULL|'Notes \u2713'|1",
        "session_laps: 'plain'|0|1|0|60000|60000|'out'|NULL",
        "session_laps: 'plain'|1|2|60000|120000|60000|'timed'|'[]'",
        "session_laps: 'plain'|2|3|120000|179000|59000|'timed'|NULL",
        "session_laps: 'rich-key'|0|1|0|60000|60000|'out'|'[0,2,-1]'",
        "session_laps: 'rich-key'|1|2|60000|120000|60000|'timed'|'[]'",
        "session_laps: 'rich-key'|2|3|120000|179000|59000|'inLap'|NULL",
        "telemetry_streams: 'plain'|'gps'|0|'gps'|'csv'|1|'sessions/plain/gps.csv'|NULL|NULL|NULL|NULL|NULL|"
        "NULL|NULL|'obd'|NULL|NULL|NULL|1700000800000",
        "telemetry_streams: 'plain'|'obd'|1|'obd'|'csv'|1|'sessions/plain/obd.csv'|NULL|NULL|NULL|NULL|NULL|"
        "NULL|NULL|'obd'|NULL|NULL|NULL|1700000800000",
        "telemetry_streams: 'rich-key'|'gps'|0|'gps'|'csv'|3|'sessions/rich-id/gps.csv'|"
        "'users/u/sessions/rich-id/gps.csv.gz'|'text/csv'|'gzip'|36000|2000000|500000|25|'synthetic'|"
        "'device'|'{\"source\":\"phoneGnss\",\"startedAtAheadOfUtcMs\":-1500,\"uncertaintyMs\":20,"
        "\"sampleCount\":42,\"gpsMinusUtcSeconds\":18,\"platform\":\"ios\"}'|'ab12'|1700000800000",
        "telemetry_streams: 'rich-key'|'obd'|1|'obd'|'csv'|1|'sessions/rich-id/obd.csv'|NULL|NULL|NULL|NULL|"
        "NULL|NULL|NULL|NULL|NULL|'{\"source\":\"systemClock\",\"startedAtAheadOfUtcMs\":0,"
        "\"uncertaintyMs\":0}'|NULL|NULL",
    };
    EXPECT_EQ(storedCells(*db), expected);
    // Saved again after a change, through the update of the stored rows and new children.
    SessionRecordingSummary changed = richSession();
    changed.carName = "Other";
    changed.laps.removeLast();
    changed.telemetryStreams.removeFirst();
    runTask(repository->saveSession(changed));
    // Going back from the changed row must restore every cell, the removed lap and the removed
    // stream included. A column that the insert writes but the update forgets would show up in the
    // comparison below.
    runTask(repository->saveSession(richSession()));
    runTask(repository->saveSessionAuthoringTelemetryPresence(sampleSession("plain")));
    EXPECT_EQ(storedCells(*db), expected);
}

TEST_F(RepositoryTest, AFailedSaveLeavesThePreviousRowsAndFiles)
{
    // Writes sample files for s1, 3 GPS samples among them, and returns the summary that refers to
    // them. It has four streams, which is the number counted after the failed save.
    const SessionRecordingSummary stored = testing::withWrittenStreams(*repository, sampleSession("s1"), "s1", 3);
    runTask(repository->saveSession(stored));
    SessionRecordingSummary s = stored;
    s.carName = QStringLiteral("changed");
    // This change and the new name are valid by themselves. They ride along with the broken stream
    // so that a save carried out only in part would leave something to find.
    s.laps[1].number = 9;
    s.telemetryStreams[1].streamId = "gps"; // breaks the stream key: the whole save rolls back
    EXPECT_THROW(runTask(repository->saveSession(s)), SqliteException);
    EXPECT_EQ(count("SELECT * FROM session_laps WHERE number = 9"), 0);
    EXPECT_EQ(count("SELECT * FROM telemetry_streams"), 4);
    const auto loaded = runTask(repository->loadSessionByStorageKey("s1"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->carName, stored.carName);
    EXPECT_EQ(loaded->laps, stored.laps);
    // The stream files must still be there and be readable through the stored rows: 3 GPS samples
    // and 1 OBD sample.
    EXPECT_EQ(runTask(repository->loadGpsSamples(*loaded)).size(), 3);
    EXPECT_EQ(runTask(repository->loadObdSamples(*loaded)).size(), 1);
}

// Laps and streams left by a session row that went without the cascade give way to the rows
// of a new session of the same key.
TEST_F(RepositoryTest, ANewSessionRowReplacesLapsAndStreamsItsKeyLeftBehind)
{
    runTask(repository->saveSession(sampleSession("s1")));
    // byBody leaves the reference checks to the function given, which makes none, so the session
    // row goes and its laps and streams stay.
    runTask(db->groupedTransaction([](SqliteConnection &c) { c.execute("DELETE FROM sessions WHERE local_key = 's1'"); },
                                   ReferenceChecks::byBody));
    // The leftovers are the premise of the test: without these two checks it could pass on tables
    // that were already empty.
    ASSERT_EQ(count("SELECT * FROM sessions"), 0);
    ASSERT_EQ(count("SELECT * FROM session_laps WHERE local_key = 's1'"), 3);
    SessionRecordingSummary again = sampleSession("s1");
    again.laps.removeLast();
    // The new session differs from the leftovers in three ways. It has 2 laps where 3 lie about,
    // its second lap has another number under the same ordinal, and it lacks the first stream. Old
    // rows that were kept, or that blocked the new ones, could not pass for the right result.
    again.laps[1].number = 9;
    again.telemetryStreams.removeFirst();
    runTask(repository->saveSession(again));
    const auto loaded = runTask(repository->loadSessionByStorageKey("s1"));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->laps.size(), 2);
    EXPECT_EQ(loaded->laps[0].number, 1);
    EXPECT_EQ(loaded->laps[1].number, 9);
    EXPECT_EQ(loaded->telemetryStreams, again.telemetryStreams);
    EXPECT_EQ(count("SELECT * FROM session_laps"), 2);
    EXPECT_EQ(count("SELECT * FROM telemetry_streams"), 1);
}

// Saves check the references of their laps and streams once, by their own session row; every
// other write queued among them, grouped or not, keeps SQLite's checks row by row.
TEST_F(RepositoryTest, WritesQueuedAmongSavesKeepTheirForeignKeyChecks)
{
    // A complete lap but for its session key, so the only thing that can make it fail is that no
    // session has that key.
    const std::string lap = "INSERT INTO session_laps (local_key, ordinal, number, started_at_ms, ended_at_ms, duration_ms, type) "
                            "VALUES (?, 0, 1, 0, 1000, 1000, 'timed')";
    std::deque<QCoro::Task<>> saves;
    // All four writes are started before any is awaited, so that the two stray inserts are queued
    // between and behind the saves.
    saves.push_back(repository->saveSession(sampleSession("a")));
    // The statement is captured by copy, because the function runs later than this line.
    auto grouped = db->groupedTransaction([lap](SqliteConnection &c) { c.execute(lap, {QString("missing")}); });
    saves.push_back(repository->saveSession(sampleSession("b")));
    auto plain = db->execute(lap, {QString("gone")});
    for (auto &save : saves)
        EXPECT_NO_THROW(runTask(std::move(save)));
    // Each bad write fails alone: the saves queued around it have already come through without an
    // exception.
    EXPECT_THROW(runTask(std::move(grouped)), SqliteException);
    EXPECT_THROW(runTask(std::move(plain)), SqliteException);
    // Two saved sessions with 3 laps each make 6. A seventh lap would mean that one of the stray
    // inserts got through.
    EXPECT_EQ(count("SELECT * FROM session_laps"), 6);
    EXPECT_EQ(count("SELECT * FROM telemetry_streams WHERE local_key IN ('a', 'b')"), 4);
    EXPECT_EQ(count("SELECT * FROM session_laps WHERE local_key NOT IN (SELECT local_key FROM sessions)"), 0);
    // SQLite holds this setting per connection, so a save that left it off would also switch off
    // the checks of everything that runs after it.
    EXPECT_EQ(row("PRAGMA foreign_keys").integer("foreign_keys"), 1);
}

// A session with laps enough to need pages of its own.
SessionRecordingSummary sessionWithManyLaps(const QString &id)
{
    SessionRecordingSummary s = sampleSession(id);
    s.laps = timedRepositoryLaps(300);
    return s;
}

// When the disk fills up under saves in flight, in one group or in several queued behind
// one another, every caller gets the error, what was stored stays, and saves work again
// once there is room.
TEST_F(RepositoryTest, SavesInFlightOnAFullDiskEachFailAndWorkOnceThereIsRoom)
{
    runTask(repository->saveSession(sampleSession("kept")));
    // Read after the first save, so that the limit equals what the file takes up with that session
    // in it.
    const qint64 pages = row("PRAGMA page_count").integer("page_count");
    // With the limit at the present size the file cannot grow, and a statement that needs another
    // page fails with SQLITE_FULL. This imitates a full disk without filling one.
    row(QString("PRAGMA max_page_count = %1").arg(pages));
    std::deque<QCoro::Task<>> saves;
    QStringList keys;
    for (int i = 0; i < 8; ++i) {
        keys << QString("full%1").arg(i);
        saves.push_back(repository->saveSession(sessionWithManyLaps(keys.back())));
        // The deque holds tasks without a result, while execute() yields a number, so a small
        // coroutine awaits it and drops the number. It takes the task as a parameter, not as a
        // capture, since parameters live in the coroutine's own frame and captures would die with
        // the temporary lambda.
        if (i == 3) // a plain statement between them: the later saves queue behind the first group
            saves.push_back([](QCoro::Task<qint64> update) -> QCoro::Task<> { co_await std::move(update); }(
                db->execute("UPDATE sessions SET notes = 'n' WHERE local_key = 'kept'")));
    }
    // Gives one entry for each task, in the order of the deque: null for a success, otherwise its
    // exception. The first failure therefore does not hide the others.
    const std::vector<std::exception_ptr> errors = runTask(awaitEveryTask(std::move(saves)));
    // Eight saves and the update. The update follows the saves 0 to 3 and so has index 4.
    ASSERT_EQ(errors.size(), 9u);
    for (size_t i = 0; i < errors.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 4) { // the update fits in the pages there are
            EXPECT_FALSE(errors[i]);
            continue;
        }
        ASSERT_TRUE(errors[i]);
        // An exception pointer shows its type only when it is thrown again. Anything but an
        // SqliteException counts as a failure of the test.
        try {
            std::rethrow_exception(errors[i]);
        } catch (const SqliteException &e) {
            EXPECT_EQ(e.primaryCode(), SQLITE_FULL);
            EXPECT_NE(std::string(e.what()).find("full"), std::string::npos) << e.what();
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
    }
    EXPECT_EQ(count("SELECT * FROM sessions"), 1);
    const auto kept = runTask(repository->loadSessionByStorageKey("kept"));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->laps, sampleSession("kept").laps);

    // Lifts the limit on the same open connection, so the saves below also show that the failures
    // left it usable.
    row("PRAGMA max_page_count = 1000000");
    std::deque<QCoro::Task<>> again;
    for (const QString &key : keys)
        again.push_back(repository->saveSession(sessionWithManyLaps(key)));
    for (const std::exception_ptr &error : runTask(awaitEveryTask(std::move(again))))
        EXPECT_FALSE(error);
    EXPECT_EQ(count("SELECT * FROM sessions"), 9);
    // Eight sessions with 300 laps each and the 3 laps of the one saved first, 2403 in all.
    EXPECT_EQ(count("SELECT * FROM session_laps"), 8 * 300 + 3);
}

TEST_F(RepositoryTest, NotesAreNormalisedAndOwedKeysListed)
{
    runTask(repository->saveSession(sampleSession("a")));
    runTask(repository->saveSession(sampleSession("b")));
    // Notes of nothing but spaces are stored as NULL, yet the pending flag is still set: removing
    // notes is a change that has to be published too, which is why this key is listed below.
    runTask(repository->writeSessionNotes("a", QString("   "), true));
    EXPECT_FALSE(row("SELECT notes FROM sessions WHERE local_key = 'a'").optText("notes").has_value());
    // Longer notes are cut to 2000 characters, here from 2500.
    runTask(repository->writeSessionNotes("b", QString(2500, 'x'), false));
    EXPECT_EQ(row("SELECT notes FROM sessions WHERE local_key = 'b'").text("notes").size(), 2000);
    // Writing notes for an unknown key neither throws nor creates a session, so that key is not
    // listed as owing.
    runTask(repository->writeSessionNotes("nobody", QString("x"), true));
    EXPECT_EQ(runTask(repository->loadStorageKeysOwingSessionNotes()), QStringList{"a"});
}

TEST_F(RepositoryTest, SessionCopiesAreFoundByStorageKey)
{
    SessionRecordingSummary plain = sampleSession("plain", 1'000'000);
    SessionRecordingSummary keyed = sampleSession("cloud-id", 2'000'000);
    keyed.localKey = QStringLiteral("local-key");
    runTask(repository->saveSession(plain));
    runTask(repository->saveSession(keyed));

    // Changed in memory only. The copy found must carry the stored name, which shows that the
    // summary serves merely to look up the key.
    plain.carName = QStringLiteral("edited since");
    EXPECT_EQ(runTask(repository->loadSessionCopy(plain))->carName, sampleSession("plain").carName);
    // The local key decides, even though the id given here belongs to no stored session.
    auto byLocalKey = sampleSession("another-id");
    byLocalKey.localKey = QStringLiteral("local-key");
    EXPECT_EQ(runTask(repository->loadSessionCopy(byLocalKey))->id, "cloud-id");
    // Its id alone names no session: the stored copy is keyed by its local key.
    EXPECT_FALSE(runTask(repository->loadSessionCopy(sampleSession("cloud-id"))));
    // The reverse case: a local key that equals the id of another session finds nothing either,
    // because ids are not searched.
    auto idAsLocalKey = sampleSession("x");
    idAsLocalKey.localKey = QStringLiteral("cloud-id");
    EXPECT_FALSE(runTask(repository->loadSessionCopy(idAsLocalKey)));
}

TEST_F(RepositoryTest, DeleteRemovesTheFolderThenTheRows)
{
    SessionRecordingSummary s = sampleSession("s1");
    runTask(repository->saveSession(s));
    // A folder inside the session folder and a file beside it mean that deleting has to take the
    // whole tree and not just an empty folder.
    ASSERT_TRUE(QDir(dir.path()).mkpath("sessions/s1/video"));
    QFile file(dir.filePath("sessions/s1/gps.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    runTask(repository->deleteSession(s));
    EXPECT_FALSE(QDir(dir.filePath("sessions/s1")).exists());
    EXPECT_EQ(count("SELECT * FROM session_laps"), 0);
    // Saved again without a folder, to show that the rows can go when there are no files to
    // remove.
    runTask(repository->saveSession(s));
    runTask(repository->deleteSession(s)); // no folder left: the rows still go
    EXPECT_EQ(count("SELECT * FROM sessions"), 0);

    // A key that is no folder name never reaches the file system.
    SessionRecordingSummary hostile = sampleSession("x");
    hostile.localKey = QString("../../outside");
    EXPECT_ANY_THROW(runTask(repository->deleteSession(hostile)));
}

TEST_F(RepositoryTest, SamplesWritersAndComputationsGoToTheSessionFolder)
{
    // Works through the repository interface, so that the sample and writer calls are reached the
    // way its other users reach them.
    SessionRecordingRepository &store = *repository;
    const SessionRecordingSummary s = testing::withWrittenStreams(store, sampleSession("s1"), "s1", 3);
    runTask(store.saveSession(s));
    const auto stored = runTask(store.loadSessionCopy(s));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(runTask(store.loadGpsSamples(*stored)).size(), 3);
    EXPECT_EQ(runTask(store.loadObdSamples(*stored)).size(), 1);
    EXPECT_EQ(runTask(store.loadHeartRateSamples(*stored)).size(), 1);
    EXPECT_EQ(runTask(store.loadCanBusChannels(*stored)).channelNames.size(), 1u);

    // The vehicle and heart-rate streams are always read; the CAN-bus choice passes through.
    using Counts = std::array<qsizetype, 4>;
    // Gives the number of GPS, OBD and heart-rate samples and of CAN-bus channels, in that order.
    std::function<Counts(const LoadedSessionStreams &)> counts = [](const LoadedSessionStreams &st) {
        return Counts{st.gpsSamples.size(), st.obdSamples.size(), st.heartRateSamples.size(),
                      static_cast<qsizetype>(st.canBusChannels.channelNames.size())};
    };
    const LoadedSessionOptions without{.includeObd = false, .includeHeartRate = false};
    // Asking for no vehicle and no heart-rate data still gives 1 of each. The CAN-bus data, not
    // asked for here, stay at 0, and come to 1 in the next call, which asks for them.
    EXPECT_EQ(runTask(computeOverLoadedSession(store, *stored, counts, without)), (Counts{3, 1, 1, 0}));
    EXPECT_EQ(runTask(computeOverLoadedSession(store, *stored, counts, {.includeCanBus = true})), (Counts{3, 1, 1, 1}));

    runTask(store.deleteSession(*stored));
    EXPECT_FALSE(QDir(dir.filePath("sessions/s1")).exists());
    EXPECT_FALSE(runTask(store.loadSessionCopy(s)).has_value());
}

TEST_F(RepositoryTest, ReclaimableMediaOutliveTheirSession)
{
    ReclaimableSessionMediaStore store(*db);
    runTask(repository->saveSession(sampleSession("s1")));
    // Without a media folder the session row is removed, but there is nothing to reclaim and so no
    // record is made.
    runTask(store.removeSessionAndRecord("s1", std::nullopt, QString("u"), QString("s1"), 10));
    EXPECT_EQ(count("SELECT * FROM sessions"), 0);
    EXPECT_EQ(count("SELECT * FROM reclaimable_session_media"), 0);
    // The session row is gone already; the record must be written all the same.
    runTask(store.removeSessionAndRecord("s1", QString("reclaimed_media/s1"), QString("u"), QString("s1"), 10));
    // A second record for the same session replaces the first, even with another folder and owner:
    // one row is left, with owner v and time 20.
    runTask(store.removeSessionAndRecord("s1", QString("reclaimed_media/s1b"), QString("v"), QString("s1"), 20));
    SqlRow r = row("SELECT * FROM reclaimable_session_media");
    // Reads the result that row() has just stored, so the query need not run again.
    EXPECT_EQ(last.rowCount(), 1);
    EXPECT_EQ(r.optText("owner_uid"), QString("v"));
    EXPECT_EQ(r.integer("tombstoned_at_ms"), 20);
}

class SyncStateStoreTest : public RepositoryTest {
protected:
    // Each open builds a new store from what the database holds, so a second one shows what the
    // first has really written.
    std::unique_ptr<SessionSyncStateStore> openStore() { return runTask(SessionSyncStateStore::open(*db)); }
};

TEST_F(SyncStateStoreTest, WritesThroughAndHydrates)
{
    // Saved first, because the owner, revision and pending flag of a session are columns of its
    // row.
    runTask(repository->saveSession(sampleSession("s1")));
    auto store = openStore();
    runTask(store->markPending("s1", QString("A"), "s1"));
    // Each mark raises the revision, here to 2, but the session stays in the pending list once.
    runTask(store->markPending("s1", QString("A"), "s1"));
    EXPECT_EQ(store->revision("s1"), 2);
    EXPECT_EQ(store->pendingSessionIdsForUser("A"), QStringList{"s1"});
    // The hash is handed over for user B although the session belongs to A. The owner on record
    // stays, and the hash is found under A.
    runTask(store->rememberSessionCloudHash("s1", "s1", QString("h"), QString("B")));
    EXPECT_EQ(store->sessionOwnerUserId("s1"), QString("A"));
    EXPECT_EQ(store->sessionCloudHashForUser("A", "s1"), QString("h"));
    // Taking away a key that was never pending is harmless and must not fail.
    runTask(store->removePending("missing"));
    runTask(store->setActiveUserId("A"));
    runTask(store->rememberSessionNotesCursor("A", 1'700'000'000'123'456));

    // This store has seen none of the calls above, so what it answers was read from the database.
    auto again = openStore();
    EXPECT_EQ(again->revision("s1"), 2);
    EXPECT_EQ(again->pendingSessionIds(), QStringList{"s1"});
    EXPECT_TRUE(again->hasCloudCopy("s1"));
    EXPECT_EQ(again->activeUserId(), QString("A"));
    EXPECT_EQ(again->sessionNotesCursor("A"), 1'700'000'000'123'456);
    EXPECT_EQ(again->localKeyForOwnerSession(QString("A"), "s1"), QString("s1"));

    // Clears the owner and sets the revision back to 0 in memory and in the row.
    runTask(again->clearSessionSyncMetadata("s1"));
    EXPECT_FALSE(again->sessionOwnerUserId("s1").has_value());
    SqlRow r = row("SELECT owner_uid, sync_revision, sync_pending FROM sessions");
    EXPECT_FALSE(r.optText("owner_uid").has_value());
    EXPECT_EQ(r.integer("sync_revision"), 0);
    EXPECT_TRUE(r.boolean("sync_pending")); // left as stored
}

TEST_F(SyncStateStoreTest, ResolvesLocalKeysAndRetainsPendingPerUser)
{
    auto store = openStore();
    runTask(store->rememberSessionOwner("s1", QString("A"), "s1"));
    EXPECT_EQ(store->resolveLocalKey(QString("A"), "s1"), "s1");
    // The plain id is taken by user A, so B gets the first numbered key, s1__2. Asking also
    // reserves it: C gets s1__3, and B gets s1__2 again when it asks a second time.
    EXPECT_EQ(store->resolveLocalKey(QString("B"), "s1"), "s1__2");
    EXPECT_EQ(store->resolveLocalKey(QString("C"), "s1"), "s1__3");
    EXPECT_EQ(store->resolveLocalKey(QString("B"), "s1"), "s1__2");
    // An id that nobody has taken serves as its own local key.
    EXPECT_EQ(store->resolveLocalKey(std::nullopt, "fresh"), "fresh");
    EXPECT_EQ(store->localKeyForOwnerSession(std::nullopt, "x"), store->localKeyForOwnerSession(QString(""), "x"));

    runTask(store->markPending("a", QString("A"), "a"));
    runTask(store->markPending("b", std::nullopt, "b"));
    runTask(store->markPending("c", QString("C"), "c"));
    // Keeps what is pending for A and drops the rest: the session of user C and also the one
    // without an owner.
    runTask(store->retainPendingSessionsForUser("A"));
    EXPECT_EQ(store->pendingSessionIds(), QStringList{"a"});
}

TEST_F(SyncStateStoreTest, AuthoringIntentsSettleAtTheNextOpen)
{
    runTask(repository->saveSession(sampleSession("saved")));
    auto store = openStore();
    // An intent is recorded for a session that has a row and, next, for one that has none, as if
    // its save had never finished.
    runTask(store->recordAuthoringIntent("saved", "saved"));
    runTask(store->recordAuthoringIntent("lost", "lost"));
    EXPECT_TRUE(store->hasAuthoredSessions());
    testing::LogCapture logs;
    // Opening settles both intents: the one with a row counts as authored here, the other is
    // discarded. Neither stays in the metadata table, so the next open has nothing to settle.
    auto again = openStore();
    EXPECT_TRUE(again->isAuthoredLocally("saved"));
    EXPECT_FALSE(again->isAuthoredLocally("lost"));
    EXPECT_EQ(count("SELECT * FROM data_layer_meta WHERE key LIKE 'authoringIntent:%'"), 0);
    const LogRecord *settled = logs.find("Settled authoring intents left by an interrupted save.");
    ASSERT_NE(settled, nullptr);
    // Two intents were found, and one of them had a session to settle on.
    EXPECT_EQ(settled->fields["intents"], 2);
    EXPECT_EQ(settled->fields["settled"], 1);

    // Turns the mark into a stored false, which is not the same as the NULL of a session that was
    // never marked.
    runTask(again->markFirstUploadLanded("saved"));
    EXPECT_EQ(row("SELECT sync_authored_locally FROM sessions").optBoolean("sync_authored_locally"), false);
}

TEST_F(SyncStateStoreTest, AFailedWriteKeepsMemoryAndIsReported)
{
    runTask(repository->saveSession(sampleSession("s1")));
    auto store = openStore();
    // Makes every update of a sessions row fail while reading still works, so the write of the
    // store fails and nothing else does.
    runTask(db->execute("CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'read only'); END"));
    testing::LogCapture logs;
    // The call ends without throwing although its write is refused. The store goes on with what it
    // has in memory and reports the failure twice, as a non-fatal error and as a warning in the
    // log.
    runTask(store->markPending("s1", QString("A"), "s1"));
    EXPECT_EQ(store->pendingSessionIds(), QStringList{"s1"});
    const LogRecord *failure = logs.findNonFatal("sync_state_persist_failed");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->fields["operation"], "markPending");
    const LogRecord *warning = logs.find("Sync state was not written; the database lags memory.");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->level, LogLevel::warning);
    EXPECT_TRUE(warning->fields.contains("sqliteCode"));
}

// Sync work that ends after the quit closed the database writes nothing and reports no failure.
TEST_F(SyncStateStoreTest, AWriteAfterTheDatabaseClosedIsNotAttempted)
{
    runTask(repository->saveSession(sampleSession("s1")));
    auto store = openStore();
    // The store is opened before the closing, because opening reads the database.
    runTask(db->close());
    testing::LogCapture logs;
    runTask(store->markPending("s1", QString("A"), "s1"));
    runTask(store->rememberSessionCloudHash("s1", "s1", QString("h"), QString("A")));
    // Memory still takes the change, just as it does when a write fails.
    EXPECT_EQ(store->pendingSessionIds(), QStringList{"s1"});
    EXPECT_EQ(logs.findNonFatal("sync_state_persist_failed"), nullptr);
    EXPECT_EQ(logs.find("Sync state was not written; the database lags memory."), nullptr);
    const LogRecord *skipped = logs.find("Sync state not written: the session database was closed for quit.");
    ASSERT_NE(skipped, nullptr);
    // A skipped write is expected while quitting, so it is logged at debug level and not as a
    // warning.
    EXPECT_EQ(skipped->level, LogLevel::debug);
    EXPECT_EQ(skipped->fields["operation"], "markPending");
}

class ImporterTest : public RepositoryTest {
protected:
    // Lays out a session as the importer looks for it: a manifest.json with the encoded session in
    // a folder named after the id. The ASSERT_TRUE ends only this helper, so a test that calls it
    // would run on after a failed open.
    void writeManifest(const SessionRecordingSummary &s)
    {
        QDir(dir.path()).mkpath("sessions/" + s.id);
        QFile file(dir.filePath("sessions/" + s.id + "/manifest.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toJsonBytes(SessionRecordingCodec::encodeSession(s)));
    }
    // Opening the repository runs the import to its end.
    void runImport() { runTask(SqliteSessionRecordingRepository::open(*db, *folders, prefs)); }
    // Shared by all imports of a test, so a second one sees what the first has left or removed.
    FakePreferencesStore prefs;
};

// Notes the name of each trace that is started and hands out no trace object, so tests can check
// that a trace was begun, but nothing about its content.
class RecordedTraces : public PerformanceTraceRecorder {
public:
    QStringList names;
    QCoro::Task<std::unique_ptr<PerformanceTrace>> start(const QString &name, const TraceAttributes &, const TraceMetrics &) override
    {
        names << name;
        co_return std::unique_ptr<PerformanceTrace>();
    }
};

// Installs the recorder for the length of a scope. The destructor takes it out again, so that
// later tests do not record into it.
struct InstalledTraces {
    InstalledTraces() { PerformanceMonitor::installRecorder(traces); }
    ~InstalledTraces() { PerformanceMonitor::installRecorder(nullptr); }
    // Initialised before the constructor body runs, which is why the constructor can already
    // install it.
    std::shared_ptr<RecordedTraces> traces = std::make_shared<RecordedTraces>();
};

TEST_F(ImporterTest, ImportsLegacySessionsWithTheirSyncStateOnce)
{
    SessionRecordingSummary legacy = sampleSession("legacy1");
    writeManifest(legacy);
    writeManifest(sampleSession("present"));
    runTask(repository->saveSession(sampleSession("present")));
    // Only the present session has a row at this point. If the import overwrote it from its
    // manifest, this name would be lost.
    runTask(db->execute("UPDATE sessions SET car_name = 'kept'"));
    prefs.setString("sessions.sync.userId.legacy1", "owner");
    prefs.setInt("sessions.sync.revision.legacy1", 5);
    prefs.setStringList("sessions.sync.pendingIds", {"legacy1"});
    prefs.setString("sessions.sync.cloudHash.owner.legacy1", "hash");
    prefs.setString("sessions.sync.scopeHash.owner.tracks.all", "sh");
    // There is no user between the two dots, so this entry gives no scope row; it is deleted with
    // the others nonetheless.
    prefs.setString("sessions.sync.scopeHash..bad", "x");
    prefs.setString("sessions.sync.activeUserId", "owner");
    // Shares the prefix of the sync keys but is none that the importer knows, so it must stay.
    prefs.setString("sessions.sync.somethingElse", "stays");
    testing::LogCapture logs;
    InstalledTraces traced;
    runImport();
    EXPECT_EQ(traced.traces->names, QStringList{"app_start_session_db_migrate"});

    SqlRow r = row("SELECT * FROM sessions WHERE local_key = 'legacy1'");
    EXPECT_EQ(r.optText("owner_uid"), QString("owner"));
    EXPECT_EQ(r.integer("sync_revision"), 5);
    EXPECT_TRUE(r.boolean("sync_pending"));
    EXPECT_EQ(r.optText("sync_cloud_hash"), QString("hash"));
    EXPECT_EQ(count("SELECT * FROM session_laps WHERE local_key = 'legacy1'"), 3);
    EXPECT_EQ(row("SELECT car_name FROM sessions WHERE local_key = 'present'").text("car_name"), "kept");
    EXPECT_EQ(row("SELECT * FROM session_scopes").text("scope_key"), "tracks.all");
    // A single scope row: the entry without a user was not taken over.
    EXPECT_EQ(last.rowCount(), 1);
    EXPECT_EQ(row("SELECT value FROM data_layer_meta WHERE key = 'migratedVersion'").optText("value"), QString("2"));
    EXPECT_FALSE(QFile::exists(dir.filePath("sessions/legacy1/manifest.json")));
    EXPECT_FALSE(prefs.contains("sessions.sync.revision.legacy1"));
    EXPECT_TRUE(prefs.contains("sessions.sync.somethingElse"));
    // One session is imported, and the one that has a row already is skipped, yet the manifests of
    // both are deleted. The 7 preferences are all those set above except somethingElse.
    EXPECT_EQ(logs.count("Session data-layer import complete: imported=1 skipped=1 failed=0 repairedPendingDownloads=0 "
                         "deletedManifests=2 deletedPrefs=7 cleanupFailed=false repairFailed=false."),
              1);

    // With the marker set nothing is read again, and no trace runs.
    writeManifest(sampleSession("late"));
    runImport();
    EXPECT_EQ(count("SELECT * FROM sessions WHERE local_key = 'late'"), 0);
    EXPECT_EQ(traced.traces->names.size(), 1);
}

TEST_F(ImporterTest, AFailedSessionLeavesTheLegacyStateForTheNextStart)
{
    writeManifest(sampleSession("good"));
    writeManifest(sampleSession("refused-session"));
    prefs.setInt("sessions.sync.revision.good", 3);
    // Refuses one session by its key, so the import meets a success and a failure in the same run.
    runTask(db->execute("CREATE TRIGGER refuse BEFORE INSERT ON sessions WHEN NEW.local_key = 'refused-session' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    testing::LogCapture logs;
    runImport();
    const LogRecord *failure = logs.findNonFatal("import_session_failed");
    ASSERT_NE(failure, nullptr);
    // The log carries only the last eight characters of an id, so refused-session becomes
    // ...-session.
    EXPECT_EQ(failure->fields["session"], "...-session");
    EXPECT_EQ(count("SELECT * FROM sessions"), 1);
    // The marker is withheld because one session failed. The manifest and preferences of the
    // session that did succeed stay as well, so the next start finds the whole older state again.
    EXPECT_EQ(count("SELECT * FROM data_layer_meta WHERE key = 'migratedVersion'"), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("sessions/good/manifest.json")));
    EXPECT_TRUE(prefs.contains("sessions.sync.revision.good"));

    runTask(db->execute("DROP TRIGGER refuse"));
    runImport();
    // The second run skips the session stored before and imports the one refused before, hence
    // imported=1 and skipped=1. Only now are both manifests and the one preference deleted and the
    // marker set.
    EXPECT_EQ(count("SELECT * FROM sessions"), 2);
    EXPECT_EQ(row("SELECT sync_revision FROM sessions WHERE local_key = 'good'").integer("sync_revision"), 3);
    EXPECT_EQ(logs.count("Session data-layer import complete: imported=1 skipped=1 failed=0 repairedPendingDownloads=0 "
                         "deletedManifests=2 deletedPrefs=1 cleanupFailed=false repairFailed=false."),
              1);
    EXPECT_EQ(count("SELECT * FROM data_layer_meta WHERE key = 'migratedVersion'"), 1);
}

TEST_F(ImporterTest, ASessionsFolderThatCannotBeListedLeavesTheLegacyStateForTheNextStart)
{
    writeManifest(sampleSession("legacy"));
    prefs.setInt("sessions.sync.revision.legacy", 4);
    {
        // Both objects hold for this block only, so the import after it can list the folder again.
        testing::UnlistableFolder sessions(dir.filePath("sessions"));
        ASSERT_TRUE(sessions.changed());
        // A privileged process can read a folder whatever its permissions say. The thread has to
        // give that up for the folder to be truly unreadable, and where it cannot, the test is
        // skipped.
        testing::FilePermissionsEnforced enforced;
        if (!enforced.active())
            GTEST_SKIP() << "this thread cannot give up reading past file permissions";
        // The error must come out of the import. Taken for an empty folder, it would let the
        // marker be set, and the sessions in that folder would never be imported.
        EXPECT_THROW(runImport(), std::filesystem::filesystem_error);
        EXPECT_EQ(count("SELECT * FROM data_layer_meta WHERE key = 'migratedVersion'"), 0);
        EXPECT_TRUE(prefs.contains("sessions.sync.revision.legacy"));
    }
    runImport();
    ASSERT_EQ(count("SELECT * FROM sessions WHERE local_key = 'legacy'"), 1);
    EXPECT_EQ(row("SELECT sync_revision FROM sessions WHERE local_key = 'legacy'").integer("sync_revision"), 4);
    EXPECT_EQ(count("SELECT * FROM data_layer_meta WHERE key = 'migratedVersion'"), 1);
}

TEST_F(ImporterTest, MissingCloudPayloadsRaiseThePendingDownloadMarker)
{
    SessionRecordingSummary s = sampleSession("s1");
    s.firebaseSaveState = SessionFirebaseSaveState::notSaved;
    // The stream now has a place in the cloud, while its local path names a file that this test
    // never writes. That combination is what the check at import looks for, and no manifest is
    // needed for it.
    s.telemetryStreams[0].storagePath = QString("users/u/sessions/s1/telemetry/gps.csv.gz");
    runTask(repository->saveSession(s));
    testing::LogCapture logs;
    runImport();
    // The plain save left this column NULL, so the true value comes from the import.
    EXPECT_EQ(row("SELECT cloud_telemetry_pending_download FROM sessions").optBoolean("cloud_telemetry_pending_download"), true);
    EXPECT_EQ(logs.count("Re-raised the pending-download marker on sessions whose cloud telemetry payloads are missing on disk."), 1);
    // Three dots and the last eight characters: of twelve letters, abcd is cut off.
    EXPECT_EQ(SessionDataLayerImporter::shortSessionId("abcdefghijkl"), "...efghijkl");
}

} // namespace
} // namespace quintrel
