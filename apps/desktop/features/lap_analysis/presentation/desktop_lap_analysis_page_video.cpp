// The lap analysis page's video band: the entries of the drawn laps, the video setups of this
// session and of the compared ones with their overlays, and the band's height and seam.

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_scope.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page_parts.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_list.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair.h"
#include "apps/desktop/features/lap_charts/lap_chart_stack.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/widgets/desktop_pane_splitter.h"

#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"

#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <map>

namespace quintrel {

// Builds the band's whole input from the page's current state on every call, so a change reaches
// the band only through another push. The callbacks set here may run after this call has ended, so
// those that use the page hold a copy of its alive flag and test it before touching any member.
LapVideoPairInputs DesktopLapAnalysisPage::videoBandInputs()
{
    LapVideoPairInputs inputs;
    inputs.session = m_inputs.session;
    inputs.lap = subjectLap().lap();
    inputs.clock = m_clock.get();
    inputs.ownSession = !m_inputs.sessionOwnerUid.has_value();
    inputs.tileOrder = m_videoTileOrder;
    inputs.onAddFootage = m_inputs.onAddFootage;
    inputs.footageRevision = m_inputs.footageRevision;
    const auto alive = m_alive;
    inputs.onTileOrderChanged = [this, alive](QStringList order) {
        if (!*alive)
            return;
        // The order is stored before the push because the new inputs read it back from this
        // member.
        m_videoTileOrder = order;
        pushVideoBandInputs();
    };
    inputs.onClipsResolved = [this, alive](const QList<SessionVideoClip> &clips) {
        if (*alive)
            onSessionClipsResolved(m_inputs.session, clips);
    };
    inputs.onSessionClipsResolved = [this, alive](const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips) {
        if (*alive)
            onSessionClipsResolved(session, clips);
    };
    inputs.chaseMapLayerBuilder = DesktopChaseMapScope::layerBuilderOf(this);
    if (comparePromptOffered()) {
        inputs.companion = [this, alive](QWidget *parent) -> QWidget * {
            if (!*alive)
                return nullptr;
            return new LapCompareBox([this] { showLapList(); }, l10n(), parent);
        };
    }
    // A stitched lap has no video setup of its own: it borrows this session's layout and labels,
    // so its overlays wait until this session's model has a frame source and a layout.
    const bool overlays = m_state.showOverlays && m_ownVideoModel && m_ownVideoModel->frameSource()
        && m_ownVideoModel->layout() && m_overlayLabels;
    SessionPlaybackController *clock = m_clock.get();
    if (m_ownVideoModel)
        inputs.composition = lapVideoCompositionOf(*m_ownVideoModel);
    // A null model is fine here: the result is then an empty builder, as it is with overlays
    // switched off.
    inputs.overlayBuilder = tileOverlayBuilderFor(m_ownVideoModel.get(), m_layoutOverTiles);
    const std::shared_ptr<const SessionVideoSectorTimingSnapshot> sectorSnapshot = ownSectorSnapshot();
    // Leads from a band entry back to its lap, for the alignment callback below.
    std::map<QString, ComparisonLap> byId;
    // A lap of this session passes through with just its number and colour, since the session-wide
    // fields above serve it. A lap of another own session also brings its session and video setup,
    // and a stitched lap its plan with the sessions it was cut from. Laps of other origins are
    // skipped.
    for (const auto &[colour, lap] : drawnLapsInDisplayOrder()) {
        LapVideoEntry entry;
        entry.lap = lap.lap();
        entry.colour = colour;
        if (lap.origin() == ComparisonLapOrigin::ownSession) {
            entry.explicitId = lap.key();
            entry.label = sourceLabelFor(lap);
            entry.session = lap.session();
            // Before its clips are resolved and its model made, the tile plays without them.
            if (const auto other = m_otherVideoModels.find(lap.session().storageKey()); other != m_otherVideoModels.end()) {
                entry.composition = lapVideoCompositionOf(*other->second.model);
                entry.overlayBuilder = tileOverlayBuilderFor(other->second.model.get(), other->second.overTiles);
            }
        } else if (isOptimalOrigin(lap.origin())) {
            // A stitched lap gets a tile once its footage is prepared.
            const std::optional<OptimalLapFootage> footage = m_viewModel->optimalFootageFor(lap);
            if (!footage)
                continue;
            entry.explicitId = lap.key();
            entry.label = sourceLabelFor(lap);
            entry.optimalPlan = std::make_shared<const OptimalLapVideoPlan>(footage->plan);
            for (const auto &[key, session] : footage->sessions)
                entry.planSessions.insert(key, session);
            entry.dayOptimal = footage->overlay && footage->overlay->isDayLap();
            if (overlays && footage->overlay) {
                const std::shared_ptr<OptimalLapOverlaySource> source = footage->overlay;
                // The layout and its channel list are worked out once per push and captured, not
                // recomputed for each frame.
                const auto layout = source->layoutFor(m_layoutOverTiles(m_ownVideoModel->layout()));
                const QStringList channels = layout ? overlayChannelIdsOf(layout->widgets) : QStringList();
                const auto labels = m_overlayLabels;
                // A day lap's sectors are the day's, not this session's: it draws none.
                const auto snapshot = source->isDayLap() ? nullptr : sectorSnapshot;
                const bool chaseMaps = bool(inputs.chaseMapLayerBuilder);
                // Holding the source by shared pointer keeps the stitched lap's overlay data alive
                // for as long as the band keeps this builder, even if the view model has let go of
                // the footage.
                entry.overlayBuilder = [source, layout, channels, labels, clock, snapshot, chaseMaps](
                                           qint64 telemetryMs, bool isPlaying,
                                           const std::optional<QString> &sessionKey) -> std::optional<SessionVideoOverlayPreviewConfig> {
                    // The session key tells which of the lap's source sessions is playing at this
                    // moment, so the frame source can change from one piece of the lap to the
                    // next. Without one, the tile draws no overlay at that position.
                    SessionVideoOverlayFrameSource *frames = source->frameSourceFor(sessionKey, labels, channels, snapshot);
                    if (!frames)
                        return std::nullopt;
                    SessionVideoOverlayPreviewConfig config;
                    // This shares ownership of the source while pointing at the frames inside it:
                    // the configuration keeps the whole source alive and never deletes the frame
                    // source by itself.
                    config.frameSource = std::shared_ptr<SessionVideoOverlayFrameSource>(source, frames);
                    config.layout = layout;
                    // Telemetry time comes in milliseconds and the overlay wants microseconds:
                    // 83250 becomes 83250000.
                    config.positionUs = telemetryMs * 1000;
                    config.isPlaying = isPlaying;
                    config.playbackRate = clock->rate();
                    // The stitched lap's clock, not the source session's lap.
                    config.lapTimeOverride = std::make_shared<const OverlayLapTimeOverride>(
                        [source, sessionKey](qint64 frameMs) -> std::optional<qint64> {
                            return source->lapElapsedMsFor(sessionKey, frameMs);
                        });
                    config.hasChaseMapLayerBuilder = chaseMaps;
                    config.timelineMode = OverlayTimelineMode::exportTimeline;
                    return config;
                };
            }
        } else if (lap.origin() != ComparisonLapOrigin::thisSession) {
            continue; // friends' laps have no footage here
        }
        byId.emplace(entry.id(), lap);
        inputs.entries.append(entry);
    }
    // The map is copied into the callback, so lookups match the entries of this same push even
    // after the drawn laps change. An entry that is not in it has no aligned position.
    inputs.alignment = [this, alive, byId](const LapVideoEntry &entry, qint64 at) -> std::optional<qint64> {
        const auto found = byId.find(entry.id());
        if (!*alive || found == byId.end())
            return std::nullopt;
        return m_viewModel->trackPositionMsFor(found->second, at);
    };
    return inputs;
}

// Creates this session's video model at most once; later calls return at the first test. The
// labels must come first, because the factory takes them and syncOtherOverlayViewModels makes no
// model without them. If the factory returns null, the next call tries again.
void DesktopLapAnalysisPage::startOwnVideoModel()
{
    if (m_ownVideoModel || !m_inputs.videoBand || !m_inputs.videoBand->createVideoViewModel)
        return;
    m_overlayLabels = std::make_shared<const SessionVideoOverlayLabels>(buildVideoOverlayLabels(l10n()));
    m_ownVideoModel = m_inputs.videoBand->createVideoViewModel(m_inputs.session, *m_overlayLabels);
    if (!m_ownVideoModel)
        return;
    // Listening starts before the clips are handed over and the load begins, so a notification
    // from either one refreshes the band.
    m_ownVideoListening = m_ownVideoModel->addListener([this] { refreshVideoBandSoon(); });
    // The clips may have been resolved before this model existed; onSessionClipsResolved keeps
    // them for this moment.
    const auto resolved = m_resolvedClips.constFind(sessionKey());
    if (resolved != m_resolvedClips.constEnd())
        m_ownVideoModel->updateResolvedVideoClips(*resolved, true);
    startDetached(m_ownVideoModel->load());
    syncOtherOverlayViewModels();
}

// True while fewer than two laps are drawn though at least two could be: one drawn of three offers
// the prompt, two drawn of three does not.
bool DesktopLapAnalysisPage::comparePromptOffered() const
{
    return m_viewModel->drawnLaps().size() < 2 && m_viewModel->comparisonLaps().size() >= 2;
}

DesktopSessionVideoViewModel *DesktopLapAnalysisPage::otherVideoViewModel(const QString &key) const
{
    const auto found = m_otherVideoModels.find(key);
    return found == m_otherVideoModels.end() ? nullptr : found->second.model.get();
}

// Takes the clips of this session and of compared ones alike, told apart by storage key. For a
// compared session the result also decides whether it has a model at all: a first non-empty list
// can create one, and a later empty list drops it.
void DesktopLapAnalysisPage::onSessionClipsResolved(const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips)
{
    const QString key = session.storageKey();
    // Stored before anything else, because syncOtherOverlayViewModels reads this map to decide
    // which sessions have footage and to fill a new model.
    m_resolvedClips.insert(key, clips);
    if (key == sessionKey()) {
        if (m_ownVideoModel)
            m_ownVideoModel->updateResolvedVideoClips(clips, true);
        return;
    }
    if (DesktopSessionVideoViewModel *other = otherVideoViewModel(key))
        other->updateResolvedVideoClips(clips, true);
    if (syncOtherOverlayViewModels())
        refreshVideoBandSoon();
}

// Brings the models of compared sessions in line with the laps now shown: works out the wanted
// sessions, drops the models no longer wanted, then creates the ones still absent. Returns true
// when the wanted sessions differed from those held, which tells the caller to refresh the band.
bool DesktopLapAnalysisPage::syncOtherOverlayViewModels()
{
    const std::vector<ComparisonLap> &added = m_viewModel->addedLaps();
    if (added.empty() && m_otherVideoModels.empty())
        return false;
    // Only laps of the user's other sessions with footage on this computer, while shown.
    std::vector<std::pair<QString, SessionRecordingSummary>> wanted;
    const auto create = m_inputs.videoBand ? m_inputs.videoBand->createVideoViewModel : nullptr;
    if (create && m_overlayLabels) {
        for (const ComparisonLap &lap : added) {
            if (lap.origin() != ComparisonLapOrigin::ownSession || !m_viewModel->isShown(lap))
                continue;
            const QString key = lap.session().storageKey();
            const auto clips = m_resolvedClips.constFind(key);
            if (clips == m_resolvedClips.constEnd() || clips->isEmpty())
                continue;
            // Two laps of one session share one model, so each session is listed once.
            if (std::none_of(wanted.begin(), wanted.end(), [&key](const auto &w) { return w.first == key; }))
                wanted.emplace_back(key, lap.session());
        }
    }
    // The wanted keys are distinct, so equal counts with every wanted key present mean equal sets.
    // Holding A and C while A and B are wanted passes the count but fails on B.
    const bool same = wanted.size() == m_otherVideoModels.size()
        && std::all_of(wanted.begin(), wanted.end(), [this](const auto &w) { return m_otherVideoModels.count(w.first) > 0; });
    if (same)
        return false;
    for (auto it = m_otherVideoModels.begin(); it != m_otherVideoModels.end();) {
        const QString &key = it->first;
        if (std::any_of(wanted.begin(), wanted.end(), [&key](const auto &w) { return w.first == key; })) {
            ++it;
            continue;
        }
        // The model is moved out before the erase, which would otherwise destroy it while the band
        // may still be reading it.
        OtherVideoModel dropped = std::move(it->second);
        it = m_otherVideoModels.erase(it);
        // Cancelled before the disposal, so nothing the model reports while closing down can queue
        // a refresh.
        dropped.listening.cancel();
        const QString otherId = dropped.model->session().id;
        dropped.model->dispose();
        // The band's camera tiles read it until the band has its next inputs.
        m_retiredVideoModels.push_back(std::move(dropped.model));
        lapPageLog().debug(QStringLiteral("Dropped the video model of a compared session."),
                           Json{{"session", m_inputs.session.id}, {"other", otherId}});
    }
    for (const auto &[key, session] : wanted) {
        if (m_otherVideoModels.count(key))
            continue;
        // A session whose factory call gives null is passed over and stays without a model; the
        // next sync finds it absent and asks again.
        std::unique_ptr<DesktopSessionVideoViewModel> model = create(session, *m_overlayLabels);
        if (!model)
            continue;
        OtherVideoModel other;
        other.listening = model->addListener([this] { refreshVideoBandSoon(); });
        model->updateResolvedVideoClips(m_resolvedClips.value(key), true);
        // Moving the unique pointer into the map leaves the model itself where it is, so this
        // plain pointer stays valid for the load below.
        DesktopSessionVideoViewModel *loading = model.get();
        other.model = std::move(model);
        m_otherVideoModels.emplace(key, std::move(other));
        startDetached(loading->load());
        lapPageLog().info(QStringLiteral("Loading the video setup of a compared session."),
                          Json{{"session", m_inputs.session.id}, {"other", session.id}});
    }
    return true;
}

// Makes the overlay builder for a tile that plays a single session, this one or a compared one;
// hence the session key is ignored. It returns an empty builder while overlays are off or the
// model has no frame source or layout yet. The layout is passed through overTiles now and only its
// result is captured, so the builder does not depend on that reference later.
LapVideoOverlayBuilder DesktopLapAnalysisPage::tileOverlayBuilderFor(DesktopSessionVideoViewModel *model,
                                                                     SessionVideoOverlayLayoutOverTiles &overTiles)
{
    if (!m_state.showOverlays || !model || !model->frameSource() || !model->layout())
        return {};
    const std::shared_ptr<SessionVideoOverlayFrameSource> source = model->frameSource();
    const auto layout = overTiles(model->layout());
    const bool chaseMaps = bool(DesktopChaseMapScope::layerBuilderOf(this));
    SessionPlaybackController *clock = m_clock.get();
    return [source, layout, clock, chaseMaps](qint64 telemetryMs, bool isPlaying, const std::optional<QString> &) {
        SessionVideoOverlayPreviewConfig config;
        config.frameSource = source;
        config.layout = layout;
        config.positionUs = telemetryMs * 1000;
        config.isPlaying = isPlaying;
        config.playbackRate = clock->rate();
        config.hasChaseMapLayerBuilder = chaseMaps;
        config.timelineMode = OverlayTimelineMode::exportTimeline;
        return std::optional<SessionVideoOverlayPreviewConfig>(config);
    };
}

// Hands out the same shared snapshot until the model's timing differs in value. A change makes a
// new object instead of altering the old one, so overlay builders that captured the earlier
// snapshot keep a consistent one. With no model or no timing the result is null.
std::shared_ptr<const SessionVideoSectorTimingSnapshot> DesktopLapAnalysisPage::ownSectorSnapshot()
{
    const auto *timing = m_ownVideoModel ? &m_ownVideoModel->sectorTiming() : nullptr;
    if (!timing || !*timing) {
        m_sectorSnapshot.reset();
    } else if (!m_sectorSnapshot || !(*m_sectorSnapshot == **timing)) {
        m_sectorSnapshot = std::make_shared<const SessionVideoSectorTimingSnapshot>(**timing);
    }
    return m_sectorSnapshot;
}

void DesktopLapAnalysisPage::pushVideoBandInputs()
{
    // The band must take its new inputs before the retired models are cleared: in the reverse
    // order its tiles would still point at destroyed models.
    if (m_videoBand)
        m_videoBand->setInputs(videoBandInputs());
    // The band no longer shows the camera tiles of dropped sessions.
    m_retiredVideoModels.clear();
}

// Merges a burst of notifications into one push on the next turn of the event loop: three calls in
// a row queue one refresh, which reads the state as it is by then.
void DesktopLapAnalysisPage::refreshVideoBandSoon()
{
    // A view model may notify while the band is being built: the band hears of it after.
    if (m_bandRefreshQueued)
        return;
    m_bandRefreshQueued = true;
    const auto alive = m_alive;
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
            if (!*alive)
                return;
            // Cleared before the push, so a notification that arrives during the push queues
            // another refresh instead of being lost.
            m_bandRefreshQueued = false;
            pushVideoBandInputs();
        },
        Qt::QueuedConnection);
}

std::optional<double> DesktopLapAnalysisPage::videoBandLimit() const
{
    // Laid out against the bench's measured height; before the first layout there is none.
    // The charts column scrolls: nothing limits the band there but its own bounds.
    const double available = m_bench && !m_chartsColumn ? m_bench->height() : 0;
    // A height of 0 stands for "no limit known" and is passed on as an absent value, not as a
    // limit of zero. The charts' pinned minimum goes along, or 0 without a chart stack.
    return lapVideoBandLimit(available > 0 ? std::optional(available) : std::nullopt,
                             m_chartStack ? m_chartStack->minimumPinned() : 0.0);
}

// Sizes the band and its seam from the height the user chose, or else from an automatic height for
// the number of drawn laps. The limit is applied only to what is shown: the chosen height in the
// state is left alone, so it can take effect again once there is more room.
void DesktopLapAnalysisPage::applyVideoBandHeight()
{
    if (!m_videoBand)
        return;
    const std::optional<double> limit = videoBandLimit();
    const double requested = m_state.videoBandHeight ? *m_state.videoBandHeight
                                                     : LapVideoPair::automaticBandHeight(int(m_viewModel->drawnLaps().size()));
    m_videoBand->setRequestedHeight(lapVideoBandCeiling(requested, m_state.videoBandHeight, limit));
    if (m_videoSeam)
        m_videoSeam->setSize(lapVideoBandSeamClamp(requested, limit));
}

// Builds a new pane and seam on each call but keeps the one band widget, moving it into the new
// pane. Returns null when the page was given no video band.
QWidget *DesktopLapAnalysisPage::buildVideoPane(QWidget *parent)
{
    // With every lap hidden the band is empty, but its seam and stored height stay.
    if (!m_inputs.videoBand)
        return nullptr;
    auto *pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("lap-analysis-video-pane"));
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Comes before the band's inputs are built, so that the first ones can already carry this
    // session's model.
    startOwnVideoModel();
    if (!m_videoBand) {
        m_videoBand = new LapVideoPair(*m_inputs.videoBand, videoBandInputs(), l10n(), pane);
    } else {
        m_videoBand->setParent(pane);
        pushVideoBandInputs();
    }
    column->addWidget(m_videoBand);
    // Qt hides a widget when its parent changes, so a band that was moved must be shown again.
    m_videoBand->show();
    auto *seam = new DesktopPaneSplitter(Qt::Vertical, DesktopPaneEdge::trailing, pane);
    seam->setObjectName(QStringLiteral("lap-analysis-video-splitter"));
    seam->setShowIdleLine(true);
    m_videoSeam = seam;
    // While the seam is dragged the height changes only in memory; it is written to the layout
    // store once, when the drag ends.
    seam->setOnChanged([this](double size) {
        m_state.videoBandHeight = lapVideoBandSeamClamp(size, videoBandLimit());
        applyVideoBandHeight();
    });
    seam->setOnChangeEnd([this](double size) {
        m_state.videoBandHeight = lapVideoBandSeamClamp(size, videoBandLimit());
        applyVideoBandHeight();
        if (m_inputs.layoutStore)
            runLapPageTask(m_inputs.layoutStore->writeLapVideoBandHeight(*m_state.videoBandHeight));
    });
    // Runs after the seam is stored in its member, since this call sizes both the band and the
    // seam.
    applyVideoBandHeight();
    column->addWidget(seam);
    return pane;
}

} // namespace quintrel
