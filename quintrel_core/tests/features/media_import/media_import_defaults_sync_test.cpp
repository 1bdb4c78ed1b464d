/*
 * Runs the syncing repository for media import defaults against a local cloud backend, with fake
 * preferences, fake time and a scripted sign-in. A save goes into the preferences first and is
 * then pushed through a gated wrapper and the document store into the backend; pulls come back the
 * same way. The tests act as other installs by writing documents straight to the backend, then
 * compare the document, the stored preferences and the published values. Time moves only when a
 * test advances it, so stamps and retry delays can be checked to the millisecond. The last test
 * skips the repository and drives the stores directly.
 */
#include "quintrel_core/features/media_import/data/attested_media_import_defaults_cloud_store.h"
#include "quintrel_core/features/media_import/data/document_media_import_defaults_cloud_store.h"
#include "quintrel_core/features/media_import/data/media_import_defaults_local_state.h"
#include "quintrel_core/features/media_import/data/syncing_media_import_defaults_repository.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/fake_preferences_store.h"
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

using MediaImportTestAuth = testing::TestAuthRepository;

// Holds each answer of the inner store until released, to let the test act mid round-trip.
class GatedMediaImportStore final : public MediaImportDefaultsCloudStore {
public:
    explicit GatedMediaImportStore(MediaImportDefaultsCloudStore &inner)
        : m_inner(inner)
    {
    }

    // The inner store is asked first and only its answer waits at the gate. A held load therefore
    // carries what the document contained before the hold, even if the document or the account
    // changes meanwhile.
    QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> load(QString uid) override
    {
        auto loading = m_inner.load(std::move(uid));
        auto answer = co_await loading;
        co_await m_gate.pass();
        co_return answer;
    }
    // By the time the answer is held, the inner update has finished, so the document is already
    // rewritten while the caller still waits to hear of it.
    QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> update(QString uid, Transform transform) override
    {
        auto updating = m_inner.update(std::move(uid), std::move(transform));
        auto answer = co_await updating;
        co_await m_gate.pass();
        co_return answer;
    }
    void hold() { m_gate.hold(); }
    void release() { m_gate.release(); }
    int waiting() const { return m_gate.waiting; }

private:

    // Not owned: the wrapped store must outlive this one. The fixture keeps that rule by declaring
    // m_cloud before m_gated.
    MediaImportDefaultsCloudStore &m_inner;
    testing::AnswerGate m_gate;
};

// Members are destroyed in reverse order of declaration, so the objects that others refer to come
// first: time and backend, then the stores, then the repository. Keep that order when adding a
// member.
class MediaImportDefaultsSyncTest : public ::testing::Test {
protected:
    // The repository is not built here. A test can sign in or put documents in place first and
    // then call start(), so that the first pass already sees them.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_backend
            = LocalCloudBackend::start(m_dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig {}, time());
        m_cloud = std::make_unique<DocumentMediaImportDefaultsCloudStore>(m_backend->backendDocuments());
        m_gated = std::make_unique<GatedMediaImportStore>(*m_cloud);
    }
    // Settling first means no pass is still waiting for the backend when the repository is
    // destroyed. The check is needed because a test may never call start().
    void TearDown() override
    {
        if (m_repository)
            settle();
        m_repository.reset();
    }

    FakeTime &time() { return m_scope.time; }
    // The subscription is made before the first pass is settled, so values published by that pass
    // are recorded too. Earlier entries in m_values are kept across restarts.
    void start(bool settleFirstPass = true)
    {
        m_repository
            = std::make_unique<SyncingMediaImportDefaultsRepository>(m_auth, *m_gated, m_prefs, time(), time());
        m_published
            = m_repository->watch().subscribe([this](const MediaImportDefaults &value) { m_values.push_back(value); });
        if (settleFirstPass)
            settle();
    }
    // Needs a hold() beforehand, otherwise answers pass straight through. Each poll flushes the
    // fake time as well, since the repository's queued work has to run before a request can reach
    // the store.
    void waitForHeldAnswer()
    {
        ASSERT_TRUE(testing::waitUntil([this] {
            time().flush();
            return m_gated->waiting() > 0;
        }));
    }
    bool logged(const char *message)
    {
        for (const DiagnosticLogEntry &entry : m_scope.entries()) {
            if (entry.message == QString::fromUtf8(message))
                return true;
        }
        return false;
    }
    // Lets every queued task and pass run; the backend answers from its own thread.
    void settle()
    {
        // Being idle once is not taken as the end: each further round flushes again, so a pass
        // queued by the work of the round before is also waited for. The clock is not advanced, so
        // a retry that is due later stays pending.
        for (int round = 0; round < 3; ++round) {
            time().flush();
            ASSERT_TRUE(testing::waitUntil([this] {
                time().flush();
                return m_repository->isIdle();
            }));
        }
    }
    DocumentRef doc(const char *uid)
    {
        return DocumentMediaImportDefaultsCloudStore::documentFor(QString::fromLatin1(uid));
    }
    // Reads the backend directly, past the gate, and gives nullopt when the account has no
    // document.
    std::optional<Json> document(const char *uid) { return runTask(m_backend->backendDocuments().get(doc(uid))).data; }
    void putDocument(const char *uid, Json data)
    {
        runTask(m_backend->backendDocuments().set(doc(uid), std::move(data)));
    }
    // Takes milliseconds while the snapshot holds microseconds: a stamp of 5 becomes 5000.
    Json accountDocument(const MediaImportDefaults &defaults, qint64 updatedAtMs)
    {
        return DocumentMediaImportDefaultsCloudStore::encode({defaults, updatedAtMs * 1000});
    }
    // Builds a new local state over the same preferences, so it shows what was really stored and
    // not what the repository remembers. An empty list means that no edit is waiting for a push.
    QStringList editedFields() { return MediaImportDefaultsLocalState(m_prefs, time()).mutationLog().fields; }
    std::optional<qint64> localStampMs()
    {
        return m_prefs.getInt(QString::fromLatin1(MediaImportDefaultsLocalState::kLocalUpdatedAtKey));
    }
    std::optional<QString> storedUser()
    {
        return m_prefs.getString(QString::fromLatin1(MediaImportDefaultsLocalState::kUserIdKey));
    }
    // Counts in the logging scope's backend, which is a different object from the cloud in
    // m_backend. Each comparison adds 0 or 1.
    int eventCount(const char *name)
    {
        int n = 0;
        for (const auto &[event, _] : m_scope.backend->events)
            n += event == QString::fromLatin1(name);
        return n;
    }
    // On return the push has either gone through or been refused; a retry may still be scheduled.
    void save(const MediaImportDefaults &value)
    {
        runTask(m_repository->save(value));
        settle();
    }

    testing::LoggingTestScope m_scope;
    QTemporaryDir m_dir;
    std::unique_ptr<LocalCloudBackend> m_backend;
    std::unique_ptr<DocumentMediaImportDefaultsCloudStore> m_cloud;
    std::unique_ptr<GatedMediaImportStore> m_gated;
    FakePreferencesStore m_prefs;
    MediaImportTestAuth m_auth;
    std::unique_ptr<SyncingMediaImportDefaultsRepository> m_repository;
    Subscription m_published;
    // Published values in order, repeats included, so comparing the whole list also catches a
    // value that was published twice.
    std::vector<MediaImportDefaults> m_values;
};

TEST_F(MediaImportDefaultsSyncTest, AFirstSaveCreatesTheAccountDocument)
{
    m_auth.signIn(QStringLiteral("alice"));
    start();
    // Signing in claims the local state for alice but writes no document, as there is no edit to
    // push yet.
    EXPECT_EQ(m_repository->current(), MediaImportDefaults {});
    EXPECT_EQ(document("alice"), std::nullopt);
    EXPECT_EQ(storedUser(), QStringLiteral("alice"));

    const auto blended = MediaImportDefaults {}.copyWith({.clipSoundBlend = true});
    save(blended);
    const auto stored = document("alice");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["schemaVersion"], 1);
    EXPECT_EQ(decodeMediaImportDefaults(*stored), blended);
    // The fake clock has not moved since the save, so the stamp can be compared exactly, in
    // microseconds here and in milliseconds below.
    EXPECT_EQ(readFirestoreTimestamp((*stored)["updatedAt"]), time().nowUtcMs() * 1000);
    EXPECT_TRUE(editedFields().isEmpty());
    EXPECT_EQ(localStampMs(), time().nowUtcMs());
    // One entry only: the push's answer equals the value already shown and is not published again.
    EXPECT_EQ(m_values, std::vector {blended});
}

TEST_F(MediaImportDefaultsSyncTest, PullsTakeTheAccountValuesExceptFieldsEditedHere)
{
    m_auth.signIn(QStringLiteral("alice"));
    start();
    save(MediaImportDefaults {}.copyWith({.clipSoundBlend = true}));
    const qint64 pushedMs = *localStampMs();

    // Another install turned recordingRumbleCut on later.
    const auto elsewhere = MediaImportDefaults {}.copyWith({.clipSoundBlend = true, .recordingRumbleCut = true});
    putDocument("alice", accountDocument(elsewhere, pushedMs + 10'000));
    // One millisecond past the stale limit, so the next read starts a pass. The read below is made
    // for that effect and its result is ignored.
    time().advance(SyncingMediaImportDefaultsRepository::kStaleReadPassMs + 1);
    m_repository->current();
    settle();
    EXPECT_EQ(m_repository->current(), elsewhere);
    EXPECT_EQ(m_values.back(), elsewhere);
    // A pull takes over the document's stamp instead of the local time. Later comparisons between
    // the two sides depend on this.
    EXPECT_EQ(localStampMs(), pushedMs + 10'000);

    // The same stamp again: nothing newer, nothing pulled.
    putDocument("alice", accountDocument(MediaImportDefaults {}, pushedMs + 10'000));
    runTask(m_repository->synchronize());
    // Reads without starting another pass, so the result is that of the synchronize() call alone.
    EXPECT_EQ(m_repository->currentWithoutSync(), elsewhere);

    // An edit here and a newer change there: the push keeps both, stamped after the document.
    const qint64 laterMs = time().nowUtcMs() + 50'000;
    putDocument("alice", accountDocument(elsewhere.copyWith({.clipSoundRumbleCutRight = true}), laterMs));
    // This value has clipSoundRumbleCutRight off, but only clipSoundAutoBalance differs from what
    // was stored here. Just that field counts as edited, and the right-hand cut turned on in the
    // document survives the push.
    save(elsewhere.copyWith({.clipSoundAutoBalance = false}));
    const auto merged = elsewhere.copyWith({.clipSoundRumbleCutRight = true, .clipSoundAutoBalance = false});
    const auto stored = document("alice");
    EXPECT_EQ(decodeMediaImportDefaults(*stored), merged);
    // The edit was made 50 seconds before the document's stamp. Stamped with its own time it would
    // look older than the document to other installs, so the push uses the document's millisecond
    // plus one.
    EXPECT_EQ(readFirestoreTimestamp((*stored)["updatedAt"]), (laterMs + 1) * 1000);
    EXPECT_EQ(m_repository->current(), merged);
    EXPECT_EQ(localStampMs(), laterMs + 1);
    EXPECT_TRUE(editedFields().isEmpty());
}

TEST_F(MediaImportDefaultsSyncTest, SignOutAndAccountSwitchResetTheLocalState)
{
    // Edits made before any account become the first account's.
    const auto offline = MediaImportDefaults {}.copyWith({.clipSoundRumbleCutLeft = true});
    start();
    save(offline);
    EXPECT_EQ(storedUser(), std::nullopt);
    m_auth.signIn(QStringLiteral("alice"));
    settle();
    EXPECT_EQ(decodeMediaImportDefaults(*document("alice")), offline);

    // Five seconds older than the edit saved above. If alice's stamp outlived the switch, bob's
    // document would look out of date and would not be pulled.
    putDocument("bob",
        accountDocument(MediaImportDefaults {}.copyWith({.recordingRumbleCut = true}), time().nowUtcMs() - 5'000));
    m_values.clear();
    m_auth.signIn(QStringLiteral("bob"));
    settle();
    EXPECT_EQ(storedUser(), QStringLiteral("bob"));
    EXPECT_EQ(m_repository->current(), MediaImportDefaults {}.copyWith({.recordingRumbleCut = true}));
    ASSERT_EQ(m_values.size(), 2u);
    EXPECT_EQ(m_values[0], MediaImportDefaults {}); // alice's value dropped first
    // Dropping the local value on a switch is not an edit, so it must not reach the document of
    // the account being left.
    EXPECT_EQ(decodeMediaImportDefaults(*document("alice")), offline);

    m_values.clear();
    m_auth.publish(std::nullopt);
    settle();
    EXPECT_EQ(m_repository->current(), MediaImportDefaults {});
    EXPECT_EQ(storedUser(), std::nullopt);
    EXPECT_EQ(localStampMs(), std::nullopt);
    // Signing out publishes the defaults exactly once, with no account document to follow them.
    EXPECT_EQ(m_values, std::vector {MediaImportDefaults {}});
}

TEST_F(MediaImportDefaultsSyncTest, ResultsOfARoundTripThatWasOvertakenAreDiscarded)
{
    m_auth.signIn(QStringLiteral("alice"));
    start();

    // A save while the push is on its way: the push's answer is not adopted over it.
    const auto first = MediaImportDefaults {}.copyWith({.clipSoundBlend = true});
    const auto second = first.copyWith({.clipSoundRumbleCutLeft = true});
    m_gated->hold();
    // The save finishes although the gate is held, which shows that it does not wait for the push.
    runTask(m_repository->save(first));
    waitForHeldAnswer();
    // At this point the document already contains the first value, but the repository has not yet
    // received that answer.
    runTask(m_repository->save(second));
    m_gated->release();
    settle();
    EXPECT_EQ(decodeMediaImportDefaults(*document("alice")), second);
    EXPECT_EQ(m_repository->current(), second);
    // Adopting the late answer would have put the first value in this list again after the second.
    EXPECT_EQ(m_values, (std::vector {first, second}));
    EXPECT_TRUE(editedFields().isEmpty());

    // An account switch while alice's document is fetched: the pull is dropped, bob's follows.
    const auto alices = MediaImportDefaults {}.copyWith({.recordingRumbleCut = true});
    const auto bobs = MediaImportDefaults {}.copyWith({.clipSoundAutoBalance = false});
    // Both stamps lie a minute ahead of the clock, so each document is newer than anything stored
    // here and a pull would normally be adopted.
    putDocument("alice", accountDocument(alices, time().nowUtcMs() + 60'000));
    putDocument("bob", accountDocument(bobs, time().nowUtcMs() + 60'000));
    m_gated->hold();
    time().advance(SyncingMediaImportDefaultsRepository::kStaleReadPassMs + 1);
    m_repository->current();
    waitForHeldAnswer();
    m_auth.signIn(QStringLiteral("bob"));
    m_gated->release();
    settle();
    EXPECT_TRUE(logged("Discarded cloud pull: account changed during the fetch."));
    EXPECT_EQ(m_repository->current(), bobs);
    EXPECT_EQ(storedUser(), QStringLiteral("bob"));
    // Checked over all values published in the test, because even a brief display of alice's
    // values under bob's account would be wrong.
    EXPECT_EQ(std::count(m_values.begin(), m_values.end(), alices), 0);
}

TEST_F(MediaImportDefaultsSyncTest, RefusedRewritesKeepBothSidesAndRetryWithBackoff)
{
    m_auth.signIn(QStringLiteral("alice"));
    const auto remote = MediaImportDefaults {}.copyWith({.recordingRumbleCut = true});
    // The document that is refused, and the delay after which the repository must try again by
    // itself.
    struct Case {
        const char *name;
        Json document;
        int retryMs;
    };
    Json newer = accountDocument(remote, time().nowUtcMs() - 1'000);
    newer["schemaVersion"] = 2;
    const Case cases[] = {{"newer schema", newer, 30'000}};
    // Both sides changed something: the local edit must survive the refusal, and the
    // account's document must not be touched until it can be read.
    const auto local = remote.copyWith({.clipSoundBlend = true});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // From the second case on, the old repository has to be gone before the preferences are
        // cleared, or it could write into them again. Each case then starts like a new install.
        if (m_repository) {
            settle();
            m_repository.reset();
        }
        for (const QString &key : m_prefs.keys())
            m_prefs.remove(key);
        putDocument("alice", c.document);
        start();
        // Read after start(), so a failure reported by the first pass is not counted as one caused
        // by the save.
        const int failuresBefore = eventCount("media_import_defaults_sync_failed");
        save(local);
        // Compares the whole document, so a partial rewrite or a new stamp would show up as well.
        EXPECT_EQ(document("alice"), c.document);
        EXPECT_EQ(m_repository->current(), local);
        EXPECT_TRUE(editedFields().contains(QStringLiteral("clipSoundBlend")));
        EXPECT_EQ(eventCount("media_import_defaults_sync_failed"), failuresBefore + 1);

        // Once the document is readable again the waiting pass pushes over it.
        putDocument("alice", accountDocument(remote, time().nowUtcMs() - 1'000));
        // With a delay of 30,000 ms, the edit must still be waiting after 29,999 ms and be pushed
        // after one more. This pins the delay from both sides.
        time().advance(c.retryMs - 1);
        settle();
        EXPECT_FALSE(editedFields().isEmpty());
        time().advance(1);
        settle();
        EXPECT_TRUE(editedFields().isEmpty());
        EXPECT_EQ(decodeMediaImportDefaults(*document("alice")), local);
        EXPECT_EQ(m_repository->current(), local);
    }
}

TEST_F(MediaImportDefaultsSyncTest, ADocumentWithoutAReadableDateCountsAsAbsentAndThePushRewritesIt)
{
    m_auth.signIn(QStringLiteral("alice"));
    // The stamp of 0 is only a placeholder; the next line replaces it with text that cannot be
    // read as a date.
    Json undated = accountDocument(MediaImportDefaults {}.copyWith({.recordingRumbleCut = true}), 0);
    undated["updatedAt"] = "last tuesday";
    undated["addedByANewerBuild"] = 7;
    putDocument("alice", undated);
    start();
    const auto local = MediaImportDefaults {}.copyWith({.clipSoundBlend = true});
    const int failuresBefore = eventCount("media_import_defaults_sync_failed");
    save(local);
    // An unreadable date is not a refusal: the push goes through at once and reports no failure.
    EXPECT_EQ(eventCount("media_import_defaults_sync_failed"), failuresBefore);
    EXPECT_TRUE(editedFields().isEmpty());
    ASSERT_TRUE(document("alice"));
    // The document's recordingRumbleCut is not merged in. As the document counts as absent, every
    // local value is written, while its unknown field stays.
    EXPECT_EQ(decodeMediaImportDefaults(*document("alice")), local);
    EXPECT_EQ(document("alice")->at("addedByANewerBuild"), 7);
    EXPECT_TRUE(DocumentMediaImportDefaultsCloudStore::decode(document("alice")).has_value());
}

TEST_F(MediaImportDefaultsSyncTest, TheDocumentStoreKeepsUnknownFieldsAndServesTheSignedInAccount)
{
    const QString uid = runTask(m_backend->signInLocalAccountForTesting()).uid;
    DocumentMediaImportDefaultsCloudStore own(m_backend->documents());
    int waits = 0;
    // Counts how often the wrapper waits before it turns to the inner store.
    AttestedMediaImportDefaultsCloudStore attested(own, [&waits]() -> QCoro::Task<void> {
        ++waits;
        co_return;
    });
    const DocumentRef ref = DocumentMediaImportDefaultsCloudStore::documentFor(uid);
    // The document exists but has none of the settings, so the transform below must be given
    // nullopt even though the write goes into an existing document.
    runTask(m_backend->documents().set(ref, Json {{"liveShareColour", "teal"}}));

    // The stamp ends in 456 microseconds, so it is not a whole number of milliseconds.
    const CloudMediaImportDefaultsSnapshot written {
        MediaImportDefaults {}.copyWith({.clipSoundBlend = true}), 1'700'000'000'123'456};
    MediaImportDefaultsCloudStore::Transform write
        = [written](const auto &current) -> std::optional<CloudMediaImportDefaultsSnapshot> {
        EXPECT_FALSE(current.has_value());
        return written;
    };
    EXPECT_EQ(runTask(attested.update(uid, write)), written);
    const Json stored = *runTask(m_backend->documents().get(ref)).data;
    EXPECT_EQ(stored["liveShareColour"], "teal");
    EXPECT_EQ(stored["schemaVersion"], 1);
    EXPECT_EQ(runTask(attested.load(uid)), written);
    // One wait for the update and one for the load.
    EXPECT_EQ(waits, 2);

    // A transform that returns nullopt asks for no write; update() then answers with the snapshot
    // that is already there.
    MediaImportDefaultsCloudStore::Transform keep
        = [](const auto &) { return std::optional<CloudMediaImportDefaultsSnapshot>(); };
    EXPECT_EQ(runTask(own.update(uid, keep)), written);

    // The co_return is never reached, but it makes the lambda a coroutine. The exception is then
    // raised when the task is awaited and not by the call itself.
    AttestedMediaImportDefaultsCloudStore refused(own, []() -> QCoro::Task<void> {
        throw std::runtime_error("no attestation");
        co_return;
    });
    EXPECT_THROW(runTask(refused.load(uid)), std::runtime_error);
    // Slashes in the uid would lead to another document path, so documentFor() has to throw before
    // a reference is made.
    EXPECT_THROW(
        DocumentMediaImportDefaultsCloudStore::documentFor(uid + QStringLiteral("/settings/x/y")), std::exception);
}

} // namespace
} // namespace quintrel
