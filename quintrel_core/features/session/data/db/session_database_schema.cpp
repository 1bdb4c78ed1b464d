/*
 * Brings a session database file to the current schema and sets up its connection. open() reads
 * user_version, then refuses a newer file, creates the tables of a new one, or lets Upgrade::run
 * apply the missing steps. The new version is stored only after those steps, so a failed upgrade
 * starts again from the old version at the next open and can meet work already done. Messages are
 * collected in the caller's vector instead of being written here. The two forget functions clear
 * cloud hashes and serve as upgrade steps.
 */
#include "quintrel_core/features/session/data/db/session_database_schema.h"

#include "quintrel_core/features/session/data/db/session_database_tables.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/platform/json.h"

#include <map>

namespace quintrel {

namespace {

const QString kMigrationScope = QStringLiteral("session_db_migration");

struct Upgrade {
    SqliteConnection &db;
    std::vector<LogRecord> &log;

    void info(const QString &message, Json fields = Json::object())
    {
        log.push_back(LogRecord{LogLevel::info, kMigrationScope, message, std::move(fields)});
    }

    bool hasColumn(const QString &table, const QString &column)
    {
        const SqlResult info = db.select(("PRAGMA table_info(" + table + ")").toStdString());
        for (int r = 0; r < info.rowCount(); ++r) {
            if (SqlRow(info, r).optText("name") == column)
                return true;
        }
        return false;
    }

    // Uses the present definition from the table spec unless an override is given; without one the
    // column must be in the spec, because the lookup result is dereferenced. SQLite has no "IF NOT
    // EXISTS" for ADD COLUMN, so the check is what lets a repeated upgrade or a later step ask for
    // the same column again. SQLite also refuses a NOT NULL column here unless its default is not
    // null.
    void addColumn(const SqlTableSpec &table, const QString &column, const QString &definitionOverride = {})
    {
        if (hasColumn(table.name, column)) {
            Json fields = Json::object();
            fields["table"] = table.name.toStdString();
            fields["column"] = column.toStdString();
            info(QStringLiteral("Skipped a column an earlier upgrade attempt had already added."), fields);
            return;
        }
        const QString definition = definitionOverride.isEmpty() ? table.column(column)->definition() : definitionOverride;
        db.execute(("ALTER TABLE " + table.name + " ADD COLUMN " + definition).toStdString());
    }

    // Recreates a table with its current definition, copying rows across.
    void rebuild(const SqlTableSpec &table, const QStringList &newColumns, const std::map<QString, QString> &fill)
    {
        const bool foreignKeys = SqlRow(db.select("PRAGMA foreign_keys"), 0).integer("foreign_keys") != 0;
        const bool legacyAlter = SqlRow(db.select("PRAGMA legacy_alter_table"), 0).integer("legacy_alter_table") != 0;
        if (foreignKeys)
            db.executeScript("PRAGMA foreign_keys = OFF;");
        db.begin();
        try {
            // Indexes and triggers vanish with the old table, so their SQL is kept and run again
            // after the rename. Automatic indexes have a null sql and come back with the new
            // table.
            const SqlResult attached = db.select("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = ?;", {table.name});
            QStringList recreate;
            for (int r = 0; r < attached.rowCount(); ++r) {
                SqlRow row(attached, r);
                if (row.optText("type") == "table")
                    continue;
                if (auto sql = row.optText("sql"))
                    recreate << *sql;
            }
            const QString tmp = "tmp_for_copy_" + table.name;
            db.execute(table.createSql(tmp).toStdString());
            QStringList columns;
            QStringList expressions;
            for (const auto &c : table.columns) {
                // A fill expression wins over newColumns, which leaves a column out of the copy so
                // that it takes its default. Other columns of the spec are read by name and must
                // exist in the old table; old columns that the spec lacks are lost.
                const auto filled = fill.find(c.name);
                if (newColumns.contains(c.name) && filled == fill.end())
                    continue;
                columns << c.name;
                expressions << (filled != fill.end() ? filled->second : c.name);
            }
            db.execute(("INSERT INTO " + tmp + " (" + columns.join(", ") + ") SELECT " + expressions.join(", ") + " FROM "
                        + table.name)
                           .toStdString());
            db.execute(("DROP TABLE " + table.name).toStdString());
            // In legacy mode, with foreign keys off, the rename leaves references in other tables,
            // views and triggers alone. Otherwise it could fail on a view or trigger that names
            // the table just dropped.
            if (!legacyAlter)
                db.executeScript("pragma legacy_alter_table = 1;");
            db.execute(("ALTER TABLE " + tmp + " RENAME TO " + table.name).toStdString());
            if (!legacyAlter)
                db.executeScript("pragma legacy_alter_table = 0;");
            for (const auto &sql : recreate)
                db.executeScript(sql.toStdString());
            db.commit();
        } catch (...) {
            // SQLite ends the transaction itself after some errors, and a rollback would then fail
            // and hide the first error.
            if (db.inTransaction())
                db.rollback();
            throw;
        }
        if (foreignKeys)
            db.executeScript("PRAGMA foreign_keys = ON;");
    }

    void logCount(qint64 count, const QString &message, const char *field)
    {
        if (count <= 0)
            return;
        Json fields = Json::object();
        fields[field] = count;
        info(message, fields);
    }

    // The value of from stays at the stored version throughout, and a test "from < n" guards the
    // work that leads to version n. A store at 9 starts with vehicle_type, then gets
    // gps_sample_rate_resolved, a new outbox table and the later steps that apply. Later steps use
    // columns added by earlier ones, so the order matters.
    void run(qint64 from)
    {
        const auto &sessions = sessionsTable();
        const auto &laps = sessionLapsTable();
        const auto &streams = telemetryStreamsTable();
        const auto &outbox = durableOperationsTable();
        if (from < 2)
            addColumn(streams, "ordinal");
        if (from < 3) {
            addColumn(sessions, "best_eligible_lap_ms");
            addColumn(laps, "missed_sectors_json");
        }
        if (from < 4) {
            const qint64 rescued = db.execute(
                "UPDATE sessions SET phase = 'complete', firebase_save_state = 'notSaved' WHERE phase = 'matchingVideo'");
            logCount(rescued,
                     "Rescued sessions stuck in the removed matchingVideo phase; normalised to complete and re-queued for upload.",
                     "rescuedCount");
        }
        if (from < 5) {
            // A stored window V becomes the array [V]; rows without one keep NULL. The explicit
            // definition means the column is not looked up in the spec.
            addColumn(sessions, "video_capture_windows_json", "\"video_capture_windows_json\" TEXT");
            db.execute("UPDATE sessions SET video_capture_windows_json = '[' || video_capture_window_json || ']' WHERE "
                       "video_capture_window_json IS NOT NULL");
        }
        // The fill copies number into ordinal, so lap number 3 gets ordinal 3.
        if (from < 6)
            rebuild(laps, {"ordinal"}, {{"ordinal", "number"}});
        // The list must name every spec column that a store below 7 lacks at this point; one left
        // out would be selected from the old table and fail the copy. The rebuilt table has all
        // present columns, so later steps that add one mostly test rebuilt first.
        if (from < 7)
            rebuild(sessions,
                    {"audio_slates_json", "import_source", "vehicle_type", "gps_sample_rate_resolved",
                     "cloud_telemetry_pending_download", "video_alignment_id", "video_alignment_pending_publish",
                     "video_alignment_footage_id", "recorded_utc_offset_minutes", "import_fingerprint",
                     "sync_authored_locally", "notes", "notes_pending_publish"},
                    {});
        const bool rebuilt = from < 7;
        if (from == 7)
            addColumn(sessions, "audio_slates_json");
        if (!rebuilt && from < 9)
            addColumn(sessions, "import_source");
        if (!rebuilt && from < 10)
            addColumn(sessions, "vehicle_type");
        if (!rebuilt && from < 11)
            addColumn(sessions, "gps_sample_rate_resolved");
        if (from < 12) {
            db.execute(outbox.createSql().toStdString());
            db.execute("CREATE INDEX IF NOT EXISTS idx_durable_operations_ready ON durable_operations (dead_lettered_at_ms, "
                       "next_attempt_at_ms, created_at_ms)");
        }
        // Only a store at exactly 12 has the older outbox table; one below 12 has just been given
        // the present definition.
        if (from == 12) {
            for (const char *c : {"dead_lettered_at_ms", "requires_resolution", "recovery_attempt_count",
                                  "recovery_exhausted_at_ms", "recovery_last_error_code", "revision", "scheduling_disposition",
                                  "recovery_claim_token", "recovery_claim_expires_at_ms"})
                addColumn(outbox, c);
            db.execute("DROP INDEX IF EXISTS idx_durable_operations_ready");
            // Taken by position, as the fifth statement, so the order of the shared index list
            // matters here.
            db.execute(sessionDatabaseIndexStatements().at(4).toStdString());
        }
        if (from < 14) {
            if (!rebuilt)
                addColumn(sessions, "cloud_telemetry_pending_download");
            // Marks sessions without a saved time, in a state other than notSaved, that have a
            // stream with a storage path and no stream with only a local path. One stream in
            // storage only is enough for the mark; a second stream with just a local path prevents
            // it. The column must exist by now, from the rebuild or the step above.
            const qint64 pending = db.execute(
                "UPDATE sessions SET cloud_telemetry_pending_download = 1 WHERE firebase_saved_at_ms IS NULL AND "
                "firebase_save_state <> 'notSaved' AND EXISTS (SELECT 1 FROM telemetry_streams s WHERE s.local_key = "
                "sessions.local_key AND s.storage_path IS NOT NULL) AND NOT EXISTS (SELECT 1 FROM telemetry_streams s WHERE "
                "s.local_key = sessions.local_key AND s.local_path IS NOT NULL AND s.storage_path IS NULL)");
            Json fields = Json::object();
            fields["pendingDownloadCount"] = pending;
            info(QStringLiteral("Migrated undownloaded-cloud-telemetry detection to its own column."), fields);
        }
        if (from < 15)
            db.execute(reclaimableSessionMediaTable().createSql().toStdString());
        if (from < 16)
            addColumn(streams, "capture_clock");
        if (from < 17)
            logCount(db.execute("UPDATE sessions SET sync_cloud_hash = NULL WHERE sync_cloud_hash IS NOT NULL"),
                     "Cleared stored cloud summary hashes so upgraded decoders re-read each session document once.",
                     "clearedCount");
        if (!rebuilt && from < 18) {
            addColumn(sessions, "video_alignment_id");
            addColumn(sessions, "video_alignment_pending_publish");
        }
        if (!rebuilt && from < 19)
            addColumn(sessions, "video_alignment_footage_id");
        if (from < 20) {
            if (!rebuilt)
                addColumn(sessions, "recorded_utc_offset_minutes");
            // For a store below 17 the hashes are already gone, so this changes no row and
            // logCount stays silent.
            logCount(db.execute("UPDATE sessions SET sync_cloud_hash = NULL WHERE sync_cloud_hash IS NOT NULL"),
                     "Cleared stored cloud summary hashes so each session document is re-read once for its recorded time zone.",
                     "clearedCount");
        }
        if (from < 21)
            logCount(SessionDatabaseSchema::forgetCloudHashesOfRowsMissingCameras(db),
                     "Cleared stored cloud summary hashes of camera sessions so an upgraded store re-reads any second camera it "
                     "dropped.",
                     "clearedCount");
        if (!rebuilt && from < 22) {
            addColumn(sessions, "import_fingerprint");
            addColumn(sessions, "sync_authored_locally");
        }
        if (!rebuilt && from < 23) {
            addColumn(sessions, "notes");
            addColumn(sessions, "notes_pending_publish");
        }
        // The notes columns are requested again here and in the next step; addColumn skips them
        // where they exist, so a store at 23 or 24 without them gets them too.
        if (from < 24) {
            addColumn(streams, "gps_time_calibration");
            addColumn(sessions, "notes");
            addColumn(sessions, "notes_pending_publish");
        }
        if (from < 25) {
            addColumn(sessions, "notes");
            addColumn(sessions, "notes_pending_publish");
            logCount(SessionDatabaseSchema::forgetCloudHashesOfRowsMissingGpsTimeCalibration(db),
                     "Cleared stored cloud summary hashes of recent GPS sessions so an upgraded store re-reads any GPS time "
                     "calibration it dropped.",
                     "clearedCount");
        }
    }
};

} // namespace

SessionDatabaseSchemaTooNewError::SessionDatabaseSchemaTooNewError(qint64 storedVersion)
    : std::runtime_error("The session database has schema version " + std::to_string(storedVersion)
                         + ", newer than version " + std::to_string(SessionDatabaseSchema::schemaVersion)
                         + " that this build knows; it was left unchanged. Update the application to open it.")
    , m_storedVersion(storedVersion)
{
}

void SessionDatabaseSchema::open(SqliteConnection &db, std::vector<LogRecord> &log)
{
    const qint64 stored = SqlRow(db.select("PRAGMA user_version"), 0).integer("user_version");
    // Thrown before anything is written, so the message can say that the file was left unchanged.
    if (stored > schemaVersion)
        throw SessionDatabaseSchemaTooNewError(stored);
    if (stored == 0) {
        // One transaction, so an interrupted creation leaves an empty file at version 0.
        db.begin();
        try {
            for (const SqlTableSpec *table : sessionDatabaseTables())
                db.execute(table->createSql().toStdString());
            for (const QString &index : sessionDatabaseIndexStatements())
                db.execute(index.toStdString());
            // This literal and the one at the end of open() must agree with schemaVersion: with a
            // lower one the next open would run the upgrade again, with a higher one it would
            // throw.
            db.executeScript("PRAGMA user_version = 25");
            db.commit();
        } catch (...) {
            if (db.inTransaction())
                db.rollback();
            throw;
        }
    } else if (stored != schemaVersion) {
        Upgrade{db, log}.run(stored);
    }
    // Enforcement belongs to the connection, not the file, so it is switched on at each open, and
    // only after the upgrade has rebuilt its tables.
    db.executeScript("PRAGMA foreign_keys = ON");
    db.select("PRAGMA journal_mode = WAL");
    // With write-ahead logging a commit survives a crash of the program without a sync per commit.
    db.executeScript("PRAGMA synchronous = NORMAL");
    // Reads straight from the mapped file instead of copying every page through a read call.
    db.select("PRAGMA mmap_size = 268435456");
    if (stored != 0 && stored != schemaVersion)
        db.executeScript("PRAGMA user_version = 25");
}

// Returns how many sessions lost their hash: those from the era start on with a gps stream that
// has no calibration, except where the identity names PHONE_INTERNAL, written without spaces
// around the colon. The IS NULL test is needed because NULL NOT LIKE yields NULL and would leave
// out rows without an identity. run() must add gps_time_calibration before calling this.
qint64 SessionDatabaseSchema::forgetCloudHashesOfRowsMissingGpsTimeCalibration(SqliteConnection &db)
{
    return db.execute(
        "UPDATE sessions SET sync_cloud_hash = NULL WHERE sync_cloud_hash IS NOT NULL AND started_at_ms >= ? AND "
        "(device_identity_json IS NULL OR device_identity_json NOT LIKE ?) AND EXISTS (SELECT 1 FROM telemetry_streams WHERE "
        "telemetry_streams.local_key = sessions.local_key AND telemetry_streams.stream_id = 'gps' AND "
        "telemetry_streams.gps_time_calibration IS NULL)",
        {gpsTimeCalibrationEraStartMs, QStringLiteral("%\"gpsRemoteId\":\"PHONE_INTERNAL\"%")});
}

// Clears the hash where the identity has a non-empty cameraRemoteId but no cameras key, and
// returns the number of rows. {"cameraRemoteId":"a1"} is cleared, while
// {"cameraRemoteId":"a1","cameras":[]} is kept, because only the presence of the key counts.
qint64 SessionDatabaseSchema::forgetCloudHashesOfRowsMissingCameras(SqliteConnection &db)
{
    const SqlResult rows = db.select(
        "SELECT local_key, device_identity_json FROM sessions WHERE sync_cloud_hash IS NOT NULL AND started_at_ms >= ?",
        {multiCameraEraStartMs});
    qint64 total = 0;
    for (int r = 0; r < rows.rowCount(); ++r) {
        SqlRow row(rows, r);
        Json identity = Json::object();
        if (auto text = row.optText("device_identity_json")) {
            auto parsed = tryParseJson(text->toUtf8());
            // An identity that does not parse keeps its hash instead of stopping the upgrade. A
            // null one goes on as an empty object and drops out at the cameraRemoteId test.
            if (!parsed)
                continue;
            identity = std::move(*parsed);
        }
        if (!identity.is_object() || identity.contains("cameras"))
            continue;
        const auto remoteId = jsonString(identity, "cameraRemoteId");
        if (!remoteId || remoteId->isEmpty())
            continue;
        total += db.execute("UPDATE sessions SET sync_cloud_hash = NULL WHERE local_key = ?", {row.text("local_key")});
    }
    return total;
}

} // namespace quintrel
