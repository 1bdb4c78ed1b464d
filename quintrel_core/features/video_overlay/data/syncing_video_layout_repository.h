#pragma once

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_cloud_store.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/platform/serial_queue.h"
#include "quintrel_core/platform/sync/account_sync_loop.h"
#include "quintrel_core/platform/sync/sync_mutation_log.h"

#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class PreferencesStore;
class TimerService;

// The layout library kept in step with the signed-in account's cloud document. Local first:
// a save is written here at once and logged as unsynced changes; passes push them, merged
// preset by preset into the cloud copy, or pull a newer cloud copy keeping unsynced edits.
// The local library belongs to one account. Before a sign-out or an account switch empties
// it, the presets that exist nowhere else (unsynced edits, and presets the cloud's cap left
// out) are kept aside for that account and come back when it signs in again.
// UI loop only; everything handed in must outlive it.
class SyncingVideoLayoutRepository final : public VideoLayoutLibraryRepository {
public:
    static constexpr int kCloudPresetCap = 20;
    static constexpr qint64 kTombstoneRetentionUs = 7'776'000'000'000; // 90 days

    static constexpr const char *kUserIdKey = "videoLayouts.sync.userId";
    static constexpr const char *kLocalUpdatedAtKey = "videoLayouts.sync.localUpdatedAt";
    static constexpr const char *kLocalRevisionKey = "videoLayouts.sync.localRevision";
    static constexpr const char *kMutationLogKey = "videoLayouts.sync.mutationLog";
    static constexpr const char *kScalarTrackingKey = "videoLayouts.sync.scalarTracking";
    static constexpr const char *kLegacyPendingKey = "videoLayouts.sync.pending";
    // Ids of the presets the cloud copy held when this computer last adopted it.
    static constexpr const char *kCloudPresetIdsKey = "videoLayouts.sync.cloudPresetIds";
    // Followed by the user id: presets kept aside when that account's library was emptied.
    static constexpr const char *kKeptPresetsKeyPrefix = "videoLayouts.sync.keptPresets.";

    SyncingVideoLayoutRepository(AuthRepository &auth, VideoLayoutCloudStore &cloud, PreferencesVideoLayoutStore &local,
        PreferencesStore &preferences, const Clock &clock, TimerService &timers);
    ~SyncingVideoLayoutRepository() override;
    SyncingVideoLayoutRepository(const SyncingVideoLayoutRepository &) = delete;
    SyncingVideoLayoutRepository &operator=(const SyncingVideoLayoutRepository &) = delete;

    QCoro::Task<SessionVideoLayoutLibrary> loadLibrary() override;
    // Fails with VideoLayoutStoreError when the preferences store refuses.
    QCoro::Task<void> saveLibrary(SessionVideoLayoutLibrary library) override;
    BroadcastStream<SessionVideoLayoutLibrary> &watchLibrary() override { return m_changes; }

    // One sync pass; never fails for cloud failures (they are reported and retried).
    QCoro::Task<void> synchronize() { return m_loop.synchronize(); }
    void notifyAppResumed() { m_loop.scheduleOnResume(); }

    // Presets of the local library the cloud copy does not hold although they were pushed:
    // the cloud keeps at most kCloudPresetCap, so these live on this computer only.
    int presetsKeptOnlyOnThisComputer() const;

    // No pass running and nothing queued.
    bool isIdle() const { return !m_loop.isPassRunning() && m_queue.isIdle(); }

    // What the cloud cap did to a merged library: all counts 0 when it did nothing.
    struct CapReport {
        int merged = 0;
        int cloudOrigin = 0;
        int dropped = 0;
    };
    // The snapshot a push writes (none: write nothing).
    static std::optional<CloudVideoLayoutLibrarySnapshot> mergeForPush(
        const std::optional<CloudVideoLayoutLibrarySnapshot> &cloud, const SessionVideoLayoutLibrary &local,
        const SyncMutationLog &log, qint64 pushTimeUs, CapReport *capReport = nullptr);
    // The local presets after adopting a cloud copy: the cloud's, edits of the dirty ids and
    // local presets the cloud never saw, without the local deletions.
    static QList<SessionVideoLayoutDocument> localAdoptionPresets(const CloudVideoLayoutLibrarySnapshot &cloud,
        const QStringList &dirtyIds, const SessionVideoLayoutLibrary &local,
        const std::map<QString, qint64> &deletions);

private:
    AccountSyncLoop::Steps loopSteps();
    void beforePass();
    QCoro::Task<void> pass(QString uid);
    void prepareLocalStateForCurrentSession();
    void adoptActiveUser(const QString &uid);
    void clearActiveUser();
    void resetLocalState(const QString &previousUid);
    void keepPresetsAside(const QString &uid);
    void restoreKeptPresets(const QString &uid);
    void migrateScalarTracking();
    void saveLibraryLocked(const SessionVideoLayoutLibrary &library);
    void markLocalChanged();
    void markCloudSynced(qint64 timeUs, qint64 revision);
    void markPulledWithLocalDivergence(qint64 cloudUs, qint64 revision);
    void storeCloudPresetIds(const CloudVideoLayoutLibrarySnapshot &snapshot);
    QCoro::Task<void> pull(QString uid, qint64 revision, CloudVideoLayoutLibrarySnapshot snapshot);
    QCoro::Task<void> push(QString uid, qint64 pushTimeUs);

    std::optional<QString> storedUserId() const;
    std::optional<qint64> storedBaselineMs() const;
    qint64 storedRevision() const;
    void write(bool stored) const;

    AuthRepository &m_auth;
    VideoLayoutCloudStore &m_cloud;
    PreferencesVideoLayoutStore &m_local;
    PreferencesStore &m_preferences;
    const Clock &m_clock;
    TimerService &m_timers;
    mutable SyncMutationLogStore m_mutations; // caches what it reads
    BroadcastStream<SessionVideoLayoutLibrary> m_changes {Delivery::Posted};
    SerialQueue m_queue;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    AccountSyncLoop m_loop; // last: it goes first, while the state it works on is still there
};

} // namespace quintrel
