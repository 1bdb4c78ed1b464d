/*
 * Keeps a user's layout library in one cloud document and converts between its JSON and the
 * snapshot type. loadLibrary reads and decodes; updateLibrary reads, decodes, applies the caller's
 * update and writes within one transaction, so the update works on the state it replaces. The
 * attested store puts a wait, when one is set, in front of both calls and then hands them to the
 * inner store.
 */
#include "quintrel_core/features/video_overlay/data/document_video_layout_cloud_store.h"

#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"

namespace quintrel {

namespace {

// The top-level fields this code handles itself, passed to preserveUnknownFields on writing. It
// has to stay in step with what encodeSnapshot emits, including "deleted", which is written only
// at times.
const QStringList &layoutDocumentKnownFields()
{
    static const QStringList fields {QStringLiteral("schemaVersion"), QStringLiteral("updatedAt"),
        QStringLiteral("activeLayoutId"), QStringLiteral("landscapeLayoutId"), QStringLiteral("portraitLayoutId"),
        QStringLiteral("presets"), QStringLiteral("deleted")};
    return fields;
}

} // namespace

DocumentRef DocumentVideoLayoutCloudStore::documentFor(const QString &uid)
{
    // The id becomes one path segment; a separator would address another user's tree.
    if (uid.isEmpty() || uid.contains(u'/'))
        throw CloudBackendException(cloud_plugin::documents(), cloud_code::invalidArgument(),
            QStringLiteral("A user id must be one path segment."));
    // For uid "u1" this gives users/u1/videoLayouts/library.
    return DocumentRef::at(QStringLiteral("users/") + uid + QStringLiteral("/videoLayouts/library"));
}

std::optional<CloudVideoLayoutLibrarySnapshot> DocumentVideoLayoutCloudStore::decodeSnapshot(
    const std::optional<Json> &data)
{
    if (!data || !data->is_object())
        return std::nullopt;
    const Json *stamp = jsonField(*data, "updatedAt");
    const auto updatedAtUs = stamp ? readFirestoreTimestamp(*stamp) : std::nullopt;
    if (!updatedAtUs)
        return std::nullopt; // counts as no document
    // The library decoder gets an adjusted copy: "updatedAt" as a millisecond number and no
    // "deleted". The snapshot takes its exact microsecond time and its tombstones from the
    // untouched original.
    Json copy = *data;
    copy["updatedAt"] = videoLayoutMillisFloor(*updatedAtUs);
    copy.erase("deleted");
    QList<VideoLayoutPresetReadProblem> problems;
    // Problems with single presets are collected and logged, and do not reject the document; only
    // an empty result does.
    auto library = decodeVideoLayoutLibrary(copy, &problems);
    if (!library)
        return std::nullopt;
    for (const VideoLayoutPresetReadProblem &problem : problems)
        AppLog::of("video_layout_sync")
            .warning("Kept an unreadable cloud layout preset as stored; it is written back unchanged.",
                {{"presetId", toStd(problem.presetId)}, {"reason", toStd(problem.reason)}});
    const Json *deleted = jsonField(*data, "deleted");
    CloudVideoLayoutLibrarySnapshot snapshot {
        std::move(*library), *updatedAtUs, deleted ? readFirestoreTombstones(*deleted) : std::map<QString, qint64> {}};
    return snapshot;
}

Json DocumentVideoLayoutCloudStore::encodeSnapshot(const CloudVideoLayoutLibrarySnapshot &snapshot)
{
    Json data = encodeVideoLayoutLibrary(snapshot.library);
    // Replaces any "updatedAt" from the library encoding, so the snapshot's microsecond value is
    // the one stored.
    data["updatedAt"] = toJson(CloudTimestamp {snapshot.updatedAtUs});
    // Without tombstones the field is left out, which decodeSnapshot reads back as an empty map.
    if (!snapshot.tombstones.empty()) {
        Json deleted = Json::object();
        for (const auto &[id, deletedAtUs] : snapshot.tombstones)
            deleted[toStd(id)] = toJson(CloudTimestamp {deletedAtUs});
        data["deleted"] = std::move(deleted);
    }
    return data;
}

QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> DocumentVideoLayoutCloudStore::loadLibrary(QString uid)
{
    // Runs inside the coroutine, so a rejected uid reaches the caller as an exception when the
    // task is awaited.
    const DocumentRef ref = documentFor(uid);
    auto reading = m_documents.get(ref);
    const CloudDocumentSnapshot snapshot = co_await reading;
    co_return decodeSnapshot(snapshot.data);
}

QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> DocumentVideoLayoutCloudStore::updateLibrary(
    QString uid, Update update)
{
    const DocumentRef ref = documentFor(uid);
    std::optional<CloudVideoLayoutLibrarySnapshot> answer;
    // Runs again when another writer got in between; each run starts from what it reads.
    CloudDocuments::TransactionBody body
        = [&ref, &update, &answer](CloudTransaction &transaction) -> QCoro::Task<void> {
        // Drops the answer of an earlier run whose write did not go through.
        answer.reset();
        auto reading = transaction.get(ref);
        const CloudDocumentSnapshot read = co_await reading;
        const Json *stored = read.data ? &*read.data : nullptr;
        // Checked on the raw JSON before decoding and before the update is called, so a document
        // with a newer schema is left as it is. loadLibrary makes no such check.
        if (cloudDocumentSchemaIsNewer(stored, kVideoLayoutLibrarySchemaVersion)) {
            AppLog::of("video_layout_sync")
                .warning("Cloud document declares a newer schema than this build understands; refusing to rewrite it. "
                         "Update the app to push this change.");
            throw CloudDocumentSchemaNewerException(QStringLiteral("video layout library"));
        }
        const auto current = decodeSnapshot(read.data);
        // A missing document and one that does not decode both arrive here as nullopt. The update
        // may be called once per run, so it must not depend on being called a single time.
        const auto next = update(current);
        // No result from the update means no write; the caller gets back what was read.
        if (!next) {
            answer = current;
            co_return;
        }
        // The stored JSON goes in beside the new encoding so that fields unknown to this build, at
        // the top level and within presets, can be carried over.
        transaction.set(ref,
            preserveUnknownFields(encodeSnapshot(*next), layoutDocumentKnownFields(), stored,
                {{QStringLiteral("presets"), UnknownFieldListSpec::layoutPresets()}}));
        answer = next;
    };
    // The body holds references to ref, update and answer in this coroutine's frame, so it must
    // finish before the frame ends. If the transaction throws, the answer is not returned.
    auto running = m_documents.runTransaction(body);
    co_await running;
    co_return answer;
}

QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> AttestedVideoLayoutCloudStore::loadLibrary(QString uid)
{
    // The wait comes first, so if it throws, the inner store is not called.
    if (m_attestationWait) {
        auto waiting = m_attestationWait();
        co_await waiting;
    }
    auto loading = m_inner.loadLibrary(std::move(uid));
    co_return co_await loading;
}

QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> AttestedVideoLayoutCloudStore::updateLibrary(
    QString uid, Update update)
{
    // Waits once per call and outside the transaction, so a rerun of the body does not wait again.
    // uid and update are held by value and stay valid across the suspension.
    if (m_attestationWait) {
        auto waiting = m_attestationWait();
        co_await waiting;
    }
    auto updating = m_inner.updateLibrary(std::move(uid), std::move(update));
    co_return co_await updating;
}

} // namespace quintrel
