/*
 * Keeps one grant document per owner and viewer, saying whether the viewer may see the owner's
 * sessions, and reads those sessions from the cloud session store. Methods that touch grants take
 * the signed-in uid from currentUid, while the session reads take the owner's uid from the caller.
 * Inbound owners can be loaded once or watched, and both routes fill m_inbound under the viewer's
 * uid. When signed out, setSharing throws, whereas the grant load and the watches answer with
 * nothing.
 */
#include "quintrel_core/features/community/data/cloud_data_share_repository.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/community/data/shared_session_playback_data_source.h"
#include "quintrel_core/features/community/domain/community_exceptions.h"
#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &cdsShareLog()
{
    return AppLog::of("community_data_share");
}

CollectionRef cdsShares()
{
    return CollectionRef::at(QStringLiteral("dataShares"));
}

// The load and the watch of inbound owners share this query, so their common cache entry means the
// same whichever filled it. A grant that was switched off stays stored with active false, so the
// second filter is what leaves it out.
CloudQuery cdsActiveSharesToward(const QString &viewer)
{
    return CloudQuery(cdsShares()).whereEqualTo(QStringLiteral("viewerUid"), toStd(viewer)).whereEqualTo(QStringLiteral("active"), true);
}

// A document without data, or without a readable ownerUid, is skipped and does not fail the whole
// list.
QStringList cdsOwnersOf(const CloudQuerySnapshot &snapshot)
{
    QStringList owners;
    for (const auto &document : snapshot.documents) {
        if (const auto owner = document.data ? jsonString(*document.data, "ownerUid") : std::nullopt)
            owners.append(*owner);
    }
    return owners;
}

// Signed out, a watch hears once that there is nothing, on the loop like any answer.
template <typename Listener>
Subscription cdsNothingLater(Listener onAnswer)
{
    // The queued call and the subscription share this flag, so cancelling before the loop reaches
    // the call suppresses the answer.
    auto alive = std::make_shared<bool>(true);
    postToLoop([alive, onAnswer] {
        if (*alive)
            onAnswer({});
    });
    return Subscription([alive] { *alive = false; });
}

// Wrapping the error in an exception_ptr lets a listener keep it after the callback returns. An
// empty onError is accepted and drops the error.
CloudDocuments::ErrorListener cdsForwarded(DataShareRepository::ErrorListener onError)
{
    return [onError](const CloudBackendException &e) {
        if (onError)
            onError(std::make_exception_ptr(e));
    };
}

} // namespace

CloudDataShareRepository::CloudDataShareRepository(
    CloudDocuments &documents, const AuthRepository &auth, CloudSessionRecordingStore &sessions, const Clock &clock)
    : m_documents(documents)
    , m_auth(auth)
    , m_sessions(sessions)
    , m_inbound(kInboundCacheTtlMs, clock)
{
}

// An empty uid counts as signed out, so no query or document id here is built from one.
std::optional<QString> CloudDataShareRepository::currentUid() const
{
    const AuthState state = m_auth.currentSession();
    if (!state || state->uid.isEmpty())
        return std::nullopt;
    return state->uid;
}

QCoro::Task<void> CloudDataShareRepository::setSharing(QString viewerUid, bool active)
{
    const auto owner = currentUid();
    if (!owner)
        throw CommunityNotSignedInException();
    // The id follows from the two uids in order, so switching a grant on and off rewrites one
    // document, and the grant in the opposite direction is a separate one.
    const DocumentRef ref = cdsShares().doc(DataShare::shareIdFor(*owner, viewerUid));
    // A coroutine lambda reaches its captures through the lambda object, so this one is a named
    // local that lives until the awaited transaction ends.
    auto body = [ref, owner = *owner, viewerUid, active](CloudTransaction &tx) -> QCoro::Task<void> {
        const CloudDocumentSnapshot stored = co_await tx.get(ref);
        Json data = {{"schemaVersion", 1}, {"ownerUid", toStd(owner)}, {"viewerUid", toStd(viewerUid)}, {"active", active},
            {"updatedAt", cloudServerTimestamp()}};
        // Only the first write sets createdAt. Switching on and later off writes createdAt and
        // updatedAt the first time, then active false with a new updatedAt, and the merge keeps
        // the stored createdAt.
        if (!stored.exists())
            data["createdAt"] = cloudServerTimestamp();
        tx.set(ref, std::move(data), CloudSetMode::Merge);
    };
    co_await m_documents.runTransaction(body);
    cdsShareLog().info(QStringLiteral("Set data sharing toward a friend: %1.").arg(active ? QStringLiteral("true") : QStringLiteral("false")));
}

Subscription CloudDataShareRepository::watchOutgoingShares(GrantsListener onGrants, ErrorListener onError)
{
    const auto uid = currentUid();
    if (!uid)
        return cdsNothingLater(onGrants);
    return m_documents.listenQuery(
        CloudQuery(cdsShares()).whereEqualTo(QStringLiteral("ownerUid"), toStd(*uid)),
        [onGrants](const CloudQuerySnapshot &snapshot) {
            QMap<QString, bool> grants;
            for (const auto &document : snapshot.documents) {
                if (!document.data)
                    continue;
                if (const auto viewer = jsonString(*document.data, "viewerUid")) {
                    const Json *active = jsonField(*document.data, "active");
                    // A missing or non-boolean active reads as false. The viewer stays in the map,
                    // so a switched-off grant can be told from one that was never made.
                    grants.insert(*viewer, active && active->is_boolean() && active->get<bool>());
                }
            }
            onGrants(grants);
        },
        cdsForwarded(onError));
}

QCoro::Task<QStringList> CloudDataShareRepository::loadInboundSharerUids()
{
    const auto uid = currentUid();
    if (!uid)
        co_return {};
    CloudDocuments *documents = &m_documents;
    auto load = [documents, viewer = *uid]() -> QCoro::Task<QStringList> {
        const CloudQuerySnapshot snapshot = co_await documents->query(cdsActiveSharesToward(viewer));
        co_return cdsOwnersOf(snapshot);
    };
    auto read = m_inbound.read(*uid, load);
    co_return co_await read;
}

Subscription CloudDataShareRepository::watchInboundSharerUids(SharersListener onSharers, ErrorListener onError)
{
    const auto uid = currentUid();
    if (!uid)
        return cdsNothingLater(onSharers);
    return m_documents.listenQuery(
        cdsActiveSharesToward(*uid),
        [this, viewer = *uid, onSharers](const CloudQuerySnapshot &snapshot) {
            const QStringList owners = cdsOwnersOf(snapshot);
            // The cache is filled before the listener runs, so a listener that loads the inbound
            // owners straight away finds this answer. The callback uses this object, so the
            // subscription must end before the repository does.
            m_inbound.put(viewer, owners);
            onSharers(owners);
        },
        cdsForwarded(onError));
}

QCoro::Task<std::vector<SessionRecordingSummary>> CloudDataShareRepository::loadSharedSessions(QString ownerUid)
{
    const QList<CloudSessionReference> references = co_await m_sessions.loadSessionReferences(ownerUid);
    std::vector<QCoro::Task<std::optional<SessionRecordingSummary>>> loads;
    loads.reserve(references.size());
    // The tasks start as they are created, so the sessions load side by side and the awaits below
    // only collect them in reference order.
    for (const auto &reference : references)
        loads.push_back(m_sessions.loadSession(reference.id, ownerUid));
    std::vector<SessionRecordingSummary> sessions;
    for (auto &load : loads) {
        auto session = co_await load;
        // A reference whose session yields nothing is skipped, so the result can be shorter than
        // the reference list. A load that throws ends the whole call.
        if (session)
            sessions.push_back(std::move(*session));
    }
    // Newest first; sessions with equal start times keep their reference order.
    std::stable_sort(sessions.begin(), sessions.end(),
        [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) { return a.startedAtUtc() > b.startedAtUtc(); });
    cdsShareLog().info(QStringLiteral("Loaded %1 shared session(s) from a friend.").arg(sessions.size()));
    co_return sessions;
}

QCoro::Task<std::optional<SessionRecordingSummary>> CloudDataShareRepository::loadSharedSession(QString ownerUid, QString sessionId)
{
    // The store takes the session id before the owner, the reverse of this method. Both are
    // strings, so a swap would still compile.
    co_return co_await m_sessions.loadSession(sessionId, ownerUid);
}

QCoro::Task<QByteArray> CloudDataShareRepository::loadSharedTelemetry(QString ownerUid, SessionTelemetryStreamSummary stream)
{
    co_return co_await m_sessions.loadTelemetryStream(std::move(stream), ownerUid);
}

QCoro::Task<QByteArray> CloudDataShareRepository::loadWatchedSharedTelemetry(
    QString ownerUid, SessionTelemetryStreamSummary stream, std::shared_ptr<TelemetryBytesWatcher> watcher)
{
    co_return co_await m_sessions.loadTelemetryStream(std::move(stream), ownerUid, std::move(watcher));
}

std::shared_ptr<SessionPlaybackDataSource> CloudDataShareRepository::playbackDataSourceFor(QString ownerUid)
{
    return std::make_shared<SharedSessionPlaybackDataSource>(*this, std::move(ownerUid));
}

} // namespace quintrel
