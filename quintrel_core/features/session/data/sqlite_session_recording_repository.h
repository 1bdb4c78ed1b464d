#pragma once

#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/platform/sqlite/grouped_transaction.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace quintrel {

class FileSessionRecordingRepository;
class PreferencesStore;
class SessionDatabase;

// The desktop's local session store: summaries, laps and stream descriptors in the session
// database; sample files stay in the session folders, which the folder store reads and writes.
// A save is one transaction. Owns neither the database nor the folder store.
class SqliteSessionRecordingRepository : public SessionRecordingRepository {
public:
    // Runs the one-time import of the older layout to its end before handing the store out.
    static QCoro::Task<std::unique_ptr<SqliteSessionRecordingRepository>> open(SessionDatabase &database,
                                                                               FileSessionRecordingRepository &folders,
                                                                               PreferencesStore &preferences);

    SqliteSessionRecordingRepository(SessionDatabase &database, FileSessionRecordingRepository &folders);

    // Every stored session, latest start first.
    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override;
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionByStorageKey(const QString &storageKey) override;
    // Writes the session, its laps and streams; stored notes and sync columns are kept.
    QCoro::Task<> saveSession(const SessionRecordingSummary &session) override;
    QCoro::Task<> writeSessionNotes(const QString &storageKey, const std::optional<QString> &notes,
                                    bool notesPendingPublish) override;
    // The same save, which also writes cloudTelemetryPendingDownload.
    QCoro::Task<> saveSessionAuthoringTelemetryPresence(const SessionRecordingSummary &session) override;
    // The key of every stored row, whoever owns it.
    QCoro::Task<QStringList> loadAllStorageKeys();
    QCoro::Task<QStringList> loadStorageKeysOwingSessionNotes() override;
    // Deletes the session folder, then the row (laps and streams go with it); not one transaction.
    QCoro::Task<> deleteSession(const SessionRecordingSummary &session) override;

    // Samples live in the session folder: these go to the folder store unchanged.
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) override;
    // Always with the vehicle and heart-rate streams; the CAN-bus choice passes through.
    QCoro::Task<std::any> computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                         ErasedSessionComputation compute,
                                                         LoadedSessionOptions options) override;

    QCoro::Task<std::shared_ptr<GpsSampleWriter>> openGpsSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<ObdSampleWriter>> openObdSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> openHeartRateSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<CanBusSampleWriter>> openCanBusSampleWriter(const QString &storageKey,
                                                                            const QStringList &channels) override;

private:
    // Made here, used only on the database thread, where every save is encoded.
    struct SaveSqlTexts;

    QCoro::Task<> save(const SessionRecordingSummary &summary, std::optional<std::optional<bool>> pendingDownload);

    SessionDatabase &m_db;
    FileSessionRecordingRepository &m_folders;
    // The statements of saves, built once for each table, set of columns and number of rows.
    std::shared_ptr<SaveSqlTexts> m_saveSql;
};

} // namespace quintrel
