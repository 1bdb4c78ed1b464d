/*
 * Turns a session, its playback data, an overlay layout and an export target into the request the
 * export queue works from. resolveExportLayout settles what is drawn: it completes the widget
 * list, points camera widgets at clips and writes the background clip's framing into the layout's
 * main camera fields. buildRequest does not call it; it encodes the layout it is given, so a
 * caller that wants those changes resolves the layout first. buildRequest also gathers audio
 * snapshots and joins audio, framing and picture parts into the head of a scope key, which
 * buildMetadata completes. Optional key parts are left out when they hold only defaults.
 */
#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"

#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/features/video_export/domain/day_optimal_export_timeline.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_request_data.h"
#include "quintrel_core/features/video_export/domain/session_video_export_source_assignments.h"
#include "quintrel_core/features/video_export/domain/session_video_stitched_cut.h"
#include "quintrel_core/features/video_export/domain/video_export_stitching.h"
#include "quintrel_core/features/video_export/domain/video_export_timeline_rules.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/intro_title_timeline.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"
#include "quintrel_core/features/video_overlay/domain/overlay_wire_name.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/number_text.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &requestBuilderLog()
{
    return AppLog::of("video_export");
}

int requestBuilderQuarterTurns(qint64 turns)
{
    // In C++ the remainder keeps the sign of the left operand, so a single % could give a negative
    // turn. Adding 4 and reducing again brings any input into 0 to 3: -1 gives -1, then 3, and 5
    // gives 1, then 5, then 1.
    return int(((turns % 4) + 4) % 4);
}

QList<SessionVideoSegment> requestBuilderClipsOf(const SessionPlaybackData *playback)
{
    // Null playback counts as having no clips, so callers can pass an absent session through
    // without a check of their own.
    if (!playback)
        return {};
    return QList<SessionVideoSegment>(playback->videoSegments().begin(), playback->videoSegments().end());
}

bool requestBuilderHasVisible(const SessionVideoLayoutDocument &layout, OverlayWidgetType type)
{
    // Works on a whole document and relies on its z-order list to leave out hidden widgets. The
    // list version below reads the visible flag itself, because it is given a bare widget list
    // that is not yet part of a document.
    const QList<int> order = layout.visibleWidgetIndexesInZOrder();
    return std::any_of(order.begin(), order.end(), [&](int index) { return layout.widgets[index].type == type; });
}

bool requestBuilderListHasVisible(const QList<SessionVideoLayoutWidget> &widgets, OverlayWidgetType type)
{
    return std::any_of(widgets.begin(), widgets.end(),
                       [type](const SessionVideoLayoutWidget &widget) { return widget.visible && widget.type == type; });
}

bool requestBuilderHasFramingOf(double zoom, double panX, double panY)
{
    // Exact comparison is meant here: 1.0, 0.0 and 0.0 are the literal values this code writes for
    // an unframed picture, so a reset layout compares equal and counts as having no framing.
    return zoom != 1.0 || panX != 0.0 || panY != 0.0;
}

QString requestBuilderSha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Every export carries branding; a layout without it gets the standard corner mark on top.
QList<SessionVideoLayoutWidget> widgetsWithMandatoryWatermark(const SessionVideoLayoutDocument &layout)
{
    QList<SessionVideoLayoutWidget> widgets = layout.widgets;
    const bool hasWatermark = std::any_of(widgets.begin(), widgets.end(), [](const SessionVideoLayoutWidget &widget) {
        return widget.type == OverlayWidgetType::watermark;
    });
    if (hasWatermark)
        return widgets;
    // Starting from 0 means the mark never lands below z-index 1, even if every widget is
    // negative. Widgets at 2 and 7 put it at 8; widgets all at -3 put it at 1.
    qint64 top = 0;
    for (const SessionVideoLayoutWidget &widget : widgets)
        top = std::max(top, widget.zIndex);
    // The box starts at x 0.86 and is 0.14 wide, so its right edge falls exactly on 1.0, while its
    // top sits 0.03 down.
    SessionVideoLayoutWidget watermark(OverlayWidgetType::watermark, OverlayBoundsPlacement{0.86, 0.03, 0.14, 0.06});
    watermark.visible = true;
    watermark.showLabel = true;
    watermark.zIndex = widgets.isEmpty() ? 1 : top + 1;
    watermark.background = OverlayWidgetBackground{.visible = true, .opacity = 0.58, .cornerRadius = 0.16};
    requestBuilderLog().info(QStringLiteral("Mandatory watermark added to export layout missing branding: id=") + layout.id
                             + QStringLiteral(" widgets=") + QString::number(widgets.size()) + QLatin1Char('.'));
    // Appending leaves the indexes of the existing widgets as they were. Camera slots are
    // identified by widget index, so inserting at the front would shift every slot by one.
    widgets.append(watermark);
    return widgets;
}

QList<SessionVideoLayoutWidget> widgetsWithIntroTitleChoice(
    const QList<SessionVideoLayoutWidget> &widgets, std::optional<bool> choice, const QString &layoutId)
{
    // The outcome only selects the log line. The list to use is always the returned one, also when
    // the outcome is unchanged.
    auto [outcome, next] = applyIntroTitleChoice(widgets, choice);
    switch (outcome) {
    case IntroTitleChoiceOutcome::inserted:
        requestBuilderLog().info(QStringLiteral("Intro title added to export: the layout has none (id=") + layoutId
                                 + QStringLiteral(")."));
        break;
    case IntroTitleChoiceOutcome::shown:
        requestBuilderLog().info(
            QStringLiteral("Intro title shown in export: hidden in the layout but wanted for this export (id=") + layoutId
            + QStringLiteral(")."));
        break;
    case IntroTitleChoiceOutcome::hidden:
        requestBuilderLog().info(
            QStringLiteral("Intro title hidden from export: not wanted for this export (id=") + layoutId + QStringLiteral(")."));
        break;
    case IntroTitleChoiceOutcome::unchanged:
        break;
    }
    return next;
}

std::optional<double> requestBuilderBoxAspect(const SessionVideoSegment &clip)
{
    // Only the portrait and landscape names force a shape, 0.5625 and about 1.78. Any other value
    // gives no aspect, and the caller then keeps the box as it is.
    const auto aspect = overlayFromWireName<CameraBoxAspect>(clip.boxAspect);
    if (aspect == CameraBoxAspect::portrait)
        return 9.0 / 16.0;
    if (aspect == CameraBoxAspect::landscape)
        return 16.0 / 9.0;
    return std::nullopt;
}

} // namespace

// Settles one camera widget in three steps: which source it shows, which box it fills, and how the
// picture is framed inside that box. The index must be the widget's position in the same list the
// slot clips were resolved from, since the slot map, the composition and the assignments are all
// looked up by it.
SessionVideoLayoutWidget cameraWidgetForVideoExport(const SessionVideoLayoutWidget &widget, int index,
    const QMap<int, QString> &slotClips, const SessionVideoComposition &composition,
    const QList<SessionVideoSegment> &clips, double frameAspect, const SessionVideoExportSourceAssignments &assignments)
{
    std::optional<QString> chosen;
    if (const auto found = slotClips.constFind(index); found != slotClips.constEnd())
        chosen = found.value();
    // A slot the composition leaves open takes the source chosen for it, "off" included.
    if (!composition.clipGroupIdForSlot(index) && assignments.hasSourceForCameraWidget(index))
        chosen = assignments.sourceIdForCameraWidget(chosen, index);
    // A camera without a source is hidden, not dropped, so the list keeps its length and later
    // widgets keep their indexes.
    if (!chosen)
        return widget.copyWith({.visible = false});
    const QString &clipKey = *chosen;
    // This may find nothing although a source was chosen. The widget then still carries the chosen
    // key, but with neutral framing and without a box from a clip.
    const std::optional<SessionVideoSegment> clip = sessionVideoSegmentMatchingSource(clips, clipKey);

    // The box is picked by rank: the clip's own box wins over the composition's box for the slot,
    // which wins over the widget's bounds. If none of them exists, placement stays empty and the
    // widget keeps the placement it had.
    std::optional<OverlayBoundsPlacement> placement = composition.boxForSlot(index);
    if (!placement) {
        if (const OverlayBoundsPlacement *own = boundsOf(widget.placement))
            placement = *own;
    }
    // All four values must be present; a box with only some of them is ignored as a whole. The
    // test is for presence, so an x or y of 0.0 still counts as set.
    if (clip && clip->boxX && clip->boxY && clip->boxWidth && clip->boxHeight)
        placement = OverlayBoundsPlacement{*clip->boxX, *clip->boxY, *clip->boxWidth, *clip->boxHeight};
    const std::optional<double> aspect = clip ? requestBuilderBoxAspect(*clip) : std::nullopt;
    // Fitting comes after the ranking above so that it applies to whichever box won, the clip's
    // own one included.
    if (placement && aspect)
        placement = fitBoundsInsideToAspect(*placement, *aspect, frameAspect);

    // Starts from the widget's config so that settings not assigned below survive. Rotation, zoom,
    // pan and mirroring come from the clip alone: without one they fall back to neutral values
    // instead of keeping what the widget had stored.
    CameraOverlayConfig camera = widget.cameraConfig;
    camera.sourceId = clipKey;
    camera.rotationQuarterTurns = clip ? requestBuilderQuarterTurns(clip->rotationQuarterTurns) : 0;
    camera.zoomScale = clip ? clip->effectiveZoomScale() : 1.0;
    camera.panX = clip ? clip->panX : 0.0;
    camera.panY = clip ? clip->panY : 0.0;
    camera.mirrorImage = clip && clip->mirrorImage;

    SessionVideoLayoutWidget::Changes changes{.cameraConfig = camera};
    if (placement)
        changes.placement = OverlayWidgetPlacement(*placement);
    return widget.copyWith(changes);
}

namespace {

// Finds the clip that will fill the background and returns the key naming it, or nothing when no
// background resolves. The key depends on more than the clip: it also takes in whether the
// composition has background stints and whether it pins this very clip's group.
std::optional<QString> drawnBackgroundKey(const SessionVideoComposition &composition,
    const QList<SessionVideoSegment> &clips, const QList<SessionVideoCameraSlot> &cameraSlots)
{
    const std::optional<SessionVideoSegment> background
        = resolveCompositionBackgroundSegment(composition, clips, cameraSlots);
    if (!background)
        return std::nullopt;
    const bool hasStints = !sessionVideoBackgroundStintGroupIds(background, composition, clips).isEmpty();
    // Having a pinned group is not enough; the resolved background must belong to it. If another
    // clip was resolved instead, it is keyed as not pinned.
    const bool pinned = composition.backgroundClipGroupId() && background->groupId == *composition.backgroundClipGroupId();
    return sessionVideoBackgroundKey(background, hasStints, pinned, clips);
}

QList<SessionVideoStitchedCut> stitchedCutsOf(const SessionVideoLayoutDocument &layout,
    const SessionPlaybackData *playback, const SessionRecordingSummary &session, const SessionVideoExportTarget &target,
    const DayOptimalVideoExportRequestData *dayOptimal)
{
    // A failure to resolve the cuts does not stop the request: it is logged and the result is an
    // empty list, just as for a target that is not stitched. Callers then treat the export as one
    // picture. Only SessionVideoExportFailure is handled so; other exceptions pass on to the
    // caller.
    try {
        // Day-optimal data takes precedence over the target and needs no playback data, since its
        // sessions come with the plan.
        if (dayOptimal)
            return dayOptimalStitchedCutsFor(&layout, dayOptimal->plan, dayOptimal->sessions).cuts;
        if (target.isStitched() && playback)
            return VideoExportStitching::stitchedCutsForTarget(layout.mainCameraSourceId, *playback, session, target);
    } catch (const SessionVideoExportFailure &failure) {
        requestBuilderLog().debug(QStringLiteral("Spliced export cuts unresolved while building its request"),
                                  Json{{"reason", sessionVideoExportFailureReasonName(failure.reason())}});
    }
    return {};
}

// The rotation and mirroring of what is drawn: one entry for the whole export, or one per cut.
QString pictureKeyFor(const QList<SessionVideoStitchedCut> &cuts, const SessionVideoLayoutDocument &layout,
                      const QList<SessionVideoSegment> &clips)
{
    QList<SessionVideoExportPicture> pictures;
    if (cuts.isEmpty()) {
        pictures.append({layout.mainCameraMirrorImage, requestBuilderQuarterTurns(layout.mainCameraRotationQuarterTurns)});
    } else {
        // A cut's mirroring is compared with the layout's own, and the two cancel out: a mirrored
        // cut under a mirrored layout is recorded as false, a mirrored cut under an unmirrored
        // layout as true.
        const bool layoutMirror = layoutOwnBackgroundMirror(layout, clips);
        for (const SessionVideoStitchedCut &cut : cuts)
            pictures.append({cut.picture.mirror != layoutMirror, cut.picture.quarterTurns});
    }
    const bool plain = std::all_of(pictures.begin(), pictures.end(),
                                   [](const SessionVideoExportPicture &p) { return p.quarterTurns == 0 && !p.mirror; });
    // When nothing is turned or mirrored, the key gets no picture part at all, however many cuts
    // there are.
    if (plain)
        return {};
    // Entries follow cut order, so the same pictures in another order give another hash. Two cuts,
    // the first turned once and mirrored and the second plain, are joined as "1_true,0_false"
    // before hashing.
    QStringList entries;
    for (const SessionVideoExportPicture &picture : pictures) {
        entries.append(QString::number(picture.quarterTurns) + QLatin1Char('_')
                       + (picture.mirror ? QStringLiteral("true") : QStringLiteral("false")));
    }
    return QStringLiteral("picture-") + requestBuilderSha256Hex(entries.join(QLatin1Char(',')).toUtf8())
           + QLatin1Char(':');
}

QString framingKeyFor(const SessionVideoLayoutDocument &layout)
{
    // Unframed layouts add nothing to the key. Zoom 1.5 with pans 0.25 and -0.5 gives
    // "framing-1.5_0.25_-0.5:".
    if (!requestBuilderHasFramingOf(layout.mainCameraZoomScale, layout.mainCameraPanX, layout.mainCameraPanY))
        return {};
    return QStringLiteral("framing-") + shortestDouble(layout.mainCameraZoomScale) + QLatin1Char('_')
           + shortestDouble(layout.mainCameraPanX) + QLatin1Char('_') + shortestDouble(layout.mainCameraPanY)
           + QLatin1Char(':');
}

// Snapshots of every involved session's audio set-up, keyed by session key; a later session
// under the same key replaces the earlier one.
Json audioSnapshotsFor(const SessionRecordingSummary &session, const SessionPlaybackData *playback,
                       const SessionVideoLayoutDocument &layout, const DayOptimalVideoExportRequestData *dayOptimal)
{
    Json snapshots = Json::object();
    SessionAudioRuntime *runtime = SessionAudioRuntime::instance();
    // Without an audio runtime the object stays empty, and buildRequest then leaves the audio part
    // out of its key.
    if (!runtime)
        return snapshots;
    QList<SessionRecordingSummary> sessions{session};
    if (dayOptimal) {
        for (const auto &[key, contributor] : dayOptimal->sessions.entries())
            sessions.append(contributor.summary);
    }
    const QList<SessionVideoSegment> exportedClips = requestBuilderClipsOf(playback);
    for (const SessionRecordingSummary &summary : sessions) {
        const QString key = summary.storageKey();
        // The exported session's clips are the fallback. In a day-optimal export each contributor
        // is aligned against its own clips, provided its playback data is present.
        QList<SessionVideoSegment> clips = exportedClips;
        if (dayOptimal) {
            const DayOptimalExportSession *contributor = dayOptimal->sessions.find(key);
            if (contributor && contributor->playbackData)
                clips = requestBuilderClipsOf(contributor->playbackData.get());
        }
        // The background key comes from the layout, but it is looked up among this session's
        // clips, so the alignment can differ from one session to the next.
        const auto background = sessionVideoSegmentForBackgroundKey(layout.mainCameraSourceId, clips);
        const SessionVideoAlignment alignment = SessionVideoAlignment::resolve(background, clips,
            summary.videoAlignmentFootageId, summary.videoAlignmentId, summary.videoTelemetryOffsetMs);
        // A session for which the runtime captures nothing gets no entry, rather than an empty
        // one.
        if (std::optional<Json> snapshot = runtime->capture(summary, alignment, clips))
            snapshots[toStd(key)] = std::move(*snapshot);
    }
    return snapshots;
}

} // namespace

// The defaults may be null; encodeLayoutPayload then compares against the built-in default layout.
VideoExportRequestBuilder::VideoExportRequestBuilder(bool canRenderChaseFrames, const DefaultVideoOverlayLayouts *defaults)
    : m_canRenderChaseFrames(canRenderChaseFrames)
    , m_defaults(defaults)
{
}

// Run this once per layout. The clip's mirroring is folded into the layout's flag, so resolving
// the result again with the same mirrored clip would turn the flag back: false becomes true the
// first time and false the second.
SessionVideoLayoutDocument VideoExportRequestBuilder::resolveExportLayout(const SessionVideoComposition &composition,
    const SessionVideoLayoutDocument &layout, const SessionPlaybackData &playback,
    std::optional<bool> introTitleChoice) const
{
    // Both steps can lengthen the list, so they run before any index is taken. Every slot index
    // below refers to this list, not to layout.widgets.
    const QList<SessionVideoLayoutWidget> widgets
        = widgetsWithIntroTitleChoice(widgetsWithMandatoryWatermark(layout), introTitleChoice, layout.id);
    const bool hideHeartRate = playback.heartRateSamples().empty();
    const bool hideChaseMap = !m_canRenderChaseFrames;

    QList<SessionVideoCameraSlot> cameraSlots;
    for (int i = 0; i < widgets.size(); ++i) {
        // Only visible cameras become slots. Each slot stores the widget's index, not its count
        // among cameras: cameras at positions 1 and 4 are slots 1 and 4.
        if (widgets[i].type == OverlayWidgetType::camera && widgets[i].visible)
            cameraSlots.append({widgets[i].cameraConfig.sourceId, i});
    }

    const QList<SessionVideoSegment> clips = requestBuilderClipsOf(&playback);
    const std::optional<QString> backgroundKey = drawnBackgroundKey(composition, clips, cameraSlots);
    // The background key is looked up in two ways. This match supplies the frame shape and
    // framing, while the background key lookup further down supplies the clip that the slots are
    // resolved against.
    const std::optional<SessionVideoSegment> framingClip
        = backgroundKey ? sessionVideoSegmentMatchingSource(clips, *backgroundKey) : std::nullopt;
    const double frameAspect = sessionVideoFrameAspect(framingClip, layout.orientation);
    requestBuilderLog().debug(QStringLiteral("Export frame shape resolved"),
                              Json{{"aspect", frameAspect}, {"measured", framingClip && framingClip->frameAspect()}});

    const std::optional<SessionVideoSegment> slotBackground
        = backgroundKey ? sessionVideoSegmentForBackgroundKey(backgroundKey, clips) : std::nullopt;
    const QMap<int, QString> slotClips = resolveCameraSlotClips(slotBackground, cameraSlots, composition, clips);

    QList<SessionVideoLayoutWidget> exported;
    exported.reserve(widgets.size());
    for (int i = 0; i < widgets.size(); ++i) {
        const SessionVideoLayoutWidget &widget = widgets[i];
        if (widget.type == OverlayWidgetType::camera)
            // the builder's source assignments are always the empty value
            exported.append(cameraWidgetForVideoExport(widget, i, slotClips, composition, clips, frameAspect,
                                                      SessionVideoExportSourceAssignments{}));
        else if ((widget.type == OverlayWidgetType::heartRateGraph && hideHeartRate)
                 || (widget.type == OverlayWidgetType::mapboxChaseMap && hideChaseMap))
            exported.append(widget.copyWith({.visible = false}));
        else
            exported.append(widget);
    }

    // Checks the list from before the hiding loop, because in the exported list these widgets are
    // already invisible. The line is logged only when a widget that would have shown was really
    // hidden.
    if (hideHeartRate && requestBuilderListHasVisible(widgets, OverlayWidgetType::heartRateGraph)) {
        requestBuilderLog().info(
            QStringLiteral("Heart-rate overlay hidden from export: session has no heart-rate samples (id=") + layout.id
            + QStringLiteral(")."));
    }
    if (hideChaseMap && requestBuilderListHasVisible(widgets, OverlayWidgetType::mapboxChaseMap)) {
        requestBuilderLog().info(
            QStringLiteral("Chase-map overlay hidden from export: this host cannot render the chase map (id=") + layout.id
            + QStringLiteral(")."));
    }
    if (framingClip && framingClip->hasFraming()) {
        requestBuilderLog().debug(QStringLiteral("Background clip framed for export"),
            Json{{"zoom", framingClip->effectiveZoomScale()}, {"panX", framingClip->panX}, {"panY", framingClip->panY}});
    }

    // Mirroring is combined, so a mirrored layout over a mirrored clip comes out unmirrored.
    // Rotation, zoom and pan are replaced by the clip's values, or by neutral ones without a clip;
    // whatever the layout held before is lost. The source id falls back to the layout's when no
    // background resolved.
    return layout.copyWith({
        .widgets = exported,
        .mainCameraSourceId = backgroundKey.value_or(layout.mainCameraSourceId),
        .mainCameraMirrorImage = layout.mainCameraMirrorImage != (framingClip && framingClip->mirrorImage),
        .mainCameraRotationQuarterTurns = framingClip ? requestBuilderQuarterTurns(framingClip->rotationQuarterTurns) : 0,
        .mainCameraZoomScale = framingClip ? framingClip->effectiveZoomScale() : 1.0,
        .mainCameraPanX = framingClip ? framingClip->panX : 0.0,
        .mainCameraPanY = framingClip ? framingClip->panY : 0.0,
    });
}

VideoExportPrepareRequest VideoExportRequestBuilder::buildRequest(const CornerMarkerProvider &cornerMarkers,
    std::shared_ptr<const SessionVideoLayoutDocument> layout, const SessionVideoOverlayLabels &labels,
    SessionPlaybackDataPtr playbackData, std::optional<SessionVideoSectorTimingSnapshot> sectorTimingSnapshot,
    const SessionRecordingSummary &session, const SessionVideoExportTarget &target,
    const SessionVideoExportJobText &text, const VideoExportRequestOptions &options) const
{
    // A null layout is the caller's mistake and throws here, before anything is dereferenced. Null
    // playback data is accepted and yields no clips.
    if (!layout)
        throw std::invalid_argument("an export request needs a layout");
    const DayOptimalVideoExportRequestData *dayOptimal = options.dayOptimal.get();
    const QList<SessionVideoSegment> clips = requestBuilderClipsOf(playbackData.get());

    const QList<SessionVideoStitchedCut> cuts = stitchedCutsOf(*layout, playbackData.get(), session, target, dayOptimal);
    // Framing chosen for one clip only applies when every cut shows that clip.
    if (!cuts.isEmpty()
        && requestBuilderHasFramingOf(layout->mainCameraZoomScale, layout->mainCameraPanX, layout->mainCameraPanY)) {
        const std::optional<SessionVideoSegment> background
            = sessionVideoSegmentMatchingSource(clips, layout->mainCameraSourceId);
        // If the layout's source matches no clip, it cannot be shown that every cut uses it, so
        // the framing is dropped as well.
        const bool allFramed = background && stitchedCutsAllFrom(cuts, SessionVideoAlignment::groupKeyOf(*background));
        if (!allFramed) {
            // Makes a new document and repoints the local pointer; the caller's layout is shared
            // and const. Only zoom and pan are reset, rotation and mirroring stay.
            layout = std::make_shared<const SessionVideoLayoutDocument>(
                layout->copyWith({.mainCameraZoomScale = 1.0, .mainCameraPanX = 0.0, .mainCameraPanY = 0.0}));
        }
    }

    VideoExportPrepareRequest request;
    // Encoding must follow the framing reset above, so that the payload and the framing part of
    // the key describe the same picture.
    request.layoutPayload = encodeLayoutPayload(*layout);
    request.hasMapOverlay = hasChaseMapWidget(*layout);
    request.audioSnapshots = audioSnapshotsFor(session, playbackData.get(), *layout, dayOptimal);

    // The order is fixed: caller's prefix, audio, framing, picture. The audio part hashes the
    // snapshots' content, so a change in any captured set-up gives a different key.
    QString head = options.sourceAssignmentKeyPrefix;
    if (!request.audioSnapshots.empty())
        head += QStringLiteral("audio-") + requestBuilderSha256Hex(toJsonBytes(request.audioSnapshots)) + QLatin1Char(':');
    head += framingKeyFor(*layout);
    head += pictureKeyFor(cuts, *layout, clips);

    request.session = session;
    // Moved only now because the cuts and the audio snapshots read the playback data above. The
    // clips list is a separate copy and stays usable.
    request.playbackData = std::move(playbackData);
    request.target = target;
    request.labels = labels;
    request.text = text;
    request.sourceAssignments = SessionVideoExportSourceAssignments{};
    request.metadata = buildMetadata(session, head, layoutHasVisibleIntroTitle(*layout), target);
    // Sector timing is handed over only when a visible widget shows it; otherwise the request's
    // field is left alone.
    if (hasSectorStatusWidget(*layout))
        request.sectorTimingSnapshot = std::move(sectorTimingSnapshot);
    // The provider is called only when the chase map is visible and a provider was given, so
    // exports without the map skip its work.
    if (request.hasMapOverlay && cornerMarkers)
        request.cornerMarkers = cornerMarkers();
    request.destination = SessionVideoExportDestination::file;
    if (dayOptimal) {
        for (const auto &[key, contributor] : dayOptimal->sessions.entries())
            request.contributingSessionKeys.append(contributor.summary.storageKey());
    }
    request.dayOptimal = options.dayOptimal;
    // This has to stay after the last use of *layout; dereferencing the pointer once it has been
    // moved from would be a null access.
    request.layout = std::move(layout);
    return request;
}

SessionVideoExportJobMetadata VideoExportRequestBuilder::buildMetadata(const SessionRecordingSummary &session,
    const QString &scopeKeyHead, bool hasVisibleIntroTitle, const SessionVideoExportTarget &target) const
{
    // The parts are appended in a fixed order after the head. A whole-video target without in and
    // out laps, with no lap range and a visible intro, gives the head, "timed-laps|", "intro|" and
    // then the assignment key.
    QString key = scopeKeyHead;
    if (target.type == SessionVideoExportTargetType::wholeVideo && !target.includeInAndOutLaps)
        key += QStringLiteral("timed-laps|");
    if (target.lapRange)
        key += target.lapRange->scopeKeyMarker();
    if (hasVisibleIntroTitle)
        key += QStringLiteral("intro|");
    key += SessionVideoExportSourceAssignments{}.assignmentKey();

    SessionVideoExportJobMetadata metadata;
    metadata.sessionId = session.id;
    metadata.sessionTrackName = session.trackName;
    // An invalid start time is not copied, so the metadata's field keeps its initial state.
    if (session.startedAt.isValid())
        metadata.sessionStartedAt = session.startedAt;
    metadata.targetType = target.type;
    metadata.lapNumber = target.lapNumber;
    metadata.sourceAssignmentKey = key;
    return metadata;
}

Json VideoExportRequestBuilder::encodeLayoutPayload(const SessionVideoLayoutDocument &layout) const
{
    // These empty assignments feed only the log line; the payload is encoded from the layout
    // alone.
    const SessionVideoExportSourceAssignments assignments;
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // Built by joining: ids are the user's text and may hold "%".
    requestBuilderLog().debug([&] {
        const bool isDefault = m_defaults
                                   ? m_defaults->isDefaultEquivalent(layout)
                                   : layout.isDefaultEquivalent(DefaultVideoOverlayLayouts::builtInDefault().widgets);
        return QStringLiteral("Export overlay layout: id=") + layout.id + QStringLiteral(" widgets=")
               + QString::number(layout.widgets.size()) + QStringLiteral(" default=") + flag(isDefault)
               + QStringLiteral(" backgroundSourceId=") + assignments.backgroundSourceId
               + QStringLiteral(" drawnBackgroundId=") + layout.mainCameraSourceId + QStringLiteral(" cameraSlots=")
               + QString::number(assignments.cameraSources.size()) + QStringLiteral(" assignedCameraSlots=")
               + QString::number(assignments.assignedCameraSourceCount()) + QStringLiteral(" clipChoices=")
               + flag(assignments.cameraSourcesAreClipChoices) + QStringLiteral(" assignmentKey=")
               + assignments.assignmentKey() + QLatin1Char('.');
    });
    return encodeVideoLayoutDocument(layout);
}

bool VideoExportRequestBuilder::hasChaseMapWidget(const SessionVideoLayoutDocument &layout)
{
    // Hidden chase maps do not count. When resolveExportLayout hides the map because the host
    // cannot render it, buildRequest therefore marks no map overlay and asks for no corner
    // markers.
    return requestBuilderHasVisible(layout, OverlayWidgetType::mapboxChaseMap);
}

bool VideoExportRequestBuilder::hasSectorStatusWidget(const SessionVideoLayoutDocument &layout)
{
    // Counts visible widgets only, so a hidden sector status widget does not bring sector timing
    // into the request.
    return requestBuilderHasVisible(layout, OverlayWidgetType::sectorStatus);
}

} // namespace quintrel
