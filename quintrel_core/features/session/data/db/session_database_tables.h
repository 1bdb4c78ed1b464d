/*
 * Declares the layout of the session database and one plain struct per table for carrying its
 * rows. A row read through map() becomes a struct, and values() turns it back into SQL arguments
 * in column order, from which the other forms follow. The structs own their data and hold no
 * connection, so they can outlive the query that filled them. Their member order matters, because
 * most are filled by positional initialisation.
 */
#pragma once

#include "quintrel_core/platform/sqlite/sql_column_map.h"
#include "quintrel_core/platform/sqlite/sql_table.h"

#include <optional>

namespace quintrel {

// A forward declaration is enough because map() takes it by reference here; code that calls
// methods on a row needs the full type.
class SqlRow;

// The seven tables of the session database at schema version 25, in creation order.
const SqlTableSpec &sessionsTable();
const SqlTableSpec &sessionLapsTable();
const SqlTableSpec &telemetryStreamsTable();
const SqlTableSpec &sessionScopesTable();
const SqlTableSpec &dataLayerMetaTable();
const SqlTableSpec &durableOperationsTable();
const SqlTableSpec &reclaimableSessionMediaTable();
// Points at the same objects the functions above return, so addresses can be compared between the
// two.
const std::vector<const SqlTableSpec *> &sessionDatabaseTables();

// The five index statements, exactly as they are created.
const QStringList &sessionDatabaseIndexStatements();

using OptText = std::optional<QString>;
using OptInt = std::optional<qint64>;
using OptBool = std::optional<bool>;

// Row records: toJson keys every field by its name, nulls included; toColumns is what a write
// of the whole row sets; toString reads "SessionRow(localKey: ..., ...)".
struct SessionRow {
    QString localKey;
    QString sessionId;
    // Empty means that no owner is stored, which is different from an owner with an empty text;
    // values() writes NULL for the former.
    OptText ownerUid;
    QString carId;
    QString trackId;
    OptText layoutId;
    // UTC instant in milliseconds. SessionRowLoader::loadAll sorts by it, latest first, without
    // looking at recordedUtcOffsetMinutes.
    qint64 startedAtMs = 0;
    qint64 stoppedAtMs = 0;
    OptInt recordedUtcOffsetMinutes;
    QString phase;
    // Empty means no best lap is stored, so test the optional before using it and don't treat 0 as
    // "none".
    OptInt bestLapMs;
    OptInt bestEligibleLapMs;
    OptInt lapCount;
    QString firebaseSaveState;
    OptInt firebaseSavedAtMs;
    QString carName;
    QString trackName;
    OptText layoutName;
    QString weatherCondition;
    qint64 carMaxRpm = 0;
    qint64 forwardGearCount = 0;
    qint64 telemetrySampleCount = 0;
    qint64 videoTelemetryOffsetMs = 0;
    OptText videoAlignmentId;
    bool videoAlignmentPendingPublish = false;
    OptText videoAlignmentFootageId;
    OptText errorMessage;
    OptText importSource;
    OptText importFingerprint;
    OptText vehicleType;
    OptText videoCaptureWindowJson;
    OptText audioSlatesJson;
    OptText syntheticGearProfileJson;
    OptText coastProfileJson;
    // The table's default '[]' applies just when an insert omits the column. A newly constructed
    // SessionRow holds an empty string here, and writing the whole row sends that string, so set
    // the field first.
    QString dataQualityIssuesJson;
    OptText deviceIdentityJson;
    OptText telemetryFilesJson;
    // Empty is a state of its own, neither true nor false; value_or(false) would merge the two.
    OptBool gpsSampleRateResolved;
    OptBool cloudTelemetryPendingDownload;
    qint64 syncRevision = 0;
    bool syncPending = false;
    OptText syncCloudHash;
    OptBool syncAuthoredLocally;
    OptText notes;
    OptBool notesPendingPublish;

    // SessionRowLoader::readSession is a second reader for this struct that goes by column index.
    // A new field has to be added to both.
    static SessionRow map(const SqlRow &row);
    // Every column in table order, NULL for none.
    SqlArgs values() const;
    Json toJson() const;
    SqlColumnMap toColumns() const;
    QString toString() const;
    bool operator==(const SessionRow &) const = default;
};
// Lets the row serve as a QHash or QSet key. The hash covers every column, so changing any field
// of a stored copy changes where it belongs.
size_t qHash(const SessionRow &row, size_t seed = 0);

// An aggregate filled by position in map() and in SessionRowLoader::readLap; reordering members
// means reordering both.
struct SessionLapRow {
    QString localKey;
    // Place of the lap within its session and part of the key, so two laps of one session can't
    // share it.
    qint64 ordinal = 0;
    qint64 number = 0;
    qint64 startedAtMs = 0;
    qint64 endedAtMs = 0;
    qint64 durationMs = 0;
    QString type;
    OptText missedSectorsJson;

    static SessionLapRow map(const SqlRow &row);
    SqlArgs values() const;
    Json toJson() const;
    SqlColumnMap toColumns() const;
    QString toString() const;
    bool operator==(const SessionLapRow &) const = default;
};
size_t qHash(const SessionLapRow &row, size_t seed = 0);

// Also filled by position, by map() and by SessionRowLoader::readStream, so new members belong at
// the matching place in all three.
struct TelemetryStreamRow {
    QString localKey;
    QString streamId;
    // Not unique within a session. With two streams at 0, "a" comes before "b" by streamId.
    qint64 ordinal = 0;
    QString deviceType;
    QString format;
    qint64 schemaVersion = 0;
    OptText localPath;
    OptText storagePath;
    OptText contentType;
    OptText encoding;
    // Empty when no count is stored; a stored 0 is a known count of none.
    OptInt sampleCount;
    OptInt fileSizeBytes;
    OptInt storageSizeBytes;
    OptInt nominalSampleRateHz;
    OptText gearSource;
    OptText captureClock;
    OptText gpsTimeCalibration;
    OptText checksumSha256;
    OptInt uploadedAtMs;

    static TelemetryStreamRow map(const SqlRow &row);
    SqlArgs values() const;
    Json toJson() const;
    SqlColumnMap toColumns() const;
    QString toString() const;
    bool operator==(const TelemetryStreamRow &) const = default;
};
size_t qHash(const TelemetryStreamRow &row, size_t seed = 0);

// Identified by ownerUid and scopeKey together; the same scopeKey may occur once for each owner.
struct SessionScopeRow {
    QString ownerUid;
    QString scopeKey;
    QString scopeHash;

    static SessionScopeRow map(const SqlRow &row);
    SqlArgs values() const;
    Json toJson() const;
    SqlColumnMap toColumns() const;
    QString toString() const;
    bool operator==(const SessionScopeRow &) const = default;
};
size_t qHash(const SessionScopeRow &row, size_t seed = 0);

struct DataLayerMetaRow {
    QString key;
    // Empty when the key's row exists with NULL as its value.
    OptText value;

    static DataLayerMetaRow map(const SqlRow &row);
    SqlArgs values() const;
    Json toJson() const;
    SqlColumnMap toColumns() const;
    QString toString() const;
    bool operator==(const DataLayerMetaRow &) const = default;
};
size_t qHash(const DataLayerMetaRow &row, size_t seed = 0);

// The initial values of revision, attemptCount, requiresResolution and recoveryAttemptCount equal
// the table's defaults. The 0 in payloadVersion and the two required timestamps has no such
// counterpart and should be replaced before a row is written.
struct DurableOperationRow {
    QString id;
    QString kind;
    QString deduplicationKey;
    qint64 payloadVersion = 0;
    QString payloadJson;
    QString phase;
    qint64 revision = 0;
    qint64 attemptCount = 0;
    qint64 createdAtMs = 0;
    qint64 updatedAtMs = 0;
    OptInt lastAttemptAtMs;
    // NULL in a newly inserted operation, which places it ahead of those with a time in the index
    // on ready operations.
    OptInt nextAttemptAtMs;
    OptText schedulingDisposition;
    OptText lastErrorCode;
    OptInt deadLetteredAtMs;
    bool requiresResolution = false;
    qint64 recoveryAttemptCount = 0;
    OptInt recoveryExhaustedAtMs;
    OptText recoveryLastErrorCode;
    // Token and expiry are separate nullable columns, and nothing in the schema forces them to be
    // set or cleared together; code that changes one must take care of the other.
    OptText recoveryClaimToken;
    OptInt recoveryClaimExpiresAtMs;

    static DurableOperationRow map(const SqlRow &row);
    SqlArgs values() const;
    Json toJson() const;
    SqlColumnMap toColumns() const;
    QString toString() const;
    bool operator==(const DurableOperationRow &) const = default;
};
size_t qHash(const DurableOperationRow &row, size_t seed = 0);

// Carries its own copy of the owner and session ids, as the session's row may already be gone when
// this one is read.
struct ReclaimableSessionMediaRow {
    QString localKey;
    OptText ownerUid;
    OptText sessionId;
    OptText mediaRelativePath;
    qint64 tombstonedAtMs = 0;

    static ReclaimableSessionMediaRow map(const SqlRow &row);
    SqlArgs values() const;
    Json toJson() const;
    SqlColumnMap toColumns() const;
    QString toString() const;
    bool operator==(const ReclaimableSessionMediaRow &) const = default;
};
size_t qHash(const ReclaimableSessionMediaRow &row, size_t seed = 0);

// The companion of a new outbox row: every other column takes its default.
SqlCompanion durableOperationInsertCompanion(const QString &id, const QString &kind, const QString &deduplicationKey,
                                             qint64 payloadVersion, const QString &payloadJson, const QString &phase,
                                             qint64 nowMs);
// The argument order differs from the column order: the time comes second. The three optional
// texts after it share a type, so a swapped pair is not caught by the compiler.
SqlCompanion reclaimableSessionMediaInsertCompanion(const QString &localKey, qint64 tombstonedAtMs, const OptText &ownerUid,
                                                    const OptText &sessionId, const OptText &mediaRelativePath);

} // namespace quintrel
