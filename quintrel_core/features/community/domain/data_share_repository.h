#pragma once

#include "quintrel_core/features/session/domain/session_playback_data_source.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session/domain/session_telemetry_stream_summary.h"
#include "quintrel_core/features/session/domain/telemetry_bytes_watcher.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

// Grants of a member's sessions to friends, and the sessions friends share. Whether a read
// of a friend's session is allowed is the backend's decision, never checked here.
class DataShareRepository {
public:
    using GrantsListener = std::function<void(const QMap<QString, bool> &)>;
    using SharersListener = std::function<void(const QStringList &)>;
    using ErrorListener = std::function<void(std::exception_ptr)>;

    virtual ~DataShareRepository() = default;

    // Fails with CommunityNotSignedInException when nobody is signed in.
    virtual QCoro::Task<void> setSharing(QString viewerUid, bool active) = 0;
    // Viewer uid to whether the grant toward them is active; one empty map when signed out.
    [[nodiscard]] virtual Subscription watchOutgoingShares(GrantsListener onGrants, ErrorListener onError) = 0;
    virtual QCoro::Task<QStringList> loadInboundSharerUids() = 0;
    // The same uids, again whenever a friend grants or revokes; one empty list when signed out.
    // A repository that cannot follow them never calls back.
    [[nodiscard]] virtual Subscription watchInboundSharerUids(SharersListener onSharers, ErrorListener onError)
    {
        Q_UNUSED(onSharers)
        Q_UNUSED(onError)
        return {};
    }
    // Latest start first.
    virtual QCoro::Task<std::vector<SessionRecordingSummary>> loadSharedSessions(QString ownerUid) = 0;
    virtual QCoro::Task<std::optional<SessionRecordingSummary>> loadSharedSession(QString ownerUid, QString sessionId) = 0;
    virtual QCoro::Task<QByteArray> loadSharedTelemetry(QString ownerUid, SessionTelemetryStreamSummary stream) = 0;
    // The same, the watcher seeing the bytes while they are decoded; a repository that cannot
    // show them loads them plainly.
    virtual QCoro::Task<QByteArray> loadWatchedSharedTelemetry(
        QString ownerUid, SessionTelemetryStreamSummary stream, std::shared_ptr<TelemetryBytesWatcher> watcher)
    {
        Q_UNUSED(watcher)
        return loadSharedTelemetry(std::move(ownerUid), std::move(stream));
    }
    // A source over the owner's shared telemetry, made at once without reading; every call makes
    // a new one. It reads through this repository, which must outlive it.
    virtual std::shared_ptr<SessionPlaybackDataSource> playbackDataSourceFor(QString ownerUid) = 0;
};

} // namespace quintrel
