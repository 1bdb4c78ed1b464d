/*
 * Assembles the sessions page from the services of the run. Each optional service is tested first,
 * and an absent one leaves the matching page command unset. The callbacks are wired before the
 * page exists, so those that need it share a pointer that is filled in once the page is
 * constructed. Through that pointer, video sections and finished imports reach the page's sync
 * queue, and a section's deletion goes by way of the page.
 */
#include "apps/desktop/app/desktop_sessions_destination.h"

#include "apps/desktop/features/export/desktop_day_export_view_model.h"
#include "apps/desktop/features/media_import/desktop_day_import.h"
#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"
#include "apps/desktop/features/export/desktop_session_data_export.h"
#include "apps/desktop/features/export/desktop_session_export_view_model.h"
#include "apps/desktop/features/export/desktop_video_export.h"
#include "apps/desktop/features/export/presentation/desktop_session_data_export_dialog.h"
#include "apps/desktop/features/export/presentation/desktop_video_export_dialog.h"
#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_host.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/features/sessions/presentation/sessions_page.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>

namespace quintrel {

namespace {

// Translates the page's kind into the export dialog's. The session case leaves the switch for the
// shared return at the end, so a value outside the enum would also export as a session.
DesktopSessionDataExportScopeKind dataExportKindOf(SessionsDataExportKind kind)
{
    switch (kind) {
    case SessionsDataExportKind::library:
        return DesktopSessionDataExportScopeKind::library;
    case SessionsDataExportKind::day:
        return DesktopSessionDataExportScopeKind::day;
    case SessionsDataExportKind::session:
        break;
    }
    return DesktopSessionDataExportScopeKind::session;
}

// The export dialogs open without being waited for; each command needs its export root.
void wireSessionsExports(SessionsPage::Services &page, const DesktopSessionsDestinationServices &services)
{
    // The commands capture the service and not its texts, so l10n() is asked each time a command
    // runs.
    LocalizationService *localization = services.localization;
    if (std::shared_ptr<DesktopSessionDataExport> dataExport = services.dataExport) {
        // The captured shared pointer keeps the data export alive for as long as the page holds
        // this command.
        page.exportData = [dataExport, localization](QWidget *parent, SessionsDataExportKind kind,
                              QList<SessionRecordingSummary> sessions) {
            startDetached(showDesktopSessionDataExportDialog(
                parent, dataExport, {dataExportKindOf(kind), std::move(sessions)}, localization->l10n()));
        };
    }
    // This one is a raw pointer, so the video export must outlive the commands that capture it.
    // Without it both video commands stay unset, while the data export above is already wired.
    DesktopVideoExport *videoExport = services.videoExport;
    if (!videoExport)
        return;
    page.exportDayVideo = [videoExport, localization](QWidget *parent, QList<SessionRecordingSummary> sessions) {
        DesktopDayExportServices day = videoExport->dayExportServices();
        day.carDisplayName = [localization](const QString &car) { return sessionCarDisplayName(car, localization->l10n()); };
        auto model = std::make_shared<DesktopDayExportViewModel>(std::move(day), std::move(sessions));
        startDetached(showDesktopDayVideoExportDialog(parent, localization->l10n(), videoExport->dialogServices(), model));
    };
    page.exportSessionVideo = [videoExport, localization](QWidget *parent, SessionRecordingSummary session) {
        // The lambda captures nothing and takes all it needs as parameters. Its closure is a
        // temporary that is gone once this statement ends, whereas parameters are copied into the
        // coroutine and survive the wait. Captures would dangle after the first suspension.
        startDetached([](QPointer<QWidget> parent, DesktopVideoExport *exports, LocalizationService *localization,
                          SessionRecordingSummary session) -> QCoro::Task<> {
            auto resolving = exports->layoutSnapshotFor(session);
            const DesktopVideoExportLayoutSnapshot snapshot = co_await std::move(resolving);
            // The parent can be destroyed while the layout resolves; the QPointer is then null and
            // no dialog opens.
            if (!parent)
                co_return;
            // The model gets a function that returns this one copy, so layout changes made after
            // this point do not reach the open dialog.
            auto layout = snapshot.layout;
            auto model = std::make_shared<DesktopSessionExportViewModel>(
                exports->sessionExportServices(), [layout] { return layout; }, std::move(session));
            co_await showDesktopVideoExportDialog(parent, localization->l10n(), exports->dialogServices(), model);
        }(parent, videoExport, localization, std::move(session)));
    };
}

// The page forgets the session's footage once its video storage went; a page already gone has
// no section left to ask.
QCoro::Task<> deleteSessionVideoThroughPage(std::shared_ptr<QPointer<SessionsPage>> page, SessionRecordingSummary session)
{
    // Looked up when the deletion is asked for, not when it is wired. Without a page the task
    // completes and nothing is deleted.
    if (QPointer<SessionsPage> shown = *page)
        co_await shown->deleteSessionVideo(std::move(session));
}

} // namespace

// Fills the page's services first and constructs the page last, since they are moved into its
// constructor. services.library is dereferenced unchecked and must not be null.
QWidget *buildDesktopSessionsDestination(DesktopSessionsDestinationServices services, QWidget *parent)
{
    SessionsPage::Services page;
    page.library = SessionLibraryViewModel::Library::of(*services.library);
    page.timers = services.timers;
    page.localization = services.localization;
    page.layoutStore = services.layoutStore;
    page.catalog = &RuntimeTrackCatalog::shared();
    page.navigator = services.navigator;
    page.libraryActions = services.libraryActions;
    page.onPlaceChanged = services.onPlaceChanged;
    page.showMessage = services.showMessage;
    page.readFootage = services.readFootage;
    page.playbackSource = &services.library->playbackDataSource();
    page.dayTrackOutlineLoader = services.dayTrackOutlineLoader;
    DesktopSessionVideoServices video = services.sessionVideo;
    video.localization = services.localization;
    // The page's outcomes (automatic sync found, not found, failed) go to the window's snack bar.
    if (!video.showMessage)
        video.showMessage = services.showMessage;
    // The page does not exist yet, so the callbacks share this box and see the page once it is
    // stored at the end. A plain QPointer copied into them now would stay null for good. The box
    // does not keep the page alive: its QPointer turns null when the page is destroyed.
    auto shownPage = std::make_shared<QPointer<SessionsPage>>();
    if (services.deleteSessionVideo) {
        page.deleteSessionVideo = services.deleteSessionVideo;
        // The page holds the real deletion, while a section gets this detour through the page, so
        // the page can forget the footage as well.
        video.deleteSessionVideo = [shownPage](SessionRecordingSummary session) {
            return deleteSessionVideoThroughPage(shownPage, std::move(session));
        };
    }
    services.sessionVideo = video;
    if (video.isAvailable()) {
        page.videoSection = [video, shownPage](
                                const SessionRecordingSummary &session, DesktopSessionVideoSectionController &controller) {
            // The page's queue of imported-footage syncs: the section shows its run for the session.
            DesktopSessionVideoServices services = video;
            // Each section gets its own copy of the services. One built before the page is stored
            // in the box keeps whatever importAutoSync the copy came with.
            if (QPointer<SessionsPage> shown = *shownPage)
                services.importAutoSync = shown->importedVideoAutoSync();
            return new DesktopSessionVideoSection(std::move(services), session, controller);
        };
    }
    if (auto actions = services.footageActions) {
        page.footageActions = [actions, localization = services.localization, showMessage = services.showMessage](
                                  const SessionRecordingSummary &session) {
            auto *area = new QWidget;
            auto *row = new QHBoxLayout(area);
            row->setContentsMargins(0, 0, 0, 0);
            // The actions take a function that yields a session; here it returns the same captured
            // one each time.
            row->addWidget(actions(area, localization, [session] { return std::optional(session); }, showMessage));
            // The stretch takes the spare width, so the actions keep to the leading edge. The area
            // is returned without a parent, so the caller must place it in a layout or delete it.
            row->addStretch(1);
            return area;
        };
    }
    // Footage added to a session goes to the page's queue of imported-footage syncs, also when
    // the session's page has closed by the time the import ends.
    const DesktopImportedFootageHandOn syncImported = [shownPage](
                                                          const SessionRecordingSummary &session, const QSet<QString> &before) {
        // This is the whole sessions page, not the page of one session. If it is gone too, or has
        // no queue, the footage is not queued for a sync.
        if (QPointer<SessionsPage> shown = *shownPage) {
            if (DesktopImportedVideoAutoSync *sync = shown->importedVideoAutoSync())
                sync->enqueue(session, before);
        }
    };
    if (auto addFootage = services.addFootage) {
        // The same action is offered twice, as the page's add-media callback and as a named
        // footage command, and both hand imported footage to the same queue.
        page.addMedia = [addFootage, syncImported, localization = services.localization](
                            QWidget *parent, const SessionRecordingSummary &session) {
            addFootage(parent, *localization, session, syncImported);
        };
        page.footageCommands.push_back({QStringLiteral("add-footage"),
            [](const AppLocalizations &l10n) { return l10n.desktopSessionsAddFootage(); },
            [addFootage, syncImported, localization = services.localization](
                QWidget *parent, const SessionRecordingSummary &session) {
                addFootage(parent, *localization, session, syncImported);
            }});
    }
    if (auto add = services.addVideoFiles) {
        // The label is a function of the texts, so the page can ask for it again in another
        // language.
        page.footageCommands.push_back({QStringLiteral("add-video-files"),
            [](const AppLocalizations &l10n) { return l10n.desktopSessionsAddVideoFiles(); },
            [add, syncImported, localization = services.localization](QWidget *parent, const SessionRecordingSummary &session) {
                const AppLocalizations &l10n = localization->l10n();
                add(parent, l10n.desktopSessionsAddVideoFiles(), l10n.desktopVideoFileFilter(), session, syncImported);
            }});
    }
    if (auto importDay = services.importDayFootage) {
        page.importDayVideos = [importDay, localization = services.localization](QWidget *parent, const SessionDayVenueGroup &day) {
            // The page's queue syncs the day's imported footage afterwards.
            auto *page = qobject_cast<SessionsPage *>(parent);
            // The queue is found through the parent, which has to be the sessions page itself. For
            // another widget the cast gives null and the import runs without a queue.
            importDay(parent, *localization, QList<SessionRecordingSummary>(day.sessions.begin(), day.sessions.end()),
                page ? page->importedVideoAutoSync() : nullptr);
        };
    }
    if (DesktopDayImport *dayImport = services.dayImport) {
        page.dayImporter = dayImport;
        // Asked of the importer at each call, since the answer can change while the page is open.
        page.canStartDayImport = [dayImport] { return dayImport->canStartDay(); };
    }
    page.loadVideoSegments = services.loadVideoSegments;
    page.importer = services.sessionImport;
    page.importScans = services.sessionScans;
    page.importCopies = services.sessionCopies;
    // The view model factory and the clip resolver are passed on even when isAvailable() was false
    // and no video section was set.
    page.videoViewModelFactory = video.createViewModel;
    page.clipResolver = video.clipResolver;
    // Here the page is the giver: it passes its own sync object in, and the callback forwards it
    // to the background task model.
    if (DesktopBackgroundTasks *tasks = services.backgroundTasks)
        page.showAutoSync = [tasks](BackgroundAutoSync *sync) { tasks->setAutoSync(sync); };
    page.mapTiles = video.trackMapTiles;
    page.reducedMotion = services.reducedMotion;
    // Must run before the page's services are moved into the constructor below.
    wireSessionsExports(page, services);
    if (services.createLapAnalysisViewModel) {
        // Stays empty without session video; the lap page is wired all the same.
        std::optional<LapVideoPairServices> videoBand;
        if (video.isAvailable())
            videoBand = lapVideoBandServices(video);
        // The lapPage callback shares ownership of the host, so one host serves each lap opened
        // and lives as long as that callback. The values are matched by position, so their order
        // must follow the Services struct.
        auto host = std::make_shared<DesktopLapAnalysisHost>(DesktopLapAnalysisHost::Services{services.localization,
            services.layoutStore, services.clock, services.timers, services.createLapAnalysisViewModel,
            services.addComparisonLapSources, videoBand, video.createViewModel, video.trackMapTiles, services.reducedMotion});
        page.lapPage = [host](const SessionRecordingSummary &session, const SessionLapSummary &lap, SessionsLapPageInputs in,
                           QWidget *parent) -> SessionsLapPage {
            QPointer<DesktopLapAnalysisPage> opened = host->openLap(session, lap,
                {std::move(in.onBack), std::move(in.onAddFootage), in.ownsAllTimeBestLap, in.footageRevision}, parent);
            // The updater holds the lap page weakly and may be called after that page has closed,
            // when it does nothing.
            return {opened, [opened](const SessionRecordingSummary &refreshed, const SessionLapSummary &lap, qint64 revision,
                                bool ownsAllTimeBestLap) {
                        if (!opened)
                            return;
                        // The arguments change order here: the callback receives the lap before
                        // the best-lap flag, but updateSession takes the flag first.
                        opened->updateSession(refreshed, ownsAllTimeBestLap, lap);
                        opened->setFootageRevision(revision);
                    }};
        };
    }
    // Callbacks that run inside this constructor still find the shared pointer null; it is set
    // right after.
    auto *sessions = new SessionsPage(std::move(page), parent);
    *shownPage = sessions;
    return sessions;
}

} // namespace quintrel
