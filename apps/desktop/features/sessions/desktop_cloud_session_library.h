#pragma once

#include "apps/desktop/features/sessions/session_library_engine.h"
#include "quintrel_core/features/session/domain/imported_session_sink.h"
#include "quintrel_core/features/session/domain/session_playback_data_source.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace quintrel {

class AuthRepository;
class Clock;
class PreferencesStore;
class RestoringPlaybackDataSource;
class SessionDatabase;
class SqliteSessionRecordingRepository;
class TimerService;
struct SessionVideoMutationToken;

// Every library call after closeForQuit fails with this.
class SessionStoreClosedForQuitError : public std::runtime_error {
public:
    SessionStoreClosedForQuitError() : std::runtime_error("SessionStoreClosedForQuit") {}
};

// The one way the desktop reaches its session library. Opens nothing until the first call
// that needs the store; then opens the database, the local stores over it, the mirror and the
// sync engine once, shares that open between concurrent callers, forgets a failed one, and
// keeps all of it, closed by closeForQuit, until it goes. Everything runs on the UI loop.
class DesktopCloudSessionLibrary {
public:
    // databaseFile is sessions.db in libraryDirectory (the application-support folder); the
    // session folders lie below libraryDirectory. makeEngine builds the sync engine over the
    // stores the library opened.
    DesktopCloudSessionLibrary(AuthRepository &auth, SessionLibraryEngineFactory makeEngine, QString databaseFile,
                               PreferencesStore &preferences, QString libraryDirectory, const Clock &clock,
                               TimerService &timers);
    ~DesktopCloudSessionLibrary();
    DesktopCloudSessionLibrary(const DesktopCloudSessionLibrary &) = delete;
    DesktopCloudSessionLibrary &operator=(const DesktopCloudSessionLibrary &) = delete;

    // The sessions the signed-in account may see. An empty list after the latest cloud pull of
    // this same user failed is that failure instead.
    QCoro::Task<QList<SessionRecordingSummary>> loadSessions();
    // The stored session as stored, when the current account may see it.
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionByStorageKey(QString storageKey);
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionCopy(SessionRecordingSummary session);
    // Only the offset and its footage id come from the caller; every other field is the stored one.
    QCoro::Task<> saveVideoSyncOffset(SessionRecordingSummary session, SessionVideoMutationToken token);
    QCoro::Task<> saveSessionNotes(SessionRecordingSummary session, std::optional<QString> notes);
    QCoro::Task<> deleteSession(SessionRecordingSummary session);
    // Whether the signed-in user's list is known complete (a complete cloud pull landed); never fails.
    QCoro::Task<bool> confirmComplete();
    // A pulling pass asked for by the user: true when the cloud was reached for the signed-in
    // user. Never fails.
    QCoro::Task<bool> refreshFromCloud();

    void attachVideoExportActivity(SessionVideoExportActivity activity);
    // Stops the engine, closes the database and the engine together; never fails.
    QCoro::Task<> closeForQuit();

    // One event per engine session change and per recorded cloud-pull outcome.
    BroadcastStream<std::monostate> &changes() { return m_changes; }
    SessionPlaybackDataSource &playbackDataSource();
    ImportedSessionSink &importSink();

    // The engine, opened on first use.
    QCoro::Task<SessionLibraryEngine *> openRepository();
    // The engine's cloud pull for the active user: null on success, else its failure.
    void recordCloudPullOutcome(std::exception_ptr error, std::optional<QString> stackTrace = std::nullopt);
    // The SQL repository while the library holds one.
    SqliteSessionRecordingRepository *sqliteRepository() const;

private:
    struct Stores;
    struct PullFailure {
        std::exception_ptr error;
        std::optional<QString> stackTrace;
        std::optional<QString> userId;
    };

    QCoro::Task<SessionLibraryEngine *> open();
    QCoro::Task<> clearAbandonedDeletions();
    QCoro::Task<> close();
    std::optional<QString> currentUserId() const;
    void publishChange();

    AuthRepository &m_auth;
    SessionLibraryEngineFactory m_makeEngine;
    QString m_databaseFile;
    PreferencesStore &m_preferences;
    QString m_libraryDirectory;
    const Clock &m_clock;
    TimerService &m_timers;

    bool m_closedForQuit = false;
    bool m_changesClosed = false;
    SharedFuture<SessionLibraryEngine *> m_opening;
    std::unique_ptr<Stores> m_stores;
    std::unique_ptr<SessionLibraryEngine> m_engine;
    // What closeForQuit closed, kept for work still suspended in it.
    std::unique_ptr<Stores> m_closedStores;
    std::unique_ptr<SessionLibraryEngine> m_closedEngine;
    std::shared_ptr<SessionDatabase> m_database;
    SqliteSessionRecordingRepository *m_sqlite = nullptr;
    Subscription m_changeSubscription;
    BroadcastStream<std::monostate> m_changes;
    std::optional<PullFailure> m_lastCloudPullOutcome;
    std::optional<SessionVideoExportActivity> m_exportActivity;
    std::unique_ptr<RestoringPlaybackDataSource> m_playback;
    std::unique_ptr<ImportedSessionSink> m_importSink;
};

// The library's import sink: writers from the SQL repository, the save through the engine,
// and the engine's whole list (hidden sessions kept) for duplicate checks.
class DesktopImportedSessionSink final : public ImportedSessionSink {
public:
    explicit DesktopImportedSessionSink(DesktopCloudSessionLibrary &library) : m_library(library) {}

    QCoro::Task<std::shared_ptr<GpsSampleWriter>> openGpsSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<ObdSampleWriter>> openObdSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> openHeartRateSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<CanBusSampleWriter>> openCanBusSampleWriter(const QString &storageKey,
                                                                            const QStringList &channels) override;
    QCoro::Task<> saveImportedSession(const SessionRecordingSummary &session) override;
    QCoro::Task<> discardImportedStreams(const QString &storageKey) override;
    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override;

private:
    // Fails when the library closed after the engine opened.
    QCoro::Task<SqliteSessionRecordingRepository *> store();

    DesktopCloudSessionLibrary &m_library;
};

} // namespace quintrel
