#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace quintrel {

class PreferencesStore;
class SessionDatabase;

struct SessionImportResult {
    bool operator==(const SessionImportResult &) const = default;
};

// Moves the older layout (a manifest per session folder, sync state in the preferences
// store) into the session database once; the marker "migratedVersion" = "2" records it.
class SessionDataLayerImporter {
public:
    using LegacySessionLoader = std::function<QList<SessionRecordingSummary>()>;

    SessionDataLayerImporter(SessionDatabase &database, QString supportFolder, PreferencesStore &preferences,
                             LegacySessionLoader loadLegacySessions);

    QCoro::Task<SessionImportResult> runIfNeeded();

    // The sessions of sessions/<folder>/manifest.json, newest first; unreadable manifests are skipped.
    static QList<SessionRecordingSummary> loadLegacyManifests(const QString &supportFolder);
    static bool isLegacyPrefKey(const QString &key);
    // "..." and the last 8 characters of ids longer than 8.
    static QString shortSessionId(const QString &id);

private:
    QCoro::Task<> run();
    bool cloudTelemetryMissingLocally(const SessionRecordingSummary &summary) const;
    QCoro::Task<qint64> repairPendingDownloadMarkers();
    int deleteLegacyManifests();
    int deleteLegacyPrefs();

    SessionDatabase &m_db;
    QString m_supportFolder;
    PreferencesStore &m_preferences;
    LegacySessionLoader m_loadLegacySessions;
};

} // namespace quintrel
