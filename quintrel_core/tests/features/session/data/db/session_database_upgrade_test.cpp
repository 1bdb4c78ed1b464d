/*
 * Builds SQLite files as older schema versions left them, lets openDb upgrade them, and checks the
 * columns, rows, indexes and log messages that result. Old tables are derived from the current
 * specs by dropping columns, so a column added to a spec also appears in these old files unless it
 * is listed as dropped. In the upgrade tests a raw connection writes the file inside its own block
 * and is closed before openDb opens the same path. The last test instead runs a single upgrade
 * step directly on the raw connection.
 */
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"

#include "quintrel_core/features/session/data/db/session_database_schema.h"
#include "quintrel_core/features/session/data/db/session_database_tables.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <set>

namespace quintrel {
namespace {

using testing::runTask;

// A table as an older build created it: the current one without some columns.
SqlTableSpec olderTable(const SqlTableSpec &current, const QStringList &dropped, const QStringList &primaryKey = {})
{
    // Works on a copy, because the spec passed in is the shared current one that later assertions
    // compare against.
    SqlTableSpec older = current;
    // Names the table does not have are ignored, so one drop list can be applied to several
    // tables, as the version 12 test does.
    std::erase_if(older.columns, [&](const SqlColumnSpec &c) { return dropped.contains(c.name); });
    // An empty key list keeps the current primary key. Version 5 laps pass their own, since they
    // are keyed by local_key and number and have no ordinal column.
    if (!primaryKey.isEmpty())
        older.primaryKey = primaryKey;
    return older;
}

// Columns the version 5 sessions table lacks. Any session column not listed here is already
// present in the old file, so an upgrade step that adds it has to cope with finding it there.
const QStringList kRebuiltSessionColumns{
    "audio_slates_json", "import_source", "vehicle_type", "gps_sample_rate_resolved", "cloud_telemetry_pending_download",
    "video_alignment_id", "video_alignment_pending_publish", "video_alignment_footage_id", "recorded_utc_offset_minutes",
    "import_fingerprint", "sync_authored_locally", "notes", "notes_pending_publish"};

// Reads the columns from the live database. A table that does not exist gives no rows and so an
// empty set, which makes the comparison with the spec fail rather than the query.
std::set<QString> columnsOf(SessionDatabase &db, const QString &table)
{
    const SqlResult info = runTask(db.select(("PRAGMA table_info(" + table + ")").toStdString()));
    std::set<QString> names;
    for (int r = 0; r < info.rowCount(); ++r)
        names.insert(SqlRow(info, r).text("name"));
    return names;
}

// The same set taken from the spec. Sets ignore position on purpose of the comparison: ALTER TABLE
// adds a column at the end, wherever the spec lists it.
std::set<QString> columnsOf(const SqlTableSpec &table)
{
    std::set<QString> names;
    for (const auto &c : table.columns)
        names.insert(c.name);
    return names;
}

class SchemaUpgradeTest : public testing::DatabaseFixture {
protected:
    // Inserts a session with the columns these tests need, using the key as both local_key and
    // session_id. The extra strings are pasted into the SQL as they are, so each must begin with a
    // comma, both must name the same number of items, and text values must bring their own quotes.
    void insertSession(SqliteConnection &raw, const QString &key, qint64 startedAtMs, const QString &extraColumns = {},
                       const QString &extraValues = {})
    {
        raw.executeScript(("INSERT INTO sessions (local_key, session_id, car_id, track_id, started_at_ms, stopped_at_ms, phase, "
                           "firebase_save_state, car_name, track_name, weather_condition, car_max_rpm, forward_gear_count, "
                           "telemetry_sample_count"
                           + extraColumns + ") VALUES ('" + key + "', '" + key + "', 'c', 't', " + QString::number(startedAtMs)
                           + ", 0, 'complete', 'saved', 'C', 'T', 'dry', 7000, 6, 0" + extraValues + ")")
                              .toStdString());
    }
};

TEST_F(SchemaUpgradeTest, Version5IsRebuiltAndEndsWithTheCurrentColumns)
{
    {
        // This connection lives only until the end of the block, so its file is complete and
        // closed before openDb starts the upgrade.
        SqliteConnection raw(dbPath());
        SqlTableSpec sessions = olderTable(sessionsTable(), kRebuiltSessionColumns);
        raw.execute(sessions.createSql().toStdString());
        raw.execute(olderTable(sessionLapsTable(), {"ordinal"}, {"local_key", "number"}).createSql().toStdString());
        raw.execute(olderTable(telemetryStreamsTable(), {"capture_clock", "gps_time_calibration"}).createSql().toStdString());
        raw.execute(sessionScopesTable().createSql().toStdString());
        raw.execute(dataLayerMetaTable().createSql().toStdString());
        // The version number is what marks the file as old; SQLite reports 0 for a file where it
        // was never set. The index is one that the rebuild of the laps table must bring back.
        raw.executeScript("CREATE INDEX idx_laps_duration ON session_laps (local_key, duration_ms); PRAGMA user_version = 5;");
        // This JSON value must come through the rebuild of the sessions table unchanged; it is
        // read back below.
        insertSession(raw, "a", 0, ", video_capture_window_json", ", '{\"startCommandAt\":1}'");
        for (int n = 1; n <= 3; ++n)
            raw.executeScript(("INSERT INTO session_laps (local_key, number, started_at_ms, ended_at_ms, duration_ms, type) "
                               "VALUES ('a', " + QString::number(n) + ", 0, 1, 1, 'timed')")
                                  .toStdString());
    }
    // Capturing starts before the database is opened, so that messages logged during the upgrade
    // are counted.
    testing::LogCapture logs;
    auto &db = openDb();
    EXPECT_EQ(SqlRow(runTask(db.select("PRAGMA user_version")), 0).integer("user_version"), 25);
    // The list also covers tables the old file never had, such as durable_operations, so this
    // proves both the added columns and the created tables.
    for (const SqlTableSpec *table : sessionDatabaseTables())
        EXPECT_EQ(columnsOf(db, table->name), columnsOf(*table)) << table->name.toStdString();
    // The old rows had no ordinal. The upgrade must fill it from the lap order, giving 1, 2 and 3
    // here, so upgraded ordinals start at 1 and not at 0.
    const SqlResult laps = runTask(db.select("SELECT ordinal FROM session_laps ORDER BY number"));
    ASSERT_EQ(laps.rowCount(), 3);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(SqlRow(laps, r).integer("ordinal"), r + 1);
    EXPECT_EQ(SqlRow(runTask(db.select("SELECT video_capture_window_json FROM sessions WHERE local_key = 'a'")), 0)
                  .text("video_capture_window_json"),
              "{\"startCommandAt\":1}");
    // The index of the rebuilt laps table came back, and the outbox index exists.
    EXPECT_EQ(runTask(db.select("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'")).rowCount(), 2);
    // Four columns were not dropped from the old tables although an upgrade step adds them; each
    // is skipped with a message instead of failing the upgrade.
    EXPECT_EQ(logs.count("Skipped a column an earlier upgrade attempt had already added."), 4);
    EXPECT_EQ(logs.count("Migrated undownloaded-cloud-telemetry detection to its own column."), 1);
}

TEST_F(SchemaUpgradeTest, Version12GetsTheOutboxColumnsAppended)
{
    {
        SqliteConnection raw(dbPath());
        // Specs are told apart by address, which works because the list points at the same objects
        // the accessor functions return. The reclaimable media table is not created at all, so the
        // upgrade has to add it.
        for (const SqlTableSpec *table : sessionDatabaseTables()) {
            if (table == &durableOperationsTable())
                raw.execute(olderTable(*table, {"dead_lettered_at_ms", "requires_resolution", "recovery_attempt_count",
                                                "recovery_exhausted_at_ms", "recovery_last_error_code", "revision",
                                                "scheduling_disposition", "recovery_claim_token", "recovery_claim_expires_at_ms"})
                                .createSql()
                                .toStdString());
            else if (table != &reclaimableSessionMediaTable())
                raw.execute(olderTable(*table, {"capture_clock", "gps_time_calibration"}).createSql().toStdString());
        }
        // This index covers created_at_ms alone. It has the name of the current index, so the
        // upgrade must replace it and not merely find that the name exists.
        raw.executeScript("CREATE INDEX idx_durable_operations_ready ON durable_operations (created_at_ms); PRAGMA user_version = 12;");
    }
    auto &db = openDb();
    // table_info lists columns in table order, so its last row is the column that was appended
    // last.
    const SqlResult info = runTask(db.select("PRAGMA table_info(durable_operations)"));
    EXPECT_EQ(SqlRow(info, info.rowCount() - 1).text("name"), "recovery_claim_expires_at_ms");
    EXPECT_EQ(columnsOf(db, "durable_operations"), columnsOf(durableOperationsTable()));
    EXPECT_EQ(columnsOf(db, "reclaimable_session_media"), columnsOf(reclaimableSessionMediaTable()));
    // sqlite_master keeps the text of the CREATE statement, so this compares the index definition
    // itself. The position 4 ties the test to the order of the statement list.
    const QString indexSql = SqlRow(runTask(db.select("SELECT sql FROM sqlite_master WHERE name = 'idx_durable_operations_ready'")), 0)
                                 .text("sql");
    EXPECT_EQ(indexSql, sessionDatabaseIndexStatements().at(4));
}

TEST_F(SchemaUpgradeTest, Version24ClearsHashesOfRecentUncalibratedExternalGpsSessions)
{
    // The first start time that counts as recent; the rows below sit exactly on it and one
    // millisecond before it.
    const qint64 era = SessionDatabaseSchema::gpsTimeCalibrationEraStartMs;
    {
        SqliteConnection raw(dbPath());
        // The tables already have their current shape and only the version number is old, so the
        // steps that add columns find them present. That accounts for the two skip messages
        // expected below.
        for (const SqlTableSpec *table : sessionDatabaseTables())
            raw.execute(table->createSql().toStdString());
        raw.executeScript("PRAGMA user_version = 24;");
        const QString external = ", sync_cloud_hash, device_identity_json";
        // Each of the other two rows differs from this one in a single condition: before-era
        // starts 1 ms too early, and phone-gps names the internal receiver. Only at-era may lose
        // its hash.
        insertSession(raw, "at-era", era, external, ", 'h', '{\"gpsRemoteId\":\"EXT\"}'");
        insertSession(raw, "before-era", era - 1, external, ", 'h', '{\"gpsRemoteId\":\"EXT\"}'");
        insertSession(raw, "phone-gps", era, external, ", 'h', '{\"gpsRemoteId\":\"PHONE_INTERNAL\"}'");
        // Each session gets a gps stream that leaves gps_time_calibration out, which is the
        // uncalibrated state the upgrade looks for.
        for (const char *key : {"at-era", "before-era", "phone-gps"})
            raw.executeScript(QString("INSERT INTO telemetry_streams (local_key, stream_id, device_type, format, schema_version) "
                                      "VALUES ('%1', 'gps', 'gps', 'csv', 1)")
                                  .arg(key)
                                  .toStdString());
    }
    testing::LogCapture logs;
    auto &db = openDb();
    const SqlResult rows = runTask(db.select("SELECT local_key, sync_cloud_hash FROM sessions ORDER BY local_key"));
    EXPECT_FALSE(SqlRow(rows, 0).optText("sync_cloud_hash").has_value()); // at-era
    EXPECT_EQ(SqlRow(rows, 1).optText("sync_cloud_hash"), QString("h"));   // before-era
    EXPECT_EQ(SqlRow(rows, 2).optText("sync_cloud_hash"), QString("h"));   // phone-gps
    EXPECT_EQ(logs.count("Skipped a column an earlier upgrade attempt had already added."), 2);
    const LogRecord *cleared = logs.find(
        "Cleared stored cloud summary hashes of recent GPS sessions so an upgraded store re-reads any GPS time calibration it dropped.");
    // Stops the test here if the message is missing, because the next line dereferences the
    // record.
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(cleared->fields["clearedCount"], 1);
}

TEST_F(SchemaUpgradeTest, CameraHashesClearOnlyForSingleCameraRowsWithARemoteId)
{
    // openDb is not used here: the step under test takes the raw connection, so no other upgrade
    // step can touch the rows.
    SqliteConnection raw(dbPath());
    for (const SqlTableSpec *table : sessionDatabaseTables())
        raw.execute(table->createSql().toStdString());
    const qint64 era = SessionDatabaseSchema::multiCameraEraStartMs;
    const QString cols = ", sync_cloud_hash, device_identity_json";
    // The one row that meets every condition: it starts exactly at the era, has a non-empty camera
    // id and has no cameras list.
    insertSession(raw, "single", era, cols, ", 'h', '{\"cameraRemoteId\":\"cam\"}'");
    insertSession(raw, "empty-id", era, cols, ", 'h', '{\"cameraRemoteId\":\"\"}'");
    // The presence of a cameras key is enough to keep the hash, even when the list is empty.
    insertSession(raw, "listed", era, cols, ", 'h', '{\"cameraRemoteId\":\"cam\",\"cameras\":[]}'");
    // Text that is not JSON must neither stop the step nor cost the row its hash.
    insertSession(raw, "broken", era, cols, ", 'h', 'not json'");
    insertSession(raw, "old", era - 1, cols, ", 'h', '{\"cameraRemoteId\":\"cam\"}'");
    EXPECT_EQ(SessionDatabaseSchema::forgetCloudHashesOfRowsMissingCameras(raw), 1);
    // The returned count alone would not show which row was changed, so the row is checked by key.
    EXPECT_EQ(raw.select("SELECT 1 FROM sessions WHERE sync_cloud_hash IS NULL AND local_key = 'single'").rowCount(), 1);
}

} // namespace
} // namespace quintrel
