#pragma once

// The sessions destination: the library (track days or fastest laps) with its filter bar and
// inspector, one day, one session, nested in one place with a breadcrumb trail. The page
// reports where it stands as a place text and opens sessions asked for by the navigator.

#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"
#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/sessions/desktop_session_library_actions.h"
#include "apps/desktop/features/sessions/presentation/desktop_session_delete_dialog.h"
#include "apps/desktop/features/sessions/presentation/desktop_session_day_workspace.h"
#include "apps/desktop/features/sessions/presentation/session_detail_page_state.h"
#include "apps/desktop/features/sessions/presentation/sessions_library_level.h"
#include "apps/desktop/features/sessions/presentation/sessions_page_parts.h"
#include "apps/desktop/features/sessions/presentation/sessions_session_level.h"
#include "apps/desktop/features/sessions/presentation/sessions_level_workbench.h"
#include "apps/desktop/features/sessions/session_day_rows.h"
#include "apps/desktop/features/sessions/session_library_view_model.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/features/sessions/desktop_sessions_navigator.h"
#include "apps/desktop/features/sessions/playback_session_day_track_outline_loader.h"
#include "quintrel_core/features/session/domain/track_layout_records_cache.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace quintrel {

class AppLocalizations;
class BackgroundAutoSync;
class ChaseMapTileCache;
class DesktopReducedMotion;
class DesktopSessionFootageImport;
class DesktopSessionFootageService;
class DesktopSessionImport;
class DesktopSessionVideoSection;
class DesktopSessionVideoViewModel;
class SessionVideoClipResolver;
struct SessionVideoOverlayLabels;
class DesktopShellLayoutStore;
class DesktopWorkspaceTrail;
class PlaybackSessionDayTrackOutlineLoader;
class SessionStreamSource;
class LocalizationService;
class RuntimeTrackCatalog;
class TimerService;


// What the sessions page hands the lap level's page.
struct SessionsLapPageInputs {
    std::function<void()> onBack;
    // Back to the session, which then starts adding footage; none offers no action.
    std::function<void()> onAddFootage;
    bool ownsAllTimeBestLap = false;
    qint64 footageRevision = 0;
};

// The lap level's page, and how it takes a change of its session in place.
struct SessionsLapPage {
    QWidget *widget = nullptr;
    // A refreshed record of the session, the open lap as it now reads (a re-timing moves its
    // number or start), its footage revision and whether it holds the all-time best lap: the
    // page keeps its own state (its laps, zoom and clock) and shows the new footage.
    std::function<void(const SessionRecordingSummary &session, const SessionLapSummary &lap, qint64 footageRevision,
        bool ownsAllTimeBestLap)>
        update;
};

class SessionsPage final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        SessionLibraryViewModel::Library library; // required
        TimerService *timers = nullptr; // required
        LocalizationService *localization = nullptr; // required
        DesktopShellLayoutStore *layoutStore = nullptr; // required
        RuntimeTrackCatalog *catalog = nullptr; // required; the page rebuilds when it changes
        DesktopSessionsNavigator *navigator = nullptr;
        DesktopSessionLibraryActions libraryActions;
        // The main window records it as the sessions destination's route.
        std::function<void(const QString &place)> onPlaceChanged;
        // A transient message bar; without it notices stay silent.
        std::function<void(const QString &text)> showMessage;
        // The session's clips on this computer, asked before a deletion; a failure reads as unknown.
        std::function<QCoro::Task<DesktopSessionFootage>(SessionRecordingSummary)> readFootage;
        // The deletion question; confirmDesktopSessionDelete when absent.
        std::function<QCoro::Task<bool>(QWidget *, SessionRecordingSummary, DesktopSessionFootage)> confirmDelete;
        // The log import dialog; showDesktopSessionImportDialog over the import controller when absent.
        std::function<QCoro::Task<QList<SessionRecordingSummary>>(QWidget *)> runImport;
        // The session's video section over the controller the session level keeps for it; without
        // it the session shows no video and offers no modes.
        SessionDetailPageState::SectionFactory videoSection;
        // The footage actions shown where the session's video section does not; none without it.
        std::function<QWidget *(const SessionRecordingSummary &)> footageActions;
        // Adds footage to a session (the header's "Add media"); left out without it or the importer.
        std::function<void(QWidget *parent, const SessionRecordingSummary &)> addMedia;
        // Buttons of the session level's footage area ("session-footage-<name>").
        std::vector<SessionFootageCommand> footageCommands;
        // Buttons of the day level's actions area ("session-day-action-<name>").
        std::vector<SessionDayCommand> dayCommands;
        // The day's video import ("Import Videos"); the day offers none without it.
        std::function<void(QWidget *parent, const SessionDayVenueGroup &)> importDayVideos;
        // Whether the importer can start a day import now, and its changes; without them a day
        // import never reads busy.
        std::function<bool()> canStartDayImport;
        ChangeNotifier *dayImporter = nullptr;
        // The library's samples, read for the open session's review; without it the lap table
        // keeps the summary.
        SessionStreamSource *playbackSource = nullptr;
        // The day's venue outline; without it the day shows the outline card's empty state.
        PlaybackSessionDayTrackOutlineLoader *dayTrackOutlineLoader = nullptr;
        // The lap level's page, shown in place of the session; without it lap rows open nothing.
        std::function<SessionsLapPage(const SessionRecordingSummary &, const SessionLapSummary &, SessionsLapPageInputs, QWidget *parent)>
            lapPage;
        // The export dialogs; each command is left out without its function.
        std::function<void(QWidget *, SessionsDataExportKind, QList<SessionRecordingSummary>)> exportData;
        std::function<void(QWidget *, QList<SessionRecordingSummary>)> exportDayVideo;
        std::function<void(QWidget *, SessionRecordingSummary)> exportSessionVideo;
        // The session's footage on this computer, for the inspector; unknown without it.
        std::function<QCoro::Task<QList<SessionVideoSegment>>(SessionRecordingSummary)> loadVideoSegments;
        // Deletes a session's video storage; without it nothing is deleted.
        std::function<QCoro::Task<>(SessionRecordingSummary)> deleteSessionVideo;
        // Satellite tiles of the session's track map; none draws it without imagery.
        std::function<std::shared_ptr<ChaseMapTileCache>()> mapTiles;
        // The desktop's wish for less motion; without it the screens animate.
        const DesktopReducedMotion *reducedMotion = nullptr;
        // The media import queue: every finished job raises its sessions' footage revisions.
        DesktopSessionImport *importer = nullptr;
        // What the importer scans and copies for one session; the session's import under its
        // absent footage follows only that session with them.
        const DesktopSessionFootageImport *importScans = nullptr;
        const DesktopSessionFootageService *importCopies = nullptr;
        // Footage imported for a session is synced unattended through a video view model of
        // its own; without the factory or the resolver no sync follows an import.
        std::function<std::unique_ptr<DesktopSessionVideoViewModel>(const SessionRecordingSummary &, const SessionVideoOverlayLabels &)>
            videoViewModelFactory;
        SessionVideoClipResolver *clipResolver = nullptr;
        // Shows the page's sync queue in the background-task list; called with none when it goes.
        std::function<void(BackgroundAutoSync *)> showAutoSync;
    };

    explicit SessionsPage(Services services, QWidget *parent = nullptr);
    ~SessionsPage() override;

    SessionLibraryViewModel &viewModel() { return *m_viewModel; }
    const SessionsPagePlaces &places() const { return m_places; }
    const QString &place() const { return m_place; }
    bool isDeleting() const { return m_deleting; }
    // Rebuilds now instead of at the next turn of the event loop.
    void rebuildNow();
    void focusLevel(QWidget *level);

    // The navigator's way in; also the fastest-laps view's.
    void openSessionById(const QString &sessionId);
    // The toolbar's actions, reachable for automation.
    QCoro::Task<> deleteOpenSession();
    QCoro::Task<> refreshFromCloud();
    QCoro::Task<> importSessions();
    // The lap analysis page's add-footage action: back to the session, whose page then starts
    // adding footage once.
    void addFootageFromLap(const SessionRecordingSummary &session);

    // The queue that syncs imported footage, made on first use; none without a view model factory.
    DesktopImportedVideoAutoSync *importedVideoAutoSync();
    // Deletes the session's video storage, then forgets what the page knew of its footage and
    // shows it again.
    QCoro::Task<> deleteSessionVideo(SessionRecordingSummary session);
    // How many finished media imports touched the session.
    int footageRevision(const QString &sessionId) const { return m_footageRevisions.value(sessionId); }
    // The queue's runner: syncs the groups the import added; none when it did not run.
    QCoro::Task<std::optional<DesktopImportedVideoSyncResult>> syncImportedVideo(
        SessionRecordingSummary session, QSet<QString> groupsBefore, std::function<bool()> superseded);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRebuild();
    void onModelChanged();
    // The library's list, loading and error state read as when the page was last built.
    bool sessionListAsBuilt() const;
    void publishTrail();
    void reportPlace();
    void onSessionModeChanged(SessionVideoWorkspaceTab tab);
    void noteSessionMode(SessionVideoWorkspaceTab tab);
    // Updates the level's workbench in place while it shows the same form, else makes one.
    QWidget *placeLevel(const QString &form, SessionsLevelWorkbench::Parts parts, DesktopWorkbench::Keys keys);
    // What the library or wide day level shows: a level of the same form is updated in place;
    // empty for the levels that are not.
    QString levelForm() const;
    QWidget *buildLap();
    // The open lap's page, still shown, takes its session's newer record, the lap as re-timed
    // and the footage revision in place; false when another session's lap opens.
    bool renewLapPage();
    // The open session's footage, loaded once per session id.
    std::optional<QList<SessionVideoSegment>> footageOf(const SessionRecordingSummary &session);
    // Whether the session's clips resolve to a file on this computer, asked once per session id
    // until forgotten; none while asked or without a resolver.
    std::optional<bool> hasLocalVideo(const SessionRecordingSummary &session);
    // The open session, or a session listed in the open day.
    bool showsFootageOf(const QString &sessionId) const;
    // Whether a footage scan for the session runs.
    bool scanningFootageOf(const QString &sessionId) const;
    const std::vector<SessionDayRow> &dayRows();
    std::shared_ptr<const TrackLayoutBestLaps> bestLaps();
    bool ready() const;
    void openDay(const QString &dayKey);
    // Sessions that may repeat an earlier import, worked out once per session list.
    const QSet<QString> &duplicateImportIds();
    QCoro::Task<DesktopSessionFootage> footageFor(SessionRecordingSummary session);

    Services m_services;
    std::unique_ptr<SessionLibraryViewModel> m_viewModel;
    SessionsPagePlaces m_places;
    TrackLayoutRecordsCache m_records;
    SessionDayRowsCache m_dayRows;
    // The library level and its state, kept while the other levels show.
    SessionsLibraryLevel *m_library = nullptr;
    // The day level and its state, kept while the other levels show.
    DesktopSessionDayWorkspace *m_day = nullptr;
    // The session level: the kept state of the open session's page and its review.
    SessionsSessionLevel *m_session = nullptr;
    std::unique_ptr<DesktopWorkspaceTrail> m_trail;
    DesktopSessionsNavigator::OpenerId m_opener;
    Subscription m_modelSubscription;
    QVBoxLayout *m_slot = nullptr;
    // The open lap's page while a lap of that session stays open.
    QPointer<QWidget> m_lapPage;
    QString m_lapPageSessionId;
    std::function<void(const SessionRecordingSummary &, const SessionLapSummary &, qint64, bool)> m_updateLapPage;
    // The library or wide day level while it shows; updated in place while its form stays.
    QPointer<SessionsLevelWorkbench> m_level;
    // Footage by session id: present once loaded, empty while loading; dropped with the level.
    QHash<QString, std::optional<QList<SessionVideoSegment>>> m_footage;
    // Sessions whose footage list is read again after their video page changed their clips.
    QSet<QString> m_footageReread;
    // Local-video answers by session id: present once asked, empty while the clips resolve; a
    // forgotten question's late answer lands in its own cell, not in the one asked after it.
    QHash<QString, std::shared_ptr<std::optional<bool>>> m_localVideo;
    QString m_builtOpenSessionId; // the open session when the page was last built
    QHash<QString, int> m_footageRevisions;
    Subscription m_importOutcomes;
    Subscription m_importerChanges;
    Subscription m_dayImporterChanges;
    Subscription m_catalogChanges;
    std::unique_ptr<DesktopImportedVideoAutoSync> m_importedVideoSync;
    // The video view model of the sync that runs; the sync keeps it alive past the page.
    std::shared_ptr<DesktopSessionVideoViewModel> m_syncViewModel;
    QSet<QString> m_duplicateIds;
    SessionLibraryViewModel::SessionList m_duplicatesOf;
    QString m_place;
    bool m_firstLoadStarted = false;
    bool m_rebuildPosted = false;
    SessionLibraryViewModel::SessionList m_builtSessions;
    bool m_builtLoading = false;
    bool m_builtError = false;
    bool m_importing = false;
    bool m_deleting = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
