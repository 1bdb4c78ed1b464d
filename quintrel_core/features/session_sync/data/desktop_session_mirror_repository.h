#pragma once

#include "quintrel_core/features/session/domain/session_recording_repository.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>

namespace quintrel {

class Clock;
class ReclaimableSessionMediaStore;
class SessionTelemetryPayloadStore;
class SqliteSessionRecordingRepository;

// A repository member this store does not offer; it fails at once instead of answering empty.
class UnsupportedSessionOperationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The sync engine's local store on this computer: the SQL repository plus the session folders.
// A cloud tombstone deletes the telemetry and sets the remaining media aside under
// reclaimed_media/ for later reclamation; what cannot be removed keeps the row.
class DesktopSessionMirrorRepository final : public SessionRecordingRepository {
public:
    using OwnerLookup = std::function<std::optional<QString>(const QString &localKey)>;

    DesktopSessionMirrorRepository(SqliteSessionRecordingRepository &sql, ReclaimableSessionMediaStore &reclaimable,
                                   const Clock &clock, SessionTelemetryPayloadStore &payloads, QString supportFolder,
                                   OwnerLookup ownerOf);

    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override;
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionByStorageKey(const QString &storageKey) override;
    QCoro::Task<> saveSession(const SessionRecordingSummary &session) override;
    QCoro::Task<> writeSessionNotes(const QString &storageKey, const std::optional<QString> &notes,
                                    bool notesPendingPublish) override;
    QCoro::Task<> saveSessionAuthoringTelemetryPresence(const SessionRecordingSummary &session) override;
    QCoro::Task<QStringList> loadStorageKeysOwingSessionNotes() override;
    // The tombstone deletion; stuck telemetry or media that cannot be moved defer it (row kept).
    QCoro::Task<> deleteSession(const SessionRecordingSummary &session) override;
    // The user-requested local deletion: the folder is moved aside, the row deleted, then the folder.
    QCoro::Task<> deleteSessionAtUserRequest(const SessionRecordingSummary &session);
    // "reclaimed_media/<encoded key>" when media were set aside (joining what an earlier
    // tombstone of the key set aside there), none otherwise.
    QCoro::Task<std::optional<QString>> quarantineRetainedMedia(const QString &storageKey);

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) override;
    QCoro::Task<std::any> computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                         ErasedSessionComputation compute,
                                                         LoadedSessionOptions options) override;

    QCoro::Task<std::shared_ptr<GpsSampleWriter>> openGpsSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<ObdSampleWriter>> openObdSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> openHeartRateSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<CanBusSampleWriter>> openCanBusSampleWriter(const QString &storageKey,
                                                                            const QStringList &channels) override;

private:
    // After a failed deletion: the staged folder back in its place, or marked for the next start.
    static void putStagedFolderBack(const SessionRecordingSummary &session, const QString &staged, const QString &folder);

    SqliteSessionRecordingRepository &m_sql;
    ReclaimableSessionMediaStore &m_reclaimable;
    const Clock &m_clock;
    SessionTelemetryPayloadStore &m_payloads;
    QString m_supportFolder;
    OwnerLookup m_ownerOf;
};

} // namespace quintrel
