/*
 * Keeps a user's media import defaults in one cloud document, translating between its JSON and a
 * snapshot stamped with an update time. A load is a plain read and decode. An update runs in a
 * transaction that reads the document, refuses a newer schema, hands the decoded state to the
 * caller's transform and writes the result merged with the stored fields. The transform may run
 * several times, so it should have no side effects.
 */
#include "quintrel_core/features/media_import/data/document_media_import_defaults_cloud_store.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"

namespace quintrel {

namespace {

// The keys this build owns; stored fields outside this list are the ones a rewrite carries over. A
// new top-level key in encode belongs here too.
QStringList mediaImportDocumentKnownKeys()
{
    QStringList keys {QStringLiteral("schemaVersion"), QStringLiteral("updatedAt")};
    keys << mediaImportDefaultsFieldNames();
    return keys;
}

// Data that an overwrite would lose: a stamp or any of the five fields.
bool holdsMediaImportDefaults(const Json &data)
{
    if (data.contains("updatedAt"))
        return true;
    for (const QString &name : mediaImportDefaultsFieldNames()) {
        if (data.contains(toStd(name)))
            return true;
    }
    return false;
}

} // namespace

DocumentRef DocumentMediaImportDefaultsCloudStore::documentFor(const QString &uid)
{
    // The id becomes one path segment; a separator would address another user's tree.
    if (uid.isEmpty() || uid.contains(u'/'))
        throw CloudBackendException(cloud_plugin::documents(), cloud_code::invalidArgument(),
            QStringLiteral("A user id must be one path segment."));
    // The id "abc" gives users/abc/settings/mediaImport, while "a/b" has already been refused.
    return DocumentRef::at(QStringLiteral("users/") + uid + QStringLiteral("/settings/mediaImport"));
}

std::optional<CloudMediaImportDefaultsSnapshot> DocumentMediaImportDefaultsCloudStore::decode(
    const std::optional<Json> &data)
{
    if (!data || !data->is_object())
        return std::nullopt;
    const Json *updatedAt = jsonField(*data, "updatedAt");
    // A missing stamp and an unreadable one end the same way, as no snapshot at all, even if the
    // other fields are intact.
    const auto stamp = updatedAt ? readFirestoreTimestamp(*updatedAt) : std::nullopt;
    if (!stamp)
        return std::nullopt;
    return CloudMediaImportDefaultsSnapshot {decodeMediaImportDefaults(*data), *stamp};
}

Json DocumentMediaImportDefaultsCloudStore::encode(const CloudMediaImportDefaultsSnapshot &snapshot)
{
    Json data {{"schemaVersion", kSchemaVersion}, {"updatedAt", toJson(CloudTimestamp {snapshot.updatedAtUs})}};
    const Json fields = encodeMediaImportDefaults(snapshot.defaults);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        data[it.key()] = it.value();
    return data;
}

QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> DocumentMediaImportDefaultsCloudStore::load(QString uid)
{
    // A bad id throws inside the coroutine, so the caller sees the failure when awaiting the task.
    const DocumentRef ref = documentFor(uid);
    const CloudDocumentSnapshot snapshot = co_await m_documents.get(ref);
    co_return decode(snapshot.data);
}

QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> DocumentMediaImportDefaultsCloudStore::update(
    QString uid, Transform transform)
{
    const DocumentRef ref = documentFor(uid);
    std::optional<CloudMediaImportDefaultsSnapshot> answer;
    // Runs again when another writer got in between; each run starts from what it reads.
    CloudDocuments::TransactionBody body
        = [&ref, &transform, &answer](CloudTransaction &transaction) -> QCoro::Task<void> {
        // Drops the result of an earlier attempt, so that only the last run decides what is
        // returned.
        answer.reset();
        const CloudDocumentSnapshot read = co_await transaction.get(ref);
        const Json *stored = read.data ? &*read.data : nullptr;
        // Checked before the transform and the write, so a refused document stays untouched.
        if (cloudDocumentSchemaIsNewer(stored, kSchemaVersion)) {
            AppLog::of("media_import_defaults_sync")
                .warning("Cloud document declares a newer schema than this build understands; refusing to rewrite it. "
                         "Update the app to push this change.");
            throw CloudDocumentSchemaNewerException(QStringLiteral("media import defaults"));
        }
        // Without a readable updatedAt the document counts as absent, and this push rewrites it
        // (its unknown fields kept): refusing would fail every retry for good.
        const auto current = decode(read.data);
        if (!current && stored && stored->is_object() && holdsMediaImportDefaults(*stored))
            AppLog::of("media_import_defaults_sync")
                .warning("Cloud media import defaults have no readable updatedAt; the document counts as absent.");
        const auto next = transform(current);
        // No result from the transform means no change: nothing is written and the caller gets the
        // state just read, which may itself be none.
        if (!next) {
            answer = current;
            co_return;
        }
        transaction.set(ref, preserveUnknownFields(encode(*next), mediaImportDocumentKnownKeys(), stored));
        answer = next;
    };
    // The body refers to ref, transform and answer in this frame, so the transaction has to be
    // awaited here before the function returns.
    auto running = m_documents.runTransaction(body);
    co_await running;
    co_return answer;
}

} // namespace quintrel
