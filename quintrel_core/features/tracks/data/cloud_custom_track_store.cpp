/*
 * Fetches one user's track library document and decodes it into tracks and deletion marks. The
 * user id is checked while the path is built, before the backend is asked for anything. Decoding
 * then gives none for the whole document if the timestamp is unusable, while an absent track list
 * just leaves the snapshot without tracks.
 */
#include "quintrel_core/features/tracks/data/cloud_custom_track_store.h"

#include "quintrel_core/features/tracks/domain/custom_track_codec.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_path.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"

namespace quintrel {

namespace {

// An id such as a/b would add a segment and so point at a different path.
DocumentRef customTrackLibraryRef(const QString &uid)
{
    // The id comes from a token; keep it from naming any other document.
    if (uid.isEmpty() || uid == u"." || uid == u".." || uid.contains(u'/') || uid.contains(QChar(0)))
        throw CustomTrackUserIdError("the user id cannot name a custom track library");
    return DocumentRef::at(QStringLiteral("users/%1/customTracks/library").arg(uid));
}

} // namespace

std::optional<CloudCustomTracksSnapshot> CloudCustomTrackStore::decodeSnapshot(const Json &data)
{
    const Json *updatedAt = jsonField(data, "updatedAt");
    if (!updatedAt || !readFirestoreTimestamp(*updatedAt))
        return std::nullopt;
    CloudCustomTracksSnapshot snapshot;
    if (const Json *tracks = jsonField(data, "tracks"); tracks && tracks->is_array()) {
        for (const Json &element : *tracks) {
            if (!element.is_object())
                continue;
            // An element for which the codec gives none is skipped; an exception from it ends the
            // whole decode.
            if (auto track = CustomTrackCodec::fromJson(element))
                snapshot.tracks.push_back(std::move(*track));
        }
    }
    if (const Json *deleted = jsonField(data, "deleted"))
        snapshot.tombstones = readFirestoreTombstones(*deleted);
    return snapshot;
}

QCoro::Task<std::optional<CloudCustomTracksSnapshot>> CloudCustomTrackStore::loadTracks(QString uid)
{
    // A bad id throws inside the coroutine, so the caller meets the error when awaiting the task.
    const DocumentRef ref = customTrackLibraryRef(uid);
    auto get = m_documents->get(ref);
    const CloudDocumentSnapshot document = co_await get;
    if (!document.data)
        co_return std::nullopt;
    co_return decodeSnapshot(*document.data);
}

} // namespace quintrel
