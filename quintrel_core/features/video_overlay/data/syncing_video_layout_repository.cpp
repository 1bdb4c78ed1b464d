/*
 * Keeps a local layout library in step with an account's cloud copy; the app reads and writes the
 * local one. A save stores the library, logs what differs from the previous one, advances a
 * baseline stamp and a revision, and asks the sync loop for a pass. A pass pushes when edits are
 * logged and a baseline exists; otherwise it loads the cloud copy and compares stamps to pull,
 * push or do nothing. Account and revision are read before a cloud call and checked again inside
 * m_queue afterwards, so a result that arrives late does not replace newer local state.
 */
#include "quintrel_core/features/video_overlay/data/syncing_video_layout_repository.h"

#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/preferences_store.h"
#include "quintrel_core/platform/sync/sync_item_merge.h"
#include "quintrel_core/platform/sync/synced_json.h"

#include <QtCore/QSet>

#include <algorithm>

namespace quintrel {

namespace {

const char *const kLayoutSyncScope = "video_layout_sync";
// The names under which the mutation log records an edit of either selection; saving, pulling and
// pushing must all use the same ones.
const QString kLandscapeField = QStringLiteral("landscapeLayoutId");
const QString kPortraitField = QStringLiteral("portraitLayoutId");

AppLogger &layoutSyncLog() { return AppLog::of(kLayoutSyncScope); }

QString layoutKey(const char *key) { return QString::fromLatin1(key); }

std::optional<QString> layoutUserOf(const AuthState &state)
{
    return state ? std::optional<QString>(state->uid) : std::nullopt;
}

// False when the flag is gone as well as when the destructor has lowered it, so a coroutine that
// resumes late can ask without touching the repository.
bool layoutSyncAlive(const std::weak_ptr<bool> &alive)
{
    const auto flag = alive.lock();
    return flag && *flag;
}

QString layoutIsoOrNone(const std::optional<qint64> &ms)
{
    // Stored baselines are in milliseconds, while the formatter takes microseconds.
    return ms ? isoUtcTextFromUs(*ms * 1000) : QStringLiteral("none");
}

QString layoutBoolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

int layoutPresetIndexOf(const QList<SessionVideoLayoutDocument> &presets, const QString &id)
{
    for (int i = 0; i < presets.size(); ++i) {
        if (presets[i].id == id)
            return i;
    }
    return -1;
}

QSet<QString> layoutPresetIdsOf(const QList<SessionVideoLayoutDocument> &presets)
{
    QSet<QString> ids;
    for (const SessionVideoLayoutDocument &preset : presets)
        ids.insert(preset.id);
    return ids;
}

void putLayoutPreset(QList<SessionVideoLayoutDocument> &presets, const SessionVideoLayoutDocument &preset)
{
    // Replacing in place keeps the preset's position in the list; only an unknown id goes to the
    // end.
    const int index = layoutPresetIndexOf(presets, preset.id);
    if (index >= 0)
        presets[index] = preset;
    else
        presets.append(preset);
}

QString rawPresetIdOf(const Json &entry)
{
    // An entry that is no object or has no text id gives an empty id, which the merge below does
    // not treat as a shared id.
    return entry.is_object() ? jsonString(entry, "id").value_or(QString()) : QString();
}

// Raw presets of the cloud copy, then the local ones the cloud does not have and did not
// delete; none whose id a typed preset took.
QList<Json> mergedRawPresets(const QList<Json> &cloud, const QList<Json> &local,
    const QList<SessionVideoLayoutDocument> &typed, const std::map<QString, qint64> &tombstones = {})
{
    const QSet<QString> typedIds = layoutPresetIdsOf(typed);
    QList<Json> merged;
    QSet<QString> rawIds;
    // The cloud side goes first, so its entry wins over a local one with the same id.
    for (const QList<Json> *side : {&cloud, &local}) {
        for (const Json &entry : *side) {
            const QString id = rawPresetIdOf(entry);
            // Raw entries without an id are compared with one another by their whole content: two
            // equal ones leave one, two different ones both stay.
            if (typedIds.contains(id) || (!id.isEmpty() && rawIds.contains(id)) || merged.contains(entry))
                continue;
            // Only local entries are held against the tombstones; what the cloud copy itself still
            // lists is kept.
            if (side == &local && tombstones.contains(id))
                continue;
            rawIds.insert(id);
            merged.append(entry);
        }
    }
    return merged;
}

const SyncItemMerge<SessionVideoLayoutDocument> &layoutPresetMerge()
{
    // Built on first use and shared from then on. It needs both directions because the bases in
    // the mutation log are JSON while the presets are typed.
    static const SyncItemMerge<SessionVideoLayoutDocument> merge(
        QString::fromLatin1(kLayoutSyncScope),
        [](const SessionVideoLayoutDocument &d) { return encodeVideoLayoutDocument(d); },
        [](const Json &json) { return decodeVideoLayoutDocument(json); });
    return merge;
}

} // namespace

SyncingVideoLayoutRepository::SyncingVideoLayoutRepository(AuthRepository &auth, VideoLayoutCloudStore &cloud,
    PreferencesVideoLayoutStore &local, PreferencesStore &preferences, const Clock &clock, TimerService &timers)
    : m_auth(auth)
    , m_cloud(cloud)
    , m_local(local)
    , m_preferences(preferences)
    , m_clock(clock)
    , m_timers(timers)
    , m_mutations(preferences, layoutKey(kMutationLogKey))
    , m_loop(
          {QString::fromLatin1(kLayoutSyncScope),
              QStringLiteral("Could not bring the layout library to the signed-in account"),
              QStringLiteral("video_layout_sync_failed"), QStringLiteral("video_layout_sync_drain_failed"),
              RecordLevel::info()},
          loopSteps(), [this] { return layoutUserOf(m_auth.currentSession()); }, m_queue, clock, timers)
{
    // Started in the constructor body, when all members exist, because the steps given to the loop
    // reach into them. The listener sees only the user id, or none when signed out.
    m_loop.start([this](AccountSyncLoop::UserListener listener) {
        return m_auth.authStateChanges().listen(
            {[listener = std::move(listener)](const AuthState &state) { listener(layoutUserOf(state)); }});
    });
}

// Queued work and the steps after a cloud call look at this flag before they use a member.
SyncingVideoLayoutRepository::~SyncingVideoLayoutRepository() { *m_alive = false; }

AccountSyncLoop::Steps SyncingVideoLayoutRepository::loopSteps()
{
    AccountSyncLoop::Steps steps;
    steps.adoptUser = [this](const QString &uid) { adoptActiveUser(uid); };
    steps.clearUser = [this] { clearActiveUser(); };
    steps.beforePass = [this] { beforePass(); };
    steps.pass = [this](QString uid) { return pass(std::move(uid)); };
    // The mutation log decides whether edits wait, not the baseline or the revision, which also
    // move on a save that changed nothing.
    steps.editsPending = [this] { return !m_mutations.load().isEmpty(); };
    steps.extraFailureFields = [this] { return Json {{"local_revision", storedRevision()}}; };
    return steps;
}

void SyncingVideoLayoutRepository::write(bool stored) const
{
    // Turns a refused write into an exception, so the steps that follow in the caller do not run
    // on state that was not stored.
    if (!stored)
        throw VideoLayoutStoreError("the preferences store refused the layout sync state");
}

std::optional<QString> SyncingVideoLayoutRepository::storedUserId() const
{
    // The account the local library belongs to. It can differ from the signed-in one until
    // adoptActiveUser or clearActiveUser has run.
    return m_preferences.getString(layoutKey(kUserIdKey));
}

std::optional<qint64> SyncingVideoLayoutRepository::storedBaselineMs() const
{
    // None after a reset, until a save or an adopted cloud copy sets it. The pass treats that as a
    // first sync.
    return m_preferences.getInt(layoutKey(kLocalUpdatedAtKey));
}

qint64 SyncingVideoLayoutRepository::storedRevision() const
{
    // Counts the saves since the last reset. A cloud round trip remembers the number and compares
    // it later to learn whether a save came in between.
    return m_preferences.getInt(layoutKey(kLocalRevisionKey)).value_or(0);
}

// Runs ahead of every load and save, so that after an account switch the new session does not
// read, or log edits against, the library of the previous account.
void SyncingVideoLayoutRepository::prepareLocalStateForCurrentSession()
{
    migrateScalarTracking();
    const AuthState session = m_auth.currentSession();
    if (session)
        adoptActiveUser(session->uid);
    else
        clearActiveUser();
}

void SyncingVideoLayoutRepository::adoptActiveUser(const QString &uid)
{
    // Example: with A stored and B signing in, A's unsynced presets are set aside, the local
    // library is emptied, B becomes the owner and B's own kept presets return. With nobody stored,
    // the library stays as it is and B takes it over.
    const std::optional<QString> stored = storedUserId();
    if (stored == uid)
        return;
    // Without a stored owner the local library becomes this account's and is merged into
    // its cloud copy by the next pass.
    if (stored)
        resetLocalState(*stored);
    // Written after the reset: if the reset throws, the old owner is still stored and the next
    // call starts the switch again.
    write(m_preferences.setString(layoutKey(kUserIdKey), uid));
    restoreKeptPresets(uid);
}

void SyncingVideoLayoutRepository::clearActiveUser()
{
    // A library made while signed out has no stored owner and is left alone, so a sign-out that
    // was already handled does not wipe later work.
    const std::optional<QString> stored = storedUserId();
    if (!stored)
        return;
    resetLocalState(*stored);
    write(m_preferences.remove(layoutKey(kUserIdKey)));
}

void SyncingVideoLayoutRepository::resetLocalState(const QString &previousUid)
{
    // Must come first: it reads the library, the mutation log and the cloud ids that the lines
    // below wipe. If it throws, nothing has been removed yet.
    keepPresetsAside(previousUid);
    m_local.save(SessionVideoLayoutLibrary::empty());
    m_preferences.remove(layoutKey(kLocalUpdatedAtKey));
    m_preferences.remove(layoutKey(kLocalRevisionKey));
    m_preferences.remove(layoutKey(kLegacyPendingKey));
    m_preferences.remove(layoutKey(kCloudPresetIdsKey));
    m_mutations.clear();
    m_changes.publish(SessionVideoLayoutLibrary::empty());
    layoutSyncLog().info("Local layout library reset for account switch or sign-out.");
}

void SyncingVideoLayoutRepository::keepPresetsAside(const QString &uid)
{
    // Unsynced edits, and presets the cloud copy does not hold, exist only here.
    const SessionVideoLayoutLibrary library = m_local.load();
    const SyncMutationLog log = m_mutations.load();
    // Without a stored list no preset is known to be in the cloud, so all of them count as
    // existing only here.
    const auto cloudIds = m_preferences.getStringList(layoutKey(kCloudPresetIdsKey)).value_or(QStringList());
    SessionVideoLayoutLibrary kept;
    for (const SessionVideoLayoutDocument &preset : library.presets) {
        // Example: with presets a, b and c, cloud ids a and b, and an edit logged for b, the kept
        // ones are b and c. Preset a can be pulled again later.
        if (log.dirty.contains(preset.id) || !cloudIds.contains(preset.id))
            kept.presets.append(preset);
    }
    kept.preservedPresetEntries = library.preservedPresetEntries;
    const QString key = layoutKey(kKeptPresetsKeyPrefix) + uid;
    // With nothing to keep, an older text of this account is removed too, so that outdated presets
    // do not return at its next sign-in.
    if (kept.presets.isEmpty() && kept.preservedPresetEntries.isEmpty() && log.deleted.empty()) {
        m_preferences.remove(key);
        return;
    }
    // Edits of the selections are left out, since the kept library carries no selections they
    // could refer to.
    SyncMutationLog keptLog;
    keptLog.dirty = log.dirty;
    keptLog.deleted = log.deleted;
    keptLog.bases = log.bases;
    const Json aside {{"library", encodeVideoLayoutLibrary(kept)}, {"mutationLog", keptLog.toJson()}};
    write(m_preferences.setString(key, QString::fromUtf8(toJsonBytes(aside))));
    layoutSyncLog().info("Kept this account's unsynced layout presets aside until it signs in again.",
        {{"presetCount", kept.presets.size()}});
}

void SyncingVideoLayoutRepository::restoreKeptPresets(const QString &uid)
{
    const QString key = layoutKey(kKeptPresetsKeyPrefix) + uid;
    const auto text = m_preferences.getString(key);
    if (!text)
        return;
    const auto aside = tryParseJson(text->toUtf8());
    // Points into the parsed text, which therefore has to stay alive until decoding is done.
    const Json *libraryJson = aside && aside->is_object() ? jsonField(*aside, "library") : nullptr;
    const auto kept = libraryJson ? decodeVideoLayoutLibrary(*libraryJson) : std::nullopt;
    if (!kept) {
        layoutSyncLog().warning("Kept layout presets of this account could not be read; they stay stored.");
        return;
    }
    const Json *logJson = jsonField(*aside, "mutationLog");
    // Without a stored log the presets still return, only without edit marks or deletions.
    const SyncMutationLog keptLog = logJson ? SyncMutationLog::fromJson(*logJson) : SyncMutationLog {};

    SessionVideoLayoutLibrary library = m_local.load();
    SyncMutationLog log = m_mutations.load();
    std::vector<std::pair<QString, std::optional<Json>>> upserts;
    int restored = 0;
    for (const SessionVideoLayoutDocument &preset : kept->presets) {
        if (layoutPresetIndexOf(library.presets, preset.id) >= 0)
            continue; // what is here now wins
        library.presets.append(preset);
        ++restored;
        if (keptLog.dirty.contains(preset.id)) {
            // The base from which the preset was edited returns with it, so that the next push can
            // merge three ways. Without a base, mergeForPush puts the local version over the
            // cloud's.
            const auto base = keptLog.bases.find(preset.id);
            upserts.emplace_back(
                preset.id, base == keptLog.bases.end() ? std::nullopt : std::optional<Json>(base->second));
        }
    }
    library.preservedPresetEntries
        = mergedRawPresets(library.preservedPresetEntries, kept->preservedPresetEntries, library.presets);
    // A deletion returns only for an id that is not present now; otherwise the next push would
    // remove a preset that is in the library.
    for (const auto &[id, deletedAtMs] : keptLog.deleted) {
        if (layoutPresetIndexOf(library.presets, id) < 0)
            log = log.recordDeletes({id}, deletedAtMs);
    }
    log = log.recordUpserts(upserts);
    m_local.save(library);
    m_mutations.save(log);
    // Removed after the library is stored: if that save throws, the kept text still exists.
    write(m_preferences.remove(key));
    m_changes.publish(library);
    layoutSyncLog().info("Restored this account's kept layout presets.", {{"presetCount", restored}});
}

void SyncingVideoLayoutRepository::migrateScalarTracking()
{
    if (m_preferences.contains(layoutKey(kScalarTrackingKey)))
        return;
    // The old flag tells that something was edited but not what, so both selections are marked. A
    // marked selection keeps its local value in the next merge, even where the cloud has another.
    if (m_preferences.getBool(layoutKey(kLegacyPendingKey)) == true && storedBaselineMs()) {
        m_mutations.save(m_mutations.load().recordFieldEdits({kLandscapeField, kPortraitField}));
        layoutSyncLog().info("Found an unsynced layout edit from a build without scalar dirty tracking; recorded its "
                             "selections as dirty rather than losing them.");
    }
    // Written whether or not an edit was found, so that later calls return at the first check.
    write(m_preferences.setInt(layoutKey(kScalarTrackingKey), 1));
}

QCoro::Task<SessionVideoLayoutLibrary> SyncingVideoLayoutRepository::loadLibrary()
{
    std::weak_ptr<bool> alive = m_alive;
    // Goes through the same queue as saves and the adoption of cloud results, because it may reset
    // the library for another account.
    auto preparing = m_queue.run([this, alive]() -> QCoro::Task<void> {
        if (layoutSyncAlive(alive))
            prepareLocalStateForCurrentSession();
        co_return;
    });
    co_await preparing;
    co_return m_local.load();
}

QCoro::Task<void> SyncingVideoLayoutRepository::saveLibrary(SessionVideoLayoutLibrary library)
{
    std::weak_ptr<bool> alive = m_alive;
    // The task takes its own copy of the library. If the repository is gone when it runs, the save
    // ends without storing and without an error.
    auto saving = m_queue.run([this, alive, library]() -> QCoro::Task<void> {
        if (layoutSyncAlive(alive))
            saveLibraryLocked(library);
        co_return;
    });
    co_await saving;
}

void SyncingVideoLayoutRepository::saveLibraryLocked(const SessionVideoLayoutLibrary &library)
{
    prepareLocalStateForCurrentSession();
    // Read before the new library overwrites it; the differences below come from this copy.
    const SessionVideoLayoutLibrary previous = m_local.load();
    // Stored before any tracking changes: if the store refuses, the exception leaves log, baseline
    // and revision as they were.
    m_local.save(library);

    const QSet<QString> nextIds = layoutPresetIdsOf(library.presets);
    QStringList deletedIds;
    for (const SessionVideoLayoutDocument &preset : previous.presets) {
        if (!nextIds.contains(preset.id))
            deletedIds.append(preset.id);
    }
    std::vector<std::pair<QString, std::optional<Json>>> upserts;
    for (const SessionVideoLayoutDocument &preset : library.presets) {
        const int index = layoutPresetIndexOf(previous.presets, preset.id);
        if (index < 0) {
            // A new preset has no earlier version and is logged without a base.
            upserts.emplace_back(preset.id, std::nullopt);
            continue;
        }
        const SessionVideoLayoutDocument &stored = previous.presets[index];
        // Only presets whose content changed are logged. An untouched one must not count as an
        // edit, or the next push would set it against a newer cloud version.
        if (syncedContentChanged<SessionVideoLayoutDocument>(
                stored, preset, [](const SessionVideoLayoutDocument &d) { return encodeVideoLayoutDocument(d); }))
            upserts.emplace_back(preset.id, encodeVideoLayoutDocument(stored));
    }
    QStringList fieldEdits;
    if (library.landscapeLayoutId != previous.landscapeLayoutId)
        fieldEdits.append(kLandscapeField);
    if (library.portraitLayoutId != previous.portraitLayoutId)
        fieldEdits.append(kPortraitField);

    const SyncMutationLog log = m_mutations.load();
    // Example: a stored library of a and b, saved as a changed b and a new c, logs a delete for a,
    // an edit of b with the stored b as base, and an edit of c without one.
    const SyncMutationLog next
        = log.recordDeletes(deletedIds, m_clock.nowUtcMs()).recordUpserts(upserts).recordFieldEdits(fieldEdits);
    if (!(next == log))
        m_mutations.save(next);
    // Advances even when the log did not change, so that a pull or push under way finds another
    // revision and leaves this library in place.
    markLocalChanged();
    m_changes.publish(library);
    // Asked for last, when library, log and baseline are all stored for the pass to read.
    m_loop.scheduleSync();
}

void SyncingVideoLayoutRepository::markLocalChanged()
{
    const std::optional<qint64> previous = storedBaselineMs();
    // Compared in whole milliseconds, so two saves in one millisecond still get distinct stamps.
    const qint64 baselineUs = nextSyncBaseline(
        m_clock.nowUtcMs() * 1000, previous ? std::optional<qint64>(*previous * 1000) : std::nullopt);
    const qint64 baselineMs = videoLayoutMillisFloor(baselineUs);
    // Raised by each save; a pull or push that began under the old number no longer adopts its
    // result.
    const qint64 revision = storedRevision() + 1;
    write(m_preferences.setInt(layoutKey(kLocalUpdatedAtKey), baselineMs));
    write(m_preferences.setInt(layoutKey(kLocalRevisionKey), revision));
    layoutSyncLog().debug(QStringLiteral("Local layout library baseline advanced: updatedAt=%1 revision=%2")
                              .arg(isoUtcTextFromUs(baselineMs * 1000))
                              .arg(revision));
}

void SyncingVideoLayoutRepository::markCloudSynced(qint64 timeUs, qint64 revision)
{
    // With another revision a save has come in meanwhile, and its own baseline has to stay.
    if (storedRevision() == revision)
        write(m_preferences.setInt(layoutKey(kLocalUpdatedAtKey), videoLayoutMillisFloor(timeUs)));
}

void SyncingVideoLayoutRepository::markPulledWithLocalDivergence(qint64 cloudUs, qint64 revision)
{
    // The baseline is the present time but not below the cloud stamp: with the clock at 8000 ms
    // and the cloud at 9000 ms it becomes 9000. A baseline has to exist here, because the next
    // pass pushes logged edits directly only when there is one.
    if (storedRevision() == revision)
        write(m_preferences.setInt(
            layoutKey(kLocalUpdatedAtKey), std::max(m_clock.nowUtcMs(), videoLayoutMillisFloor(cloudUs))));
}

// Remembers which presets the cloud held at the last sync. keepPresetsAside and
// presetsKeptOnlyOnThisComputer use the list to tell presets that exist only here.
void SyncingVideoLayoutRepository::storeCloudPresetIds(const CloudVideoLayoutLibrarySnapshot &snapshot)
{
    QStringList ids;
    for (const SessionVideoLayoutDocument &preset : snapshot.library.presets)
        ids.append(preset.id);
    write(m_preferences.setStringList(layoutKey(kCloudPresetIdsKey), ids));
}

int SyncingVideoLayoutRepository::presetsKeptOnlyOnThisComputer() const
{
    // Before the first sync there is no list, and the count is 0 instead of the whole library.
    const auto cloudIds = m_preferences.getStringList(layoutKey(kCloudPresetIdsKey));
    if (!cloudIds)
        return 0;
    const SyncMutationLog log = m_mutations.load();
    int count = 0;
    // A logged edit is still on its way to the cloud and is not counted. With cloud ids a and b,
    // local presets a, b, c and d, and an edit logged for d, the count is 1, for c.
    for (const SessionVideoLayoutDocument &preset : m_local.load().presets)
        count += !cloudIds->contains(preset.id) && !log.dirty.contains(preset.id);
    return count;
}

void SyncingVideoLayoutRepository::beforePass()
{
    // The migration reads the old pending flag, so it has to run before the flag is removed below.
    migrateScalarTracking();
    if (m_preferences.contains(layoutKey(kLegacyPendingKey)))
        m_preferences.remove(layoutKey(kLegacyPendingKey));
}

QCoro::Task<void> SyncingVideoLayoutRepository::pass(QString uid)
{
    std::weak_ptr<bool> alive = m_alive;
    const bool pending = !m_mutations.load().isEmpty();
    const std::optional<qint64> baselineMs = storedBaselineMs();
    // Read before the first wait, so that a save made during the cloud load can be noticed
    // afterwards.
    const qint64 revision = storedRevision();
    layoutSyncLog().debug(QStringLiteral("Sync started: pending=%1 localUpdatedAt=%2 revision=%3")
                              .arg(layoutBoolText(pending), layoutIsoOrNone(baselineMs))
                              .arg(revision));
    // Edits with a baseline go straight to a push, which reads and merges the cloud copy itself.
    // Without a baseline there is no stamp to push with, so the cloud copy is loaded first.
    if (pending && baselineMs) {
        auto pushing = push(uid, *baselineMs * 1000);
        co_await pushing;
    } else {
        if (pending)
            layoutSyncLog().warning("Unsynced local layout library with no sync baseline; using a pull-first "
                                    "sync to preserve and re-push it.");
        auto loading = PerformanceMonitor::trace(QStringLiteral("video_layout_cloud_load"),
            [this, uid] { return m_cloud.loadLibrary(uid); },
            {{QStringLiteral("pending"), layoutBoolText(pending)}});
        const std::optional<CloudVideoLayoutLibrarySnapshot> snapshot = co_await loading;
        if (!layoutSyncAlive(alive))
            co_return;
        if (!snapshot) {
            // An empty local library does not create a cloud document.
            if (m_local.load().hasContent()) {
                layoutSyncLog().info("No cloud layout library found; creating cloud document.");
                auto pushing = push(uid, baselineMs ? *baselineMs * 1000 : m_clock.nowUtcMs() * 1000);
                co_await pushing;
            }
        } else {
            // Cut to whole milliseconds because the baseline is stored that way. A cloud stamp of
            // 5000700 us becomes 5000 ms and equals the baseline that its own adoption wrote;
            // uncut, it would look newer in every pass.
            const qint64 cloudMs = videoLayoutMillisFloor(snapshot->updatedAtUs);
            const SessionVideoLayoutLibrary local = m_local.load();
            const qint64 localMs = videoLayoutMillisFloor(local.updatedAtUs);
            // Without a baseline the library's own stamp is compared instead. A newer local
            // library is pushed, and that push merges it with the cloud copy.
            if (!baselineMs && local.hasContent() && localMs > cloudMs) {
                layoutSyncLog().info("First cloud sync found newer local layout library; saving local copy "
                                     "before pulling cloud.",
                    {{"localPresetCount", local.presets.size()},
                        {"cloudPresetCount", snapshot->library.presets.size()},
                        {"localUpdatedAt", toStd(isoUtcTextFromUs(localMs * 1000))},
                        {"cloudUpdatedAt", toStd(isoUtcTextFromUs(cloudMs * 1000))}});
                auto pushing = push(uid, localMs * 1000);
                co_await pushing;
            } else if (baselineMs && cloudMs <= *baselineMs) {
                // Equal stamps mean both sides agree and nothing is sent. A later baseline is
                // pushed even with an empty log.
                if (*baselineMs > cloudMs) {
                    auto pushing = push(uid, *baselineMs * 1000);
                    co_await pushing;
                }
            } else if (storedRevision() != revision) {
                layoutSyncLog().debug("Cloud pull deferred: local revision changed during fetch.");
            } else {
                auto pulling = pull(uid, revision, *snapshot);
                co_await pulling;
            }
        }
    }
}

QCoro::Task<void> SyncingVideoLayoutRepository::pull(
    QString uid, qint64 revision, CloudVideoLayoutLibrarySnapshot snapshot)
{
    const qint64 cloudMs = videoLayoutMillisFloor(snapshot.updatedAtUs);
    std::weak_ptr<bool> alive = m_alive;
    // The cloud copy was fetched outside the queue, so account and revision are checked again in
    // here, right before local state is replaced.
    auto adopting = m_queue.run([this, alive, uid, revision, snapshot, cloudMs]() -> QCoro::Task<void> {
        if (!layoutSyncAlive(alive))
            co_return;
        if (storedUserId() != uid) {
            layoutSyncLog().warning("Discarded cloud pull: account changed during the fetch.");
            co_return;
        }
        if (storedRevision() != revision)
            co_return; // the save that changed it has asked for another pass
        const SyncMutationLog log = m_mutations.load();
        const SessionVideoLayoutLibrary local = m_local.load();
        const SyncScalarMerge scalars(log.fields);
        SessionVideoLayoutLibrary merged;
        // Logged edits and deletions are honoured during a pull as well; only what was not touched
        // here takes the cloud's version.
        merged.presets = localAdoptionPresets(snapshot, log.dirty, local, log.deleted);
        // A selection edited here keeps its local value; otherwise the cloud's is taken.
        merged.landscapeLayoutId = scalars.resolve(
            SyncFieldValue<QString>::of(snapshot.library.landscapeLayoutId), kLandscapeField, local.landscapeLayoutId);
        merged.portraitLayoutId = scalars.resolve(
            SyncFieldValue<QString>::of(snapshot.library.portraitLayoutId), kPortraitField, local.portraitLayoutId);
        merged.updatedAtUs = snapshot.library.updatedAtUs;
        merged.preservedPresetEntries = mergedRawPresets(
            snapshot.library.preservedPresetEntries, local.preservedPresetEntries, merged.presets, snapshot.tombstones);
        // Example: with cloud presets a and b, local presets b and c and an empty log, the result
        // is a, b and c. Only c is missing in the cloud, so it is logged as an edit and a push is
        // asked for. Had the cloud a tombstone for c, it would not be in the result.
        const QSet<QString> cloudIds = layoutPresetIdsOf(snapshot.library.presets);
        QStringList preserved;
        for (const SessionVideoLayoutDocument &preset : merged.presets) {
            if (!cloudIds.contains(preset.id))
                preserved.append(preset.id);
        }
        const bool pushNeeded = !log.isEmpty() || !preserved.isEmpty();
        layoutSyncLog().info(QStringLiteral("Cloud pull started: presets=%1 landscapeLayoutId=%2 portraitLayoutId=%3 "
                                            "updatedAt=%4 preservedLocalPresets=%5 pushScheduled=%6")
                                 .arg(snapshot.library.presets.size())
                                 .arg(snapshot.library.landscapeLayoutId.value_or(QStringLiteral("default")),
                                     snapshot.library.portraitLayoutId.value_or(QStringLiteral("default")),
                                     isoUtcTextFromUs(cloudMs * 1000))
                                 .arg(preserved.size())
                                 .arg(layoutBoolText(pushNeeded)));
        m_local.save(merged);
        // Lists what the cloud holds, not the merged result, so that presets found only here are
        // still recognised as such.
        storeCloudPresetIds(snapshot);
        if (pushNeeded) {
            std::vector<std::pair<QString, std::optional<Json>>> upserts;
            for (const QString &id : preserved)
                upserts.emplace_back(id, std::nullopt);
            // Logged without a base, since the cloud has no version to merge them with. Edits
            // logged earlier stay in the log.
            m_mutations.save(log.recordUpserts(upserts));
            markPulledWithLocalDivergence(snapshot.updatedAtUs, revision);
        } else {
            // Nothing differs from the cloud now, so its stamp becomes the baseline and the next
            // pass finds both equal.
            markCloudSynced(snapshot.updatedAtUs, revision);
        }
        m_changes.publish(merged);
        if (pushNeeded)
            m_loop.scheduleSync();
    });
    co_await adopting;
}

QCoro::Task<void> SyncingVideoLayoutRepository::push(QString uid, qint64 pushTimeUs)
{
    std::weak_ptr<bool> alive = m_alive;
    // Revision, log and library are read together before the first wait, so that the merge and the
    // later adoption speak of the same state.
    const qint64 revision = storedRevision();
    const SyncMutationLog log = m_mutations.load();
    const SessionVideoLayoutLibrary local = m_local.load();
    // Filled by the last run of the update, which may run more than once.
    auto capReport = std::make_shared<CapReport>();
    // Works on copies and uses no member, so the store can run it again on a newer cloud document
    // and get a result that depends only on that document and this state.
    VideoLayoutCloudStore::Update update
        = [local, log, pushTimeUs, capReport](const std::optional<CloudVideoLayoutLibrarySnapshot> &current) {
              return mergeForPush(current, local, log, pushTimeUs, capReport.get());
          };
    auto saving = PerformanceMonitor::trace(QStringLiteral("video_layout_cloud_save"),
        [this, uid, update] { return m_cloud.updateLibrary(uid, update); },
        {{QStringLiteral("has_landscape_default"), layoutBoolText(local.landscapeLayoutId.has_value())},
            {QStringLiteral("has_portrait_default"), layoutBoolText(local.portraitLayoutId.has_value())}},
        {{QStringLiteral("preset_count"), local.presets.size()}});
    const std::optional<CloudVideoLayoutLibrarySnapshot> snapshot = co_await saving;
    if (!layoutSyncAlive(alive))
        co_return;

    auto adopting = m_queue.run([this, alive, uid, revision, log, local, snapshot, pushTimeUs]() -> QCoro::Task<void> {
        if (!layoutSyncAlive(alive))
            co_return;
        // The result belongs to the account that was pushed. After a switch the local library is
        // another account's and must not receive it.
        if (storedUserId() != uid) {
            layoutSyncLog().warning("Discarded push adoption: account changed during the cloud round-trip.");
            co_return;
        }
        // After a save during the round trip neither the library is replaced nor the log cleared,
        // so the next pass pushes the newer state with its edits.
        if (storedRevision() == revision) {
            if (snapshot) {
                // Local additions the cap kept out of the cloud stay here.
                const QSet<QString> cloudIds = layoutPresetIdsOf(snapshot->library.presets);
                // Only edits missing from the cloud result are treated as local ones here. An
                // edited preset that did arrive is taken in its merged form, which may hold
                // changes from elsewhere that the local copy lacks.
                QStringList keptOut;
                for (const QString &id : log.dirty) {
                    if (!cloudIds.contains(id))
                        keptOut.append(id);
                }
                SessionVideoLayoutLibrary adopted;
                adopted.presets = localAdoptionPresets(*snapshot, keptOut, local, log.deleted);
                // Taken as they are, because the merge for the push has already chosen between
                // local and cloud selections.
                adopted.landscapeLayoutId = snapshot->library.landscapeLayoutId;
                adopted.portraitLayoutId = snapshot->library.portraitLayoutId;
                adopted.updatedAtUs = snapshot->library.updatedAtUs;
                adopted.preservedPresetEntries = mergedRawPresets(snapshot->library.preservedPresetEntries,
                    local.preservedPresetEntries, adopted.presets, snapshot->tombstones);
                m_local.save(adopted);
                storeCloudPresetIds(*snapshot);
                m_changes.publish(adopted);
            }
            // Cleared also when the cloud call gave no snapshot. The unchanged revision shows that
            // the log holds nothing newer than what was pushed.
            m_mutations.clear();
        }
        // Checks the revision itself, so it does nothing after a save in between. Without a
        // snapshot the push time becomes the baseline.
        markCloudSynced(snapshot ? snapshot->updatedAtUs : pushTimeUs, revision);
    });
    co_await adopting;
    if (!layoutSyncAlive(alive))
        co_return;
    // Logged only after the adoption; the report then describes the merge whose result was stored.
    if (capReport->dropped > 0)
        layoutSyncLog().warning(
            QStringLiteral("Merged layout library exceeds the cloud cap; dropped local additions that "
                           "do not fit \u2014 cloud presets are never dropped (merged=%1 "
                           "cloudOrigin=%2 cap=%3)")
                .arg(capReport->merged)
                .arg(capReport->cloudOrigin)
                .arg(kCloudPresetCap));
    layoutSyncLog().info(
        QStringLiteral("Merged local layout library into cloud: localPresets=%1 mergedPresets=%2 dirty=%3 "
                       "tombstones=%4 revision=%5")
            .arg(local.presets.size())
            .arg(snapshot ? snapshot->library.presets.size() : 0)
            .arg(log.dirty.size())
            .arg(qsizetype(log.deleted.size()))
            .arg(revision));
}

QList<SessionVideoLayoutDocument> SyncingVideoLayoutRepository::localAdoptionPresets(
    const CloudVideoLayoutLibrarySnapshot &cloud, const QStringList &dirtyIds, const SessionVideoLayoutLibrary &local,
    const std::map<QString, qint64> &deletions)
{
    // Example: the cloud holds a1, b1 and d1 and a tombstone for e; here are a2, b2, c and e, with
    // a edited and d deleted. The result is a2, b1 and c: the edit wins, the untouched b follows
    // the cloud, c is added, e stays deleted and d goes.
    QList<SessionVideoLayoutDocument> presets = cloud.library.presets;
    const QSet<QString> cloudIds = layoutPresetIdsOf(presets);
    for (const SessionVideoLayoutDocument &preset : local.presets) {
        // A logged deletion wins even over a logged edit of the same preset.
        if (deletions.contains(preset.id))
            continue;
        if (dirtyIds.contains(preset.id))
            putLayoutPreset(presets, preset);
        else if (!cloudIds.contains(preset.id) && !cloud.tombstones.contains(preset.id))
            presets.append(preset);
    }
    // Removes the cloud's own copies of presets deleted here; the loop above saw only local ones.
    presets.removeIf([&deletions](const SessionVideoLayoutDocument &p) { return deletions.contains(p.id); });
    return presets;
}

// Builds the document to write from the cloud copy as it is now and the local state the push began
// with. None means that there is nothing worth a document. The steps depend on their order:
// presets are merged first, then deletions applied, then the stamp chosen, and the stamp in turn
// decides which tombstones expire.
std::optional<CloudVideoLayoutLibrarySnapshot> SyncingVideoLayoutRepository::mergeForPush(
    const std::optional<CloudVideoLayoutLibrarySnapshot> &cloud, const SessionVideoLayoutLibrary &local,
    const SyncMutationLog &log, qint64 pushTimeUs, CapReport *capReport)
{
    // Cleared on each run, so that a repeated update does not keep the numbers of an earlier
    // attempt.
    if (capReport)
        *capReport = {};
    QList<SessionVideoLayoutDocument> merged = cloud ? cloud->library.presets : QList<SessionVideoLayoutDocument> {};
    // Taken before anything is merged in. The steps below use it to tell presets of cloud origin
    // from local additions.
    const QSet<QString> cloudIds = layoutPresetIdsOf(merged);
    std::map<QString, qint64> tombstones = cloud ? cloud->tombstones : std::map<QString, qint64> {};

    for (const SessionVideoLayoutDocument &preset : local.presets) {
        if (log.dirty.contains(preset.id)) {
            const auto base = log.bases.find(preset.id);
            const int cloudIndex = layoutPresetIndexOf(merged, preset.id);
            // A three-way merge needs both a cloud version and the base of the edit. If either is
            // absent, the local version is put in as it stands.
            if (cloudIndex >= 0 && cloudIds.contains(preset.id) && base != log.bases.end())
                putLayoutPreset(
                    merged, layoutPresetMerge().threeWay(base->second, preset.id, preset, merged[cloudIndex]));
            else
                putLayoutPreset(merged, preset);
        } else if (!cloudIds.contains(preset.id) && !tombstones.contains(preset.id)) {
            // Not edited here and not in the cloud, yet not deleted there either, so it is added.
            // A preset with a tombstone is left out, or a deletion made elsewhere would be undone.
            merged.append(preset);
        }
    }
    // The log keeps milliseconds and the document microseconds: a deletion at 5000 becomes
    // 5000000.
    for (const auto &[id, deletedAtMs] : log.deleted)
        tombstones[id] = deletedAtMs * 1000;
    merged.removeIf([&log](const SessionVideoLayoutDocument &p) { return log.deleted.contains(p.id); });
    // An edited preset that is still in the list lives again, so an older tombstone for it has to
    // go; otherwise other computers would go on leaving out their copies.
    for (const SessionVideoLayoutDocument &preset : merged) {
        if (log.dirty.contains(preset.id))
            tombstones.erase(preset.id);
    }

    bool changed = !log.dirty.isEmpty() || !log.fields.isEmpty() || !log.deleted.empty();
    // Presets added without a logged edit change the document too, and it then needs a stamp for a
    // changed document.
    for (const SessionVideoLayoutDocument &preset : merged)
        changed = changed || !cloudIds.contains(preset.id);
    // An unchanged document takes the later of both stamps: a push at 5 s onto a cloud copy of 7 s
    // keeps 7 s, so the stamp does not go back.
    qint64 stampUs = pushTimeUs;
    if (changed)
        stampUs = mergedDocumentStamp(pushTimeUs, cloud ? std::optional<qint64>(cloud->updatedAtUs) : std::nullopt);
    else if (cloud)
        stampUs = std::max(pushTimeUs, cloud->updatedAtUs);
    // The age is measured from the new document stamp and not from the clock. A tombstone exactly
    // as old as the limit still stays.
    std::erase_if(tombstones, [stampUs](const auto &entry) { return stampUs - entry.second > kTombstoneRetentionUs; });

    // A first push with no presets, deletions or selections creates no document.
    if (!cloud && merged.isEmpty() && tombstones.empty() && !local.landscapeLayoutId && !local.portraitLayoutId)
        return std::nullopt;

    if (merged.size() > kCloudPresetCap) {
        // Presets the cloud holds always stay; local additions fill the room left, unsynced
        // edits first, newest first.
        QList<int> additions;
        int cloudOrigin = 0;
        for (int i = 0; i < merged.size(); ++i) {
            if (cloudIds.contains(merged[i].id))
                ++cloudOrigin;
            else
                additions.append(i);
        }
        // Sorts positions, not presets, so the merged list keeps its order. Additions that are
        // equal in both respects stay in that order as well.
        std::stable_sort(additions.begin(), additions.end(), [&](int a, int b) {
            const bool dirtyA = log.dirty.contains(merged[a].id);
            const bool dirtyB = log.dirty.contains(merged[b].id);
            if (dirtyA != dirtyB)
                return dirtyA;
            return merged[a].updatedAtUs > merged[b].updatedAtUs;
        });
        // Example: with a cap of 10, 8 cloud presets and 4 additions, 2 find room and the report
        // reads 12 merged, 8 from the cloud, 2 dropped. If the cloud alone holds 11, the room is 0
        // and the result stays above the cap.
        const int room = std::max(0, kCloudPresetCap - cloudOrigin);
        QSet<int> keep;
        for (int i = 0; i < additions.size() && i < room; ++i)
            keep.insert(additions[i]);
        QList<SessionVideoLayoutDocument> capped;
        // Walks the merged list in its own order, so the sorting above decides which additions
        // stay but not where they stand.
        for (int i = 0; i < merged.size(); ++i) {
            if (cloudIds.contains(merged[i].id) || keep.contains(i))
                capped.append(merged[i]);
        }
        if (capReport)
            *capReport = {int(merged.size()), cloudOrigin, int(merged.size() - capped.size())};
        merged = std::move(capped);
    }

    const SyncScalarMerge scalars(log.fields);
    auto pick
        = [&](const QString &field, const std::optional<QString> &localId, const std::optional<QString> &cloudId) {
              // A cleared selection counts as an edit as well: with the field logged and no local
              // id, none is written over the cloud's id.
              return !cloud || scalars.isDirty(field) ? localId : cloudId;
          };
    CloudVideoLayoutLibrarySnapshot next;
    next.library.presets = merged;
    next.library.landscapeLayoutId
        = pick(kLandscapeField, local.landscapeLayoutId, cloud ? cloud->library.landscapeLayoutId : std::nullopt);
    next.library.portraitLayoutId
        = pick(kPortraitField, local.portraitLayoutId, cloud ? cloud->library.portraitLayoutId : std::nullopt);
    next.library.updatedAtUs = stampUs;
    // Held against the tombstones the cloud copy came with, before this push added its own
    // deletions and dropped the expired ones.
    next.library.preservedPresetEntries
        = mergedRawPresets(cloud ? cloud->library.preservedPresetEntries : QList<Json> {}, local.preservedPresetEntries,
            merged, cloud ? cloud->tombstones : std::map<QString, qint64> {});
    // The same stamp as in the library inside, so that document and library agree when they are
    // read back.
    next.updatedAtUs = stampUs;
    next.tombstones = std::move(tombstones);
    return next;
}

} // namespace quintrel
