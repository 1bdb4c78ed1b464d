#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quintrel {

class SessionDatabase;
class SessionDataLayerImporter;

// The desktop's local session store: summaries, laps and stream descriptors in the session
// database; sample files stay in the session folders. A save is one transaction.
class SqliteSessionRecordingRepository {
public:
    // Runs the one-time import of the older layout (when given) before handing the store out.
    static QCoro::Task<std::unique_ptr<SqliteSessionRecordingRepository>> open(SessionDatabase &database, QString supportFolder,
                                                                               SessionDataLayerImporter *importer = nullptr);

    SqliteSessionRecordingRepository(SessionDatabase &database, QString supportFolder);

    // Every stored session, latest start first.
    QCoro::Task<QList<SessionRecordingSummary>> loadSessions();
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionByStorageKey(QString localKey);
    QCoro::Task<> saveSession(SessionRecordingSummary summary);
    // The same save, which also writes cloudTelemetryPendingDownload.
    QCoro::Task<> saveSessionAuthoringTelemetryPresence(SessionRecordingSummary summary);
    QCoro::Task<> writeSessionNotes(QString localKey, std::optional<QString> notes, bool pendingPublish);
    QCoro::Task<QStringList> loadStorageKeysOwingSessionNotes();
    // Deletes the session folder, then the row (laps and streams go with it).
    QCoro::Task<> deleteSession(SessionRecordingSummary summary);

private:
    QCoro::Task<> save(SessionRecordingSummary summary, std::optional<std::optional<bool>> pendingDownload);

    SessionDatabase &m_db;
    QString m_supportFolder;
};

} // namespace quintrel
