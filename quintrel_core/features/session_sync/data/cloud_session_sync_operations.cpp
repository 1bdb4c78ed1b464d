/*
 * Reads and writes a user's cloud sessions, video alignments and notes. Plain session loads, saves
 * and telemetry downloads are handed to the recording store, while alignment publishing and note
 * saving run their own read-check-write transactions on the same document store. Each transaction
 * body reports through a shared result that the outer coroutine reads once the transaction has
 * finished. Notes are read back in pages ordered by updatedAt, the field that saving a note stamps
 * with server time.
 */
#include "quintrel_core/features/session_sync/data/cloud_session_sync_operations.h"

#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_sync/data/cloud_session_summary_hash.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

namespace quintrel {

namespace {

// Cloud timestamps are built from microseconds; a QDateTime holds milliseconds, so the last three
// digits are always zero.
qint64 syncOperationsMicros(const QDateTime &time) { return time.toMSecsSinceEpoch() * 1000; }

// The checks run in this order because reading a missing key from a const Json is undefined. A
// missing field and one that is not text both give none.
std::optional<QString> syncOperationsText(const Json &data, const char *name)
{
    if (!data.is_object() || !data.contains(name) || !data[name].is_string())
        return std::nullopt;
    return fromStd(data[name].get<std::string>());
}

} // namespace

CloudSessionSyncOperations::CloudSessionSyncOperations(CloudSessionRecordingStore &store)
    : m_store(store)
    , m_documents(store.documents())
{
}

QCoro::Task<QList<CloudSessionReference>> CloudSessionSyncOperations::loadSessionReferences(
    QString userId, bool fromServer)
{
    co_return co_await m_store.loadSessionReferences(userId, fromServer);
}

QCoro::Task<std::optional<CloudSessionReference>> CloudSessionSyncOperations::loadSessionReference(
    QString sessionId, QString userId)
{
    // This lookup does not ask for a server read; loadSessionReferences leaves that choice to its
    // caller.
    co_return co_await m_store.loadSessionReference(sessionId, userId, false);
}

QCoro::Task<std::optional<SessionRecordingSummary>> CloudSessionSyncOperations::loadSession(
    QString sessionId, QString userId, bool fromServer)
{
    co_return co_await m_store.loadSession(sessionId, userId, fromServer);
}

QCoro::Task<SessionCloudSaveResult> CloudSessionSyncOperations::saveSession(bool publishVideoAlignment,
    SessionRecordingSummary session, QDateTime saveTime, QString userId, VideoAlignmentStillValid stillValid)
{
    co_return co_await m_store.saveSession(publishVideoAlignment, session, saveTime, userId, stillValid);
}

QCoro::Task<qint64> CloudSessionSyncOperations::downloadTelemetryStreamToFile(
    QString targetFile, SessionTelemetryStreamSummary stream, QString userId)
{
    co_return co_await m_store.downloadTelemetryStreamToFile(targetFile, stream, userId);
}

// Edits a copy of the raw stored document instead of encoding a summary again, so fields the codec
// does not know survive. An absent id removes its key: offset 250 with no alignmentId stores 250
// and drops any older videoAlignmentId, which would otherwise be paired with the new offset.
Json CloudSessionSyncOperations::patchVideoAlignmentDocument(const Json &document, const QDateTime &publishTime,
    const std::optional<QString> &footageId, const std::optional<QString> &alignmentId, qint64 offsetMs)
{
    Json patched = document;
    patched["updatedAt"] = toJson(CloudTimestamp {syncOperationsMicros(publishTime)});
    patched["videoTelemetryOffsetMs"] = offsetMs;
    if (alignmentId)
        patched["videoAlignmentId"] = toStd(*alignmentId);
    else
        patched.erase("videoAlignmentId");
    if (footageId)
        patched["videoAlignmentFootageId"] = toStd(*footageId);
    else
        patched.erase("videoAlignmentFootageId");
    return patched;
}

// Builds the summary that the index row and its hash describe, matching the patched document's
// offset and ids. It must get the same arguments as patchVideoAlignmentDocument, or the row would
// describe a different alignment.
SessionRecordingSummary CloudSessionSyncOperations::videoAlignmentIndexSession(const SessionRecordingSummary &decoded,
    const Json &document, const QDateTime &publishTime, const std::optional<QString> &footageId,
    const std::optional<QString> &alignmentId, qint64 offsetMs)
{
    SessionRecordingSummary session = decoded;
    session.videoTelemetryOffsetMs = offsetMs;
    session.videoAlignmentId = alignmentId;
    session.videoAlignmentFootageId = footageId;
    session.firebaseSaveState = SessionFirebaseSaveState::saved;
    session.firebaseSavedAt = publishTime;
    // Without a recorded UTC offset, the start is taken from the raw epoch milliseconds as a UTC
    // time. Otherwise, or when that field is missing or not an integer, the decoded start stays.
    if (!decoded.recordedUtcOffsetMinutes && document.contains("startedAtEpochMs")
        && document["startedAtEpochMs"].is_number_integer())
        session.startedAt = QDateTime::fromMSecsSinceEpoch(document["startedAtEpochMs"].get<qint64>(), Qt::UTC);
    return session;
}

// Needs an exact version match held as an integer: with version 2 current, a row holding 1 or the
// text "2" is not current, and publishVideoAlignment rebuilds it.
bool CloudSessionSyncOperations::indexRowIsCurrent(const Json &row)
{
    return row.is_object() && row.contains("schemaVersion") && row["schemaVersion"].is_number_integer()
        && row["schemaVersion"].get<qint64>() == CloudSessionRecordingStore::kIndexSchemaVersion;
}

// Answers none, with nothing written, when the session document is missing or does not decode, or
// when stillValid says no. A stored document with a newer schema throws instead, so the caller can
// tell that case apart.
QCoro::Task<std::optional<SessionCloudSaveResult>> CloudSessionSyncOperations::publishVideoAlignment(QString sessionId,
    VideoAlignmentStillValid stillValid, QDateTime publishTime, QString userId, std::optional<QString> footageId,
    std::optional<QString> alignmentId, qint64 offsetMs)
{
    const DocumentRef sessionRef = CloudSessionRecordingStore::sessionDocument(userId, sessionId);
    const DocumentRef indexRef = CloudSessionRecordingStore::sessionIndexDocument(userId, sessionId);
    auto result = std::make_shared<std::optional<SessionCloudSaveResult>>();
    CloudDocuments::TransactionBody body = [=](CloudTransaction &transaction) -> QCoro::Task<void> {
        // Should the body run more than once, a run that ends early must not leave the result of a
        // previous run behind.
        result->reset();
        const CloudDocumentSnapshot stored = co_await transaction.get(sessionRef);
        if (!stored.data)
            co_return;
        if (cloudDocumentSchemaIsNewer(&*stored.data, CloudSessionRecordingStore::kSessionSchemaVersion))
            throw CloudDocumentSchemaNewerException(QString::fromUtf8("session document"));
        // Asked after the awaited read, so an alignment that was replaced locally in the meantime
        // is not published. An empty function means no check.
        if (stillValid && !stillValid())
            co_return;
        const std::optional<SessionRecordingSummary> decoded = SessionRecordingCodec::decodeSession(*stored.data);
        if (!decoded)
            co_return;
        const Json patched = patchVideoAlignmentDocument(*stored.data, publishTime, footageId, alignmentId, offsetMs);
        const SessionRecordingSummary indexed
            = videoAlignmentIndexSession(*decoded, *stored.data, publishTime, footageId, alignmentId, offsetMs);
        // Read before the first set, so every early exit above leaves both documents untouched.
        const CloudDocumentSnapshot row = co_await transaction.get(indexRef);
        Json nextRow;
        if (row.data && indexRowIsCurrent(*row.data)) {
            // A current row keeps its other fields and gets a new time and hash; a missing or
            // outdated one is built afresh from the summary.
            nextRow = *row.data;
            nextRow["updatedAt"] = toJson(CloudTimestamp {syncOperationsMicros(publishTime)});
            nextRow["summaryHash"] = toStd(cloudSessionSummaryHash(indexed));
        } else {
            nextRow = CloudSessionRecordingStore::sessionIndexData(indexed, publishTime);
        }
        // Both writes belong to one transaction, so the index hash cannot be committed without the
        // document it describes.
        transaction.set(sessionRef, patched);
        transaction.set(indexRef, nextRow);
        *result = SessionCloudSaveResult {syncOperationsText(nextRow, "summaryHash"), indexed};
    };
    std::exception_ptr failure;
    try {
        co_await m_documents.runTransaction(std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Expected transient failures add a debug entry, but every failure is rethrown below, so
        // the caller still has to handle it.
        if (isExpectedTransientCloudFailure(failure)) {
            const auto code = cloudFailureCode(failure);
            logbridge::write(LogLevel::debug, QString::fromUtf8("sessions_cloud"),
                QString::fromUtf8("Video alignment publish deferred: no usable link for the read-merge-write."),
                {{"code", code ? toStd(*code) : std::string("unknown")}});
        }
        std::rethrow_exception(failure);
    }
    co_return copyOf(*result);
}

// Clearing a note that has a document writes that document without text rather than deleting it.
// Its new updatedAt lets loadSessionNotesChangedSince pass the clearing on to other installs.
QCoro::Task<SessionNoteWriteOutcome> CloudSessionSyncOperations::saveSessionNote(
    std::optional<QString> notes, QString sessionId, QString userId)
{
    const std::optional<QString> normalized = normalizeSessionNotes(notes);
    const DocumentRef sessionRef = CloudSessionRecordingStore::sessionDocument(userId, sessionId);
    const DocumentRef notesRef = CloudSessionRecordingStore::sessionNotesDocument(userId, sessionId);
    // Needs no reset at the start of the body, since each path through it assigns an outcome.
    auto outcome = std::make_shared<SessionNoteWriteOutcome>(SessionNoteWriteOutcome::written);
    CloudDocuments::TransactionBody body = [=](CloudTransaction &transaction) -> QCoro::Task<void> {
        const CloudDocumentSnapshot session = co_await transaction.get(sessionRef);
        if (!session.data) {
            *outcome = SessionNoteWriteOutcome::sessionMissing;
            co_return;
        }
        const CloudDocumentSnapshot stored = co_await transaction.get(notesRef);
        // The stored text is normalized too, so a difference that normalizing removes does not
        // cause a write and a new updatedAt.
        const std::optional<QString> current
            = stored.data ? normalizeSessionNotes(syncOperationsText(*stored.data, "notes")) : std::nullopt;
        if (stored.data && current == normalized) {
            *outcome = SessionNoteWriteOutcome::unchanged;
            co_return;
        }
        // Clearing a note that was never stored creates no document.
        if (!stored.data && !normalized) {
            *outcome = SessionNoteWriteOutcome::unchanged;
            co_return;
        }
        Json data {{"schemaVersion", CloudSessionRecordingStore::kNotesSchemaVersion}, {"sessionId", toStd(sessionId)}};
        if (normalized)
            data["notes"] = toStd(*normalized);
        // Server time keeps the order of changes independent of the clocks of the devices that
        // write them.
        data["updatedAt"] = cloudServerTimestamp();
        transaction.set(notesRef, std::move(data));
        *outcome = SessionNoteWriteOutcome::written;
    };
    co_await m_documents.runTransaction(std::move(body));
    co_return copyOf(*outcome);
}

// A note without a readable updatedAt is dropped, but one without text is kept, because it stands
// for a cleared note. The id comes from the document's address, not from its sessionId field.
std::optional<CloudSessionNote> CloudSessionSyncOperations::decodeSessionNote(const QString &documentId, const Json &data)
{
    if (!data.is_object() || !data.contains("updatedAt"))
        return std::nullopt;
    const auto updatedAt = cloudTimestampFromJson(data["updatedAt"]);
    if (!updatedAt)
        return std::nullopt;
    return CloudSessionNote {documentId, normalizeSessionNotes(syncOperationsText(data, "notes")),
        QDateTime::fromMSecsSinceEpoch(updatedAt->ms(), Qt::UTC).addMSecs(0)};
}

// Returns notes stamped after since, oldest first, or all of them when since is empty. Since has
// millisecond precision: 1000 ms becomes a cursor at 1,000,000 µs, so a note stamped 1,000,400 µs
// is returned again when the caller passes back its decoded time. Callers must accept such
// repeats.
QCoro::Task<QList<CloudSessionNote>> CloudSessionSyncOperations::loadSessionNotesChangedSince(
    std::optional<QDateTime> since, QString userId)
{
    const CollectionRef collection = CloudSessionRecordingStore::sessionNotesCollection(userId);
    QList<CloudSessionNote> notes;
    std::optional<CloudQueryCursor> cursor;
    if (since)
        cursor = CloudQueryCursor {{toJson(CloudTimestamp {syncOperationsMicros(since->toUTC())})}, std::nullopt};
    while (true) {
        CloudQuery query = CloudQuery(collection).orderBy(QString::fromUtf8("updatedAt")).limit(kNotesPageSize);
        if (cursor)
            query = query.startAfter(*cursor);
        const CloudQuerySnapshot page = co_await m_documents.query(query, CloudSource::Server);
        for (const auto &document : page.documents) {
            if (!document.data)
                continue;
            if (auto note = decodeSessionNote(document.ref.id(), *document.data))
                notes.push_back(std::move(*note));
        }
        // Counts the documents received, not the notes decoded, so skipped documents cannot end
        // the loop early. With a page size of 100, 200 documents take three queries, the last one
        // empty; stopping here also keeps back() off an empty page.
        if (static_cast<int>(page.documents.size()) < kNotesPageSize)
            break;
        const auto &last = page.documents.back();
        const Json lastTime = last.data && last.data->contains("updatedAt") ? (*last.data)["updatedAt"] : Json();
        // The path separates documents with the same updatedAt; with the time alone, those beyond
        // a page boundary would be skipped.
        cursor = CloudQueryCursor {{lastTime}, last.ref.path()};
    }
    co_return notes;
}

} // namespace quintrel
