/*
 * Keeps recorded sessions in the cloud as three linked pieces: a session document, an index row
 * with a hash and a deletion mark, and gzip telemetry objects in object storage. Saving reads the
 * stored document, merges it with the local summary and writes document and row in one
 * transaction, while deletion removes the telemetry objects before it touches the documents.
 * Telemetry uploads return a descriptor that reaches the cloud only when the caller saves a
 * session holding it. Downloads check the path's owner first, then use the file transport if there
 * is one and fall back to an in-memory download, with size and checksum deciding whether the bytes
 * are accepted.
 */
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"

#include "quintrel_core/features/gps/domain/gps_time_calibration.h"
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session_sync/data/cloud_session_summary_hash.h"
#include "quintrel_core/features/session_sync/data/decoded_telemetry_output.h"
#include "quintrel_core/features/session_sync/data/telemetry_object_decoding.h"
#include "quintrel_core/features/session_sync/domain/session_recording_cloud_refresh.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <typeinfo>
#include <utility>

#include <exception>
#include <vector>

namespace quintrel {

namespace {

// Field names that sessionDocumentData hands to preserveUnknownFields as known. A name missing
// here counts as unknown in that merge, so the list has to stay in step with the top-level keys
// that SessionRecordingCodec writes.
const QStringList &sessionDocumentKnownFields()
{
    static const QStringList fields {QStringLiteral("schemaVersion"), QStringLiteral("updatedAt"),
        QStringLiteral("id"), QStringLiteral("carId"), QStringLiteral("carName"), QStringLiteral("trackId"),
        QStringLiteral("trackName"), QStringLiteral("layoutId"), QStringLiteral("layoutName"),
        QStringLiteral("bestLapMs"), QStringLiteral("bestEligibleLapMs"), QStringLiteral("weatherCondition"),
        QStringLiteral("carMaxRpm"), QStringLiteral("forwardGearCount"), QStringLiteral("vehicleType"),
        QStringLiteral("syntheticGearProfile"), QStringLiteral("coastProfile"), QStringLiteral("startedAt"),
        QStringLiteral("startedAtEpochMs"), QStringLiteral("stoppedAt"), QStringLiteral("phase"),
        QStringLiteral("telemetrySampleCount"), QStringLiteral("videoCaptureWindow"), QStringLiteral("lapCount"),
        QStringLiteral("laps"), QStringLiteral("cameraName"), QStringLiteral("cameraRemoteId"),
        QStringLiteral("cameraDeviceType"), QStringLiteral("cameras"), QStringLiteral("gpsName"),
        QStringLiteral("gpsRemoteId"), QStringLiteral("gpsMountYawDegrees"), QStringLiteral("gpsMountAxisSignFactor"),
        QStringLiteral("gpsImuLongitudinalDistrusted"), QStringLiteral("obdName"), QStringLiteral("obdRemoteId"),
        QStringLiteral("canBusName"), QStringLiteral("canBusRemoteId"), QStringLiteral("heartRateName"),
        QStringLiteral("heartRateRemoteId"), QStringLiteral("obdDataPath"), QStringLiteral("obdFileSizeBytes"),
        QStringLiteral("obdNominalSampleRateHz"), QStringLiteral("gpsDataPath"), QStringLiteral("gpsFileSizeBytes"),
        QStringLiteral("gpsNominalSampleRateHz"), QStringLiteral("gpsSampleRateResolved"),
        QStringLiteral("gpsDeviceStatusDataPath"), QStringLiteral("gpsDeviceStatusFileSizeBytes"),
        QStringLiteral("gpsDeviceStatusSampleCount"), QStringLiteral("telemetryStreams"),
        QStringLiteral("videoTelemetryOffsetMs"), QStringLiteral("videoAlignmentId"),
        QStringLiteral("videoAlignmentFootageId"), QStringLiteral("audioSlates"), QStringLiteral("dataQualityIssues"),
        QStringLiteral("firebaseSaveState"), QStringLiteral("firebaseSavedAt"), QStringLiteral("errorMessage"),
        QStringLiteral("importSource"), QStringLiteral("importFingerprint")};
    return fields;
}

AppLogger &cloudSessionsLog() { return AppLog::of("sessions_cloud"); }

// Goes through epoch milliseconds, so the time zone carried by the QDateTime does not matter and
// anything finer than a millisecond is lost.
Json cloudSessionTimestamp(const QDateTime &time)
{
    return toJson(CloudTimestamp::fromMs(time.toMSecsSinceEpoch()));
}

// Tells "the object is not there" apart from every other failure, by error code and by plugin. The
// pointer must not be null, because rethrowing is the only way to look inside it; callers test it
// first.
bool isStorageObjectMissing(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudBackendException &e) {
        return e.plugin() == cloud_plugin::storage() && e.code() == cloud_code::objectNotFound();
    } catch (...) {
        return false;
    }
}

// Text for log fields only; a failure without a recognised code reads as "unknown".
QString cloudSessionFailureCodeText(const std::exception_ptr &error)
{
    return cloudFailureCode(error).value_or(QStringLiteral("unknown"));
}

} // namespace

// The two transports are optional: without downloadToFile the downloads go through
// m_storage.download, and without upload the uploads go through m_storage.upload. An empty
// downloadDirectory is resolved later, in downloadDirectory().
CloudSessionRecordingStore::CloudSessionRecordingStore(CloudDocuments &documents, CloudObjectStorage &storage,
    const Clock &clock, std::optional<DownloadToFileTransport> downloadToFile, std::optional<UploadTransport> upload,
    QString downloadDirectory)
    : m_documents(documents)
    , m_storage(storage)
    , m_clock(clock)
    , m_downloadToFile(std::move(downloadToFile))
    , m_upload(std::move(upload))
    , m_downloadDirectory(std::move(downloadDirectory))
{
}

// ---- addresses ------------------------------------------------------------------------------

CollectionRef CloudSessionRecordingStore::sessionsCollection(const QString &userId)
{
    // Resolves to users/{userId}/sessions. The index and notes collections sit beside it under the
    // same user document, and all three use the session id as document id.
    return CollectionRef::at(QStringLiteral("users")).doc(userId).collection(QStringLiteral("sessions"));
}

// Small rows that let a sync compare sessions by hash and time without fetching the full
// documents. Rows of deleted sessions stay here as tombstones.
CollectionRef CloudSessionRecordingStore::sessionIndexCollection(const QString &userId)
{
    return CollectionRef::at(QStringLiteral("users")).doc(userId).collection(QStringLiteral("sessionIndex"));
}

// Notes have documents of their own, so saving or deleting a session leaves them as they are;
// deleteSessionNote removes one.
CollectionRef CloudSessionRecordingStore::sessionNotesCollection(const QString &userId)
{
    return CollectionRef::at(QStringLiteral("users")).doc(userId).collection(QStringLiteral("sessionNotes"));
}

DocumentRef CloudSessionRecordingStore::sessionDocument(const QString &userId, const QString &sessionId)
{
    return sessionsCollection(userId).doc(sessionId);
}

DocumentRef CloudSessionRecordingStore::sessionIndexDocument(const QString &userId, const QString &sessionId)
{
    return sessionIndexCollection(userId).doc(sessionId);
}

DocumentRef CloudSessionRecordingStore::sessionNotesDocument(const QString &userId, const QString &sessionId)
{
    return sessionNotesCollection(userId).doc(sessionId);
}

// ---- documents and rows ---------------------------------------------------------------------

Json CloudSessionRecordingStore::sessionIndexData(
    const SessionRecordingSummary &session, const QDateTime &updatedAt, bool deleted)
{
    // Builds the whole row from the summary, so it must be called with exactly the summary that
    // goes into the session document. Otherwise the hash would describe a different session than
    // the one stored.
    const QString dateKey = sessionRecordingCloudDateKey(session.startedAt);
    // The scope is given a date and a track but no layout, and its key is stored so that rows can
    // be matched to a refresh scope.
    const SessionRecordingCloudRefreshScope scope {dateKey, session.trackId, std::nullopt};
    Json row = Json::object();
    row["schemaVersion"] = kIndexSchemaVersion;
    row["id"] = session.id;
    row["updatedAt"] = cloudSessionTimestamp(updatedAt);
    row["scopeKey"] = scope.key();
    row["dateKey"] = dateKey;
    row["trackId"] = session.trackId;
    row["layoutId"] = scope.layoutId ? Json(*scope.layoutId) : Json(nullptr);
    // A tombstone has a null hash, as there is no longer a document for it to describe. Date,
    // track and scope are still filled in from the summary.
    row["summaryHash"] = deleted ? Json(nullptr) : Json(cloudSessionSummaryHash(session));
    row["deleted"] = deleted;
    return row;
}

// Reads one index row. A row that is not an object, or lacks a readable id or updatedAt, gives
// nothing; a missing hash or deletion mark is tolerated.
std::optional<CloudSessionReference> CloudSessionRecordingStore::decodeSessionReference(const Json &row)
{
    if (!row.is_object())
        return std::nullopt;
    const auto id = jsonString(row, "id");
    const Json *updatedAt = jsonField(row, "updatedAt");
    const auto updatedUs = updatedAt ? readFirestoreTimestamp(*updatedAt) : std::nullopt;
    if (!id || !updatedUs)
        return std::nullopt;
    CloudSessionReference reference;
    reference.id = *id;
    // QDateTime holds milliseconds, so finer digits of the stored timestamp do not survive. Two
    // writes within the same millisecond compare as equal here.
    reference.updatedAt = QDateTime::fromMSecsSinceEpoch(CloudTimestamp {*updatedUs}.ms(), Qt::UTC);
    reference.summaryHash = jsonString(row, "summaryHash");
    const Json *deleted = jsonField(row, "deleted");
    // Only the JSON boolean true marks a deletion. A missing field, null, 1 or the string "true"
    // all read as not deleted.
    reference.deleted = deleted && deleted->is_boolean() && deleted->get<bool>();
    return reference;
}

// Fills in a stream's capture clock and GPS time calibration from the stored document when the
// local summary lacks them, so that a save from a copy without them does not erase them. It reads
// the raw JSON, so it also works when the document as a whole would not decode.
SessionRecordingSummary CloudSessionRecordingStore::healCaptureClockFromRaw(
    const SessionRecordingSummary &session, const std::optional<Json> &stored)
{
    if (!stored || !stored->is_object())
        return session;
    const Json *streams = jsonField(*stored, "telemetryStreams");
    if (!streams || !streams->is_array())
        return session;
    // Keyed by stream id. If the stored list repeats an id, the later element's value replaces the
    // earlier one.
    QHash<QString, SessionCaptureClock> clocks;
    QHash<QString, GpsTimeCalibration> calibrations;
    for (const Json &element : *streams) {
        if (!element.is_object())
            continue;
        const auto streamId = jsonString(element, "streamId");
        if (!streamId)
            continue;
        if (const Json *clock = jsonField(element, "captureClock"); clock && clock->is_string()) {
            // A value that cannot be parsed is left out of the map, so the stream is treated as if
            // the cloud had none.
            if (const auto value = sessionCaptureClockFromStorageValue(*clock))
                clocks.insert(*streamId, *value);
        }
        if (const Json *calibration = jsonField(element, "gpsTimeCalibration")) {
            if (const auto value = GpsTimeCalibration::fromJson(*calibration))
                calibrations.insert(*streamId, *value);
        }
    }
    if (clocks.isEmpty() && calibrations.isEmpty())
        return session;
    bool changed = false;
    QList<SessionTelemetryStreamSummary> healed;
    // Local values win and only gaps are filled. With a local stream A lacking a clock and B
    // having one, and stored clocks for A, B and C, A takes the stored clock, B keeps its own and
    // C is ignored, since streams are never added here.
    for (const auto &stream : session.telemetryStreams) {
        SessionTelemetryStreamSummary copy = stream;
        if (!copy.captureClock && clocks.contains(stream.streamId)) {
            copy.captureClock = clocks.value(stream.streamId);
            changed = true;
        }
        if (!copy.gpsTimeCalibration && calibrations.contains(stream.streamId)) {
            copy.gpsTimeCalibration = calibrations.value(stream.streamId);
            changed = true;
        }
        healed.push_back(std::move(copy));
    }
    // Without a filled gap the session goes back exactly as it came in.
    if (!changed)
        return session;
    SessionRecordingSummary out = session;
    out.telemetryStreams = std::move(healed);
    return out;
}

// Decides whose video alignment is written. Unless the local one stands, the stored alignment
// replaces it, so a save made for some other reason does not overwrite an alignment published from
// elsewhere.
SessionRecordingSummary CloudSessionRecordingStore::healVideoAlignmentFromRaw(
    const SessionRecordingSummary &session, const std::optional<Json> &stored, bool localAlignmentStands)
{
    if (!stored || localAlignmentStands)
        return session;
    // Needs a full decode, unlike healCaptureClockFromRaw. If the stored document cannot be
    // decoded, the local alignment is kept.
    const auto decoded = SessionRecordingCodec::decodeSession(*stored);
    if (!decoded)
        return session;
    SessionRecordingSummary out = session;
    // The three fields describe one alignment and move together; mixing them could pair an offset
    // with the wrong footage. Values absent in the cloud are copied too, so a local alignment can
    // be cleared by this step.
    out.videoAlignmentId = decoded->videoAlignmentId;
    out.videoTelemetryOffsetMs = decoded->videoTelemetryOffsetMs;
    out.videoAlignmentFootageId = decoded->videoAlignmentFootageId;
    return out;
}

// Lays out the complete document to write. With a stored version at hand, fields unknown to this
// code are carried over from it, so data written by another client survives the overwrite.
Json CloudSessionRecordingStore::sessionDocumentData(
    const SessionRecordingSummary &session, const QDateTime &updatedAt, const std::optional<Json> &stored)
{
    Json document = Json::object();
    document["schemaVersion"] = kSessionSchemaVersion;
    document["updatedAt"] = cloudSessionTimestamp(updatedAt);
    const Json encoded = SessionRecordingCodec::encodeSession(session);
    // Codec keys are copied after the two set above, so a codec key of the same name would take
    // precedence.
    for (auto it = encoded.begin(); it != encoded.end(); ++it)
        document[it.key()] = it.value();
    if (!stored)
        return document;
    // The stream list gets its own merge specification, because unknown fields can also sit inside
    // the single stream entries and a top-level merge would not see them.
    return preserveUnknownFields(document, sessionDocumentKnownFields(), &*stored,
        {{QStringLiteral("telemetryStreams"), UnknownFieldListSpec::sessionTelemetryStreams()}});
}

// Saves by read, merge and write in one transaction, and returns the summary as written, which may
// differ from the one passed in. Callers should carry on with the returned summary, since it holds
// the values taken from the cloud.
QCoro::Task<SessionCloudSaveResult> CloudSessionRecordingStore::saveSession(bool videoAlignmentPendingPublish,
    SessionRecordingSummary session, QDateTime savedAt, QString userId,
    std::function<bool()> videoAlignmentPublishStillValid)
{
    // The saved state is part of what is written, so it is set before the write. The caller sees
    // it only through the result, and thus only after the transaction succeeded.
    SessionRecordingSummary toSave = session;
    toSave.firebaseSaveState = SessionFirebaseSaveState::saved;
    toSave.firebaseSavedAt = savedAt;
    const DocumentRef sessionRef = sessionDocument(userId, toSave.id);
    const DocumentRef indexRef = sessionIndexDocument(userId, toSave.id);

    std::optional<SessionCloudSaveResult> result;
    // A Firestore transaction may run its body again after a conflict. The body therefore starts
    // from the unchanged toSave each time and overwrites result, so nothing from an abandoned run
    // leaks into the next. The read also has to come before the writes.
    auto body = [&](CloudTransaction &transaction) -> QCoro::Task<void> {
        const CloudDocumentSnapshot snapshot = co_await transaction.get(sessionRef);
        const std::optional<Json> stored = snapshot.data;
        // A document with a newer schema is never overwritten: the exception ends the transaction
        // before anything is set.
        if (stored && cloudDocumentSchemaIsNewer(&*stored, kSessionSchemaVersion))
            throw CloudDocumentSchemaNewerException(QStringLiteral("session document"));
        SessionRecordingSummary healed = healCaptureClockFromRaw(toSave, stored);
        // With nothing pending, the stored alignment wins. With a pending publish, the local one
        // stands if there is no callback or the callback returns true; if it returns false the
        // stored one wins again. The callback is asked inside the body, so a rerun gets a fresh
        // answer.
        bool localStands = false;
        if (videoAlignmentPendingPublish)
            localStands = !videoAlignmentPublishStillValid || videoAlignmentPublishStillValid();
        // Document and index row below are both built from this healed summary, so the hash in the
        // row matches what the document holds.
        healed = healVideoAlignmentFromRaw(healed, stored, localStands);
        Json document = sessionDocumentData(healed, savedAt, stored);
        Json row = sessionIndexData(healed, savedAt);
        transaction.set(sessionRef, std::move(document));
        // The hash has to be read before the row is moved into the transaction on the next line.
        const std::optional<QString> hash = jsonString(row, "summaryHash");
        transaction.set(indexRef, std::move(row));
        // Moving healed is fine only as the last step, after document and row have been built from
        // it.
        result = SessionCloudSaveResult {hash, std::move(healed)};
    };
    std::exception_ptr failure;
    try {
        co_await m_documents.runTransaction(body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Expected connection trouble gets a debug line, but every failure is rethrown, so the
        // caller decides whether to try again.
        if (isExpectedTransientCloudFailure(failure))
            cloudSessionsLog().debug("Session save deferred: no usable link for the read-merge-write.",
                {{"code", toStd(cloudSessionFailureCodeText(failure))}});
        std::rethrow_exception(failure);
    }
    // Result is set here, because a transaction that ended without an exception ran its body to
    // the end.
    co_return std::move(*result);
}

// Nothing is returned both for a missing document and for one that does not decode, so the caller
// cannot tell the two apart from the result alone. Failures of the read itself are thrown.
QCoro::Task<std::optional<SessionRecordingSummary>> CloudSessionRecordingStore::loadSession(
    QString sessionId, QString userId, bool fromServer)
{
    const CloudDocumentSnapshot snapshot
        = co_await m_documents.get(sessionDocument(userId, sessionId), fromServer ? CloudSource::Server : CloudSource::Default);
    if (!snapshot.data)
        co_return std::nullopt;
    co_return SessionRecordingCodec::decodeSession(*snapshot.data);
}

// Lists the index rows of one user, tombstones included, so callers must look at deleted before
// treating a reference as a live session.
QCoro::Task<QList<CloudSessionReference>> CloudSessionRecordingStore::loadSessionReferences(QString userId, bool fromServer)
{
    const CloudQuerySnapshot snapshot = co_await m_documents.query(
        CloudQuery(sessionIndexCollection(userId)), fromServer ? CloudSource::Server : CloudSource::Default);
    QList<CloudSessionReference> references;
    for (const auto &document : snapshot.documents) {
        if (!document.data)
            continue;
        // An unreadable row is skipped without a message, so that one bad row does not block the
        // whole listing.
        if (auto reference = decodeSessionReference(*document.data))
            references.push_back(std::move(*reference));
    }
    co_return references;
}

// Single-row form of loadSessionReferences. An absent row and an unreadable one both give nothing,
// while a tombstone gives a reference with deleted set.
QCoro::Task<std::optional<CloudSessionReference>> CloudSessionRecordingStore::loadSessionReference(
    QString sessionId, QString userId, bool fromServer)
{
    const CloudDocumentSnapshot snapshot = co_await m_documents.get(
        sessionIndexDocument(userId, sessionId), fromServer ? CloudSource::Server : CloudSource::Default);
    if (!snapshot.data)
        co_return std::nullopt;
    co_return decodeSessionReference(*snapshot.data);
}

// ---- deletion and reconciliation ------------------------------------------------------------

QCoro::Task<> CloudSessionRecordingStore::deleteTelemetryObject(QString path)
{
    // A missing object counts as deleted. This makes removal repeatable: after a deletion that
    // failed halfway, a second run passes over the objects that are already gone.
    std::exception_ptr failure;
    try {
        co_await m_storage.remove(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isStorageObjectMissing(failure))
        std::rethrow_exception(failure);
}

// Removes telemetry first and the documents last. If an object cannot be removed, the session
// document still stands and still names the paths, so the deletion can be repeated.
QCoro::Task<> CloudSessionRecordingStore::deleteSession(SessionRecordingSummary session, QString userId)
{
    // Paths come from the document: every one is checked before any deletion starts, so a
    // foreign path never leaves a half-deleted session behind.
    QStringList paths;
    for (const auto &stream : session.normalizedTelemetryStreams()) {
        // A stream that was never uploaded has no path and nothing to remove.
        if (!stream.storagePath || stream.storagePath->isEmpty())
            continue;
        if (!isOwnedTelemetryPath(*stream.storagePath, userId))
            throw CloudSessionStateError(
                toStd(QStringLiteral("Telemetry stream ") + stream.streamId + QStringLiteral(" is outside the active user path.")));
        paths.push_back(*stream.storagePath);
    }
    // QCoro tasks start running when they are called, so the removals overlap instead of waiting
    // for each other. Each path is passed by value and thus lives in its own coroutine.
    std::vector<QCoro::Task<>> deletions;
    deletions.reserve(paths.size());
    for (const QString &path : paths)
        deletions.push_back(deleteTelemetryObject(path));
    std::exception_ptr first;
    // Every removal is awaited even after one has failed, so none is still running when this
    // method throws. Only the first failure is reported.
    for (auto &deletion : deletions) {
        try {
            co_await std::move(deletion);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
    // Document removal and tombstone go into one batch, so other devices do not find a session
    // that is gone without a mark saying so. Without the tombstone, probeSessionDeletion would
    // answer tombstoneMissing.
    auto batch = m_documents.batch();
    batch->remove(sessionDocument(userId, session.id));
    batch->set(sessionIndexDocument(userId, session.id), sessionIndexData(session, m_clock.nowUtc(), true));
    co_await batch->commit();
}

QCoro::Task<> CloudSessionRecordingStore::deleteSessionNote(QString sessionId, QString userId)
{
    co_await m_documents.remove(sessionNotesDocument(userId, sessionId));
}

// Finds out how far a deletion got, changing nothing. Both documents are read from the server, as
// a cached copy could still show the state before the deletion.
QCoro::Task<CloudSessionDeletionState> CloudSessionRecordingStore::probeSessionDeletion(QString sessionId, QString userId)
{
    const CloudDocumentSnapshot row = co_await m_documents.get(sessionIndexDocument(userId, sessionId), CloudSource::Server);
    // The tombstone settles the matter by itself; the session document is not read in that case.
    if (row.data) {
        const Json *deleted = jsonField(*row.data, "deleted");
        if (deleted && deleted->is_boolean() && deleted->get<bool>())
            co_return CloudSessionDeletionState::deleted;
    }
    const CloudDocumentSnapshot document
        = co_await m_documents.get(sessionDocument(userId, sessionId), CloudSource::Server);
    // Neither document nor deletion mark: the session is gone, but other devices cannot learn that
    // from the index.
    if (!document.data)
        co_return CloudSessionDeletionState::tombstoneMissing;
    const auto decoded = SessionRecordingCodec::decodeSession(*document.data);
    // Without a decoded stream list it is unknown which objects should exist, so this throws
    // instead of reporting a state.
    if (!decoded)
        throw CloudSessionFormatError("Cloud session could not be decoded during delete reconciliation.");
    bool missing = false;
    for (const auto &stream : decoded->normalizedTelemetryStreams()) {
        if (!stream.storagePath || stream.storagePath->isEmpty())
            continue;
        if (!isOwnedTelemetryPath(*stream.storagePath, userId))
            throw CloudSessionStateError("Telemetry stream is outside the reconciled user path.");
        std::exception_ptr failure;
        try {
            // The metadata request serves as an existence test and its content is dropped. A
            // missing object is noted and the loop goes on; any other failure is thrown, since it
            // says nothing about whether the object exists.
            co_await m_storage.metadata(*stream.storagePath);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        if (!isStorageObjectMissing(failure))
            std::rethrow_exception(failure);
        missing = true;
    }
    co_return missing ? CloudSessionDeletionState::presentWithMissingTelemetry : CloudSessionDeletionState::present;
}

// Sets the stored video offset to zero, but only while the cloud still holds the very offset and
// alignment the caller means to clear. Every path through the body sets outcome, so a rerun of the
// transaction cannot leave an earlier answer behind.
QCoro::Task<CloudVideoOffsetReconciliation> CloudSessionRecordingStore::reconcileClearedVideoOffset(
    qint64 expectedOffsetMs, std::optional<QString> expectedAlignmentId, QString sessionId, QDateTime clearedAt,
    QString userId)
{
    const DocumentRef sessionRef = sessionDocument(userId, sessionId);
    const DocumentRef indexRef = sessionIndexDocument(userId, sessionId);
    CloudVideoOffsetReconciliation outcome = CloudVideoOffsetReconciliation::missing;
    auto body = [&](CloudTransaction &transaction) -> QCoro::Task<void> {
        const CloudDocumentSnapshot snapshot = co_await transaction.get(sessionRef);
        if (!snapshot.data) {
            outcome = CloudVideoOffsetReconciliation::missing;
            co_return;
        }
        const Json &document = *snapshot.data;
        const auto offset = jsonReal(document, "videoTelemetryOffsetMs");
        // Absent and zero mean the same here. For an expected 1500, a stored 0 gives alreadyClear,
        // 1800 gives superseded, and 1500 with the same alignment id goes on to be cleared.
        if (!offset || *offset == 0) {
            outcome = CloudVideoOffsetReconciliation::alreadyClear;
            co_return;
        }
        if (*offset != static_cast<double>(expectedOffsetMs)) {
            outcome = CloudVideoOffsetReconciliation::superseded;
            co_return;
        }
        // Optionals are compared, so an absent id matches only an absent expectation. The same
        // offset under another id belongs to a different alignment and is left alone.
        if (jsonString(document, "videoAlignmentId") != expectedAlignmentId) {
            outcome = CloudVideoOffsetReconciliation::superseded;
            co_return;
        }
        // Decoding is needed for the index row and is done before the first write, so a document
        // that does not decode is left as it is.
        auto decoded = SessionRecordingCodec::decodeSession(document);
        if (!decoded)
            throw CloudSessionFormatError("Cloud session could not be decoded to clear its video offset.");
        // A field update leaves the rest of the document alone, including fields this code does
        // not know, so the merge that saveSession does is not needed.
        transaction.update(sessionRef,
            {CloudFieldUpdate {QStringLiteral("videoTelemetryOffsetMs"), Json(0)},
                CloudFieldUpdate {QStringLiteral("updatedAt"), cloudSessionTimestamp(clearedAt)}});
        // Zeroed in the decoded copy first, so that the row's hash is taken from the session as it
        // stands after the update.
        decoded->videoTelemetryOffsetMs = 0;
        transaction.set(indexRef, sessionIndexData(*decoded, clearedAt));
        outcome = CloudVideoOffsetReconciliation::cleared;
    };
    co_await m_documents.runTransaction(body);
    co_return outcome;
}

} // namespace quintrel

// ---- telemetry objects ----------------------------------------------------------------------

namespace quintrel {

namespace {

AppLogger &cloudTelemetryLog() { return AppLog::of("session_cloud_store"); }

// One flag for the whole process, shared by all store instances. It is returned by reference so
// that std::exchange can read and set it in one expression.
bool &telemetryGetDataNoticeGiven()
{
    static bool given = false;
    return given;
}

// Also process-wide: the first missing file is logged as a warning, later ones only at trace
// level.
bool &telemetryMissingDownloadNoticeGiven()
{
    static bool given = false;
    return given;
}

// The tail must bring its own leading space, as it follows the stream id directly.
QString telemetryStreamText(const SessionTelemetryStreamSummary &stream, const char *tail)
{
    return QStringLiteral("Telemetry stream ") + stream.streamId + QString::fromLatin1(tail);
}

[[noreturn]] void throwTelemetryStreamState(const QString &text) { throw CloudSessionStateError(toStd(text)); }

QString telemetryCeilingText(const SessionTelemetryStreamSummary &stream)
{
    return QStringLiteral("Telemetry stream ") + stream.streamId + QStringLiteral(" does not fit the download ceiling of ")
        + QString::number(kDecodedTelemetryCeiling) + QStringLiteral(" bytes.");
}

// In the log fields, -1 stands for a size that was never recorded, which keeps it apart from a
// recorded 0.
qint64 recordedOrMinusOne(const std::optional<qint64> &value) { return value.value_or(-1); }

// Logs the sizes and then throws the state error. The noreturn mark lets callers go on to use the
// decoded result without another check.
[[noreturn]] void throwTelemetryTooLarge(const SessionTelemetryStreamSummary &stream, qint64 receivedBytes)
{
    cloudTelemetryLog().warning("Telemetry stream decodes past the ceiling; not loading it.",
        {{"stream", toStd(stream.streamId)}, {"received_bytes", receivedBytes}, {"limit_bytes", kDecodedTelemetryCeiling},
            {"recorded_storage_bytes", recordedOrMinusOne(stream.storageSizeBytes)},
            {"recorded_file_bytes", recordedOrMinusOne(stream.fileSizeBytes)}});
    throwTelemetryStreamState(telemetryCeilingText(stream));
}

// Ends a file download whose content was not verified. With a recorded checksum the mismatch is
// named as the reason; without one only sizes were there to judge by, so the message speaks of an
// incomplete download.
[[noreturn]] void throwTelemetryFileUnverified(const SessionTelemetryStreamSummary &stream, qint64 decoded, qint64 received)
{
    const bool hasChecksum = stream.checksumSha256.has_value();
    // Whether the data was inflated is inferred from the sizes: 40000 bytes received and 200000
    // decoded gives true, equal sizes give false.
    const Json fields {{"stream", toStd(stream.streamId)}, {"transport", "file"}, {"received_bytes", received},
        {"decoded_bytes", decoded}, {"recorded_file_bytes", recordedOrMinusOne(stream.fileSizeBytes)},
        {"inflated", received != decoded}, {"has_checksum", hasChecksum}};
    if (hasChecksum) {
        cloudTelemetryLog().warning("Telemetry checksum did not match the record.", fields);
        throwTelemetryStreamState(telemetryStreamText(stream, " checksum did not match."));
    }
    cloudTelemetryLog().warning("Telemetry download was incomplete.", fields);
    throwTelemetryStreamState(telemetryStreamText(stream, " was incomplete."));
}

// The transport is "file" or "get_data", which shows in the log which of the two routes delivered
// the bytes.
void logTelemetryDownloaded(const SessionTelemetryStreamSummary &stream, const char *transport, qint64 received, qint64 decoded)
{
    cloudTelemetryLog().trace("Telemetry downloaded off the main isolate.",
        {{"stream", toStd(stream.streamId)}, {"transport", transport}, {"received_bytes", received},
            {"decoded_bytes", decoded}});
}

} // namespace

// User u1, session s1, stream gps and an empty format give
// users/u1/sessions/s1/telemetry/gps.csv.gz. The path depends only on these four values, so
// uploading a stream again addresses the same object.
QString CloudSessionRecordingStore::telemetryStoragePath(
    const QString &userId, const QString &sessionId, const QString &streamId, const QString &format)
{
    return QStringLiteral("users/") + cloudUriComponent(userId) + QStringLiteral("/sessions/") + cloudUriComponent(sessionId)
        + QStringLiteral("/telemetry/") + cloudUriComponent(streamId) + u'.'
        + (format.isEmpty() ? QStringLiteral("csv") : format) + QStringLiteral(".gz");
}

// The closing slash matters: without it, user u1 would also match users/u12/. The id must be
// encoded just as in telemetryStoragePath, or a user's own objects would be refused.
bool CloudSessionRecordingStore::isOwnedTelemetryPath(const QString &path, const QString &userId)
{
    return path.startsWith(QStringLiteral("users/") + cloudUriComponent(userId) + u'/');
}

QString CloudSessionRecordingStore::downloadDirectory() const
{
    return m_downloadDirectory.isEmpty() ? defaultTelemetryDownloadDirectory() : m_downloadDirectory;
}

// Uploads one stream and returns its descriptor, completed with path, sizes and checksum. No
// document is written here, so the descriptor has to go into a session that is then saved; until
// then nothing in the cloud points to the object.
QCoro::Task<SessionTelemetryStreamSummary> CloudSessionRecordingStore::saveTelemetryStream(
    QString sessionId, SessionTelemetryUpload upload, QDateTime uploadedAt, QString userId)
{
    // Refers into the by-value parameter, which lives in the coroutine frame and so stays valid
    // across the awaits.
    const SessionTelemetryStreamSummary &stream = upload.stream;
    const QString path = telemetryStoragePath(userId, sessionId, stream.streamId, stream.format);
    QMap<QString, QString> metadata;
    metadata.insert(QStringLiteral("userId"), userId);
    metadata.insert(QStringLiteral("sessionId"), sessionId);
    metadata.insert(QStringLiteral("streamId"), stream.streamId);
    metadata.insert(QStringLiteral("deviceType"), stream.deviceType);
    metadata.insert(QStringLiteral("format"), stream.format);
    metadata.insert(QStringLiteral("schemaVersion"), QString::number(stream.schemaVersion));
    metadata.insert(QStringLiteral("checksumSha256"), upload.checksum);
    // Optional values are left out when unknown, so a missing metadata key means "not known" and
    // not zero.
    if (stream.gearSource)
        metadata.insert(QStringLiteral("gearSource"), storageValue(*stream.gearSource));
    if (stream.sampleCount)
        metadata.insert(QStringLiteral("sampleCount"), QString::number(*stream.sampleCount));
    if (stream.nominalSampleRateHz)
        metadata.insert(QStringLiteral("nominalSampleRateHz"), QString::number(*stream.nominalSampleRateHz));
    const QString contentType = QStringLiteral("text/csv");
    const qint64 storedBytes = upload.compressed.size();
    // An injected transport takes the place of the storage client; both get the same bytes,
    // content type, metadata and path.
    if (m_upload) {
        co_await (*m_upload)(upload.compressed, contentType, metadata, path);
    } else {
        CloudObjectUpload request;
        request.path = path;
        request.bytes = upload.compressed;
        request.contentType = contentType;
        request.customMetadata = metadata;
        co_await m_storage.upload(std::move(request));
    }
    // Reached only after the upload finished, since a failed one throws above. No descriptor ever
    // claims a path that was not uploaded.
    SessionTelemetryStreamSummary stored = stream;
    stored.storagePath = path;
    stored.contentType = contentType;
    stored.encoding = QStringLiteral("gzip");
    // Two different sizes: fileSizeBytes takes upload.length, while storageSizeBytes is the size
    // of the compressed bytes actually sent. Downloads later rely on them to size the buffer and
    // to judge the result.
    stored.fileSizeBytes = upload.length;
    stored.storageSizeBytes = storedBytes;
    stored.checksumSha256 = upload.checksum;
    stored.uploadedAt = uploadedAt;
    co_return stored;
}

// One in-memory download with a given byte limit. It returns nothing only when storage refused the
// object as larger than the limit, so the caller can retry with a bigger one; other failures are
// thrown. A returned attempt may still be unverified, and the caller must check that.
QCoro::Task<std::optional<CloudSessionRecordingStore::TelemetryDownloadAttempt>>
CloudSessionRecordingStore::tryTelemetryDownload(SessionTelemetryStreamSummary stream, qint64 ceiling, AttemptDecoder decode)
{
    QByteArray bytes;
    std::exception_ptr failure;
    try {
        bytes = co_await m_storage.download(*stream.storagePath, ceiling);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isTelemetryDownloadSizeExceeded(failure))
            std::rethrow_exception(failure);
        cloudTelemetryLog().warning("Telemetry download refused: the object exceeds the buffer.",
            {{"stream", toStd(stream.streamId)}, {"max_bytes", ceiling},
                {"recorded_storage_bytes", recordedOrMinusOne(stream.storageSizeBytes)},
                {"recorded_file_bytes", recordedOrMinusOne(stream.fileSizeBytes)}});
        co_return std::nullopt;
    }
    // An empty object is an error at once, because a larger buffer would not help.
    if (bytes.isEmpty())
        throwTelemetryStreamState(telemetryStreamText(stream, " is empty."));
    const qint64 received = bytes.size();
    std::optional<TelemetryDownloadAttempt> attempt;
    bool tooLarge = false;
    try {
        attempt = co_await decode(std::move(bytes), ceiling);
    } catch (const TelemetryTooLargeError &) {
        tooLarge = true;
    }
    // Too much decoded data ends the load for good, unlike a refused download. Past this line
    // attempt is set, as decode either returned a value or led to the throw here.
    if (tooLarge)
        throwTelemetryTooLarge(stream, received);
    attempt->received = received;
    attempt->ceiling = ceiling;
    // A buffer filled to the limit may have cut the object off. With a limit of 1000000, receiving
    // 1000000 bytes counts as filled even if the object happens to be exactly that long; 999999
    // does not.
    attempt->filled = received >= ceiling;
    co_return attempt;
}

// In-memory route with at most two attempts: one at a limit estimated for this stream, then one at
// kDecodedTelemetryCeiling if the first was too small. It returns verified data only; every other
// ending throws.
QCoro::Task<CloudSessionRecordingStore::TelemetryDownloadAttempt> CloudSessionRecordingStore::downloadThroughGetData(
    SessionTelemetryStreamSummary stream, AttemptDecoder decode)
{
    std::optional<qint64> metadataSize;
    // Storage is asked for the size only when neither recorded size is above zero, which saves a
    // request for streams that have one.
    const bool sized = (stream.storageSizeBytes && *stream.storageSizeBytes > 0)
        || (stream.fileSizeBytes && *stream.fileSizeBytes > 0);
    if (!sized) {
        try {
            const CloudObjectMetadata metadata = co_await m_storage.metadata(*stream.storagePath);
            metadataSize = metadata.size;
        } catch (const std::exception &e) {
            // The size is only a help for choosing the limit, so failing to get it is logged and
            // the download goes ahead.
            cloudTelemetryLog().debug("Telemetry object metadata unavailable; sizing from the record.",
                {{"stream", toStd(stream.streamId)}, {"type", toStd(typeNameOf(typeid(e)))}});
        }
    }
    // The object storage keeps no content encoding; the descriptor's encoding decides.
    const qint64 ceiling = telemetryDownloadMaxBytes(stream, std::nullopt, metadataSize);
    std::optional<TelemetryDownloadAttempt> attempt;
    // The lambda works on locals by reference, which holds because it is awaited right below,
    // while this frame is still alive.
    auto first = [&]() -> QCoro::Task<> { attempt = co_await tryTelemetryDownload(stream, ceiling, decode); };
    co_await throughLargeTelemetryGate(ceiling, first);
    if (attempt && attempt->verified)
        co_return std::move(*attempt);
    // A retry makes sense only if the buffer was the problem, meaning refused or filled, and a
    // larger limit is left. Data that fit with room to spare and still failed would come back the
    // same, so it goes straight to the errors below.
    if ((!attempt || attempt->filled) && ceiling < kDecodedTelemetryCeiling) {
        cloudTelemetryLog().debug("Telemetry object did not fit its buffer; retrying at the ceiling.",
            {{"stream", toStd(stream.streamId)}, {"max_bytes", ceiling}, {"retry_max_bytes", kDecodedTelemetryCeiling},
                {"refused", !attempt.has_value()},
                {"recorded_storage_bytes", recordedOrMinusOne(stream.storageSizeBytes)},
                {"recorded_file_bytes", recordedOrMinusOne(stream.fileSizeBytes)}});
        auto retry = [&]() -> QCoro::Task<> {
            // Replaces the first attempt entirely, also with nothing, so the checks below judge
            // the latest attempt.
            attempt = co_await tryTelemetryDownload(stream, kDecodedTelemetryCeiling, decode);
        };
        co_await throughLargeTelemetryGate(kDecodedTelemetryCeiling, retry);
        if (attempt && attempt->verified)
            co_return std::move(*attempt);
    }
    // Nothing left means that even the largest limit was refused.
    if (!attempt)
        throwTelemetryStreamState(telemetryCeilingText(stream));
    const bool hasChecksum = stream.checksumSha256.has_value();
    const Json fields {{"stream", toStd(stream.streamId)}, {"max_bytes", attempt->ceiling},
        {"received_bytes", attempt->received}, {"decoded_bytes", attempt->decoded},
        {"recorded_file_bytes", recordedOrMinusOne(stream.fileSizeBytes)},
        {"inflated", attempt->received != attempt->decoded}, {"has_checksum", hasChecksum}};
    // Tested before the checksum, because a cut-off object fails its checksum as well and a
    // mismatch message would hide the real cause.
    if (attempt->filled) {
        cloudTelemetryLog().warning("Telemetry download was truncated at its buffer.", fields);
        throwTelemetryStreamState(QStringLiteral("Telemetry stream ") + stream.streamId
            + QStringLiteral(" was truncated at the download ceiling of ") + QString::number(attempt->ceiling)
            + QStringLiteral(" bytes."));
    }
    if (hasChecksum) {
        cloudTelemetryLog().warning("Telemetry checksum did not match the record.", fields);
        throwTelemetryStreamState(telemetryStreamText(stream, " checksum did not match."));
    }
    cloudTelemetryLog().warning("Telemetry download was incomplete.", fields);
    throwTelemetryStreamState(telemetryStreamText(stream, " was incomplete."));
}

// Downloads the object into a temporary folder, runs action on the file and removes the folder
// again. It returns false if the transport reported success but left no usable file, which tells
// the caller to take the in-memory route. Requires m_downloadToFile to be set, and action must be
// done with the file when it finishes.
QCoro::Task<bool> CloudSessionRecordingStore::withDownloadedTelemetryObject(
    SessionTelemetryStreamSummary stream, DownloadedFileAction action)
{
    const QString root = downloadDirectory();
    // The sweep of leftovers comes before this call's own folder is created.
    co_await sweepTelemetryDownloadsOnce(root);
    ensurePrivateTelemetryDirectory(root);
    // A new folder of mode 0700 with a unique name, which no other instance's sweep takes.
    TelemetryDownloadFolder folder(root);
    const QString file = folder.filePath(QStringLiteral("object"));
    std::exception_ptr failure;
    bool wrote = true;
    try {
        co_await (*m_downloadToFile)(file, *stream.storagePath);
        const QFileInfo info(file);
        // exists() follows links, so a link to an existing file would pass it; the second test
        // makes sure that only an entry that is not a link is handed on.
        if (!info.exists() || info.isSymLink()) {
            wrote = false;
            const Json fields {{"stream", toStd(stream.streamId)}, {"platform", "linux"}};
            // std::exchange returns the old flag and sets it, so only the first occurrence in the
            // process becomes a warning.
            if (!std::exchange(telemetryMissingDownloadNoticeGiven(), true))
                cloudTelemetryLog().warning(
                    "Telemetry download reported success but wrote no file; retrying through getData.", fields);
            else
                cloudTelemetryLog().trace(
                    "Telemetry download reported success but wrote no file; retrying through getData.", fields);
        } else {
            co_await action(file, info.size());
        }
    } catch (...) {
        // Holds failures of the transport and of action alike, so that the folder is removed on
        // every path before the error goes on.
        failure = std::current_exception();
    }
    // A folder that cannot be removed is only logged; it neither spoils a good download nor hides
    // the failure kept above.
    if (!folder.remove())
        cloudTelemetryLog().debug("Could not delete a telemetry download file.",
            {{"stream", toStd(stream.streamId)}, {"type", "FileSystemException"}});
    if (failure)
        std::rethrow_exception(failure);
    co_return wrote;
}

// Returns the decoded, verified content of one stream in memory. The file route comes first if a
// transport exists; only a missing file leads on to the in-memory route, while decode and
// verification errors are thrown directly.
QCoro::Task<QByteArray> CloudSessionRecordingStore::loadTelemetryStream(
    SessionTelemetryStreamSummary stream, QString ownerUserId, std::shared_ptr<TelemetryBytesWatcher> watcher)
{
    // Both checks come before any request, so a descriptor without a path or with another user's
    // path never reaches storage.
    if (!stream.storagePath || stream.storagePath->isEmpty())
        throwTelemetryStreamState(telemetryStreamText(stream, " does not have a storage path."));
    if (!isOwnedTelemetryPath(*stream.storagePath, ownerUserId))
        throwTelemetryStreamState(telemetryStreamText(stream, " is outside the active user path."));
    const QList<qint64> sizes = recordedTelemetryObjectSizes(stream);
    if (m_downloadToFile) {
        QByteArray bytes;
        auto action = [&](QString file, qint64 length) -> QCoro::Task<> {
            // The hint estimates the decoded size, as that and not the compressed file is what
            // will occupy memory, and the gate is passed with it.
            const qint64 hint = telemetryFileDecodedSizeHint(file);
            std::optional<TelemetryFileDecode> decoded;
            bool tooLarge = false;
            auto decodeFile = [&]() -> QCoro::Task<> {
                // The exception is turned into a flag inside the gated step, so the logging and
                // throwing happen after the gate has been left.
                try {
                    decoded = co_await decodeAndVerifyTelemetryStorageFile(stream.checksumSha256, file, sizes, watcher);
                } catch (const TelemetryTooLargeError &) {
                    tooLarge = true;
                }
            };
            co_await throughLargeTelemetryGate(hint, decodeFile);
            if (tooLarge)
                throwTelemetryTooLarge(stream, length);
            // Once tooLarge is ruled out, decoded holds a value, because decodeFile either set it
            // or let another exception through.
            if (!decoded->verified)
                throwTelemetryFileUnverified(stream, decoded->bytes.size(), length);
            logTelemetryDownloaded(stream, "file", length, decoded->bytes.size());
            bytes = std::move(decoded->bytes);
        };
        const bool downloaded = co_await withDownloadedTelemetryObject(stream, action);
        if (downloaded)
            co_return bytes;
    } else if (!std::exchange(telemetryGetDataNoticeGiven(), true)) {
        // Logged once per process, since a host without a file transport would otherwise repeat it
        // for each stream.
        cloudTelemetryLog().debug("Telemetry downloads through getData on this host.",
            {{"platform", "linux"}, {"reason", "no_file_transport"}});
    }
    // Captures by value. A lambda coroutine reads its captures from the lambda object and not from
    // its own frame, so the decoder has to outlive the task it returns; here the awaiting callers
    // hold it until the task is done.
    AttemptDecoder decode = [checksum = stream.checksumSha256, sizes, watcher](QByteArray bytes, qint64 ceiling)
        -> QCoro::Task<TelemetryDownloadAttempt> {
        const TelemetryBytesDecode decoded
            = co_await decodeAndVerifyTelemetryStorageBytes(checksum, ceiling, std::move(bytes), sizes, watcher);
        TelemetryDownloadAttempt attempt;
        attempt.decoded = decoded.bytes.size();
        attempt.bytes = decoded.bytes;
        attempt.verified = decoded.verified;
        co_return attempt;
    };
    TelemetryDownloadAttempt attempt = co_await downloadThroughGetData(stream, decode);
    logTelemetryDownloaded(stream, "get_data", attempt.received, attempt.decoded);
    co_return std::move(attempt.bytes);
}

// Like loadTelemetryStream, but the decoded content goes to destination and only its length is
// returned, so the caller never holds the whole stream through this method.
QCoro::Task<qint64> CloudSessionRecordingStore::downloadTelemetryStreamToFile(
    QString destination, SessionTelemetryStreamSummary stream, QString ownerUserId)
{
    if (!stream.storagePath || stream.storagePath->isEmpty())
        throwTelemetryStreamState(telemetryStreamText(stream, " does not have a storage path."));
    if (!isOwnedTelemetryPath(*stream.storagePath, ownerUserId))
        throwTelemetryStreamState(telemetryStreamText(stream, " is outside the active user path."));
    const QList<qint64> sizes = recordedTelemetryObjectSizes(stream);
    if (m_downloadToFile) {
        qint64 written = 0;
        auto action = [&](QString file, qint64 length) -> QCoro::Task<> {
            std::optional<TelemetryFileToDecode> decoded;
            bool tooLarge = false;
            try {
                // Decodes from the temporary file straight into destination, so it has to finish
                // before withDownloadedTelemetryObject removes the folder.
                decoded = co_await decodeAndVerifyTelemetryStorageFileTo(destination, stream.checksumSha256, file, sizes);
            } catch (const TelemetryTooLargeError &) {
                tooLarge = true;
            }
            if (tooLarge)
                throwTelemetryTooLarge(stream, length);
            if (!decoded->verified)
                throwTelemetryFileUnverified(stream, decoded->length, length);
            logTelemetryDownloaded(stream, "file", length, decoded->length);
            // Set only after verification, so the returned length always belongs to accepted
            // content.
            written = decoded->length;
        };
        const bool downloaded = co_await withDownloadedTelemetryObject(stream, action);
        // False means the transport left no file, and the in-memory route below writes destination
        // instead.
        if (downloaded)
            co_return written;
    }
    AttemptDecoder decode = [destination, checksum = stream.checksumSha256, sizes](QByteArray bytes, qint64 ceiling)
        -> QCoro::Task<TelemetryDownloadAttempt> {
        const TelemetryBytesToFileDecode decoded
            = co_await decodeAndVerifyTelemetryStorageBytesToFile(destination, checksum, ceiling, std::move(bytes), sizes);
        // The attempt's bytes stay empty on purpose of this route: the content is already in the
        // file, and downloadThroughGetData judges by verified, filled and the sizes. A retry
        // decodes into the same destination again.
        TelemetryDownloadAttempt attempt;
        attempt.decoded = decoded.length;
        attempt.verified = decoded.verified;
        co_return attempt;
    };
    const TelemetryDownloadAttempt attempt = co_await downloadThroughGetData(stream, decode);
    logTelemetryDownloaded(stream, "get_data", attempt.received, attempt.decoded);
    co_return attempt.decoded;
}

} // namespace quintrel
