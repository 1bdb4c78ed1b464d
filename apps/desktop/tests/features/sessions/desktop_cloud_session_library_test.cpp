/*
 * Drives a session library that opens its database and its engine on first use and refuses work
 * after quit. Most tests run it over a fake engine that reads and writes the real local mirror:
 * the library's factory call hands the engine its parts, tests act through the library, and they
 * check the outcome through counters, log messages and files. They also reach behind the library
 * to the engine, which exists only after a first open. The tests at the end run the library over
 * the syncing engine, and the restoring playback source on its own.
 */
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/features/sessions/restoring_playback_data_source.h"
#include "apps/desktop/features/sessions/syncing_session_library_engine.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/data/staged_session_deletion.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/features/session/data/db/session_fixtures.h"
#include "quintrel_core/tests/features/session/session_sample_files.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;
using testing::sampleSession;

// Holds the account in a plain field, with an empty state meaning signed out. authStateChanges
// gives a stream of just the state at the time of the call, so a later signIn is not announced:
// code under test notices a switch of account only by asking currentSession again.
class LibraryTestAuth final : public AuthRepository {
public:
    AuthState currentSession() const override { return state; }
    AuthStateStream authStateChanges() override { return AuthStateStream::single(state); }
    QCoro::Task<bool> ensureAnonymousSession() override { co_return false; }
    QCoro::Task<void> signOut() override
    {
        state.reset();
        co_return;
    }
    QCoro::Task<AuthSession> signInWithCustomToken(QString) override { co_return AuthSession{}; }
    void signIn(const QString &uid)
    {
        // Starts from a fresh session, so nothing of the previous user stays behind.
        state = AuthSession{};
        state->uid = uid;
    }
    AuthState state;
};

// Kept apart from the engine, so that the counts can still be read once the library has let its
// engine go.
struct FakeEngineCounts {
    int made = 0;
    int disposed = 0;
    int restores = 0;
    int exportAttached = 0;
    int refreshes = 0;
};

// The engine's local half over the real mirror, with the visibility rules of the real engine.
class FakeLibraryEngine final : public SessionLibraryEngine {
public:
    // The auth and the counts are kept by reference and must outlive the engine. The fixture
    // declares both before the library, which is therefore destroyed before them.
    FakeLibraryEngine(const SessionLibraryEngineParts &parts, LibraryTestAuth &auth, FakeEngineCounts &counts)
        : m_parts(parts), m_auth(auth), m_counts(counts)
    {
        ++m_counts.made;
    }

    std::optional<QString> user() const { return m_auth.state ? std::optional<QString>(m_auth.state->uid) : std::nullopt; }
    // The owner is not read from the summary but from the sync state, under the storage key; no
    // value means that no owner is recorded.
    std::optional<QString> ownerOf(const SessionRecordingSummary &s) const
    {
        return m_parts.syncState.sessionOwnerUserId(s.storageKey());
    }

    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override
    {
        if (holdLoads.isValid()) {
            // The copy lives in the coroutine's own frame, so changing holdLoads during the wait
            // does not touch the future being awaited.
            const SharedFuture<> held = holdLoads;
            co_await held;
        }
        // The task has a name so that it lives through the whole loop over its result, not just
        // until the range is evaluated.
        auto loading = m_parts.mirror.loadSessions();
        QList<SessionRecordingSummary> out;
        // Sessions of other accounts are marked here, not dropped. The library's own list filters
        // them out, while the import sink passes them on with their mark.
        for (const auto &s : co_await std::move(loading))
            out << sessionAsSeenByActiveUser(s, ownerOf(s), user());
        co_return out;
    }
    bool isVisibleToCurrentAccount(const SessionRecordingSummary &s) const override
    {
        return isSessionVisibleToAccount(s, ownerOf(s), user());
    }
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionCopy(const SessionRecordingSummary &s) override
    {
        return m_parts.mirror.loadSessionCopy(s);
    }
    // Writes the whole summary it is given and ignores the token. If the library passed a caller's
    // stale copy straight on, the stale fields would be stored, which is what the video offset
    // test looks for.
    QCoro::Task<> saveVideoSyncOffset(const SessionRecordingSummary &s, const SessionVideoMutationToken &) override
    {
        return saveAndTell(s);
    }
    QCoro::Task<> saveSessionNotes(const SessionRecordingSummary &s, const std::optional<QString> &notes) override
    {
        // The change is published after the write has finished, so a listener that reloads at once
        // finds the new notes.
        co_await m_parts.mirror.writeSessionNotes(s.storageKey(), notes, true);
        m_changes.publish({});
    }
    QCoro::Task<> saveImportedSession(const SessionRecordingSummary &s) override { return saveAndTell(s); }
    QCoro::Task<> deleteSession(const SessionRecordingSummary &s) override
    {
        co_await m_parts.mirror.deleteSessionAtUserRequest(s);
        m_changes.publish({});
    }
    QCoro::Task<SessionRecordingSummary> ensureTelemetryDownloaded(const SessionRecordingSummary &s) override
    {
        // Nothing is downloaded: the count shows how often the library asked for a restore, and so
        // whether its restore cache was used.
        ++m_counts.restores;
        co_return s;
    }
    QCoro::Task<> refreshSessionsFromCloud() override
    {
        ++m_counts.refreshes;
        // A null pointer means success. The exception is rethrown inside the coroutine, so it
        // reaches the caller through the awaited task, not from the call itself.
        if (refreshFailure)
            std::rethrow_exception(refreshFailure);
        co_return;
    }
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &s) override
    {
        return m_parts.mirror.loadGpsSamples(s);
    }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &s) override
    {
        return m_parts.mirror.loadObdSamples(s);
    }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &s) override
    {
        return m_parts.mirror.loadHeartRateSamples(s);
    }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &s) override
    {
        return m_parts.mirror.loadCanBusChannels(s);
    }
    Subscription subscribeSessionChanges(std::function<void()> onChange, std::function<void(std::exception_ptr)>) override
    {
        // The callback is copied into the subscription, as the parameter ends with this call. The
        // error callback is dropped: this engine has no failures to report on that path.
        return m_changes.subscribe([onChange](const std::monostate &) { onChange(); });
    }
    std::optional<QDateTime> lastFullPullAt() const override { return lastFullPull; }
    bool isSyncingSessions() const override { return syncing; }
    BroadcastStream<bool> &sessionSyncingChanges() override
    {
        // Runs before the caller has the stream, so before it can have subscribed through this
        // call. A hook that published a change right here could be missed, so the test's hook
        // starts a timer instead.
        if (onSyncingWatched)
            onSyncingWatched();
        return m_syncing;
    }
    void attachVideoExportActivity(const SessionVideoExportActivity &) override { ++m_counts.exportAttached; }
    void beginShutdown() override { shuttingDown = true; }
    QCoro::Task<> dispose() override
    {
        ++m_counts.disposed;
        co_return;
    }

    void setSyncing(bool value)
    {
        // The flag changes before the news goes out, so a listener that asks isSyncingSessions
        // from its callback gets the new value.
        syncing = value;
        m_syncing.publish(value);
    }
    // Reports a pull through the callback the library supplied with the parts, as if the engine
    // had just pulled for the current user. A null error reports a pull that succeeded.
    void reportPull(std::exception_ptr error) { m_parts.recordCloudPullOutcome(error, std::nullopt); }

    std::optional<QDateTime> lastFullPull;
    bool syncing = false;
    bool shuttingDown = false;
    std::exception_ptr refreshFailure;
    std::function<void()> onSyncingWatched;
    // Loads wait for it before they read the mirror.
    SharedFuture<> holdLoads;
    // Open to the tests, which need the sync state to record an owner for a stored session.
    SessionLibraryEngineParts m_parts;

private:
    // Takes the summary by value: the coroutine suspends during the save, and its frame needs a
    // copy that does not depend on the caller's reference.
    QCoro::Task<> saveAndTell(SessionRecordingSummary s)
    {
        co_await m_parts.mirror.saveSession(s);
        m_changes.publish({});
    }

    LibraryTestAuth &m_auth;
    FakeEngineCounts &m_counts;
    BroadcastStream<std::monostate> m_changes;
    BroadcastStream<bool> m_syncing;
};

// Members are destroyed in reverse order, so the library stands last: it is built from the auth,
// the preferences and the log scope's time, and the engine it owns refers to the auth and the
// counts. New members that the library uses belong above it.
class DesktopCloudSessionLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_support = m_dir.filePath("support");
        m_library = makeLibrary();
    }
    void TearDown() override
    {
        // A test may have closed the library already, as a second close is accepted, or may have
        // reset the pointer, which is why it is checked.
        if (m_library)
            runTask(m_library->closeForQuit());
    }

    // Builds a library without opening it; the factory runs during the first open. m_engine is a
    // bare pointer to the newest engine, which the library owns: it is null before the first open,
    // is not cleared when an engine goes, and moves to the next engine when another library opens.
    std::unique_ptr<DesktopCloudSessionLibrary> makeLibrary()
    {
        SessionLibraryEngineFactory factory = [this](const SessionLibraryEngineParts &parts) {
            auto engine = std::make_unique<FakeLibraryEngine>(parts, m_auth, m_counts);
            m_engine = engine.get();
            return engine;
        };
        // The same fake time serves both time arguments, so the tests decide how fast waits pass.
        return std::make_unique<DesktopCloudSessionLibrary>(m_auth, factory, dbPath(), m_preferences, m_support, m_logs.time,
                                                            m_logs.time);
    }
    QString dbPath() const { return m_support + "/sessions.db"; }
    // Counts exact matches since the test began. Entries of earlier libraries in the same test are
    // included, so a second open adds to the numbers.
    int logged(const QString &message)
    {
        int n = 0;
        for (const auto &entry : m_logs.entries())
            n += entry.message == message ? 1 : 0;
        return n;
    }
    // Saves a session through the library's engine, owned by owner (none: ownerless).
    void store(const SessionRecordingSummary &s, std::optional<QString> owner)
    {
        // The save has to come first: it opens the library if need be and so sets m_engine, which
        // the owner line uses. Both write under the same storage key, which is how ownerOf finds
        // the owner later.
        runTask(m_library->importSink().saveImportedSession(s));
        if (owner)
            runTask(m_engine->m_parts.syncState.rememberSessionOwner(s.storageKey(), owner, s.id));
    }
    // Keeps the order of the list, so comparing keys also checks the sorting.
    static QStringList keys(const QList<SessionRecordingSummary> &sessions)
    {
        QStringList out;
        for (const auto &s : sessions)
            out << s.storageKey();
        return out;
    }

    testing::LoggingTestScope m_logs;
    QTemporaryDir m_dir;
    QString m_support;
    LibraryTestAuth m_auth;
    FakePreferencesStore m_preferences;
    FakeEngineCounts m_counts;
    FakeLibraryEngine *m_engine = nullptr;
    std::unique_ptr<DesktopCloudSessionLibrary> m_library;
};

TEST_F(DesktopCloudSessionLibraryTest, OpensNothingUntilUsedAndConcurrentCallersShareOneOpen)
{
    EXPECT_FALSE(QFileInfo::exists(dbPath()));
    // Both calls are made before either is run to its end, so the second meets an open that the
    // first has asked for. One engine and one log line show that they shared it.
    auto first = m_library->loadSessions();
    auto second = m_library->loadSessions();
    EXPECT_TRUE(runTask(std::move(first)).isEmpty());
    EXPECT_TRUE(runTask(std::move(second)).isEmpty());
    EXPECT_EQ(m_counts.made, 1);
    EXPECT_EQ(logged("Local-first session mirror opened."), 1);
    EXPECT_TRUE(QFileInfo::exists(dbPath()));
    runTask(m_library->loadSessions());
    EXPECT_EQ(m_counts.made, 1);
}

TEST_F(DesktopCloudSessionLibraryTest, AFailedOpenIsForgottenAndTriedAgain)
{
    // The library has not run yet, so the folder for the broken file may not exist.
    QDir().mkpath(m_support);
    {
        // The inner block closes the file, and with it flushes the bytes, before the library tries
        // to open it.
        QFile garbage(dbPath());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, 'x'));
    }
    EXPECT_ANY_THROW(runTask(m_library->loadSessions()));
    EXPECT_ANY_THROW(runTask(m_library->loadSessions()));
    // Two messages for two calls show that the second made a new attempt and did not repeat a
    // remembered failure. No engine was made, as the failure comes before the factory is called.
    EXPECT_EQ(logged("Local-first session mirror failed to open."), 2);
    EXPECT_EQ(m_counts.made, 0);

    QFile::remove(dbPath());
    EXPECT_TRUE(runTask(m_library->loadSessions()).isEmpty());
    EXPECT_EQ(m_counts.made, 1);
}

TEST_F(DesktopCloudSessionLibraryTest, QuitWhileOpeningEndsTheOpenAndLeavesNoEngine)
{
    auto pending = m_library->loadSessions();
    // The quit is asked for while the first load is still pending, and is run to its end before
    // the load's result is looked at.
    auto quitting = m_library->closeForQuit();
    runTask(std::move(quitting));
    try {
        runTask(std::move(pending));
        FAIL() << "the open went on after quit";
    } catch (const SessionStoreClosedForQuitError &error) {
        EXPECT_STREQ(error.what(), "SessionStoreClosedForQuit");
    }
    // Holds whether the quit came before the engine was made (0 and 0) or after (1 and 1); what
    // must not happen is an engine left undisposed.
    EXPECT_EQ(m_counts.made, m_counts.disposed);
    EXPECT_EQ(logged("Session store closed for quit."), 1);
    EXPECT_EQ(logged("Session mirror open cut off by quit."), 1);
    // An open ended by quit has its own message and must not be logged as a failure to open.
    EXPECT_EQ(logged("Local-first session mirror failed to open."), 0);
}

TEST_F(DesktopCloudSessionLibraryTest, QuitBeforeTheFirstCallOpensNothingAndEveryCallFailsAfter)
{
    runTask(m_library->closeForQuit());
    EXPECT_THROW(runTask(m_library->loadSessions()), SessionStoreClosedForQuitError);
    EXPECT_THROW(runTask(m_library->loadSessionByStorageKey("s1")), SessionStoreClosedForQuitError);
    EXPECT_THROW(runTask(m_library->saveSessionNotes(sampleSession("s1"), QString("n"))), SessionStoreClosedForQuitError);
    EXPECT_THROW(runTask(m_library->importSink().saveImportedSession(sampleSession("s1"))), SessionStoreClosedForQuitError);
    EXPECT_THROW(runTask(m_library->playbackDataSource().loadGpsSamples(sampleSession("s1"))),
                 SessionStoreClosedForQuitError);
    // Unlike the calls above, this one answers false after quit and does not throw.
    EXPECT_FALSE(runTask(m_library->confirmComplete()));
    EXPECT_FALSE(QFileInfo::exists(dbPath()));
    EXPECT_EQ(m_counts.made, 0);
    runTask(m_library->closeForQuit());
    // Closing again is allowed and logs its message again, although there was never anything open
    // to close.
    EXPECT_EQ(logged("Session store closed for quit."), 2);
}

TEST_F(DesktopCloudSessionLibraryTest, QuitAfterOpeningDisposesTheEngineAndReleasesTheDatabase)
{
    runTask(m_library->loadSessions());
    FakeLibraryEngine *engine = m_engine;
    runTask(m_library->closeForQuit());
    EXPECT_EQ(m_counts.disposed, 1);
    (void)engine;
    EXPECT_THROW(runTask(m_library->loadSessions()), SessionStoreClosedForQuitError);
    // The file is free again: a second library opens it.
    m_library = makeLibrary();
    // The new library was built while the old, closed one still existed, which works because
    // building does not open the file. This load is the first to touch it, and would fail if the
    // quit had kept hold of the database.
    EXPECT_TRUE(runTask(m_library->loadSessions()).isEmpty());
}

TEST_F(DesktopCloudSessionLibraryTest, ALoadStillRunningInTheEngineAtQuitFailsAsClosedWhenItGoesOn)
{
    runTask(m_library->loadSessions());
    SharedPromise<> release;
    // The hold can be set only after a first load, since that load makes the engine. The next load
    // then stops before it has read the mirror.
    m_engine->holdLoads = release.future();
    auto pending = m_library->loadSessions();
    runTask(m_library->closeForQuit());
    EXPECT_EQ(m_counts.disposed, 1);
    // The load goes on over the stores the quit closed.
    release.setValue();
    // The load was accepted before the quit, yet its caller gets the same error as a call made
    // afterwards.
    EXPECT_THROW(runTask(std::move(pending)), SessionStoreClosedForQuitError);
}

TEST_F(DesktopCloudSessionLibraryTest, HiddenSessionsStayOutOfTheListButNotOutOfTheImportSink)
{
    m_auth.signIn("me");
    // The start times put the three in a known order, newest first: 3'000'000, 2'000'000,
    // 1'000'000.
    auto mine = sampleSession("mine", 3'000'000);
    mine.firebaseSaveState = SessionFirebaseSaveState::notSaved;
    auto theirs = sampleSession("theirs", 2'000'000);
    auto ownerless = sampleSession("ownerless", 1'000'000);
    ownerless.firebaseSaveState = SessionFirebaseSaveState::notSaved;
    store(mine, QString("me"));
    store(theirs, QString("other"));
    store(ownerless, std::nullopt);

    // A session without an owner stays visible to the signed-in user; one owned by somebody else
    // does not.
    EXPECT_EQ(keys(runTask(m_library->loadSessions())), (QStringList{"mine", "ownerless"}));
    const auto all = runTask(m_library->importSink().loadSessions());
    EXPECT_EQ(keys(all), (QStringList{"mine", "theirs", "ownerless"}));
    EXPECT_TRUE(isAccountHiddenSession(all[1]));

    // A hidden session looks just like the absent key below: no value, and no error that would
    // reveal it.
    EXPECT_FALSE(runTask(m_library->loadSessionByStorageKey("theirs")).has_value());
    EXPECT_EQ(runTask(m_library->loadSessionByStorageKey("ownerless"))->id, "ownerless");
    EXPECT_EQ(runTask(m_library->loadSessionByStorageKey("mine"))->id, "mine");
    EXPECT_FALSE(runTask(m_library->loadSessionByStorageKey("absent")).has_value());
}

TEST_F(DesktopCloudSessionLibraryTest, ImportedSessionsRoundTripThroughTheSinkAndThePlaybackSource)
{
    auto &sink = m_library->importSink();
    // The sink is one object, not a new one per call, so the reference can be held through the
    // import.
    EXPECT_EQ(&sink, &m_library->importSink());
    auto imported = sampleSession("imp", 1'000'000);
    imported.firebaseSaveState = SessionFirebaseSaveState::notSaved;
    imported.importSource = QString("log");
    // Writers first, then the row, as the import pipeline does.
    struct SinkAsStore final : SessionRecordingRepository {
        // Adapts the sink to the repository type that the stream writing helper takes. The four
        // writer openers are passed on to the sink.
        ImportedSessionSink &sink;
        explicit SinkAsStore(ImportedSessionSink &s) : sink(s) {}
        QCoro::Task<std::shared_ptr<GpsSampleWriter>> openGpsSampleWriter(const QString &k) override
        {
            return sink.openGpsSampleWriter(k);
        }
        QCoro::Task<std::shared_ptr<ObdSampleWriter>> openObdSampleWriter(const QString &k) override
        {
            return sink.openObdSampleWriter(k);
        }
        QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> openHeartRateSampleWriter(const QString &k) override
        {
            return sink.openHeartRateSampleWriter(k);
        }
        QCoro::Task<std::shared_ptr<CanBusSampleWriter>> openCanBusSampleWriter(const QString &k,
                                                                                const QStringList &c) override
        {
            return sink.openCanBusSampleWriter(k, c);
        }
        // Methods the helper has no need of throw. They are not coroutines, so an unexpected call
        // fails on the spot, even if its task were never awaited.
        QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override { throw std::logic_error("unused"); }
        QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionByStorageKey(const QString &) override
        {
            throw std::logic_error("unused");
        }
        QCoro::Task<> saveSession(const SessionRecordingSummary &) override { throw std::logic_error("unused"); }
        QCoro::Task<> writeSessionNotes(const QString &, const std::optional<QString> &, bool) override
        {
            throw std::logic_error("unused");
        }
        QCoro::Task<> saveSessionAuthoringTelemetryPresence(const SessionRecordingSummary &) override
        {
            throw std::logic_error("unused");
        }
        QCoro::Task<QStringList> loadStorageKeysOwingSessionNotes() override { throw std::logic_error("unused"); }
        QCoro::Task<> deleteSession(const SessionRecordingSummary &) override { throw std::logic_error("unused"); }
        QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override { throw std::logic_error("unused"); }
        QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override
        {
            throw std::logic_error("unused");
        }
        QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &) override
        {
            throw std::logic_error("unused");
        }
        QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override
        {
            throw std::logic_error("unused");
        }
    } writers(sink);
    // Writes the streams through the sink and returns the summary that describes them; the row
    // itself is saved below. The 5 comes back as the number of GPS rows read by the playback
    // source.
    imported = testing::withWrittenStreams(writers, imported, "imp", 5);
    int changes = 0;
    Subscription counting = m_library->changes().subscribe([&changes](const std::monostate &) { ++changes; });
    runTask(sink.saveImportedSession(imported));
    // One change for the whole import: opening and filling the writers announces nothing, so
    // listeners do not reload before the row exists.
    EXPECT_EQ(changes, 1);

    const auto listed = runTask(m_library->loadSessions());
    ASSERT_EQ(keys(listed), QStringList{"imp"});
    EXPECT_EQ(listed.front().telemetryStreams.size(), 4);
    auto &playback = m_library->playbackDataSource();
    EXPECT_EQ(runTask(playback.loadGpsSamples(listed.front())).size(), 5);
    EXPECT_EQ(runTask(playback.loadObdSamples(listed.front())).size(), 1);
    EXPECT_EQ(runTask(playback.loadCanBusChannels(listed.front())).channelNames.size(), 1u);
    // The unchanged session is served from the restore cache.
    EXPECT_EQ(m_counts.restores, 1);
    EXPECT_FALSE(playback.findVideoFilePath(listed.front()).has_value());

    runTask(m_library->saveSessionNotes(listed.front(), QString("dry line")));
    EXPECT_EQ(runTask(m_library->loadSessionByStorageKey("imp"))->notes, QString("dry line"));
    // The import was the first change, the notes are the second; reading the session back adds
    // none.
    EXPECT_EQ(changes, 2);

    runTask(m_library->deleteSession(listed.front()));
    EXPECT_TRUE(runTask(m_library->loadSessions()).isEmpty());
    // Deleting removes the stream files along with the row.
    EXPECT_FALSE(QFileInfo::exists(m_support + "/sessions/imp"));
    EXPECT_EQ(logged("Session deletion accepted."), 1);
}

// A kill between an import's files and its row leaves a folder no session owns: the library's
// next open reclaims it, and says so, and leaves every stored session's folder as it was.
TEST_F(DesktopCloudSessionLibraryTest, TheOpenReclaimsFoldersThatNoStoredSessionOwns)
{
    // The assertion is inside a lambda, so a failure there leaves the lambda and marks the test
    // failed, but the test itself goes on.
    const auto writeFile = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("elapsedMs\n");
    };
    // Opens the library before any folder is written. An open removes folders without a stored
    // session, so kept's folder is made after this one, and its row is stored before the next.
    runTask(m_library->loadSessions());
    writeFile(m_support + "/sessions/kept/gps.csv");
    auto kept = sampleSession("kept", 1'000'000);
    kept.firebaseSaveState = SessionFirebaseSaveState::notSaved;
    store(kept, std::nullopt);
    runTask(m_library->closeForQuit());
    // Written after the close, so the running library cannot have seen them. The two files share
    // one folder, which is reclaimed once.
    writeFile(m_support + "/sessions/session-1700000000000000/gps.csv");
    writeFile(m_support + "/sessions/session-1700000000000000/obd.csv");

    m_library = makeLibrary();
    EXPECT_EQ(keys(runTask(m_library->loadSessions())), QStringList{"kept"});
    EXPECT_FALSE(QFileInfo::exists(m_support + "/sessions/session-1700000000000000"));
    EXPECT_TRUE(QFileInfo::exists(m_support + "/sessions/kept/gps.csv"));
    EXPECT_EQ(logged("Reclaimed session folders that no session owns."), 1);
}

TEST_F(DesktopCloudSessionLibraryTest, TheOpenClearsAbandonedDeletionsAndRestoresAFolderMarkedToGoBack)
{
    const auto writeFile = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("elapsedMs\n");
    };
    // Collects the fields of each matching message since the test began, with an empty object
    // where a message has none. The list grows over the three libraries below, so back() is the
    // latest open.
    const auto clearedLogs = [this] {
        std::vector<Json> fields;
        for (const auto &entry : m_logs.entries())
            if (entry.message == "Cleared deleted sessions left from an earlier run.")
                fields.push_back(entry.fields.value_or(Json::object()));
        return fields;
    };
    // Without a deleting_sessions folder nothing is logged; an empty one reports 0 and 0.
    runTask(m_library->loadSessions());
    EXPECT_TRUE(clearedLogs().empty());
    auto kept = sampleSession("kept", 1'000'000);
    kept.firebaseSaveState = SessionFirebaseSaveState::notSaved;
    store(kept, std::nullopt);
    runTask(m_library->closeForQuit());
    QDir().mkpath(m_support + "/deleting_sessions");
    m_library = makeLibrary();
    runTask(m_library->loadSessions());
    ASSERT_EQ(clearedLogs().size(), 1u);
    EXPECT_EQ(clearedLogs().back(), (Json {{"cleared", 0}, {"stuck", 0}}));
    runTask(m_library->closeForQuit());

    // Each entry counts; a folder moved aside by a deletion that failed goes back where it came from.
    writeFile(m_support + "/deleting_sessions/one/gps.csv");
    QDir().mkpath(m_support + "/deleting_sessions/two");
    writeFile(m_support + "/sessions/.deleting-abandoned/gps.csv");
    // With kept's own folder gone, the file found there at the end must come from the folder that
    // was moved back.
    ASSERT_TRUE(QDir(m_support + "/sessions/kept").removeRecursively());
    writeFile(m_support + "/sessions/.deleting-failed/gps.csv");
    // The mark names the session that the folder goes back to. The folder beside it has no mark,
    // so it is treated as an abandoned deletion and removed.
    ASSERT_TRUE(markStagedSessionDeletionForRestore(m_support + "/sessions/.deleting-failed", "kept"));
    m_library = makeLibrary();
    EXPECT_EQ(keys(runTask(m_library->loadSessions())), QStringList {"kept"});
    ASSERT_EQ(clearedLogs().size(), 2u);
    // Three cleared: one and two from deleting_sessions, and .deleting-abandoned from sessions.
    // The marked folder counts under restored and not under cleared.
    EXPECT_EQ(clearedLogs().back(), (Json {{"cleared", 3}, {"stuck", 0}, {"restored", 1}}));
    EXPECT_TRUE(QFileInfo::exists(m_support + "/sessions/kept/gps.csv"));
    EXPECT_FALSE(QFileInfo::exists(m_support + "/sessions/.deleting-abandoned"));
    EXPECT_FALSE(QFileInfo::exists(m_support + "/sessions/.deleting-failed"));
    EXPECT_TRUE(QDir(m_support + "/deleting_sessions").isEmpty());
}

TEST_F(DesktopCloudSessionLibraryTest, TheVideoOffsetTakesOnlyTheOffsetFromTheCaller)
{
    m_auth.signIn("me");
    store(sampleSession("s1"), QString("me"));
    auto edited = sampleSession("s1");
    // Stands for a caller whose copy is out of date in a field it did not mean to change.
    edited.carName = "stale copy";
    edited.videoTelemetryOffsetMs = 1234;
    edited.videoAlignmentFootageId = QString("footage-1");
    runTask(m_library->saveVideoSyncOffset(edited, SessionVideoMutationToken{"s1", 1}));
    const auto stored = runTask(m_library->loadSessionByStorageKey("s1"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->videoTelemetryOffsetMs, 1234);
    EXPECT_EQ(stored->videoAlignmentFootageId, QString("footage-1"));
    // The name still has its stored value, so the offset and its footage id were merged into the
    // stored row and the rest of the caller's copy was ignored.
    EXPECT_EQ(stored->carName, sampleSession("s1").carName);
}

TEST_F(DesktopCloudSessionLibraryTest, ANoteForADeletedSessionFailsInsteadOfVanishing)
{
    m_auth.signIn("me");
    store(sampleSession("s1"), QString("me"));
    runTask(m_library->deleteSession(sampleSession("s1")));
    // The fake engine would pass the note to the mirror as it is, so the caller learns from the
    // exception that no row took it.
    EXPECT_THROW(runTask(m_library->saveSessionNotes(sampleSession("s1"), QString("tyres cold"))), std::runtime_error);
    EXPECT_FALSE(runTask(m_library->loadSessionByStorageKey("s1")).has_value());
}

TEST_F(DesktopCloudSessionLibraryTest, AnEmptyListAfterAFailedPullIsThatFailureForThatUserOnly)
{
    m_auth.signIn("me");
    // Opens the library, because the pull is reported through the engine.
    runTask(m_library->loadSessions());
    int changes = 0;
    Subscription counting = m_library->changes().subscribe([&changes](const std::monostate &) { ++changes; });
    // Recorded for the user signed in at this moment. It also counts as a change, so that a page
    // showing an empty list loads again and gets the error.
    m_engine->reportPull(std::make_exception_ptr(std::runtime_error("pull refused")));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(logged("Cloud session pull failed; the cached list is all this can show."), 1);
    EXPECT_THROW(runTask(m_library->loadSessions()), std::runtime_error);

    m_auth.signIn("someone else");
    // The same empty list is a normal answer for an account whose pull did not fail.
    EXPECT_TRUE(runTask(m_library->loadSessions()).isEmpty());
    m_auth.signIn("me");
    store(sampleSession("s1"), QString("me"));
    EXPECT_EQ(runTask(m_library->loadSessions()).size(), 1); // a cached list is served
    runTask(m_library->deleteSession(sampleSession("s1")));
    // The list is empty again after the deletion, so without this successful report the load below
    // would throw as before.
    m_engine->reportPull(nullptr);
    EXPECT_TRUE(runTask(m_library->loadSessions()).isEmpty());
}

TEST_F(DesktopCloudSessionLibraryTest, RefreshFromCloudAnswersWhetherTheCloudWasReachedAndNeverFails)
{
    // Signed out there is no cloud to ask: the answer is false, the engine is not called and no
    // start is logged.
    EXPECT_FALSE(runTask(m_library->refreshFromCloud()));
    EXPECT_EQ(m_counts.refreshes, 0);
    EXPECT_EQ(logged("Session list refresh from the cloud started."), 0);

    m_auth.signIn("me");
    EXPECT_TRUE(runTask(m_library->refreshFromCloud()));
    EXPECT_EQ(logged("Session list refresh from the cloud finished."), 1);

    // The engine's refresh still returns normally, so the false below comes from the failed pull
    // recorded for this user.
    m_engine->reportPull(std::make_exception_ptr(std::runtime_error("pull refused")));
    EXPECT_FALSE(runTask(m_library->refreshFromCloud()));
    m_auth.signIn("someone else");
    EXPECT_TRUE(runTask(m_library->refreshFromCloud())); // the failure was another user's

    // Now the refresh itself throws. The library turns that into false and logs it; the count of 1
    // shows that the recorded pull failure above was not logged as a failed refresh.
    m_engine->refreshFailure = std::make_exception_ptr(std::runtime_error("pass failed"));
    EXPECT_FALSE(runTask(m_library->refreshFromCloud()));
    EXPECT_EQ(logged("Session list refresh from the cloud failed."), 1);

    runTask(m_library->closeForQuit());
    EXPECT_FALSE(runTask(m_library->refreshFromCloud()));
    EXPECT_EQ(logged("Session list refresh from the cloud failed."), 2);
    // Drops the closed library, so TearDown has nothing to close.
    m_library.reset();
}

TEST_F(DesktopCloudSessionLibraryTest, ConfirmCompleteWaitsForTheRunningSyncAtMostThirtySeconds)
{
    EXPECT_FALSE(runTask(m_library->confirmComplete()));
    m_auth.signIn("me");
    runTask(m_library->loadSessions());

    // Set without publishing, and nothing ends the sync, so the wait has to run into its limit.
    m_engine->syncing = true;
    const qint64 start = m_logs.time.monotonicMs();
    // Given the fake time, the wait passes its thirty seconds on that clock; the next line checks
    // that they did pass there.
    EXPECT_FALSE(runTask(m_library->confirmComplete(), &m_logs.time, 500));
    EXPECT_GE(m_logs.time.monotonicMs() - start, 30'000);
    EXPECT_GE(logged("Session list not confirmed complete; all-time claims withheld."), 2);

    // The sync ends 5 s into the wait with a complete pull landed.
    TimerHandle ending;
    // The timer starts when the library begins to watch the sync, so the five seconds count from
    // the wait and not from this line.
    m_engine->onSyncingWatched = [&] {
        ending = m_logs.time.singleShot(5'000, [this] {
            // The completed pull is set before the sync is reported as over. The end of the sync
            // wakes the wait, which could otherwise look for a full pull too early and answer
            // false.
            m_engine->lastFullPull = QDateTime::fromMSecsSinceEpoch(1, Qt::UTC);
            m_engine->setSyncing(false);
        });
    };
    const qint64 second = m_logs.time.monotonicMs();
    EXPECT_TRUE(runTask(m_library->confirmComplete(), &m_logs.time, 500));
    EXPECT_LT(m_logs.time.monotonicMs() - second, 30'000);
}

TEST_F(DesktopCloudSessionLibraryTest, ExportActivityAttachedBeforeTheOpenReachesTheEngine)
{
    BroadcastStream<std::monostate> exports;
    // The engine does not exist yet, so the library has to keep the activity and hand it over when
    // it opens. The second call below finds an open engine and reaches it at once.
    m_library->attachVideoExportActivity(
        {&exports, []() -> QCoro::Task<std::optional<QSet<QString>>> { co_return QSet<QString>{}; }});
    runTask(m_library->loadSessions());
    EXPECT_EQ(m_counts.exportAttached, 1);
    m_library->attachVideoExportActivity({&exports, {}});
    EXPECT_EQ(m_counts.exportAttached, 2);
}

// The same library over the real sync engine, without a cloud store.
TEST(DesktopCloudSessionLibraryWithEngine, ServesOnlyTheSignedInAccountsSessions)
{
    // The time comes from this scope and is shared by the library, its engine and the runTask
    // calls that need waits to pass.
    testing::LoggingTestScope logs;
    QTemporaryDir dir;
    LibraryTestAuth auth;
    FakePreferencesStore preferences;
    SessionVideoCleanupExportGuard guard;
    SessionVideoOperationGate gate;
    DesktopCloudSessionLibrary library(auth,
                                       syncingSessionLibraryEngineFactory(auth, nullptr, {}, guard, gate, logs.time, logs.time),
                                       dir.filePath("sessions.db"), preferences, dir.path(), logs.time, logs.time);
    auto session = [](const char *id, qint64 start) {
        auto s = sampleSession(id, start);
        s.firebaseSaveState = SessionFirebaseSaveState::notSaved;
        return s;
    };
    // No owner is recorded by hand here: saving while signed in is enough for the session to
    // belong to that account, so the account is switched between the two saves.
    auth.signIn("other-user");
    runTask(library.importSink().saveImportedSession(session("theirs", 2'000'000)), &logs.time);
    auth.signIn("me-the-user");
    runTask(library.importSink().saveImportedSession(session("mine", 3'000'000)), &logs.time);

    QStringList listed;
    for (const auto &s : runTask(library.loadSessions(), &logs.time))
        listed << s.storageKey();
    EXPECT_EQ(listed, QStringList{"mine"});
    QStringList all;
    for (const auto &s : runTask(library.importSink().loadSessions(), &logs.time))
        all << s.storageKey() + (isAccountHiddenSession(s) ? "(hidden)" : "");
    EXPECT_EQ(all, (QStringList{"mine", "theirs(hidden)"}));
    EXPECT_FALSE(runTask(library.loadSessionByStorageKey("theirs"), &logs.time).has_value());
    EXPECT_TRUE(runTask(library.loadSessionByStorageKey("mine"), &logs.time).has_value());
    // There is no fixture to close this library, so the test closes it, then checks that it
    // refuses work as it does over the fake engine.
    runTask(library.closeForQuit(), &logs.time);
    EXPECT_THROW(runTask(library.loadSessions()), SessionStoreClosedForQuitError);
}

TEST(RestoringPlaybackDataSource, RestoreKeysAndRestoredPaths)
{
    auto s = sampleSession("s1");
    s.localKey = QString("local");
    s.telemetryStreams[0].storagePath = QString("users/u/gps.csv.gz");
    s.telemetryStreams[0].checksumSha256 = QString("abc");
    // The key is the local key, a null character, then name, storage path and checksum for each
    // stream, joined by a bar. The obd stream has neither path nor checksum here, which leaves
    // "obd::".
    EXPECT_EQ(RestoringPlaybackDataSource::restoreKey(s),
              QString("local") + QChar(0) + "gps:users/u/gps.csv.gz:abc|obd::");
    auto changed = s;
    changed.telemetryStreams[0].checksumSha256 = QString("def");
    // New content in the cloud changes the checksum and so the key, which keeps an earlier restore
    // from being used for it.
    EXPECT_NE(RestoringPlaybackDataSource::restoreKey(changed), RestoringPlaybackDataSource::restoreKey(s));

    s.gpsDataPath = QString("old/gps.csv");
    s.gpsDeviceStatusDataPath = QString("kept.csv");
    // Takes the local file from the obd stream while the summary still names an old one, so the
    // two disagree.
    s.telemetryStreams[1].localPath.reset();
    s.obdDataPath = QString("old/obd.csv");
    const auto restored = RestoringPlaybackDataSource::withRestoredPaths(s);
    // The old path gives way to the stream's own local path. The device status path belongs to no
    // stream here and is left as it was.
    EXPECT_EQ(restored.gpsDataPath, QString("sessions/s1/gps.csv"));
    EXPECT_EQ(restored.obdDataPath, std::nullopt); // its stream has no local file
    EXPECT_EQ(restored.gpsDeviceStatusDataPath, QString("kept.csv"));
}

TEST(RestoringPlaybackDataSource, ASessionStillOwingItsDownloadIsRestoredAgainOnTheNextRead)
{
    // Gives empty samples for each kind, as the number of restores is what counts here, not what
    // was read.
    struct Reader final : SessionStreamSource {
        QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override { co_return GpsSampleList{}; }
        QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override
        {
            co_return TelemetrySampleList{};
        }
        QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &) override
        {
            co_return HeartRateSampleList{};
        }
        QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override
        {
            co_return SessionCanBusChannelData{};
        }
    } reader;
    int restores = 0;
    bool downloadFails = true;
    // Gives the source its reader together with the function that restores a session. Both lambdas
    // refer to the test's locals, so changing downloadFails later affects the next restore.
    RestoringPlaybackDataSource source([&]() -> QCoro::Task<RestoringPlaybackEngine> {
        co_return RestoringPlaybackEngine{&reader, [&](const SessionRecordingSummary &s) -> QCoro::Task<SessionRecordingSummary> {
                                              ++restores;
                                              auto out = s;
                                              // A restore that still reports a pending download
                                              // stands for one that did not get the files, and
                                              // must not be cached.
                                              out.cloudTelemetryPendingDownload = downloadFails;
                                              co_return out;
                                          }};
    });
    auto pulled = sampleSession("pulled");
    pulled.telemetryStreams[0].storagePath = QString("users/u/gps");
    pulled.cloudTelemetryPendingDownload = true;
    runTask(source.loadGpsSamples(pulled));
    runTask(source.loadGpsSamples(pulled));
    EXPECT_EQ(restores, 2);
    downloadFails = false;
    runTask(source.loadObdSamples(pulled));
    runTask(source.loadHeartRateSamples(pulled));
    // The third restore succeeds during the obd read and is kept. The heart rate read uses it,
    // although the caller's own copy still says that the download is pending, so the count stays
    // at 3.
    EXPECT_EQ(restores, 3);
}

} // namespace
} // namespace quintrel
