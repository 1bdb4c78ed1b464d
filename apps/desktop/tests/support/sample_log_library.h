#pragma once

// A session library in a folder of its own (sessions.db and the session folders, laid out as
// the program keeps them in its support folder), filled by importing real sample logs through
// the import controller as the import page does. Nobody is signed in while importing, so the
// sessions belong to no account yet and whoever signs in later sees them.

#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/features/sessions/syncing_session_library_engine.h"
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/features/session_import/presentation/session_import_controller.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/tracks/data/built_in_track_catalog_resource.h"
#include "quintrel_core/features/tracks/domain/track_catalog.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/test_paths.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QStringList>

#include <memory>
#include <vector>

namespace quintrel::testing {

class SampleLogLibrary {
public:
    explicit SampleLogLibrary(const QString &folder)
        : m_library(m_auth, syncingSessionLibraryEngineFactory(m_auth, nullptr, {}, m_cleanupGuard, m_videoGate, m_clock, m_timers),
              QDir(folder).filePath(QStringLiteral("sessions.db")), m_preferences, folder, m_clock, m_timers)
    {
    }

    // Imports each log (a path below the samples' logs folder, or an absolute one) as one session, choosing the
    // nearest layout when the log matched none; empty on success, else what went wrong. With
    // repeats kept, a log given again is stored once more, starting an hour after the last.
    QCoro::Task<QString> import(QStringList logs, bool keepRepeats = false)
    {
        const std::vector<TestTrack> catalog = TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;
        std::shared_ptr<ImportedSessionSink> sink(&m_library.importSink(), [](ImportedSessionSink *) {});
        QString picked;
        QDateTime lastStart;
        SessionImportController controller([]() -> QCoro::Task<QList<TrackCar>> { co_return QList<TrackCar> {}; },
            [&catalog]() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>(catalog); }, sink,
            [&picked]() -> QCoro::Task<std::optional<QList<PickedImportBytes>>> { co_return readPickedImportPaths({picked}); },
            m_clock);
        for (const QString &log : logs) {
            picked = QDir::isAbsolutePath(log) ? log : QString::fromUtf8(samplesDir()) + QStringLiteral("/logs/") + log;
            co_await controller.pickAndAnalyze();
            if (controller.items().size() != 1)
                co_return log + QStringLiteral(": not read (phase %1, error %2, %3 warnings)")
                                    .arg(int(controller.phase()))
                                    .arg(controller.errorKind() ? int(*controller.errorKind()) : -1)
                                    .arg(controller.warnings().size());
            const SessionImportItemPtr item = controller.items()[0];
            if (!item->hasStartFinishTrack()) {
                if (item->trackMatch.candidates.isEmpty())
                    co_return log + QStringLiteral(": no track nearby");
                controller.selectTrack(0, item->trackMatch.candidates.first().track);
            }
            if (!item->startedAt())
                controller.setStartedAt(item, QDateTime::currentDateTime());
            if (keepRepeats && item->duplicate) {
                controller.setIncluded(0, true);
                lastStart = lastStart.addSecs(3600);
                controller.setStartedAt(item, lastStart);
            }
            lastStart = *item->startedAt();
            co_await controller.importAll();
            if (controller.phase() != SessionImportPhase::complete)
                co_return log + QStringLiteral(": import did not complete");
        }
        co_return QString();
    }

    DesktopCloudSessionLibrary &library() { return m_library; }
    const Clock &clock() const { return m_clock; }
    TimerService &timers() { return m_timers; }

private:
    class NobodySignedIn final : public AuthRepository {
    public:
        AuthState currentSession() const override { return std::nullopt; }
        AuthStateStream authStateChanges() override { return AuthStateStream::single(std::nullopt); }
        QCoro::Task<bool> ensureAnonymousSession() override { co_return false; }
        QCoro::Task<void> signOut() override { co_return; }
        QCoro::Task<AuthSession> signInWithCustomToken(QString) override { co_return AuthSession {}; }
    };

    SystemClock m_clock;
    QtTimerService m_timers;
    FakePreferencesStore m_preferences;
    NobodySignedIn m_auth;
    SessionVideoCleanupExportGuard m_cleanupGuard;
    SessionVideoOperationGate m_videoGate;
    DesktopCloudSessionLibrary m_library;
};

} // namespace quintrel::testing
