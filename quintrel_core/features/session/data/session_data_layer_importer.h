#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>


namespace quintrel {

class FileSessionRecordingRepository;
class PreferencesStore;
class SessionDatabase;

struct SessionImportResult {
    bool operator==(const SessionImportResult &) const = default;
};

// Moves the older layout (a manifest per session folder, sync state in the preferences
// store) into the session database once; the marker "migratedVersion" = "2" records it.
// The legacy manifests are read through the folder store of the same support folder.
class SessionDataLayerImporter {
public:
    SessionDataLayerImporter(SessionDatabase &database, FileSessionRecordingRepository &folders, PreferencesStore &preferences);

    // Returns at once when the marker is set; otherwise imports inside the start-up trace.
    QCoro::Task<SessionImportResult> runIfNeeded();

    static bool isLegacyPrefKey(const QString &key);
    // "..." and the last 8 characters of ids longer than 8.
    static QString shortSessionId(const QString &id);

private:
    QCoro::Task<> run();
    // No local path, or one that names no file below the support folder.
    bool localFileMissing(const std::optional<QString> &localPath) const;
    bool cloudTelemetryMissingLocally(const SessionRecordingSummary &summary) const;
    QCoro::Task<qint64> repairPendingDownloadMarkers();
    int deleteLegacyManifests();
    int deleteLegacyPrefs();

    SessionDatabase &m_db;
    FileSessionRecordingRepository &m_folders;
    PreferencesStore &m_preferences;
};

} // namespace quintrel
