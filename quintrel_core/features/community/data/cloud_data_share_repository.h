#pragma once

#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/platform/read_through_cache.h"

namespace quintrel {

class AuthRepository;
class CloudDocuments;
class CloudSessionRecordingStore;
class Clock;

// Grants in dataShares/{owner__viewer}; shared sessions read from the owner's cloud session
// store under the owner's uid. UI loop only.
class CloudDataShareRepository final : public DataShareRepository {
public:
    static constexpr qint64 kInboundCacheTtlMs = 60'000;

    CloudDataShareRepository(CloudDocuments &documents, const AuthRepository &auth, CloudSessionRecordingStore &sessions, const Clock &clock);

    QCoro::Task<void> setSharing(QString viewerUid, bool active) override;
    Subscription watchOutgoingShares(GrantsListener onGrants, ErrorListener onError) override;
    QCoro::Task<QStringList> loadInboundSharerUids() override;
    // Each answer also replaces the cached one, so the next load agrees with it.
    Subscription watchInboundSharerUids(SharersListener onSharers, ErrorListener onError) override;
    QCoro::Task<std::vector<SessionRecordingSummary>> loadSharedSessions(QString ownerUid) override;
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSharedSession(QString ownerUid, QString sessionId) override;
    QCoro::Task<QByteArray> loadSharedTelemetry(QString ownerUid, SessionTelemetryStreamSummary stream) override;
    QCoro::Task<QByteArray> loadWatchedSharedTelemetry(
        QString ownerUid, SessionTelemetryStreamSummary stream, std::shared_ptr<TelemetryBytesWatcher> watcher) override;
    std::shared_ptr<SessionPlaybackDataSource> playbackDataSourceFor(QString ownerUid) override;

private:
    std::optional<QString> currentUid() const;

    CloudDocuments &m_documents;
    const AuthRepository &m_auth;
    CloudSessionRecordingStore &m_sessions;
    ReadThroughCache<QString, QStringList> m_inbound;
};

} // namespace quintrel
