/*
 * Describes the tables and indexes of the session database and converts their rows between SQL and
 * C++ structs. Each table is one SqlTableSpec, built on first use, and its column order is the
 * contract the rest leans on: values() lists a row's fields in that order, and the JSON,
 * column-map, text and hash forms are all derived from values(). Reading goes the other way
 * through map(), which looks columns up by name. The two companion functions cover inserts that
 * name just some columns or take loose arguments. A new column therefore has to go into the spec,
 * the struct, map() and values() together, and into SessionRowLoader's positional readers where
 * the table has one.
 */
#include "quintrel_core/features/session/data/db/session_database_tables.h"

namespace quintrel {

namespace {

// Derives a column's field name from its SQL name, so the two can't drift apart:
// "recorded_utc_offset_minutes" gives "recordedUtcOffsetMinutes", the spelling the row structs
// use. An empty name gives an empty result.
QString camelCase(const QString &snake)
{
    QString out;
    bool upper = false;
    for (QChar c : snake) {
        // An underscore is dropped and merely remembered, so two in a row act like one and a
        // trailing one leaves no trace.
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? c.toUpper() : c;
        // Ends the effect after one character; without the reset "local_key" would come out as
        // "localKEY" instead of "localKey".
        upper = false;
    }
    return out;
}

// Ties a child row to its session: deleting the session deletes the child rows too. SQLite
// enforces this just on connections with foreign keys turned on, which SessionDatabaseSchema::open
// does; without it the children would stay behind.
const QString kSessionReference = QStringLiteral("REFERENCES sessions (local_key) ON DELETE CASCADE");

SqlColumnSpec text(const char *name) { return {name, camelCase(name), SqlColumnType::text}; }
// The trailing true marks the column as nullable. Such a column pairs with a std::optional field,
// is read with optText and is written with sqlValue; the plain helpers pair with fields that must
// hold a value.
SqlColumnSpec optText(const char *name) { return {name, camelCase(name), SqlColumnType::text, true}; }
SqlColumnSpec integer(const char *name) { return {name, camelCase(name), SqlColumnType::integer}; }
SqlColumnSpec optInteger(const char *name) { return {name, camelCase(name), SqlColumnType::integer, true}; }
// Has no default, unlike boolean() below, so a column that was not written stays NULL and can be
// told apart from false.
SqlColumnSpec optBoolean(const char *name) { return {name, camelCase(name), SqlColumnType::boolean, true}; }
// Takes the spec by value and returns the changed copy, so it can wrap any of the helpers. The
// default is SQL source, not a plain value: a number is passed as "0", while a text needs its own
// quotes inside the C++ string, as in "'[]'".
SqlColumnSpec withDefault(SqlColumnSpec c, const char *defaultSql)
{
    c.defaultSql = defaultSql;
    return c;
}
// Required flags start as 0 (false) when an insert leaves them out, as the durable operation
// companion does with requires_resolution.
SqlColumnSpec boolean(const char *name) { return withDefault({name, camelCase(name), SqlColumnType::boolean}, "0"); }
// The local_key column of a table whose rows belong to a session. Tables that use plain
// text("local_key") instead keep their rows when the session goes.
SqlColumnSpec sessionKey()
{
    SqlColumnSpec c = text("local_key");
    c.references = kSessionReference;
    return c;
}

} // namespace

// Column order matters beyond creation: SessionRowLoader selects the columns in this order and
// reads them by index, and SessionRow::values() must match it. Moving a column here alone would
// put values into the wrong fields, often without an error, since many neighbours share a type.
const SqlTableSpec &sessionsTable()
{
    // A function-local static is built once, on first call, even with several threads, and keeps
    // one address. SessionRowLoader::selectSql recognises this table by that address and throws
    // for a copy, so pass the reference on and don't copy the spec.
    static const SqlTableSpec table{
        "sessions",
        {text("local_key"), text("session_id"), optText("owner_uid"), text("car_id"), text("track_id"), optText("layout_id"),
         integer("started_at_ms"), integer("stopped_at_ms"), optInteger("recorded_utc_offset_minutes"), text("phase"),
         optInteger("best_lap_ms"), optInteger("best_eligible_lap_ms"), optInteger("lap_count"), text("firebase_save_state"),
         optInteger("firebase_saved_at_ms"), text("car_name"), text("track_name"), optText("layout_name"),
         text("weather_condition"), integer("car_max_rpm"), integer("forward_gear_count"), integer("telemetry_sample_count"),
         withDefault(integer("video_telemetry_offset_ms"), "0"), optText("video_alignment_id"),
         boolean("video_alignment_pending_publish"), optText("video_alignment_footage_id"), optText("error_message"),
         optText("import_source"), optText("import_fingerprint"), optText("vehicle_type"), optText("video_capture_window_json"),
         optText("audio_slates_json"), optText("synthetic_gear_profile_json"), optText("coast_profile_json"),
         withDefault(text("data_quality_issues_json"), "'[]'"), optText("device_identity_json"), optText("telemetry_files_json"),
         optBoolean("gps_sample_rate_resolved"), optBoolean("cloud_telemetry_pending_download"),
         withDefault(integer("sync_revision"), "0"), boolean("sync_pending"), optText("sync_cloud_hash"),
         optBoolean("sync_authored_locally"), optText("notes"), optBoolean("notes_pending_publish")},
        {"local_key"},
        {"owner_uid", "session_id"}};
    return table;
}

// Laps are keyed by session and ordinal, and the loader sorts by ordinal; number is stored beside
// it and takes no part in the order. SessionRowLoader::readLap reads these columns by fixed index
// 0 to 7.
const SqlTableSpec &sessionLapsTable()
{
    static const SqlTableSpec table{
        "session_laps",
        {sessionKey(), integer("ordinal"), integer("number"), integer("started_at_ms"), integer("ended_at_ms"),
         integer("duration_ms"), text("type"), optText("missed_sectors_json")},
        {"local_key", "ordinal"},
        {}};
    return table;
}

// Streams are keyed by stream_id within a session, not by ordinal. As ordinal defaults to 0,
// several streams of a session may share it, and the loader then orders them by the UTF-8 bytes of
// stream_id. SessionRowLoader::readStream relies on indexes 0 to 18 in this order.
const SqlTableSpec &telemetryStreamsTable()
{
    static const SqlTableSpec table{
        "telemetry_streams",
        {sessionKey(), text("stream_id"), withDefault(integer("ordinal"), "0"), text("device_type"), text("format"),
         integer("schema_version"), optText("local_path"), optText("storage_path"), optText("content_type"),
         optText("encoding"), optInteger("sample_count"), optInteger("file_size_bytes"), optInteger("storage_size_bytes"),
         optInteger("nominal_sample_rate_hz"), optText("gear_source"), optText("capture_clock"),
         optText("gps_time_calibration"), optText("checksum_sha256"), optInteger("uploaded_at_ms")},
        {"local_key", "stream_id"},
        {}};
    return table;
}

// One hash per pair of owner and scope key. The table has no reference to sessions, so deleting
// sessions leaves these rows as they are, and whoever changes them has to do so explicitly.
const SqlTableSpec &sessionScopesTable()
{
    static const SqlTableSpec table{
        "session_scopes", {text("owner_uid"), text("scope_key"), text("scope_hash")}, {"owner_uid", "scope_key"}, {}};
    return table;
}

// Key and value pairs. The value may be NULL, so a key stored without a value differs from a key
// that has no row.
const SqlTableSpec &dataLayerMetaTable()
{
    static const SqlTableSpec table{"data_layer_meta", {text("key"), optText("value")}, {"key"}, {}};
    return table;
}

// The columns without a default that are not nullable are exactly the eight that
// durableOperationInsertCompanion sets. A further required column needs either a default here or a
// new argument there, or inserts made through that companion would fail.
const SqlTableSpec &durableOperationsTable()
{
    static const SqlTableSpec table{
        "durable_operations",
        {text("id"), text("kind"), text("deduplication_key"), integer("payload_version"), text("payload_json"), text("phase"),
         withDefault(integer("revision"), "0"), withDefault(integer("attempt_count"), "0"), integer("created_at_ms"),
         integer("updated_at_ms"), optInteger("last_attempt_at_ms"), optInteger("next_attempt_at_ms"),
         optText("scheduling_disposition"), optText("last_error_code"), optInteger("dead_lettered_at_ms"),
         boolean("requires_resolution"), withDefault(integer("recovery_attempt_count"), "0"),
         optInteger("recovery_exhausted_at_ms"), optText("recovery_last_error_code"), optText("recovery_claim_token"),
         optInteger("recovery_claim_expires_at_ms")},
        {"id"},
        {"kind", "deduplication_key"}};
    return table;
}

// Uses a plain local_key without a reference to sessions, so a row here survives the deletion of
// the session with the same key. With sessionKey() the cascade would remove the record of the
// media along with the session.
const SqlTableSpec &reclaimableSessionMediaTable()
{
    static const SqlTableSpec table{
        "reclaimable_session_media",
        {text("local_key"), optText("owner_uid"), optText("session_id"), optText("media_relative_path"),
         integer("tombstoned_at_ms")},
        {"local_key"},
        {}};
    return table;
}

// Holds pointers to the static specs, not copies, so an entry is the same object its own function
// returns. The order is significant: sessions stands ahead of the two tables that reference it.
const std::vector<const SqlTableSpec *> &sessionDatabaseTables()
{
    static const std::vector<const SqlTableSpec *> tables{
        &sessionsTable(), &sessionLapsTable(), &telemetryStreamsTable(), &sessionScopesTable(),
        &dataLayerMetaTable(), &durableOperationsTable(), &reclaimableSessionMediaTable()};
    return tables;
}

// The statements repeat table and column names as literal text, so renaming a column in a spec
// means changing it here as well. They carry no IF NOT EXISTS: running one against a database that
// already has the index is an error.
const QStringList &sessionDatabaseIndexStatements()
{
    // Column order decides what an index can serve. The first one suits a query that fixes
    // owner_uid and then filters or sorts by started_at_ms, but not one on started_at_ms alone. In
    // the last one SQLite sorts NULL first, so operations that are not dead-lettered lie together,
    // led by those without a next attempt time.
    static const QStringList statements{
        "CREATE INDEX idx_sessions_owner_started ON sessions (owner_uid, started_at_ms)",
        "CREATE INDEX idx_sessions_owner_track_started ON sessions (owner_uid, track_id, started_at_ms)",
        "CREATE INDEX idx_sessions_owner_pending ON sessions (owner_uid, sync_pending)",
        "CREATE INDEX idx_laps_duration ON session_laps (local_key, duration_ms)",
        "CREATE INDEX idx_durable_operations_ready ON durable_operations (dead_lettered_at_ms, next_attempt_at_ms, created_at_ms)"};
    return statements;
}

// Reads by column name, so it doesn't depend on the order of the result's columns, in contrast to
// SessionRowLoader::readSession, which fills the same struct by position. The names are checked at
// run time, not by the compiler.
SessionRow SessionRow::map(const SqlRow &r)
{
    SessionRow s;
    s.localKey = r.text("local_key");
    s.sessionId = r.text("session_id");
    s.ownerUid = r.optText("owner_uid");
    s.carId = r.text("car_id");
    s.trackId = r.text("track_id");
    s.layoutId = r.optText("layout_id");
    s.startedAtMs = r.integer("started_at_ms");
    s.stoppedAtMs = r.integer("stopped_at_ms");
    s.recordedUtcOffsetMinutes = r.optInteger("recorded_utc_offset_minutes");
    s.phase = r.text("phase");
    s.bestLapMs = r.optInteger("best_lap_ms");
    s.bestEligibleLapMs = r.optInteger("best_eligible_lap_ms");
    s.lapCount = r.optInteger("lap_count");
    s.firebaseSaveState = r.text("firebase_save_state");
    s.firebaseSavedAtMs = r.optInteger("firebase_saved_at_ms");
    s.carName = r.text("car_name");
    s.trackName = r.text("track_name");
    s.layoutName = r.optText("layout_name");
    s.weatherCondition = r.text("weather_condition");
    s.carMaxRpm = r.integer("car_max_rpm");
    s.forwardGearCount = r.integer("forward_gear_count");
    s.telemetrySampleCount = r.integer("telemetry_sample_count");
    s.videoTelemetryOffsetMs = r.integer("video_telemetry_offset_ms");
    s.videoAlignmentId = r.optText("video_alignment_id");
    s.videoAlignmentPendingPublish = r.boolean("video_alignment_pending_publish");
    s.videoAlignmentFootageId = r.optText("video_alignment_footage_id");
    s.errorMessage = r.optText("error_message");
    s.importSource = r.optText("import_source");
    s.importFingerprint = r.optText("import_fingerprint");
    s.vehicleType = r.optText("vehicle_type");
    s.videoCaptureWindowJson = r.optText("video_capture_window_json");
    s.audioSlatesJson = r.optText("audio_slates_json");
    s.syntheticGearProfileJson = r.optText("synthetic_gear_profile_json");
    s.coastProfileJson = r.optText("coast_profile_json");
    // Read as required text although it holds JSON like its neighbours: the column is not nullable
    // and its default is '[]'.
    s.dataQualityIssuesJson = r.text("data_quality_issues_json");
    s.deviceIdentityJson = r.optText("device_identity_json");
    s.telemetryFilesJson = r.optText("telemetry_files_json");
    // Keeps three states: true, false and not set. Reading it with boolean() would lose the
    // difference between the last two.
    s.gpsSampleRateResolved = r.optBoolean("gps_sample_rate_resolved");
    s.cloudTelemetryPendingDownload = r.optBoolean("cloud_telemetry_pending_download");
    s.syncRevision = r.integer("sync_revision");
    s.syncPending = r.boolean("sync_pending");
    s.syncCloudHash = r.optText("sync_cloud_hash");
    s.syncAuthoredLocally = r.optBoolean("sync_authored_locally");
    s.notes = r.optText("notes");
    s.notesPendingPublish = r.optBoolean("notes_pending_publish");
    return s;
}

// Columns are looked up by name, but the results land in the struct by position. Swapping two
// fields of the same type in SessionLapRow, such as ordinal and number, would still compile and
// exchange their contents.
SessionLapRow SessionLapRow::map(const SqlRow &r)
{
    return {r.text("local_key"), r.integer("ordinal"), r.integer("number"), r.integer("started_at_ms"),
            r.integer("ended_at_ms"), r.integer("duration_ms"), r.text("type"), r.optText("missed_sectors_json")};
}

// The 19 initialisers follow the member order of TelemetryStreamRow; a member added in the middle
// shifts those after it.
TelemetryStreamRow TelemetryStreamRow::map(const SqlRow &r)
{
    return {r.text("local_key"), r.text("stream_id"), r.integer("ordinal"), r.text("device_type"), r.text("format"),
            r.integer("schema_version"), r.optText("local_path"), r.optText("storage_path"), r.optText("content_type"),
            r.optText("encoding"), r.optInteger("sample_count"), r.optInteger("file_size_bytes"),
            r.optInteger("storage_size_bytes"), r.optInteger("nominal_sample_rate_hz"), r.optText("gear_source"),
            r.optText("capture_clock"), r.optText("gps_time_calibration"), r.optText("checksum_sha256"),
            r.optInteger("uploaded_at_ms")};
}

SessionScopeRow SessionScopeRow::map(const SqlRow &r)
{
    return {r.text("owner_uid"), r.text("scope_key"), r.text("scope_hash")};
}

DataLayerMetaRow DataLayerMetaRow::map(const SqlRow &r)
{
    return {r.text("key"), r.optText("value")};
}

// Long runs of integers and optional texts sit side by side here, so the compiler would not notice
// two of them exchanged. Compare with the member order in the header when changing either.
DurableOperationRow DurableOperationRow::map(const SqlRow &r)
{
    return {r.text("id"), r.text("kind"), r.text("deduplication_key"), r.integer("payload_version"), r.text("payload_json"),
            r.text("phase"), r.integer("revision"), r.integer("attempt_count"), r.integer("created_at_ms"),
            r.integer("updated_at_ms"), r.optInteger("last_attempt_at_ms"), r.optInteger("next_attempt_at_ms"),
            r.optText("scheduling_disposition"), r.optText("last_error_code"), r.optInteger("dead_lettered_at_ms"),
            r.boolean("requires_resolution"), r.integer("recovery_attempt_count"), r.optInteger("recovery_exhausted_at_ms"),
            r.optText("recovery_last_error_code"), r.optText("recovery_claim_token"),
            r.optInteger("recovery_claim_expires_at_ms")};
}

ReclaimableSessionMediaRow ReclaimableSessionMediaRow::map(const SqlRow &r)
{
    return {r.text("local_key"), r.optText("owner_uid"), r.optText("session_id"), r.optText("media_relative_path"),
            r.integer("tombstoned_at_ms")};
}

// Builds the insert of a new operation. The id, kind and deduplication key are all QString and
// adjacent, so a swapped pair of arguments compiles.
SqlCompanion durableOperationInsertCompanion(const QString &id, const QString &kind, const QString &deduplicationKey,
                                             qint64 payloadVersion, const QString &payloadJson, const QString &phase,
                                             qint64 nowMs)
{
    SqlCompanion c(durableOperationsTable());
    // Both timestamps take the same nowMs: with 5000, created_at_ms and updated_at_ms are both
    // 5000. The columns left out become 0 for the counters and requires_resolution and NULL for
    // the rest, so a new row has no attempt times, error or claim.
    c.set("id", id)
        .set("kind", kind)
        .set("deduplication_key", deduplicationKey)
        .set("payload_version", payloadVersion)
        .set("payload_json", payloadJson)
        .set("phase", phase)
        .set("created_at_ms", nowMs)
        .set("updated_at_ms", nowMs);
    return c;
}

// Names all five columns of its table, so an absent optional is written as an explicit NULL and
// isn't left to a default.
SqlCompanion reclaimableSessionMediaInsertCompanion(const QString &localKey, qint64 tombstonedAtMs, const OptText &ownerUid,
                                                    const OptText &sessionId, const OptText &mediaRelativePath)
{
    SqlCompanion c(reclaimableSessionMediaTable());
    c.set("local_key", localKey)
        .set("tombstoned_at_ms", tombstonedAtMs)
        .set("owner_uid", sqlValue(ownerUid))
        .set("session_id", sqlValue(sessionId))
        .set("media_relative_path", sqlValue(mediaRelativePath));
    return c;
}


// Every column of a row in table order, NULL for none: the one source of its other forms.
SqlArgs SessionRow::values() const
{
    // Three converters are in play: SqlValue for required texts and integers, sqlValue for
    // optional ones, where an empty optional becomes NULL, and sqlBool for both kinds of flag. The
    // list has 45 entries, one per column of sessionsTable(); a missing entry would shift those
    // after it onto the wrong column.
    return {SqlValue(localKey), SqlValue(sessionId), sqlValue(ownerUid), SqlValue(carId), SqlValue(trackId),
            sqlValue(layoutId), SqlValue(startedAtMs), SqlValue(stoppedAtMs), sqlValue(recordedUtcOffsetMinutes),
            SqlValue(phase), sqlValue(bestLapMs), sqlValue(bestEligibleLapMs), sqlValue(lapCount),
            SqlValue(firebaseSaveState), sqlValue(firebaseSavedAtMs), SqlValue(carName), SqlValue(trackName),
            sqlValue(layoutName), SqlValue(weatherCondition), SqlValue(carMaxRpm), SqlValue(forwardGearCount),
            SqlValue(telemetrySampleCount), SqlValue(videoTelemetryOffsetMs), sqlValue(videoAlignmentId),
            sqlBool(videoAlignmentPendingPublish), sqlValue(videoAlignmentFootageId), sqlValue(errorMessage),
            sqlValue(importSource), sqlValue(importFingerprint), sqlValue(vehicleType),
            sqlValue(videoCaptureWindowJson), sqlValue(audioSlatesJson), sqlValue(syntheticGearProfileJson),
            sqlValue(coastProfileJson), SqlValue(dataQualityIssuesJson), sqlValue(deviceIdentityJson),
            sqlValue(telemetryFilesJson), sqlBool(gpsSampleRateResolved), sqlBool(cloudTelemetryPendingDownload),
            SqlValue(syncRevision), sqlBool(syncPending), sqlValue(syncCloudHash), sqlBool(syncAuthoredLocally),
            sqlValue(notes), sqlBool(notesPendingPublish)};
}

// Eight values in the order of sessionLapsTable(), which is also the member order, so values() and
// map() mirror each other.
SqlArgs SessionLapRow::values() const
{
    return {SqlValue(localKey), SqlValue(ordinal), SqlValue(number), SqlValue(startedAtMs), SqlValue(endedAtMs),
            SqlValue(durationMs), SqlValue(type), sqlValue(missedSectorsJson)};
}

// Follows telemetryStreamsTable(), with ordinal third, ahead of the device type.
SqlArgs TelemetryStreamRow::values() const
{
    return {SqlValue(localKey), SqlValue(streamId), SqlValue(ordinal), SqlValue(deviceType), SqlValue(format),
            SqlValue(schemaVersion), sqlValue(localPath), sqlValue(storagePath), sqlValue(contentType),
            sqlValue(encoding), sqlValue(sampleCount), sqlValue(fileSizeBytes), sqlValue(storageSizeBytes),
            sqlValue(nominalSampleRateHz), sqlValue(gearSource), sqlValue(captureClock), sqlValue(gpsTimeCalibration),
            sqlValue(checksumSha256), sqlValue(uploadedAtMs)};
}

SqlArgs SessionScopeRow::values() const
{
    return {SqlValue(ownerUid), SqlValue(scopeKey), SqlValue(scopeHash)};
}

SqlArgs DataLayerMetaRow::values() const
{
    return {SqlValue(key), sqlValue(value)};
}

// Lists all 21 columns, also those a new row leaves to defaults. Writing a whole row through this
// therefore replaces the counters and claim fields too, unlike the insert companion, which doesn't
// name them.
SqlArgs DurableOperationRow::values() const
{
    return {SqlValue(id), SqlValue(kind), SqlValue(deduplicationKey), SqlValue(payloadVersion), SqlValue(payloadJson),
            SqlValue(phase), SqlValue(revision), SqlValue(attemptCount), SqlValue(createdAtMs), SqlValue(updatedAtMs),
            sqlValue(lastAttemptAtMs), sqlValue(nextAttemptAtMs), sqlValue(schedulingDisposition),
            sqlValue(lastErrorCode), sqlValue(deadLetteredAtMs), sqlBool(requiresResolution),
            SqlValue(recoveryAttemptCount), sqlValue(recoveryExhaustedAtMs), sqlValue(recoveryLastErrorCode),
            sqlValue(recoveryClaimToken), sqlValue(recoveryClaimExpiresAtMs)};
}

// The tombstone time comes last here, as in the table, though it is the second argument of the
// insert companion.
SqlArgs ReclaimableSessionMediaRow::values() const
{
    return {SqlValue(localKey), sqlValue(ownerUid), sqlValue(sessionId), sqlValue(mediaRelativePath),
            SqlValue(tombstonedAtMs)};
}

// The JSON, column-map and text forms and the hash of a row type, all from its values.
#define QUINTREL_ROW_RECORD_FORMS(Row, table)                                                                                    \
    Json Row::toJson() const { return sqlRowJson(table(), values()); }                                                          \
    SqlColumnMap Row::toColumns() const { return sqlRowColumns(table(), values()); }                                            \
    QString Row::toString() const { return sqlRecordText(QStringLiteral(#Row), table(), values()); }                            \
    size_t qHash(const Row &row, size_t seed) { return qHash(row.values(), seed); }

// Each use expands to four complete definitions, hence no semicolon. The second argument is the
// table function's bare name, since the macro adds the call. A row type missing from this list
// would compile but fail to link once one of its forms is used. Equal rows give equal values and
// so equal hashes, which keeps qHash in step with operator==.
QUINTREL_ROW_RECORD_FORMS(SessionRow, sessionsTable)
QUINTREL_ROW_RECORD_FORMS(SessionLapRow, sessionLapsTable)
QUINTREL_ROW_RECORD_FORMS(TelemetryStreamRow, telemetryStreamsTable)
QUINTREL_ROW_RECORD_FORMS(SessionScopeRow, sessionScopesTable)
QUINTREL_ROW_RECORD_FORMS(DataLayerMetaRow, dataLayerMetaTable)
QUINTREL_ROW_RECORD_FORMS(DurableOperationRow, durableOperationsTable)
QUINTREL_ROW_RECORD_FORMS(ReclaimableSessionMediaRow, reclaimableSessionMediaTable)

#undef QUINTREL_ROW_RECORD_FORMS

} // namespace quintrel
