/*
 * Checks the conversion between a session summary and its database rows without opening a
 * database. toRowSet produces companions, the helpers turn these into the rows SQLite would
 * return, and toSummary reads them back. The tests cover the round trip, the columns that are
 * written or left out, damaged values, and the choice of the best lap.
 */
#include "quintrel_core/tests/features/session/data/db/session_fixtures.h"

#include "quintrel_core/features/session/data/db/session_row_mapper.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Reads a companion back as the row SQLite would give for it.
SessionRow rowOf(const SqlCompanion &c)
{
    std::vector<QString> columns;
    std::vector<SqlValue> cells;
    for (const auto &column : sessionsTable().columns) {
        columns.push_back(column.name);
        // An empty slot means the column was not written, which differs from a slot that holds an
        // SQL null.
        const auto &slot = c.slot(column.name);
        // For an unwritten column SQLite would store the default. Only the defaults 0 and '[]' are
        // imitated here; a column with another default reads as null.
        if (slot)
            cells.push_back(*slot);
        else if (column.defaultSql == "0")
            cells.push_back(qint64(0));
        else if (column.defaultSql == "'[]'")
            cells.push_back(QString("[]"));
        else
            cells.push_back(sqlNull());
    }
    SqlResult result(columns, cells);
    return SessionRow::map(SqlRow(result, 0));
}

// The counterpart for laps and streams, which takes the table from each companion. Unlike rowOf it
// applies no defaults: a column that was not written reads as null.
template <typename Row>
std::vector<Row> rowsOf(const std::vector<SqlCompanion> &companions)
{
    std::vector<Row> rows;
    for (const auto &c : companions) {
        std::vector<QString> columns;
        std::vector<SqlValue> cells;
        for (const auto &column : c.table().columns) {
            columns.push_back(column.name);
            cells.push_back(c.slot(column.name).value_or(sqlNull()));
        }
        SqlResult result(columns, cells);
        rows.push_back(Row::map(SqlRow(result, 0)));
    }
    return rows;
}

// Uses the summary's storage key as the row key, so the summary read back carries a localKey even
// if the original had none.
SessionRecordingSummary roundTrip(const SessionRecordingSummary &s)
{
    const SessionRowSet set = SessionRowMapper::toRowSet(s, s.storageKey());
    return SessionRowMapper::toSummary(rowOf(set.session), rowsOf<SessionLapRow>(set.laps), rowsOf<TelemetryStreamRow>(set.streams));
}

TEST(SessionRowMapperTest, RoundTripKeepsTheSummary)
{
    SessionRecordingSummary s = testing::sampleSession("s1");
    const SessionRecordingSummary back = roundTrip(s);
    s.localKey = QString("s1"); // the row names its key
    EXPECT_EQ(back.startedAtUtc(), s.startedAtUtc());
    EXPECT_EQ(back.laps, s.laps);
    EXPECT_EQ(back.telemetryStreams, s.telemetryStreams);
    EXPECT_EQ(back.cameras, s.cameras);
    EXPECT_EQ(back.gpsMountYawDegrees, 12.5);
    EXPECT_EQ(back.dataQualityIssues, s.dataQualityIssues);
    EXPECT_EQ(back.firebaseSavedAt, s.firebaseSavedAt);
    EXPECT_EQ(back.recordedUtcOffsetMinutes, 120);
}

TEST(SessionRowMapperTest, ColumnsWrittenFromTheSummary)
{
    SessionRecordingSummary s = testing::sampleSession("s1");
    SessionRowSet set = SessionRowMapper::toRowSet(s, "key");
    // The sample has three laps, but the out lap is not counted.
    EXPECT_EQ(std::get<qint64>(*set.session.slot("lap_count")), 2);
    // Lap 3 is the fastest: 179,000 - 120,000 = 59,000.
    EXPECT_EQ(std::get<qint64>(*set.session.slot("best_lap_ms")), 59'000);
    // Without extras these columns are left out of the write altogether, not written as null.
    EXPECT_FALSE(set.session.isPresentForTesting("owner_uid"));
    EXPECT_FALSE(set.session.isPresentForTesting("cloud_telemetry_pending_download"));
    EXPECT_TRUE(isSqlNull(*set.session.slot("audio_slates_json")));
    const QString identity = std::get<QString>(*set.session.slot("device_identity_json"));
    EXPECT_FALSE(identity.contains("cameras")); // one camera only
    EXPECT_FALSE(identity.contains("cameraDeviceType"));
    // A missing name is still written as a key with a null value, while the camera list is omitted
    // for one camera.
    EXPECT_TRUE(identity.contains("\"gpsName\":null"));
    // No list becomes SQL null and an empty list becomes "[]", so the difference survives storage.
    EXPECT_TRUE(isSqlNull(*set.laps[0].slot("missed_sectors_json")));
    EXPECT_EQ(std::get<QString>(*set.laps[1].slot("missed_sectors_json")), "[]");

    // With no laps to count, the summary's own lapCount is written instead.
    s.laps.clear();
    s.lapCount = 7;
    EXPECT_EQ(std::get<qint64>(*SessionRowMapper::toRowSet(s, "key").session.slot("lap_count")), 7);
    // A time before the epoch rounds toward minus infinity.
    s.startedAt = QDateTime::fromMSecsSinceEpoch(-2, Qt::UTC);
    EXPECT_EQ(std::get<qint64>(*SessionRowMapper::toRowSet(s, "key").session.slot("started_at_ms")), -2);

    SessionRowExtras extras;
    // The extra is set but holds no value, which means write null. An extra that was never set,
    // such as the one checked last, leaves its column out.
    extras.ownerUid = std::optional<QString>();
    extras.syncRevision = std::optional<qint64>(5);
    set = SessionRowMapper::toRowSet(s, "key", extras);
    EXPECT_TRUE(isSqlNull(*set.session.slot("owner_uid")));
    EXPECT_EQ(std::get<qint64>(*set.session.slot("sync_revision")), 5);
    EXPECT_FALSE(set.session.isPresentForTesting("sync_authored_locally"));
}

TEST(SessionRowMapperTest, LenientReadsFallBack)
{
    // Starts from a valid row and then damages single fields, so that each fallback below can be
    // traced to one change.
    const SessionRowSet set = SessionRowMapper::toRowSet(testing::sampleSession("s1"), "s1");
    SessionRow row = rowOf(set.session);
    row.phase = "matchingVideo";
    row.firebaseSaveState = "weird";
    row.vehicleType = QString("boat");
    // Valid JSON but not an object, so everything kept in it is lost on reading: the camera name
    // and the mount angle come back without a value.
    row.deviceIdentityJson = QString("[1]");
    row.telemetryFilesJson = QString("not json");
    // An object where a list is expected; it must read as an empty list.
    row.dataQualityIssuesJson = "{\"a\":1}";
    row.notesPendingPublish.reset();
    row.gpsSampleRateResolved.reset();
    std::vector<SessionLapRow> laps = rowsOf<SessionLapRow>(set.laps);
    laps[0].type = "sprint";            // reads as timed, but only "timed" rows compete for best
    laps[1].durationMs = -5;            // counts as 0: the best lap
    laps[1].missedSectorsJson = QString("[1,\"x\",3]");
    laps[2].missedSectorsJson = QString("{}");
    std::vector<TelemetryStreamRow> streams = rowsOf<TelemetryStreamRow>(set.streams);
    streams[0].gpsTimeCalibration = QString("{broken");
    streams[0].gearSource = QString("unknown");
    const SessionRecordingSummary s = SessionRowMapper::toSummary(row, laps, streams);
    // A phase name that is not recognised reads as complete, whereas an unknown save state reads
    // as notSaved, so a bad value never claims a finished upload.
    EXPECT_EQ(s.phase, SessionRecordingPhase::complete);
    EXPECT_EQ(s.firebaseSaveState, SessionFirebaseSaveState::notSaved);
    EXPECT_EQ(s.vehicleType, VehicleType::car);
    EXPECT_FALSE(s.cameraName.has_value());
    EXPECT_FALSE(s.gpsMountYawDegrees.has_value());
    EXPECT_TRUE(s.dataQualityIssues.isEmpty());
    EXPECT_FALSE(s.notesPendingPublish);
    EXPECT_EQ(s.laps[0].type, SessionLapType::timed);
    EXPECT_FALSE(s.laps[0].isBest);
    // Its -5 counts as 0 and beats the 59,000 of lap 3, so the best mark moves away from the lap
    // that had it in the sample.
    EXPECT_TRUE(s.laps[1].isBest);
    EXPECT_FALSE(s.laps[2].isBest);
    // Entries that are not numbers are dropped and the rest kept: [1,"x",3] gives 1 and 3.
    EXPECT_EQ(s.laps[1].missedSectorIndexes, (QList<int>{1, 3}));
    // An object is not a list, so the field has no value at all rather than an empty list.
    EXPECT_FALSE(s.laps[2].missedSectorIndexes.has_value());
    EXPECT_FALSE(s.telemetryStreams[0].gpsTimeCalibration.has_value());
    EXPECT_FALSE(s.telemetryStreams[0].gearSource.has_value());
}

TEST(SessionRowMapperTest, EqualTimedLapsMarkTheEarliestBest)
{
    SessionRecordingSummary s = testing::sampleSession("s1");
    // Both timed laps now last 61,000 ms, while the sample still flags the last one as best. The
    // mark must come from the durations, with the earlier lap winning, and not from that flag.
    s.laps[1].durationMs = 61'000;
    s.laps[2].durationMs = 61'000;
    const SessionRecordingSummary back = roundTrip(s);
    EXPECT_TRUE(back.laps[1].isBest);
    EXPECT_FALSE(back.laps[2].isBest);
}

} // namespace
} // namespace quintrel
