/*
 * Keeps a locally stored set of boolean defaults in step with one cloud document per account. A
 * save runs in the serial queue, records the changed fields and asks the sync loop for a pass; the
 * pass either pushes recorded edits or loads the document and pulls it. Both directions await the
 * cloud outside the queue and return to it to rewrite local state, so a save can land during the
 * round trip. The stored user id and the captured local revision tell the returning step whether
 * its result still applies.
 */
#include "quintrel_core/features/media_import/data/syncing_media_import_defaults_repository.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/sync/sync_mutation_log.h"

namespace quintrel {

namespace {

const char *const kMediaImportSyncScope = "media_import_defaults_sync";

AppLogger &mediaImportSyncLog() { return AppLog::of(kMediaImportSyncScope); }

// Rounds down for negative times too, where plain division would round towards zero: 1999 gives 1
// and -1 gives -1. Pulled stamps are stored with this rounding, so an unchanged document does not
// look newer on the next pass.
qint64 mediaImportFloorMs(qint64 us) { return us >= 0 ? us / 1000 : -((-us + 999) / 1000); }

std::optional<QString> mediaImportUserOf(const AuthState &state)
{
    return state ? std::optional<QString>(state->uid) : std::nullopt;
}

// Both tests are needed: the destructor sets the flag to false while the pointer can still be
// locked, and later the pointer has expired.
bool mediaImportAlive(const std::weak_ptr<bool> &alive)
{
    const auto flag = alive.lock();
    return flag && *flag;
}

} // namespace

SyncingMediaImportDefaultsRepository::SyncingMediaImportDefaultsRepository(AuthRepository &auth,
    MediaImportDefaultsCloudStore &cloud, PreferencesStore &preferences, const Clock &clock, TimerService &timers)
    : m_auth(auth)
    , m_cloud(cloud)
    , m_clock(clock)
    , m_timers(timers)
    , m_local(preferences, clock)
    , m_loop(
          {QString::fromLatin1(kMediaImportSyncScope),
              QStringLiteral("Could not bring media import defaults to the signed-in account"),
              QStringLiteral("media_import_defaults_sync_failed"),
              QStringLiteral("media_import_defaults_sync_drain_failed"), RecordLevel::debug()},
          loopSteps(), [this] { return mediaImportUserOf(m_auth.currentSession()); }, m_queue, clock, timers)
{
    m_loop.start([this](AccountSyncLoop::UserListener listener) {
        return m_auth.authStateChanges().listen(
            {[listener = std::move(listener)](const AuthState &state) { listener(mediaImportUserOf(state)); }});
    });
}

// Runs before any member is destroyed, so a coroutine resumed during or after teardown sees the
// flag and leaves without touching this object.
SyncingMediaImportDefaultsRepository::~SyncingMediaImportDefaultsRepository() { *m_alive = false; }

// Called while the constructor is still building m_loop, so it only stores lambdas and reads no
// state.
AccountSyncLoop::Steps SyncingMediaImportDefaultsRepository::loopSteps()
{
    AccountSyncLoop::Steps steps;
    steps.adoptUser = [this](const QString &uid) { adoptActiveUser(uid); };
    steps.clearUser = [this] { clearActiveUser(); };
    steps.pass = [this](QString uid) { return pass(std::move(uid)); };
    steps.editsPending = [this] { return !m_local.mutationLog().isEmpty(); };
    return steps;
}

MediaImportDefaults SyncingMediaImportDefaultsRepository::current()
{
    // A loop that has not started a pass yet counts as stale. The age is measured on the monotonic
    // clock: exactly 300000 ms asks for nothing, 300001 ms does. The caller gets the local value
    // at once, and whatever the pass changes arrives through watch().
    const std::optional<qint64> lastPass = m_loop.lastPassStartMonotonicMs();
    if (!lastPass || m_clock.monotonicMs() - *lastPass > kStaleReadPassMs)
        m_loop.scheduleSync();
    return m_local.readValue();
}

BroadcastStream<MediaImportDefaults> &SyncingMediaImportDefaultsRepository::watch()
{
    m_loop.scheduleSync();
    return m_changes;
}

void SyncingMediaImportDefaultsRepository::adoptActiveUser(const QString &uid)
{
    const std::optional<QString> stored = m_local.storedUserId();
    // A repeated notice for the same account must leave the value and its unsent edits alone.
    if (stored == uid)
        return;
    // Without a stored owner the local value and its edits become this account's.
    if (stored)
        resetLocalState();
    // Written after the reset: if the steps stop in between, the old owner's id is still stored
    // and the next adoption resets again.
    m_local.storeUserId(uid);
}

void SyncingMediaImportDefaultsRepository::clearActiveUser()
{
    // Without an owner the value was saved while signed out; it stays, ready for the next account
    // to take over.
    if (!m_local.storedUserId())
        return;
    resetLocalState();
    m_local.removeUserId();
}

void SyncingMediaImportDefaultsRepository::resetLocalState()
{
    m_local.reset();
    m_changes.publish(MediaImportDefaults {});
    mediaImportSyncLog().info("Media import defaults reset for account switch or sign-out.");
}

QCoro::Task<void> SyncingMediaImportDefaultsRepository::save(MediaImportDefaults defaults)
{
    std::weak_ptr<bool> alive = m_alive;
    auto saving = [this, alive, defaults]() -> QCoro::Task<void> {
        if (!mediaImportAlive(alive))
            co_return;
        // The session is read afresh because this may run before the loop has handled an account
        // change. Otherwise the edit would be recorded under the old owner and wiped by the reset
        // that follows.
        const AuthState session = m_auth.currentSession();
        if (session)
            adoptActiveUser(session->uid);
        else
            clearActiveUser();
        const QStringList changed = m_local.recordSave(defaults);
        // A save that changes no field publishes nothing and asks for no pass.
        if (changed.isEmpty())
            co_return;
        m_changes.publish(defaults);
        mediaImportSyncLog().info("Media import defaults saved", {{"fields", toStd(changed.join(u','))}});
        m_loop.scheduleSync();
    };
    auto queued = m_queue.run(std::move(saving));
    co_await queued;
}

// Edits with a stamp are pushed without a load first, because the push merges with the document
// inside the cloud update. In the other cases the loaded document decides: if there is none, edits
// are pushed; if it is newer than the local stamp, or no stamp exists, it is pulled. A document at
// 5000900 us counts as 5000 ms, so a local stamp of 5000 leads to no pull.
QCoro::Task<void> SyncingMediaImportDefaultsRepository::pass(QString uid)
{
    std::weak_ptr<bool> alive = m_alive;
    const bool hasEdits = !m_local.mutationLog().isEmpty();
    const std::optional<qint64> localStampMs = m_local.storedLocalUpdatedAtMs();
    // Taken before the load is awaited, so that applyPull can notice a save made meanwhile.
    const qint64 capturedRevision = m_local.storedLocalRevision();
    if (hasEdits && localStampMs) {
        auto pushing = push(uid, *localStampMs);
        co_await pushing;
        co_return;
    }
    auto loading = m_cloud.load(uid);
    const std::optional<CloudMediaImportDefaultsSnapshot> remote = co_await loading;
    if (!mediaImportAlive(alive))
        co_return;
    if (!remote) {
        if (hasEdits) {
            // Edits get this far only when no stamp is stored, so the current time is used.
            auto pushing = push(uid, localStampMs.value_or(m_clock.nowUtcMs()));
            co_await pushing;
        }
    } else if (!localStampMs || mediaImportFloorMs(remote->updatedAtUs) > *localStampMs) {
        auto pulling = [this, alive, uid, capturedRevision, snapshot = *remote]() -> QCoro::Task<void> {
            if (mediaImportAlive(alive))
                applyPull(uid, capturedRevision, snapshot);
            co_return;
        };
        auto pulled = m_queue.run(std::move(pulling));
        co_await pulled;
    }
}

void SyncingMediaImportDefaultsRepository::applyPull(
    const QString &uid, qint64 capturedRevision, const CloudMediaImportDefaultsSnapshot &remote)
{
    // A missing owner differs from uid as well, so a sign-out during the fetch also discards the
    // pull.
    if (m_local.storedUserId() != uid) {
        mediaImportSyncLog().warning("Discarded cloud pull: account changed during the fetch.");
        return;
    }
    // A save during the fetch has scheduled its own pass.
    if (m_local.storedLocalRevision() != capturedRevision)
        return;
    const MediaImportDefaults local = m_local.readValue();
    const SyncMutationLog log = m_local.mutationLog();
    const SyncScalarMerge merge(log.fields);
    MediaImportDefaults merged = local;
    // Each listed name has a field, so the dereference below never meets an empty value.
    for (const QString &name : mediaImportDefaultsFieldNames()) {
        if (!merge.isDirty(name))
            merged = merged.withField(name, *remote.defaults.field(name));
    }
    // The value goes before the stamp: a refused write throws while the old stamp stands, and a
    // later pass pulls again.
    m_local.writeValue(merged);
    const bool editsRemain = !log.isEmpty();
    const qint64 remoteMs = mediaImportFloorMs(remote.updatedAtUs);
    const qint64 nowMs = m_clock.nowUtcMs();
    // With edits left, the stamp is the later of the two times: remote 5000 and now 7000 give
    // 7000, now 4000 gives 5000. Without edits it is the document's own time.
    m_local.storeLocalUpdatedAtMs(editsRemain && nowMs > remoteMs ? nowMs : remoteMs);
    if (!(merged == local))
        m_changes.publish(merged);
    mediaImportSyncLog().info("Media import defaults pulled", {{"keptLocalEdits", editsRemain}});
    // The log is kept and a stamp now exists, so the next pass goes straight to the push.
    if (editsRemain)
        m_loop.scheduleSync();
}

QCoro::Task<void> SyncingMediaImportDefaultsRepository::push(QString uid, qint64 localStampMs)
{
    std::weak_ptr<bool> alive = m_alive;
    // Revision, edited names and value are read with no await between them, so they describe the
    // same state.
    const qint64 capturedRevision = m_local.storedLocalRevision();
    const QStringList edited = m_local.mutationLog().fields;
    const MediaImportDefaults local = m_local.readValue();
    const qint64 stampUs = localStampMs * 1000;
    // Holds copies and not this object, so a later save cannot alter what is being merged.
    MediaImportDefaultsCloudStore::Transform transform
        = [edited, local, stampUs](const std::optional<CloudMediaImportDefaultsSnapshot> &remote) {
              return mergeForPush(remote, edited, local, stampUs);
          };
    auto updating = m_cloud.update(uid, std::move(transform));
    const std::optional<CloudMediaImportDefaultsSnapshot> answer = co_await updating;
    if (!mediaImportAlive(alive))
        co_return;

    auto adopting = [this, alive, uid, capturedRevision, local, answer, localStampMs]() -> QCoro::Task<void> {
        if (!mediaImportAlive(alive))
            co_return;
        if (m_local.storedUserId() != uid) {
            mediaImportSyncLog().warning("Discarded push adoption: account changed during the cloud round-trip.");
            co_return;
        }
        // A newer save exists and has scheduled its own pass.
        if (m_local.storedLocalRevision() != capturedRevision)
            co_return;
        // The answer may carry account values for fields not edited here, so it replaces the local
        // value; listeners hear of it only when it differs from what was pushed.
        if (answer) {
            m_local.writeValue(answer->defaults);
            if (!(answer->defaults == local))
                m_changes.publish(answer->defaults);
        }
        // Correct only after the revision check above: the log then holds just the edits this push
        // carried. A refused value write throws before this point and keeps them for another pass.
        m_local.clearMutationLog();
        m_local.storeLocalUpdatedAtMs(answer ? mediaImportFloorMs(answer->updatedAtUs) : localStampMs);
    };
    auto adopted = m_queue.run(std::move(adopting));
    co_await adopted;
    if (mediaImportAlive(alive))
        mediaImportSyncLog().info("Media import defaults pushed", {{"fields", toStd(edited.join(u','))}});
}

std::optional<CloudMediaImportDefaultsSnapshot> SyncingMediaImportDefaultsRepository::mergeForPush(
    const std::optional<CloudMediaImportDefaultsSnapshot> &remote, const QStringList &editedFields,
    const MediaImportDefaults &local, qint64 localStampUs)
{
    // An existing document with no edits needs no write. Without a document the merge goes ahead
    // even with no edits, each field counting as missing on the account's side.
    if (remote && editedFields.isEmpty())
        return std::nullopt;
    const qint64 stampUs
        = mergedDocumentStamp(localStampUs, remote ? std::optional<qint64>(remote->updatedAtUs) : std::nullopt);
    const SyncScalarMerge merge(editedFields);
    MediaImportDefaults merged;
    for (const QString &name : mediaImportDefaultsFieldNames()) {
        const auto remoteValue
            = remote ? SyncFieldValue<bool>::of(remote->defaults.field(name)) : SyncFieldValue<bool>::missing();
        merged = merged.withField(name, merge.resolve(remoteValue, name, local.field(name)).value_or(false));
    }
    return CloudMediaImportDefaultsSnapshot {merged, stampUs};
}

} // namespace quintrel
