/*
 * Turns the services the earlier stages built into the visible main window. Most of the work is
 * filling one QuintrelDesktopAppServices value with borrowed pointers and callbacks, which is then
 * moved into the app widget. What depends on optional services, such as the clip store, a ready
 * backend or the video export, is wired only where those exist. The callbacks capture raw pointers
 * into DesktopStartupServices, so the services have to outlive the window. Slow work is started
 * without waiting or put off until after the first paint, and the hosted track catalogue and the
 * update check begin once the window has its content.
 */
#include "apps/desktop/app/startup_window_stage.h"

#include "apps/desktop/app/automation_report.h"
#include "apps/desktop/app/automation_steps.h"
#include "apps/desktop/app/desktop_startup_services.h"
#include "apps/desktop/app/first_paint_watcher.h"
#include "apps/desktop/app/quintrel_desktop_app.h"
#include "apps/desktop/features/account/presentation/desktop_sign_in_page.h"
#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_scope.h"
#include "apps/desktop/features/export/desktop_sector_timing.h"
#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"
#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"
#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/media_import/desktop_video_file_panel.h"
#include "apps/desktop/features/media_import/presentation/desktop_add_media_dialog.h"
#include "apps/desktop/features/media_import/presentation/desktop_day_import_dialog.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_footage_actions.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/desktop_video_auto_sync_detect.h"
#include "apps/desktop/features/session_video/session_video_offset_save.h"
#include "apps/desktop/features/video/mpv_library.h"
#include "apps/desktop/platform/desktop_host.h"
#include "apps/desktop/platform/screen_saver_wake_lock_backend.h"
#include "apps/desktop/shell/desktop_shell.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/session_video/domain/session_video_composition.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/settings/domain/app_language_preference.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_preparer.h"
#include "quintrel_core/features/video_export/data/video_export_playback_loader.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_library.h"
#include "quintrel_core/features/video_sync/data/video_audio_extractor.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_imagery.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>

namespace quintrel {

namespace {

// A session's clips, copied and linked. The store comes in as a parameter: a page's copy of the
// service lambda, and its captures, go with the page while the clips are read.
QCoro::Task<DesktopSessionFootage> sessionFootageOf(SessionRecordingSummary session, FileSessionVideoLinkStore *links)
{
    const QList<SessionVideoSegment> segments = co_await links->loadSegments(session);
    DesktopSessionFootage footage;
    for (const SessionVideoSegment &segment : segments) {
        // Each segment counts once, by where its file lies for this session: three segments of
        // which two have managed paths give two copied clips and one linked clip. No segments
        // leave both counts as they start.
        if (links->isManagedVideoPath(session.storageKey(), segment.localPath))
            ++footage.copiedClips;
        else
            ++footage.linkedClips;
    }
    co_return footage;
}

// The session video page's sector strip with all-time bests. The loader comes in as a parameter,
// kept in the coroutine's frame: a capture of the page's service lambda is gone when the page
// closes (its session deleted) while the timing still runs on a worker.
QCoro::Task<std::optional<SessionVideoSectorTimingSnapshot>> sessionVideoSectorTiming(
    SessionPlaybackDataPtr playback, SessionRecordingSummary summary, LiveSectorHistoryLoader *history)
{
    const QString scope = QStringLiteral("desktop_session_video");
    // The summary is copied here and moved only in the second step, which needs it as well. The
    // playback has its last use here and can be moved at once.
    auto resolving = resolveDesktopSectorTimingSnapshot(scope, std::move(playback), summary);
    DesktopSectorTimingResolution resolution = co_await std::move(resolving);
    auto adding = desktopSectorTimingWithHistory(std::move(resolution), scope, std::move(summary), history);
    co_return co_await std::move(adding);
}

} // namespace

// Expects the earlier stages to have run. For instance overlayLayouts is dereferenced below
// without a check, which holds because buildStartupLayouts fills it both with and without a
// backend.
void showStartupWindow(DesktopStartupServices &s, DesktopHost &host, const DesktopStartupWiring &wiring)
{
    DesktopCloudSessionLibrary *library = s.library.get();
    // 56-58.
    AppLog::of("startup").info(QStringLiteral("Quintrel desktop starting."), Json {{"storageRoot", s.supportFolder}});
    s.partialCleanup = std::make_unique<StaleVideoPartialCleanup>(s.supportFolder, s.clock, s.timers);
    s.partialCleanup->scheduleAfterStartup();
    // The built-in catalogue is parsed on this thread, and the date symbols are loaded so the first
    // overlay drawn does not load them: both wait for the first frame, and for what that frame's
    // own callbacks do.
    callAfterFirstPaint(host.window(), [] {
        // The zero delay timer ends the paint callback first and runs this on a later turn of the
        // event loop. With qApp as its context, the work is dropped if the application object goes
        // before then.
        QTimer::singleShot(0, qApp, [] {
            ensureVideoOverlayDateSymbolsLoaded();
            SharedFuture<>::fromTask(populateRuntimeTrackCatalog());
        });
    });

    // 62. The main window.
    s.lifecycle = std::make_unique<QtAppLifecycleSource>();
    s.windowMetrics = std::make_unique<QtWindowMetricsSource>(host.window());
    // Collects everything the app widget gets. It is moved into the widget near the end of this
    // function, so a field set after that point would never reach the window.
    QuintrelDesktopAppServices app;
    app.capabilities = kDesktopCapabilities;
    app.sessionLibrary = library;
    app.sessionDataExport = s.sessionDataExport;
    app.videoExport = s.videoExport.get();
    // Without a link store none of the clip callbacks are set, and the session video gets no
    // players here. The view model factory further down checks for those players before it is
    // wired.
    if (FileSessionVideoLinkStore *links = s.videoLinks.get()) {
        app.loadVideoSegments = [links](SessionRecordingSummary session) { return links->loadSegments(std::move(session)); };
        app.deleteSessionVideo = [links](SessionRecordingSummary session) { return links->deleteVideo(std::move(session)); };
        app.clipResolver = s.clipResolver.get();
        // Assigns the whole struct at once, so it has to stay ahead of the single fields set
        // below. Moved after them, it would reset the ledger, the wake lock, the copy and the
        // footage access.
        app.sessionVideo = {s.videoPlayers.get(), &s.videoArbiter, &s.timers, &s.clock, nullptr};
        app.sessionVideo.pendingCloses = &s.pendingCloses;
        // The camera clocks the member was already told about, kept with the preferences.
        s.cameraClockLedger = std::make_unique<PreferencesCameraClockLedgerStore>(*s.preferences);
        app.sessionVideo.cameraClockLedger = s.cameraClockLedger.get();
        // The sync details keep the screen on through a long run, where the desktop lets them.
        const ScreenWakeLock::Log wakeLog = [](WakeLockLogLevel level, const QString &message) {
            AppLogger &log = AppLog::of("screen_wake_lock");
            level == WakeLockLogLevel::Warning ? log.warning(message) : log.info(message);
        };
        s.screenWakeLock = std::make_unique<ScreenWakeLock>(
            desktopScreenWakeLockBackend(QDBusConnection::sessionBus(), wakeLog), wakeLog);
        app.sessionVideo.wakeLock = s.screenWakeLock.get();
        // The page's offline copy of a clip: a job of the import queue.
        if (DesktopSessionFootageService *copies = s.footage ? s.footage->footage.get() : nullptr) {
            // The queue's own job is turned into the request type the page works with. The page
            // chooses the groups to copy and passes a step along with them, so both are handed on
            // untouched.
            app.sessionVideo.copyOffline = [copies](const SessionRecordingSummary &session, QSet<QString> groups,
                                               std::function<QCoro::Task<>()> beforeCopy) {
                return sessionVideoCopyRequestOf(copies->makeAvailableOffline(session, std::move(groups), std::move(beforeCopy)));
            };
        }
        if (s.footage && s.sessionImport) {
            s.sessionVideoFootage = std::make_unique<DesktopSessionVideoFootageAccess>(
                *s.sessionImport, *s.footage, s.folderVolumes.get());
            app.sessionVideo.footage = s.sessionVideoFootage.get();
        }
        app.readSessionFootage = [links](SessionRecordingSummary session) {
            return sessionFootageOf(std::move(session), links);
        };
    }
    app.libraryActions = s.libraryActions;
    app.accountRepository = s.auth;
    app.linkClient = s.linkClient.get();
    app.ownerSignIn = s.ownerSignIn.get();
    app.linkApprover = s.linkApprover.get();
    // Link tokens can only be adopted by an App Check watcher. Without one the callback stays
    // unset.
    if (s.appCheckWatcher) {
        WindowsSdkAppCheck *watcher = s.appCheckWatcher.get();
        app.linkTokenAdopter
            = [watcher](DesktopLinkAttestation attestation) { return watcher->adoptLinkToken(std::move(attestation)); };
    }
    app.updater = s.updater.get();
    app.updateTrackStore = s.updateTrackStore.get();
    app.shellLayoutStore = s.shellLayoutStore.get();
    // The desktop's motion setting, read once; GNOME's answer comes from a worker.
    s.reducedMotion = std::make_unique<DesktopReducedMotion>(DesktopReducedMotion::desktopSources());
    // Not awaited, so the window is built while the answer may still be on its way. Readers hold
    // the object itself, not a value copied at this point.
    startDetached(s.reducedMotion->read());
    app.reducedMotion = s.reducedMotion.get();
    DesktopBackgroundTasks *tasks = s.backgroundTasks.get();
    app.backgroundTasks = tasks;
    app.importDefaults = s.importDefaults.get();
    app.importDefaultsSyncing = s.importDefaultsSyncing;
    app.agentAccess = s.agentAccess.get();
    app.community = s.community.get();
    // 51. The lap analysis model of a library session, over the restoring playback source.
    if (s.ready) {
        // Units come from the account where there is one, else from the local settings. The cast
        // gives the conditional a common type: its two arms are pointers to different classes that
        // share only the UnitPreferences interface.
        UnitPreferences *units = s.unitPreferences ? static_cast<UnitPreferences *>(s.unitPreferences.get()) : s.settings.get();
        // The session video view model: telemetry, layouts and clips of one session.
        if (DesktopVideoExport *exports = s.videoExport.get(); exports && app.sessionVideo.players) {
            FileSessionVideoLinkStore *links = s.videoLinks.get();
            FileSessionVideoCompositionStore *compositions = s.compositions.get();
            app.sessionVideo.catalog = &RuntimeTrackCatalog::shared();
            // The route map's and lap map's imagery: one satellite cache while any map shows it,
            // held in memory only.
            SystemClock *clock = &s.clock;
            TimerService *timers = &s.timers;
            // The shared slot makes every copy of the callback below look at the same cache, while
            // the weak pointer inside keeps no tiles alive. The first map creates the cache, a
            // second map open at the same time gets that same one, and once both have let go the
            // next map finds the slot expired and creates a new one.
            auto openTiles = std::make_shared<std::weak_ptr<ChaseMapTileCache>>();
            app.sessionVideo.trackMapTiles = [clock, timers, openTiles] {
                if (auto tiles = openTiles->lock())
                    return tiles;
                auto tiles = ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImagery(), *clock, *timers);
                *openTiles = tiles;
                return tiles;
            };
            // May be null: buildStartupMedia creates the extractor only when it finds ffmpeg. The
            // sync resolver on the next line is created in either case, which is why it can be
            // dereferenced below.
            const VideoAudioExtractor *extractor = s.audioExtractor.get();
            VideoAutoSyncResolver *resolver = s.syncResolver.get();
            // Automatic sync runs the resolver over the clip's files; a reference offset found or
            // set by hand becomes the session's own calibration where the session holds it.
            const DesktopVideoAutoSyncDetect detect = desktopVideoAutoSyncDetect(*resolver);
            // Three ways to reach the session are combined here: the link store for its clips, the
            // library's write of the offset, and a fresh copy of the session loaded from the
            // library.
            const SessionVideoOffsetSave saveOffset = sessionVideoOffsetSave(*links,
                [library](SessionRecordingSummary summary, SessionVideoMutationToken token) {
                    return library->saveVideoSyncOffset(std::move(summary), std::move(token));
                },
                [library](SessionRecordingSummary summary) { return library->loadSessionCopy(std::move(summary)); });
            // Points at whichever repository buildStartupLayouts chose, the syncing or the local
            // one, so the page follows layout changes the same way in both modes.
            VideoLayoutLibraryRepository *layoutLibrary = &s.overlayLayouts->repository;
            LiveSectorHistoryLoader *sectorHistory = s.sectorHistory.get();
            const VideoPlaybackSlicing slicing {s.clock, s.timers, QStringLiteral("desktop_video_preview")};
            // Runs once for each view model the page asks for. Long-lived services are captured as
            // pointers, while detect, saveOffset and slicing are captured as values because they
            // are locals of this block and gone by the time a page opens.
            app.sessionVideo.createViewModel = [links, compositions, exports, units, extractor, resolver, detect, saveOffset,
                                                   layoutLibrary, sectorHistory, slicing](
                                                   const SessionRecordingSummary &session, const SessionVideoOverlayLabels &labels) {
                DesktopSessionVideoViewModelServices services;
                services.links = links;
                services.compositions = compositions;
                const QString key = session.storageKey();
                // The key is taken as a value: the session parameter is only a reference, and the
                // view model keeps this callback after the factory has returned.
                services.isManagedVideoPath = [links, key](const QString &path) { return links->isManagedVideoPath(key, path); };
                services.deleteFile = [](const QString &path) {
                    // Only an existing file is removed. A folder, an empty path or a file that is
                    // already gone is passed over without an error.
                    if (QFileInfo(path).isFile())
                        QFile::remove(path);
                };
                // The page opens on the UI loop: its vehicle rows are processed a slice at a time.
                services.loadPlayback = [links, exports, units, slicing](SessionRecordingSummary summary) {
                    // The parameter s of the inner lambda hides the startup services of the same
                    // name. Clips are read through the link store at load time, so each load sees
                    // the clips linked by then.
                    return loadVideoExportPlaybackData(exports->exportSessions(), std::move(summary), *units,
                        [links](SessionRecordingSummary s) { return links->loadSegments(std::move(s)); }, false, slicing);
                };
                // Captures a copy of the session, since the choices may be asked for long after
                // the factory's reference has ended.
                services.loadLayoutChoices = [exports, session] { return exports->layoutChoicesFor(session); };
                services.resolveLayout = [exports](SessionRecordingSummary summary,
                                             SessionVideoComposition composition) -> QCoro::Task<SessionVideoLayoutPtr> {
                    auto resolving = exports->layoutSnapshotFor(std::move(summary), std::move(composition));
                    const DesktopVideoExportLayoutSnapshot snapshot = co_await std::move(resolving);
                    // The snapshot holds more than the page needs. Only its layout is handed on,
                    // as a shared pointer that stays valid after the snapshot goes.
                    co_return snapshot.layout;
                };
                if (layoutLibrary) {
                    services.watchLayouts = [layoutLibrary](std::function<void()> changed) {
                        // The changed library is not passed on, only the fact that it changed. The
                        // subscription is returned, so whoever calls watchLayouts decides how long
                        // the notices last.
                        return layoutLibrary->watchLibrary().subscribe(
                            [changed = std::move(changed)](const SessionVideoLayoutLibrary &) { changed(); });
                    };
                }
                // The page's sector strip shows all-time bests from the library's earlier sessions.
                services.resolveSectorTiming = [sectorHistory](SessionPlaybackDataPtr playback, SessionRecordingSummary summary) {
                    // Calls a free coroutine and does not await here, so nothing this lambda
                    // captured has to survive the first suspension.
                    return sessionVideoSectorTiming(std::move(playback), std::move(summary), sectorHistory);
                };
                services.labels = labels;
                services.audioExtractor = extractor;
                services.syncResolver = resolver;
                services.detectAutoSync = detect;
                services.saveSessionVideoOffset = saveOffset;
                services.loadFrameDurationUs = [](QString path) -> QCoro::Task<std::optional<qint64>> {
                    // The probe lives in the coroutine's frame and so lasts until the awaited read
                    // has finished. Returning the probe's task directly from a plain lambda would
                    // destroy the probe before then.
                    const Mp4DisplayFrameProbe probe;
                    co_return co_await probe.probeVideoFrameDurationUs(std::move(path));
                };
                return std::make_unique<DesktopSessionVideoViewModel>(std::move(services), session);
            };
        }
        // Null when there is no video export. The lap analysis model is still offered then, just
        // without a preparer.
        DayOptimalVideoExportPreparer *dayOptimal = s.videoExport ? &s.videoExport->dayOptimalPreparer() : nullptr;
        app.createLapAnalysisViewModel = [library, units, dayOptimal](const SessionRecordingSummary &session) {
            DesktopLapAnalysisViewModel::Options options;
            options.dayOptimalPreparer = dayOptimal;
            // Loads the sessions when the model asks, not when it is created, so sessions added in
            // between are included.
            options.loadLibrarySessions = [library] { return library->loadSessions(); };
            return std::make_unique<DesktopLapAnalysisViewModel>(library->playbackDataSource(), session, *units, std::move(options));
        };
        if (wiring.comparisonSources)
            app.addComparisonLapSources = *wiring.comparisonSources;
    }
    // 60. The outline of a day's venue, over the library's restoring playback source.
    if (s.ready) {
        // Reads sessions through the library's playback source and takes the tracks from the
        // shared catalogue loader each time it needs them. Without a ready backend the app's
        // loader field is left as it was.
        s.dayTrackOutlines = std::make_unique<PlaybackSessionDayTrackOutlineLoader>(
            library->playbackDataSource(), [] { return TrackCatalogLoader::shared().loadTracks(); });
        app.dayTrackOutlineLoader = s.dayTrackOutlines.get();
    }
    DesktopSessionImport *imports = s.sessionImport.get();
    app.sessionFootageActions = [footage = s.footage.get()](QWidget *parent, LocalizationService *localization,
                                    std::function<std::optional<SessionRecordingSummary>()> selected,
                                    std::function<void(const QString &)> showMessage) {
        return createSessionFootageActions(parent, localization, *footage, std::move(selected), std::move(showMessage));
    };
    app.addVideoFiles = [imports](QWidget *parent, QString title, QString filter, SessionRecordingSummary session,
                            DesktopImportedFootageHandOn onImported) {
        // The task is started and let go, because the caller is a plain button action with nothing
        // to await. What follows an import goes through onImported instead.
        SharedFuture<bool>::fromTask(addDesktopVideoFiles(*imports, DesktopVideoFilePanel::system(parent), std::move(title),
            std::move(filter), std::move(session), std::move(onImported)));
    };
    // Takes a copy of addVideoFiles, so that callback must already be set at this point: copied
    // earlier, it would be empty. A copy is also needed because app itself is moved away below.
    app.addFootage = [footage = s.footage.get(), timers = &s.timers, pick = app.addVideoFiles](QWidget *parent,
                         LocalizationService &l10n, SessionRecordingSummary session, DesktopImportedFootageHandOn onImported) {
        // The texts are looked up when the file panel opens, so they are in the language in use at
        // that moment. The localization service is held by reference and has to outlive the
        // dialog. Files picked here and footage added by the dialog itself report to the same
        // onImported.
        auto pickFiles = [pick, &l10n, onImported](QWidget *at, SessionRecordingSummary picked) {
            pick(at, l10n.l10n().desktopSessionsAddVideoFiles(), l10n.l10n().desktopVideoFileFilter(), std::move(picked),
                onImported);
        };
        startDetached(addDesktopSessionFootage(
            parent, *footage->sessionImport, l10n, *timers, std::move(session), pickFiles, onImported));
    };
    DesktopDayImport *dayImport = s.dayImport.get();
    // The scans come from the same session import that addFootage uses, so both ways of adding
    // footage share one set of sources.
    app.importDayFootage = [dayImport, sources = s.footage->sessionImport.get(), timers = &s.timers](QWidget *parent,
                               LocalizationService &l10n, QList<SessionRecordingSummary> sessions,
                               DesktopImportedVideoAutoSync *autoSync) {
        DesktopDayImportPrompts prompts;
        // The source question watches for the camera; the picker's posters come from the day's folder.
        prompts.sources = sources;
        prompts.timers = timers;
        prompts.posterFrames
            = [sources](VideoImportMatchPtr match) { return sources->posterFrameFor(std::nullopt, std::move(match)); };
        // The busy notice goes to the window's message bar.
        prompts.showNotice = [screen = QPointer<QWidget>(parent)](const QString &text) {
            // Climbs from the page to the first ancestor that is the app widget and shows the text
            // there. The page may have closed by the time a notice comes: the QPointer is then
            // null, the loop does not run and the notice is dropped.
            for (QWidget *widget = screen.data(); widget; widget = widget->parentWidget()) {
                if (auto *root = qobject_cast<QuintrelDesktopApp *>(widget))
                    return root->showMessage(text);
            }
        };
        startDetached(importDesktopDayVideos(autoSync, parent, *dayImport, l10n, std::move(sessions), std::move(prompts)));
    };
    app.dayImport = dayImport;
    app.sessionImport = imports;
    app.sessionScans = s.footage->sessionImport.get();
    app.sessionCopies = s.footage->footage.get();
    // Worked out at each call from the tasks of that moment. A value stored here would be fixed to
    // what was running at the start.
    app.runningWork = [tasks] { return desktopQuitWorkOf(*tasks); };
    app.initialLanguage = s.language;
    PreferencesSettingsRepository *settings = s.settings.get();
    app.languagePersister = [settings](AppLanguagePreference preference) -> QCoro::Task<> {
        const auto saved = co_await settings->saveLanguagePreference(preference);
        // A refused write comes back as a false result, not as an exception. Throwing makes it
        // fail the task, so a caller that awaits the save can tell it from a success.
        if (!saved)
            throw std::logic_error("The platform preference store refused the write.");
    };
    app.consent = s.consent.get();
    app.lifecycle = s.lifecycle.get();
    app.windowMetrics = s.windowMetrics.get();
    app.linkWebHost = s.backend ? s.backend->config().linkWebHost : QString();
    app.supportFolder = s.supportFolder;
    // The check for a backend comes first, as its config can only be read where one exists. In
    // local mode the answer is therefore false, just as the link host above is empty.
    app.linkApprovedByBackendOwner = s.backend && desktopLinkApprovedByBackendOwner(s.backend->config());
    app.bugReport = {s.bugReportSink.get(), s.bugReportBuilder.get(), s.bugReports.get(), &s.clock, &s.timers};
    app.timers = &s.timers;
    app.clock = &s.clock;
    // The layouts destination works on the same library the export reads.
    app.overlayLayouts = &*s.overlayLayouts;
    app.defaultLayouts = &s.defaultLayouts;
    // Only the syncing library can hold presets the account does not have yet, so a local library
    // leaves this callback unset and listens for no resume.
    if (SyncingVideoLayoutRepository *syncing = s.syncingLayouts.get()) {
        app.presetsKeptOnlyHere = [syncing] { return syncing->presetsKeptOnlyOnThisComputer(); };
        // The subscription is kept in s because it has to last as long as the app runs. Only the
        // change to "resumed" reaches the repository, other states are ignored.
        s.layoutResume = s.lifecycle->onStateChanged([syncing](const QString &state) {
            if (state == u"resumed")
                syncing->notifyAppResumed();
        });
    }
    {
        const QString folder = automationReportFolder();
        TimerService *timers = &s.timers;
        // Shared so that all copies of the callback below see the same flag. A plain bool captured
        // by value would be separate in each copy.
        auto stepsStarted = std::make_shared<bool>(false);
        app.onShellShown = [folder, host = &host, timers, stepsStarted](DesktopShell &) {
            // The video library loads once the shell is painted, off the UI thread.
            MpvLibrary::preload();
            // No report folder means an ordinary run: the video library is still loaded, but
            // nothing is written and no steps are run.
            if (folder.isEmpty())
                return;
            writeAutomationReport(folder, host->window(), QStringLiteral("shell"));
            // The exchange sets the flag and returns its old value. On the first showing it gives
            // false and the steps start, on a second it gives true and they are skipped, while the
            // report above is written again each time.
            if (!std::exchange(*stepsStarted, true))
                SharedFuture<>::fromTask(runAutomationSteps(folder, &host->window(), *timers));
        };
        app.onSignInShown = [folder, host = &host, timers] {
            if (!folder.isEmpty())
                SharedFuture<>::fromTask(runAutomationSteps(folder, &host->window(), *timers, QStringLiteral("sign-in-steps.json")));
        };
    }
    // Built in its place in the window: moving a finished widget tree under another parent has
    // every widget of it take its style again.
    auto *scope = new DesktopChaseMapScope(s.chaseMap, nullptr, &host.window());
    // The scope is the parent from the moment the app widget is created, and adding it to the
    // scope's layout keeps that parent. As the services are moved out here, the lines after this
    // one read from s and not from app.
    scope->layout()->addWidget(new QuintrelDesktopApp(std::move(app), scope));
    host.setContent(scope);

    // 63. The hosted track catalogue, now and on every resume.
    if (const auto endpoint = IoRemoteTrackCatalogClient::endpointFor(wiring.feedConfig.catalogEndpoint)) {
        // No usable endpoint in the feed configuration means no client and no refresher, and the
        // app stays with the catalogue it already has.
        auto client = std::make_shared<IoRemoteTrackCatalogClient>(*endpoint, s.timers);
        s.catalogRefresher = std::make_unique<TrackCatalogRefresher>(s.catalogCache, client, *s.preferences, s.clock);
        s.catalogRefresh = std::make_unique<DesktopTrackCatalogRefresh>(*s.catalogRefresher, s.timers);
        // The lifecycle source passed here was created before the window and is what brings the
        // resumes. The refresh borrows the refresher by reference, so both are kept in s.
        s.catalogRefresh->start(s.lifecycle.get());
    }
    // 64.
    if (s.updater)
        s.updateCheck = SharedFuture<>::fromTask(s.updater->startAndCheckForUpdates());
}

} // namespace quintrel
