#pragma once

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/media_import/data/media_import_defaults_local_state.h"
#include "quintrel_core/features/media_import/domain/media_import_defaults_cloud_store.h"
#include "quintrel_core/features/media_import/domain/media_import_defaults_repository.h"
#include "quintrel_core/platform/serial_queue.h"
#include "quintrel_core/platform/sync/account_sync_loop.h"

#include <memory>
#include <optional>

namespace quintrel {

class TimerService;

// The defaults kept in step with the signed-in account's document, field by field: a save
// records which fields changed; a push writes those over the account's values and keeps the
// account's for the rest; a pull takes the account's values except for fields still edited
// here. The local state belongs to one account: a sign-out or an account switch resets it.
// Reads never wait for the cloud. UI loop only; the account repository, the cloud store
// and the preferences store must outlive it.
class SyncingMediaImportDefaultsRepository final : public MediaImportDefaultsRepository {
public:
    static constexpr qint64 kStaleReadPassMs = 300'000;

    SyncingMediaImportDefaultsRepository(AuthRepository &auth, MediaImportDefaultsCloudStore &cloud,
        PreferencesStore &preferences, const Clock &clock, TimerService &timers);
    ~SyncingMediaImportDefaultsRepository() override;
    SyncingMediaImportDefaultsRepository(const SyncingMediaImportDefaultsRepository &) = delete;
    SyncingMediaImportDefaultsRepository &operator=(const SyncingMediaImportDefaultsRepository &) = delete;

    // Asks for a pass when none started in the last five minutes.
    MediaImportDefaults current() override;
    MediaImportDefaults currentWithoutSync() const { return m_local.readValue(); }
    BroadcastStream<MediaImportDefaults> &watch() override;
    // Fails with MediaImportDefaultsStoreError when the preferences store refuses.
    QCoro::Task<void> save(MediaImportDefaults defaults) override;

    // One sync pass; never fails. The pass scheduler runs it.
    QCoro::Task<void> synchronize() { return m_loop.synchronize(); }

    static std::optional<CloudMediaImportDefaultsSnapshot> mergeForPush(
        const std::optional<CloudMediaImportDefaultsSnapshot> &remote, const QStringList &editedFields,
        const MediaImportDefaults &local, qint64 localStampUs);

    // No pass running and nothing queued.
    bool isIdle() const { return !m_loop.isPassRunning() && m_queue.isIdle(); }

private:
    AccountSyncLoop::Steps loopSteps();
    QCoro::Task<void> pass(QString uid);
    void adoptActiveUser(const QString &uid);
    void clearActiveUser();
    void resetLocalState();
    void applyPull(const QString &uid, qint64 capturedRevision, const CloudMediaImportDefaultsSnapshot &remote);
    QCoro::Task<void> push(QString uid, qint64 localStampMs);

    AuthRepository &m_auth;
    MediaImportDefaultsCloudStore &m_cloud;
    const Clock &m_clock;
    TimerService &m_timers;
    MediaImportDefaultsLocalState m_local;
    BroadcastStream<MediaImportDefaults> m_changes {Delivery::Synchronous};
    SerialQueue m_queue;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    AccountSyncLoop m_loop; // last: it goes first, while the state it works on is still there
};

} // namespace quintrel
