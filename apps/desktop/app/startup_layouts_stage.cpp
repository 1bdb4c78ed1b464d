/*
 * Fills the overlay layout and media import default parts of DesktopStartupServices, one stage of
 * the desktop start. Both the layout library and the import defaults have two forms: with a ready
 * backend a syncing repository over an attested cloud store, otherwise a purely local one. Callers
 * get the same overlayLayouts and importDefaults either way. The shipped defaults are applied to
 * defaultLayouts first, and the backend's own defaults are requested last, without waiting, into
 * that same object. Preferences, auth and the session audio must already be in place, as they are
 * read here.
 */
#include "apps/desktop/app/startup_layouts_stage.h"

#include "apps/desktop/app/desktop_startup_services.h"
#include "quintrel_core/features/media_import/data/local_media_import_defaults_repository.h"
#include "quintrel_core/features/media_import/data/syncing_media_import_defaults_repository.h"
#include "quintrel_core/features/video_overlay/data/asset_default_video_overlay_layout_source.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

void buildStartupLayouts(DesktopStartupServices &s, const DesktopStartupWiring &wiring)
{
    s.layoutStore = std::make_unique<PreferencesVideoLayoutStore>(*s.preferences);
    // 45. The shipped default layouts take the place of the built-in one for this run.
    s.defaultLayouts.applyResolvedDefaultFor(
        VideoOverlayLayoutOrientation::landscape, AssetDefaultVideoOverlayLayoutSource::landscape().load());
    s.defaultLayouts.applyResolvedDefaultFor(
        VideoOverlayLayoutOrientation::portrait, AssetDefaultVideoOverlayLayoutSource::portrait().load());
    // 46. The layout library: kept in step with the account's cloud copy when the backend is ready.
    if (s.ready) {
        // Built from the inside out: each object borrows the one before it by reference, so the
        // order is fixed and all of them have to stay in s.
        s.layoutDocuments = std::make_unique<DocumentVideoLayoutCloudStore>(s.backend->documents());
        s.layoutCloud = std::make_unique<AttestedVideoLayoutCloudStore>(*s.layoutDocuments, wiring.attestationWait);
        s.syncingLayouts = std::make_unique<SyncingVideoLayoutRepository>(
            *s.auth, *s.layoutCloud, *s.layoutStore, *s.preferences, s.clock, s.timers);
        s.overlayLayouts.emplace(VideoOverlayLayouts {*s.syncingLayouts, s.builtInLayouts});
    } else {
        s.layouts = std::make_unique<LocalVideoLayoutRepository>(*s.layoutStore);
        s.overlayLayouts.emplace(VideoOverlayLayouts {*s.layouts, s.builtInLayouts});
    }
    // Only one of syncingLayouts and layouts has been created by now, so a set syncingLayouts is
    // what tells the two modes apart.
    AppLog::of("video_layouts")
        .info(QStringLiteral("Desktop layout library resolved."),
            Json {{"syncing", s.syncingLayouts != nullptr}, {"firebase_ready", s.ready}, {"attested_sdk", true}});
    // 47. The media import defaults: kept in step with the account when the backend is ready.
    if (s.ready) {
        s.importDefaultsDocuments = std::make_unique<DocumentMediaImportDefaultsCloudStore>(s.backend->documents());
        s.importDefaultsCloud
            = std::make_unique<AttestedMediaImportDefaultsCloudStore>(*s.importDefaultsDocuments, wiring.attestationWait);
        s.importDefaults = std::make_unique<SyncingMediaImportDefaultsRepository>(
            *s.auth, *s.importDefaultsCloud, *s.preferences, s.clock, s.timers);
        s.importDefaultsSyncing = true;
    } else {
        s.importDefaults = std::make_unique<LocalMediaImportDefaultsRepository>(*s.preferences, s.clock);
    }
    if (SessionAudioRuntime *audio = s.sessionAudio.get()) {
        MediaImportDefaultsRepository *defaults = s.importDefaults.get();
        // Asks the repository anew on each call, so defaults changed after the start reach session
        // audio too. The captured raw pointer ties it to this importDefaults object, which must
        // not be replaced later.
        audio->setImportDefaultsSource([defaults] { return defaults->current(); });
    }
    AppLog::of("media_import_defaults_sync")
        .info(QStringLiteral("Desktop media import defaults resolved."), Json {{"syncing", s.importDefaultsSyncing}});
    // 59. The backend's default layouts, once the first signed-in, attested session exists.
    if (s.ready) {
        s.remoteLandscapeDefault = std::make_unique<DocumentDefaultVideoOverlayLayoutSource>(s.backend->documents());
        s.remotePortraitDefault = std::make_unique<DocumentDefaultVideoOverlayLayoutSource>(s.backend->documents(),
            QString::fromLatin1(DocumentDefaultVideoOverlayLayoutSource::kPortraitDocument));
        s.remoteDefaults = std::make_unique<RemoteDefaultVideoOverlayLayoutStartupLoader>(
            RemoteDefaultVideoOverlayLayoutStartupLoader::firstSignedInAttestedIdentity(*s.auth, wiring.attestationWait),
            *s.remoteLandscapeDefault, *s.remotePortraitDefault, s.defaultLayouts);
        // Started and not awaited: the load hangs on a sign-in that may come much later, and the
        // window must not wait for it.
        SharedFuture<>::fromTask(s.remoteDefaults->load());
    }
}

} // namespace quintrel
