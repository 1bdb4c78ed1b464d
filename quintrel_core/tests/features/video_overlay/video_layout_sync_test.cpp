/*
 * Drives the layout stores and the syncing repository against fake preferences, a fake account and
 * a local cloud backend. A typical test saves through the repository, lets the sync pass finish
 * with settle(), then compares the local library with the cloud document. Writing that document
 * directly plays the part of another device. Accounts, documents and preferences that the first
 * pass should see must be in place before start(), which creates the repository and waits for that
 * pass. The cloud answers go through a gate, so a test can save or switch accounts while a round
 * trip is still open. Other tests call the stores, the merge function or the identity wait without
 * a repository.
 */
#include "quintrel_core/features/video_overlay/data/document_video_layout_cloud_store.h"
#include "quintrel_core/features/video_overlay/data/local_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/features/video_overlay/data/remote_default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/data/syncing_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"
#include "quintrel_core/tests/support/answer_gate.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/test_auth_repository.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

constexpr qint64 kLayoutDayMs = 86'400'000;

using LayoutTestAuth = testing::TestAuthRepository;

// The name falls back to the id when none is given. The stamp is passed in milliseconds and stored
// in microseconds, so 3 becomes 3000. The single widget gives tests an element to edit.
SessionVideoLayoutDocument preset(const QString &id, const QString &name = QString(), qint64 updatedAtMs = 0)
{
    SessionVideoLayoutDocument document(id);
    document.name = name.isEmpty() ? id : name;
    document.updatedAtUs = updatedAtMs * 1000;
    document.widgets = {SessionVideoLayoutWidget(OverlayWidgetType::routeMap, OverlayFormulaPlacement {})};
    return document;
}

QStringList idsOf(const QList<SessionVideoLayoutDocument> &presets)
{
    QStringList ids;
    for (const auto &p : presets)
        ids.append(p.id);
    return ids;
}

// Holds each answer of the inner store until released, to let the test act mid round-trip.
class GatedLayoutStore final : public VideoLayoutCloudStore {
public:
    explicit GatedLayoutStore(VideoLayoutCloudStore &inner)
        : m_inner(inner)
    {
    }
    QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> loadLibrary(QString uid) override
    {
        // The inner load has finished before the gate is reached, so the held answer shows the
        // cloud as it was then; changes made to the document while it waits are not in it.
        auto loading = m_inner.loadLibrary(std::move(uid));
        auto answer = co_await loading;
        co_await m_gate.pass();
        co_return answer;
    }
    QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> updateLibrary(QString uid, Update update) override
    {
        // An update has already gone through the inner store when its answer is held. The gate
        // delays what the caller learns, not the write.
        auto updating = m_inner.updateLibrary(std::move(uid), std::move(update));
        auto answer = co_await updating;
        co_await m_gate.pass();
        co_return answer;
    }
    void hold() { m_gate.hold(); }
    void release() { m_gate.release(); }
    int waiting() const { return m_gate.waiting; }

private:

    VideoLayoutCloudStore &m_inner;
    testing::AnswerGate m_gate;
};

// Owns the whole chain from preferences and account to the cloud document. The repository stays
// null until a test calls start(), so helpers that use it, such as settle(), save() and
// localLibrary(), must not be called before that.
class VideoLayoutSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Moves the fake clock to a fixed instant whatever its starting value, so stamps computed
        // from it are the same in every run.
        time().advance(1'800'000'000'000 - time().nowUtcMs());
        m_backend = LocalCloudBackend::start(m_dir.filePath(QStringLiteral("cloud")), CloudBackendConfig {}, time());
        m_cloud = std::make_unique<DocumentVideoLayoutCloudStore>(m_backend->backendDocuments());
        // The repository is given this gated store and not the inner one, so its cloud loads and
        // updates can be held.
        m_gated = std::make_unique<GatedLayoutStore>(*m_cloud);
    }
    void TearDown() override
    {
        // Tests that do not call start() have no repository, and settle() would dereference null.
        // Otherwise open work is finished first, and the repository is destroyed while the objects
        // it uses still exist.
        if (m_repository)
            settle();
        m_repository.reset();
    }

    FakeTime &time() { return m_scope.time; }
    void start()
    {
        m_repository
            = std::make_unique<SyncingVideoLayoutRepository>(m_auth, *m_gated, m_store, m_prefs, time(), time());
        settle();
    }
    void settle()
    {
        // Being idle once is not taken as the end: each round flushes again before it waits, so
        // follow-up work started by that flush is waited for too. A failed assertion here leaves
        // this helper, not the calling test.
        for (int round = 0; round < 3; ++round) {
            time().flush();
            ASSERT_TRUE(testing::waitUntil([this] {
                time().flush();
                return m_repository->isIdle();
            }));
        }
    }
    // A held answer keeps the pass unfinished, so this waits for the gate's counter instead of for
    // idleness. It must be called after hold() and after the round trip has been started.
    void waitForHeldAnswer()
    {
        ASSERT_TRUE(testing::waitUntil([this] {
            time().flush();
            return m_gated->waiting() > 0;
        }));
    }
    bool logged(const QString &message)
    {
        for (const DiagnosticLogEntry &entry : m_scope.entries()) {
            if (entry.message == message)
                return true;
        }
        return false;
    }
    // Reads the raw JSON directly from the backend, past the repository and the gate, so unknown
    // fields are visible and a held answer does not block it.
    std::optional<Json> document(const char *uid)
    {
        return runTask(
            m_backend->backendDocuments().get(DocumentVideoLayoutCloudStore::documentFor(QString::fromLatin1(uid))))
            .data;
    }
    // Replaces the whole document. Tests rely on this when they erase a field and store the rest.
    void putDocument(const char *uid, const Json &data)
    {
        runTask(m_backend->backendDocuments().set(
            DocumentVideoLayoutCloudStore::documentFor(QString::fromLatin1(uid)), data));
    }
    // Writes in the store's own format, with the stamp converted from milliseconds to
    // microseconds. Tombstones are passed on as they are and therefore must already be in
    // microseconds.
    void putLibrary(const char *uid, const SessionVideoLayoutLibrary &library, qint64 updatedAtMs,
        std::map<QString, qint64> tombstones = {})
    {
        putDocument(
            uid, DocumentVideoLayoutCloudStore::encodeSnapshot({library, updatedAtMs * 1000, std::move(tombstones)}));
    }
    // A document that is absent or cannot be decoded gives an empty library, so an empty result
    // alone does not show which of these was the case.
    SessionVideoLayoutLibrary cloudLibrary(const char *uid)
    {
        const auto snapshot = DocumentVideoLayoutCloudStore::decodeSnapshot(document(uid));
        return snapshot ? snapshot->library : SessionVideoLayoutLibrary {};
    }
    SessionVideoLayoutLibrary localLibrary() { return runTask(m_repository->loadLibrary()); }
    // Returns after the push that follows the save. Tests that hold an answer call saveLibrary()
    // directly, because settling would wait for the held round trip.
    void save(const SessionVideoLayoutLibrary &library)
    {
        runTask(m_repository->saveLibrary(library));
        settle();
    }
    // The stamp of the local library as stored in the preferences, in milliseconds, or nullopt
    // when none is stored.
    std::optional<qint64> baselineMs()
    {
        return m_prefs.getInt(QString::fromLatin1(SyncingVideoLayoutRepository::kLocalUpdatedAtKey));
    }
    // Opens a new store on the same key, so it sees the log as it was persisted and not a copy
    // held by the repository.
    bool logEmpty()
    {
        return SyncMutationLogStore(m_prefs, QString::fromLatin1(SyncingVideoLayoutRepository::kMutationLogKey))
            .load()
            .isEmpty();
    }
    int eventCount(const char *name)
    {
        int n = 0;
        for (const auto &[event, _] : m_scope.backend->events)
            n += event == QString::fromLatin1(name);
        return n;
    }

    testing::LoggingTestScope m_scope;
    QTemporaryDir m_dir;
    std::unique_ptr<LocalCloudBackend> m_backend;
    std::unique_ptr<DocumentVideoLayoutCloudStore> m_cloud;
    std::unique_ptr<GatedLayoutStore> m_gated;
    FakePreferencesStore m_prefs;
    // Uses m_prefs in its initializer, so it has to be declared after it.
    PreferencesVideoLayoutStore m_store {m_prefs};
    LayoutTestAuth m_auth;
    // Declared last, so it is also destroyed first, ahead of the stores and the account it was
    // given.
    std::unique_ptr<SyncingVideoLayoutRepository> m_repository;
};

TEST_F(VideoLayoutSyncTest, LocalStoreKeepsWhatItCannotRead)
{
    const QString key = QString::fromLatin1(PreferencesVideoLayoutStore::kLibraryKey);
    m_prefs.setString(key, QStringLiteral("{"));
    EXPECT_EQ(m_store.load(), SessionVideoLayoutLibrary::empty());
    EXPECT_TRUE(logged(QStringLiteral("Discarded local layout library: invalid JSON.")));
    // Loading falls back to an empty library but leaves the stored text alone, so a failed read
    // does not destroy the data.
    EXPECT_EQ(m_prefs.getString(key), QStringLiteral("{"));
    m_prefs.setString(key, QStringLiteral("[1, 2]"));
    EXPECT_EQ(m_store.load(), SessionVideoLayoutLibrary::empty());
    EXPECT_TRUE(
        logged(QStringLiteral("Discarded unreadable local layout library (schema mismatch or malformed structure).")));

    // A preset another install wrote with a framing this build cannot read: kept and written back.
    SessionVideoLayoutLibrary library;
    library.presets = {preset(QStringLiteral("good"))};
    Json stored = encodeVideoLayoutLibrary(library);
    Json bad = encodeVideoLayoutDocument(preset(QStringLiteral("bad")));
    // The text "wide" stands where a zoom scale is expected, which makes this one preset
    // unreadable while the rest of the library stays valid.
    bad["widgets"] = Json::array({{{"type", "camera"}, {"config", {{"zoomScale", "wide"}}}}});
    stored["presets"].push_back(bad);
    m_prefs.setString(key, QString::fromUtf8(toJsonBytes(stored)));
    LocalVideoLayoutRepository local(m_store);
    const auto loaded = runTask(local.loadLibrary());
    EXPECT_EQ(idsOf(loaded.presets), QStringList {QStringLiteral("good")});
    EXPECT_TRUE(logged(QStringLiteral("Kept an unreadable layout preset as stored; it is written back unchanged.")));

    std::vector<SessionVideoLayoutLibrary> seen;
    // Only a selection changes in this save, yet the whole library is written again. That is the
    // moment at which an unreadable preset would be lost if it were not carried along.
    runTask(local.saveLibrary(loaded.copyWith({.landscapeLayoutId = QStringLiteral("good")})));
    Subscription late = local.watchLibrary().subscribe([&](const auto &l) { seen.push_back(l); });
    time().flush();
    EXPECT_TRUE(seen.empty()); // a listener gets only later saves
    const Json rewritten = Json::parse(m_prefs.getString(key)->toStdString());
    // The unreadable preset comes back unchanged, behind the readable one, though loadLibrary()
    // did not list it.
    EXPECT_EQ(rewritten["presets"][1], bad);
    EXPECT_EQ(rewritten["landscapeLayoutId"], "good");
}

TEST_F(VideoLayoutSyncTest, CloudStoreKeepsUnknownFieldsAndRefusesNewerSchemas)
{
    // The user id becomes part of a slash-separated document path, so an id with a slash in it is
    // refused.
    EXPECT_THROW(DocumentVideoLayoutCloudStore::documentFor(QStringLiteral("a/b")), CloudBackendException);

    SessionVideoLayoutLibrary library;
    library.presets = {preset(QStringLiteral("a"))};
    Json stored = DocumentVideoLayoutCloudStore::encodeSnapshot({library, 5'000'000, {{QStringLiteral("old"), 1000}}});
    // Adds a field this code does not know at the top level and one inside a preset, to see both
    // outlive a rewrite.
    stored["futureTop"] = 1;
    stored["presets"][0]["futurePreset"] = "x";
    putDocument("alice", stored);
    const auto loaded = runTask(m_cloud->loadLibrary(QStringLiteral("alice")));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->updatedAtUs, 5'000'000);
    EXPECT_EQ(loaded->tombstones, (std::map<QString, qint64> {{QStringLiteral("old"), 1000}}));

    // The callback gets the decoded snapshot, which has no place for the unknown fields; the store
    // has to carry them over from the stored document. Returning a snapshot asks for a write,
    // returning nullopt asks for none.
    runTask(m_cloud->updateLibrary(QStringLiteral("alice"), [](const auto &current) {
        auto next = *current;
        next.tombstones.clear();
        next.library.presets[0].name = QStringLiteral("renamed");
        return std::optional(next);
    }));
    const Json after = *document("alice");
    EXPECT_EQ(after["futureTop"], 1);
    EXPECT_EQ(after["presets"][0]["futurePreset"], "x");
    EXPECT_EQ(after["presets"][0]["name"], "renamed");
    // With the last tombstone cleared, the field is left out instead of being written empty.
    EXPECT_FALSE(after.contains("deleted"));

    // Without "updatedAt" the document counts as absent, for reads and updates alike.
    Json undated = after;
    undated.erase("updatedAt");
    putDocument("alice", undated);
    EXPECT_FALSE(runTask(m_cloud->loadLibrary(QStringLiteral("alice"))));
    bool sawNone = false;
    runTask(m_cloud->updateLibrary(QStringLiteral("alice"), [&sawNone](const auto &current) {
        sawNone = !current;
        return std::optional<CloudVideoLayoutLibrarySnapshot> {};
    }));
    EXPECT_TRUE(sawNone);

    Json newer = after;
    // Version 3 is newer than this store accepts. The update has to fail before the callback runs,
    // since rewriting a document of an unknown format could drop data from it.
    newer["schemaVersion"] = 3;
    putDocument("alice", newer);
    bool called = false;
    EXPECT_THROW(runTask(m_cloud->updateLibrary(QStringLiteral("alice"),
                     [&called](const auto &current) {
                         called = true;
                         return current;
                     })),
        CloudDocumentSchemaNewerException);
    EXPECT_FALSE(called);
    EXPECT_EQ(*document("alice"), newer);
}

TEST_F(VideoLayoutSyncTest, SavesPushAndEditsFromElsewhereMergeFieldByField)
{
    m_auth.signIn(QStringLiteral("alice"));
    start();
    SessionVideoLayoutLibrary library;
    library.presets = {preset(QStringLiteral("a")), preset(QStringLiteral("b"))};
    save(library);
    EXPECT_EQ(idsOf(cloudLibrary("alice").presets), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(logEmpty());
    // Flushing does not move the clock, so the stamp of the save still equals the current time.
    EXPECT_EQ(baselineMs(), time().nowUtcMs());

    // Another device renames A; here A gets a hidden element. The push keeps both.
    SessionVideoLayoutLibrary elsewhere = cloudLibrary("alice");
    elsewhere.presets[0].name = QStringLiteral("Renamed elsewhere");
    // With the first save at T, the other device writes at T+1 and the edit here follows at T+10.
    // Both sides have then changed since their common state, which forces a merge instead of a
    // plain overwrite.
    putLibrary("alice", elsewhere, time().nowUtcMs() + 1);
    time().advance(10);
    SessionVideoLayoutLibrary edited = localLibrary();
    edited.presets[0].widgets[0].visible = false;
    save(edited);
    SessionVideoLayoutLibrary merged = cloudLibrary("alice");
    EXPECT_EQ(merged.presets[0].name, QStringLiteral("Renamed elsewhere"));
    EXPECT_FALSE(merged.presets[0].widgets[0].visible);
    // The merged result is also written back here, so the rename from the other device arrives
    // without a separate pull.
    EXPECT_EQ(localLibrary().presets[0], merged.presets[0]);
    EXPECT_TRUE(logged(QStringLiteral("Kept changes from another device in an edited item")));

    // A deletion here of a preset edited elsewhere: gone, with a tombstone.
    elsewhere = cloudLibrary("alice");
    elsewhere.presets[1].name = QStringLiteral("B edited elsewhere");
    putLibrary("alice", elsewhere, time().nowUtcMs() + 1);
    time().advance(10);
    SessionVideoLayoutLibrary deleting = localLibrary();
    // The deletion wins over the rename made elsewhere. Its tombstone records that "b" was
    // removed, so that a copy of it is not mistaken for a new preset.
    deleting.presets.removeAt(1);
    save(deleting);
    EXPECT_EQ(idsOf(cloudLibrary("alice").presets), QStringList {QStringLiteral("a")});
    EXPECT_TRUE((*document("alice"))["deleted"].contains("b"));

    // A newer cloud copy is pulled; the baseline then equals its stamp and a pass does nothing.
    elsewhere = cloudLibrary("alice");
    elsewhere.presets.append(preset(QStringLiteral("c")));
    elsewhere.portraitLayoutId = QStringLiteral("c");
    // Five seconds ahead of the local clock, so the cloud copy is newer than the local baseline,
    // and there is no local edit to merge.
    const qint64 cloudMs = time().nowUtcMs() + 5000;
    putLibrary("alice", elsewhere, cloudMs);
    runTask(m_repository->synchronize());
    settle();
    EXPECT_EQ(idsOf(localLibrary().presets), (QStringList {QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(localLibrary().portraitLayoutId, QStringLiteral("c"));
    // The baseline takes the cloud's stamp, not the time of the pull. With both equal, the second
    // pass finds nothing to do and leaves the document as it was.
    EXPECT_EQ(baselineMs(), cloudMs);
    const Json before = *document("alice");
    runTask(m_repository->synchronize());
    EXPECT_EQ(*document("alice"), before);
}

TEST_F(VideoLayoutSyncTest, BaselinesAdvanceByAMillisecondWithinOneMillisecond)
{
    // No account is signed in, so the saves stay local and the baseline comes from them alone.
    start();
    SessionVideoLayoutLibrary library;
    library.presets = {preset(QStringLiteral("a"))};
    runTask(m_repository->saveLibrary(library));
    const qint64 first = *baselineMs();
    library.presets.append(preset(QStringLiteral("b")));
    runTask(m_repository->saveLibrary(library));
    // The clock has not moved between the two saves, so the second stamp is raised to the first
    // plus one. Two saves thus never share a stamp here, and the later one still counts as newer.
    EXPECT_EQ(*baselineMs(), first + 1);
}

TEST_F(VideoLayoutSyncTest, MergeForPushDropsOldTombstonesAndCapsOnlyLocalAdditions)
{
    const qint64 pushUs = 1'800'000'000'000'000;
    CloudVideoLayoutLibrarySnapshot cloud;
    // Twenty presets fill the cloud cap exactly, so there is no room for a local addition.
    for (int i = 0; i < 20; ++i)
        cloud.library.presets.append(preset(QStringLiteral("cloud%1").arg(i)));
    cloud.updatedAtUs = pushUs - 1000;
    // One tombstone is 91 days old at the time of the push and the other 89, one on each side of
    // the age limit. The day length is in milliseconds, hence the factor of 1000.
    cloud.tombstones = {{QStringLiteral("old"), pushUs - 91 * kLayoutDayMs * 1000},
        {QStringLiteral("recent"), pushUs - 89 * kLayoutDayMs * 1000}};
    SessionVideoLayoutLibrary local;
    local.presets = cloud.library.presets;
    // Stamps 1, 3 and 2 are deliberately out of step with the list order, so the choice made later
    // can be traced to the stamps: n2 is the newest, then n3, then n1.
    local.presets << preset(QStringLiteral("n1"), {}, 1) << preset(QStringLiteral("n2"), {}, 3)
                  << preset(QStringLiteral("n3"), {}, 2);
    // The log marks the three presets as additions that have not reached the cloud; the cap
    // applies to such presets.
    SyncMutationLog log = SyncMutationLog {}.recordUpserts({{QStringLiteral("n1"), std::nullopt},
        {QStringLiteral("n2"), std::nullopt}, {QStringLiteral("n3"), std::nullopt}});

    SyncingVideoLayoutRepository::CapReport report;
    const auto merged = SyncingVideoLayoutRepository::mergeForPush(cloud, local, log, pushUs, &report);
    ASSERT_TRUE(merged);
    EXPECT_EQ(idsOf(merged->library.presets), idsOf(cloud.library.presets));
    // 20 from the cloud plus 3 local additions make 23. The cloud's own presets take all 20
    // places, so the 3 additions are dropped from the push.
    EXPECT_EQ(report.merged, 23);
    EXPECT_EQ(report.cloudOrigin, 20);
    EXPECT_EQ(report.dropped, 3);
    EXPECT_EQ(merged->tombstones.count(QStringLiteral("old")), 0u);
    EXPECT_EQ(merged->tombstones.count(QStringLiteral("recent")), 1u);
    EXPECT_EQ(merged->updatedAtUs, pushUs);

    // With room for two, the newest unsynced additions go first.
    cloud.library.presets.remove(18, 2);
    // Both sides lose cloud18 and cloud19, so they still differ in the n presets alone. That
    // leaves 18 shared presets and two free places, taken by n2 with stamp 3 and n3 with stamp 2,
    // while n1 stays out.
    local.presets.remove(18, 2);
    const auto roomy = SyncingVideoLayoutRepository::mergeForPush(cloud, local, log, pushUs, &report);
    EXPECT_EQ(idsOf(roomy->library.presets).mid(18), (QStringList {QStringLiteral("n2"), QStringLiteral("n3")}));

    // Nothing anywhere: nothing to write.
    EXPECT_FALSE(SyncingVideoLayoutRepository::mergeForPush(std::nullopt, {}, {}, pushUs));
}

TEST_F(VideoLayoutSyncTest, PresetsBeyondTheCapAndUnsyncedEditsSurviveASignOut)
{
    SessionVideoLayoutLibrary full;
    for (int i = 0; i < 20; ++i)
        full.presets.append(preset(QStringLiteral("cloud%1").arg(i)));
    // Stamped a minute in the past, so the document counts as existing cloud state that the first
    // pass brings in.
    putLibrary("alice", full, time().nowUtcMs() - 60'000);
    m_auth.signIn(QStringLiteral("alice"));
    start();
    ASSERT_EQ(localLibrary().presets.size(), 20);

    SessionVideoLayoutLibrary more = localLibrary();
    more.presets << preset(QStringLiteral("x")) << preset(QStringLiteral("y")) << preset(QStringLiteral("z"));
    save(more);
    EXPECT_EQ(cloudLibrary("alice").presets.size(), 20);
    // Presets over the cap are left out of the cloud copy but stay in the local library: 23 here,
    // 20 there, and the repository reports the difference of 3.
    EXPECT_EQ(localLibrary().presets.size(), 23);
    EXPECT_EQ(m_repository->presetsKeptOnlyOnThisComputer(), 3);
    EXPECT_TRUE(
        logged(QStringLiteral("Merged layout library exceeds the cloud cap; dropped local additions that do not fit "
                              "\u2014 cloud presets are never dropped (merged=23 cloudOrigin=20 cap=20)")));

    // An unsynced edit: the push fails while the cloud refuses rewrites.
    Json newer = *document("alice");
    // The store refuses to update a document with a newer schema version, which gives a push that
    // fails for certain. The edit then remains in the mutation log.
    newer["schemaVersion"] = 3;
    putDocument("alice", newer);
    SessionVideoLayoutLibrary edited = localLibrary();
    edited.presets[0].name = QStringLiteral("edited offline");
    save(edited);
    EXPECT_GE(eventCount("video_layout_sync_failed"), 1);
    EXPECT_FALSE(logEmpty());

    // Signing out empties the local library, although it holds three presets and one edit that the
    // cloud does not have. They must be kept elsewhere for the account.
    m_auth.publish(std::nullopt);
    settle();
    EXPECT_TRUE(localLibrary().presets.isEmpty());

    // This JSON was read before the offline edit, so the cloud still has the old name. If the new
    // name appears there later, it can only have come from what was kept across the sign-out.
    newer["schemaVersion"] = 2;
    putDocument("alice", newer);
    m_auth.signIn(QStringLiteral("alice"));
    settle();
    // Moves the clock on a minute and settles again, so work scheduled within that time has run
    // before the comparison.
    time().advance(60'000);
    settle();
    const SessionVideoLayoutLibrary back = localLibrary();
    EXPECT_EQ(back.presets.size(), 23);
    EXPECT_EQ(back.presets[0].name, QStringLiteral("edited offline"));
    EXPECT_EQ(cloudLibrary("alice").presets[0].name, QStringLiteral("edited offline"));
    EXPECT_EQ(m_repository->presetsKeptOnlyOnThisComputer(), 3);
    // The kept presets are stored under a key that ends in the user id. Once they are back in the
    // library the entry is removed.
    EXPECT_FALSE(m_prefs.contains(
        QString::fromLatin1(SyncingVideoLayoutRepository::kKeptPresetsKeyPrefix) + QStringLiteral("alice")));
}

TEST_F(VideoLayoutSyncTest, AnUndatedCloudDocumentIsRecreatedAndBadCloudPresetsSurvive)
{
    SessionVideoLayoutLibrary cloud;
    cloud.presets = {preset(QStringLiteral("a"))};
    Json stored = DocumentVideoLayoutCloudStore::encodeSnapshot({cloud, (time().nowUtcMs() - 1000) * 1000, {}});
    Json bad = encodeVideoLayoutDocument(preset(QStringLiteral("bad")));
    // 1e19 is beyond the largest signed 64-bit value, about 9.22e18, so this stamp cannot be
    // converted. The preset is skipped, and the pass neither fails nor loses "a".
    bad["updatedAt"] = 1e19;
    stored["presets"].push_back(bad);
    putDocument("alice", stored);
    m_auth.signIn(QStringLiteral("alice"));
    start();
    EXPECT_EQ(idsOf(localLibrary().presets), QStringList {QStringLiteral("a")});
    EXPECT_EQ(eventCount("video_layout_sync_failed"), 0);

    SessionVideoLayoutLibrary more = localLibrary();
    more.presets.append(preset(QStringLiteral("b")));
    save(more);
    const Json after = *document("alice");
    ASSERT_EQ(after["presets"].size(), 3u);
    // After the push the document holds a, b and then the unreadable preset, which is kept as it
    // was and moved behind the readable ones.
    EXPECT_EQ(after["presets"][2], bad);

    Json undated = after;
    undated.erase("updatedAt");
    putDocument("alice", undated);
    // With the baseline removed as well, neither side has a stamp to compare. The undated document
    // counts as absent, so the pass writes a new one from the local library.
    m_prefs.remove(QString::fromLatin1(SyncingVideoLayoutRepository::kLocalUpdatedAtKey));
    runTask(m_repository->synchronize());
    settle();
    EXPECT_TRUE(logged(QStringLiteral("No cloud layout library found; creating cloud document.")));
    EXPECT_EQ(idsOf(cloudLibrary("alice").presets), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(VideoLayoutSyncTest, RoundTripsOvertakenBySavesOrAccountSwitchesAreNotAdopted)
{
    // An account switch while alice's copy is fetched: it is not adopted into bob's library.
    m_auth.signIn(QStringLiteral("alice"));
    start();
    SessionVideoLayoutLibrary alices;
    alices.presets = {preset(QStringLiteral("alice only"))};
    // A stamp one second ahead makes alice's copy newer, so without the account switch the pass
    // would pull it.
    putLibrary("alice", alices, time().nowUtcMs() + 1000);
    m_gated->hold();
    // Started without waiting for its end, because the pass cannot finish before the gate is
    // released further down.
    auto switched = SharedFuture<>::fromTask(m_repository->synchronize());
    waitForHeldAnswer();
    // The account changes after the fetch was answered but before the repository has the answer,
    // so the account must be checked again once the answer arrives.
    m_auth.signIn(QStringLiteral("bob"));
    time().flush();
    m_gated->release();
    settle();
    EXPECT_TRUE(switched.isReady());
    EXPECT_TRUE(logged(QStringLiteral("Discarded cloud pull: account changed during the fetch.")));
    EXPECT_TRUE(localLibrary().presets.isEmpty());

    // A newer cloud copy is being fetched while a save happens here: the pull is deferred and
    // the next pass pushes the save merged with the cloud copy.
    SessionVideoLayoutLibrary library;
    library.presets = {preset(QStringLiteral("a"))};
    save(library);
    SessionVideoLayoutLibrary elsewhere = cloudLibrary("bob");
    elsewhere.presets.append(preset(QStringLiteral("remote")));
    putLibrary("bob", elsewhere, time().nowUtcMs() + 60'000);
    // The gate has to be closed before the pass starts, or the answer would go through before the
    // save below can overtake it.
    m_gated->hold();
    auto pass = SharedFuture<>::fromTask(m_repository->synchronize());
    waitForHeldAnswer();
    library.presets.append(preset(QStringLiteral("local")));
    // Saves without settling, as the pass is still held. The local library now differs from the
    // one the fetch began with, and adopting the fetched copy would overwrite the "local" preset.
    runTask(m_repository->saveLibrary(library));
    m_gated->release();
    settle();
    EXPECT_TRUE(pass.isReady());
    EXPECT_TRUE(logged(QStringLiteral("Cloud pull deferred: local revision changed during fetch.")));
    // Presets known to the cloud come first in the cloud's order, and the local addition follows.
    // Nothing from either side is lost.
    EXPECT_EQ(idsOf(cloudLibrary("bob").presets),
        (QStringList {QStringLiteral("a"), QStringLiteral("remote"), QStringLiteral("local")}));
    EXPECT_EQ(idsOf(localLibrary().presets), idsOf(cloudLibrary("bob").presets));
}

TEST_F(VideoLayoutSyncTest, AnOlderBuildsPendingEditIsPushedAsEditedSelections)
{
    SessionVideoLayoutLibrary cloud;
    cloud.presets = {preset(QStringLiteral("x")), preset(QStringLiteral("y"))};
    cloud.landscapeLayoutId = QStringLiteral("y");
    putLibrary("alice", cloud, time().nowUtcMs() - 10'000);
    SessionVideoLayoutLibrary local = cloud;
    local.landscapeLayoutId = QStringLiteral("x");
    // The state is written through the store and the preferences before start(), since the
    // repository must find it there when it starts. The stored user id is that of the account that
    // signs in below.
    m_store.save(local);
    m_prefs.setString(QString::fromLatin1(SyncingVideoLayoutRepository::kUserIdKey), QStringLiteral("alice"));
    // The local stamp is five seconds old and the cloud's ten, so the local side is the newer one.
    // What the log lacks is any record that the selection was edited.
    m_prefs.setInt(QString::fromLatin1(SyncingVideoLayoutRepository::kLocalUpdatedAtKey), time().nowUtcMs() - 5'000);
    m_prefs.setBool(QString::fromLatin1(SyncingVideoLayoutRepository::kLegacyPendingKey), true);

    m_auth.signIn(QStringLiteral("alice"));
    start();
    EXPECT_TRUE(logged(QStringLiteral("Found an unsynced layout edit from a build without scalar dirty tracking; "
                                      "recorded its selections as dirty rather than losing them.")));
    // Recorded as edited, the local "x" wins over the cloud's "y". The old flag is then removed
    // and the tracking key set, so the state is no longer that of the older build.
    EXPECT_EQ(cloudLibrary("alice").landscapeLayoutId, QStringLiteral("x"));
    EXPECT_FALSE(m_prefs.contains(QString::fromLatin1(SyncingVideoLayoutRepository::kLegacyPendingKey)));
    EXPECT_EQ(m_prefs.getInt(QString::fromLatin1(SyncingVideoLayoutRepository::kScalarTrackingKey)), 1);
    EXPECT_TRUE(logEmpty());
}

TEST_F(VideoLayoutSyncTest, RemoteDefaultsWaitForASignedInAttestedIdentity)
{
    int attestations = 0;
    auto ready = RemoteDefaultVideoOverlayLayoutStartupLoader::firstSignedInAttestedIdentity(
        m_auth, [&attestations]() -> QCoro::Task<void> {
            ++attestations;
            co_return;
        });
    auto waiting = SharedFuture<bool>::fromTask(ready(CancelToken()));
    time().flush();
    // Without an account the wait stays open; it does not give up and return false.
    EXPECT_FALSE(waiting.isReady());
    m_auth.signIn(QStringLiteral("alice"));
    ASSERT_TRUE(testing::waitUntil([&] {
        time().flush();
        return waiting.isReady();
    }));
    // The sign-in alone does not complete the wait; the attestation has run by then, exactly once.
    EXPECT_EQ(attestations, 1);
}

TEST_F(VideoLayoutSyncTest, AStopEndsTheIdentityWaitWithFalseAndLaterEventsChangeNothing)
{
    // Stopped while no one has signed in, then while the attestation still waits.
    for (const bool signedInFirst : {false, true}) {
        SCOPED_TRACE(signedInFirst);
        // The previous round ends with "bob" signed in, so the account is cleared to start both
        // rounds alike.
        m_auth.publish(std::nullopt);
        SharedPromise<> attestationGate;
        int attestations = 0;
        auto ready = RemoteDefaultVideoOverlayLayoutStartupLoader::firstSignedInAttestedIdentity(
            m_auth, [&attestations, gate = attestationGate.future()]() -> QCoro::Task<void> {
                ++attestations;
                // The captured future is const inside this lambda, so a local copy is awaited
                // instead.
                auto waiting = gate;
                co_await waiting;
            });
        CancelSource stop;
        auto waiting = SharedFuture<bool>::fromTask(ready(stop.token()));
        if (signedInFirst)
            m_auth.signIn(QStringLiteral("alice"));
        time().flush();
        EXPECT_FALSE(waiting.isReady());
        // Attestation starts once someone is signed in. The first round has therefore made no
        // call, while the second has made one that still waits at its gate.
        EXPECT_EQ(attestations, signedInFirst ? 1 : 0);
        stop.cancel();
        // The wait ends within cancel() itself, with no flush in between, and it gives false
        // instead of an exception.
        ASSERT_TRUE(waiting.isReady());
        EXPECT_FALSE(runTask(waiting.toTask()));
        // Both events that could have completed the wait now happen after the stop. The unchanged
        // counter shows that the late sign-in does not start an attestation.
        m_auth.signIn(QStringLiteral("bob"));
        attestationGate.setValue();
        time().flush();
        EXPECT_EQ(attestations, signedInFirst ? 1 : 0);
    }
}

TEST_F(VideoLayoutSyncTest, TheAttestedStoreWaitsBeforeEveryCall)
{
    int waits = 0;
    bool refuse = false;
    // Wraps the inner store directly, without the gate or a repository, so the counter reflects
    // just the calls made here.
    AttestedVideoLayoutCloudStore attested(*m_cloud, [&]() -> QCoro::Task<void> {
        ++waits;
        if (refuse)
            throw std::runtime_error("not attested");
        co_return;
    });
    EXPECT_FALSE(runTask(attested.loadLibrary(QStringLiteral("alice"))));
    runTask(attested.updateLibrary(
        QStringLiteral("alice"), [](const auto &) { return std::optional<CloudVideoLayoutLibrarySnapshot> {}; }));
    // One load and one update give two waits: a successful attestation is not remembered by the
    // wrapper, which asks again for the next call.
    EXPECT_EQ(waits, 2);
    refuse = true;
    // A failed attestation reaches the caller as the exception that was thrown and is not turned
    // into an empty result, which would look like an account without a library.
    EXPECT_THROW(runTask(attested.loadLibrary(QStringLiteral("alice"))), std::runtime_error);
}

} // namespace
} // namespace quintrel
