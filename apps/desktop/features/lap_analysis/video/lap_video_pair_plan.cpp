// Where each tile's picture comes from: the footage of its lap at the cursor, the clip and file
// position that play it, the cuts and chapters warmed ahead, and the clips of every session.

#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"

#include "apps/desktop/features/lap_analysis/video/lap_video_band_log.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "quintrel_core/features/session_playback/domain/session_footage_clock_lag.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/start_detached.h"

#include <algorithm>

namespace quintrel {

// An entry with a session of its own brings its own composition even when that is still empty, so
// a compared session is not drawn with the analysed session's mirror or framing while it waits.
std::optional<LapVideoComposition> LapVideoPairState::compositionOf(const LapVideoEntry &entry) const
{
    return entry.session ? entry.composition : m_inputs.composition;
}

LapVideoPicture LapVideoPairState::pictureOf(const LapVideoEntry &entry, const std::optional<SessionVideoClip> &clip) const
{
    if (!clip)
        return {};
    const std::optional<LapVideoComposition> composition = compositionOf(entry);
    const LapVideoClipTransform own = composition ? composition->ownClipTransforms.value(clip->groupId) : LapVideoClipTransform{};
    LapVideoPicture picture;
    // A single lap takes the layout's transform for the clip's group and falls back to the clip's
    // own one. The empty iterator only fills the no-composition branch and is never read, because
    // composition is tested first. For a stitched lap the mirror is an exclusive or: layout
    // mirrored and clip mirrored cancel out to unmirrored, while either one alone mirrors the
    // picture.
    if (!entry.optimalPlan) {
        const auto transform = composition ? composition->clipTransforms.constFind(clip->groupId)
                                           : QHash<QString, LapVideoClipTransform>::const_iterator{};
        picture.transform = composition && transform != composition->clipTransforms.cend() ? *transform : own;
        picture.framing = composition ? composition->stageFraming : LapVideoFraming{};
        return picture;
    }
    // A stitched lap's cuts come from several clips: only the layout's mirror applies to all of
    // them, and the stage framing only when every cut is from the stage camera.
    picture.transform = {(composition && composition->mirror) != own.mirror, own.quarterTurns};
    if (composition && cutsAllFromBackground(entry))
        picture.framing = composition->stageFraming;
    return picture;
}

// Tests the clip under the start of each cut, not the whole cut. A start that no clip covers
// counts as another camera, and a plan without segments passes. A day optimal is refused up front,
// since the lookup here uses only the analysed session's clips and clock lag.
bool LapVideoPairState::cutsAllFromBackground(const LapVideoEntry &entry) const
{
    if (!entry.optimalPlan || entry.dayOptimal)
        return false;
    const std::optional<LapVideoComposition> composition = compositionOf(entry);
    if (!composition || !composition->stageClipGroup)
        return false;
    const qint64 lag = phoneClockLagOf(m_inputs.session);
    const QList<SessionVideoClip> clips = analysedClipsAsPlayed();
    for (const OptimalLapVideoSegment &segment : entry.optimalPlan->segments()) {
        const auto clip = lapVideoClipCovering(clips, segment.telemetryStartMs, lag);
        if (!clip || clip->groupId != *composition->stageClipGroup)
            return false;
    }
    return true;
}

qint64 LapVideoPairState::phoneClockLagOf(const SessionRecordingSummary &session) const
{
    // The session's data as its video setup loaded it, as the video page's stage reads it.
    const SessionPlaybackData *data = nullptr;
    // The first matching view model wins, the analysed session's before those of the entries;
    // later calls do nothing once data is set. With no match the pointer stays null and is passed
    // on as such. It is borrowed from the view model and used only within this call.
    const auto dataOf = [&](const std::optional<LapVideoComposition> &composition) {
        if (!data && composition && composition->viewModel && composition->viewModel->session().id == session.id)
            data = composition->viewModel->playbackData().get();
    };
    dataOf(m_inputs.composition);
    for (const LapVideoEntry &entry : m_inputs.entries)
        dataOf(entry.composition);
    return sessionFootageClockLagMs(data, session.id);
}

// ---- time mapping ----

bool LapVideoPairState::isPrimary(const LapVideoSide &side) const
{
    // Compares the side objects themselves. Without a side for the analysed lap, found is null and
    // no side counts as primary.
    const auto found = sideFor(analyzedId());
    return found.get() == &side;
}

qint64 LapVideoPairState::cursorMs() const
{
    // Dividing the clock's count by 1000 gives milliseconds into the lap: a count of 12500000
    // becomes 12500, which is then added to the lap's start. Without a clock the cursor rests on
    // the lap's start.
    const qint64 position = m_inputs.clock ? m_inputs.clock->position().count() / 1000 : 0;
    return m_inputs.lap.startedAtMs + position;
}

// Counted from the start of the lap, unlike cursorMs(), which returns a moment on the session's
// telemetry time. The two must not be compared directly.
qint64 LapVideoPairState::liveMs() const
{
    return m_inputs.clock ? m_inputs.clock->livePosition().count() / 1000 : 0;
}

// A side does not lead back to its entry, so the shown entries are searched for the one whose side
// is this very object. A side whose entry has left the band gives nothing.
std::optional<LapVideoEntry> LapVideoPairState::entryForSide(const LapVideoSide &side) const
{
    for (const auto &entry : shown()) {
        if (sideFor(entry.id()).get() == &side)
            return entry;
    }
    return std::nullopt;
}

// The optional position is an offset into the analysed lap and replaces the clock's position when
// given. The result is a moment in the entry's own lap; nothing is returned when the side has no
// entry or its lap is already over. The call also keeps m_unaligned up to date and may request a
// rebuild, so it is not a plain query.
std::optional<qint64> LapVideoPairState::targetTelemetryMsFor(const LapVideoSide &side, std::optional<qint64> cursorPositionMs)
{
    const auto entry = entryForSide(side);
    if (!entry)
        return std::nullopt;
    const qint64 clockMs = m_inputs.clock ? m_inputs.clock->position().count() / 1000 : 0;
    const qint64 at = cursorPositionMs ? m_inputs.lap.startedAtMs + *cursorPositionMs : cursorMs();
    if (isPrimary(side))
        return at;
    const auto aligned = m_inputs.alignment ? m_inputs.alignment(*entry, at) : std::nullopt;
    const QString id = entry->id();
    if (aligned) {
        // remove() is true only if the id was listed, so the rebuild is requested when alignment
        // comes back and not on every tick of the clock.
        if (m_unaligned.remove(id))
            requestRebuild();
        // Past the end there is no picture, but before the start the first moment is held. For a
        // lap starting at 100000 and lasting 90000, an aligned 190500 gives nothing and an aligned
        // 99700 gives 100000.
        if (*aligned > entry->lap.startedAtMs + entry->lap.durationMs)
            return std::nullopt;
        return std::max(*aligned, entry->lap.startedAtMs);
    }
    // The id stays listed until alignment returns, which limits the log line and the rebuild to
    // one per loss of alignment.
    if (!m_unaligned.contains(id)) {
        m_unaligned.insert(id);
        lapVideoBandLog().debug(QStringLiteral("No distance alignment for a compared lap; holding it on clock time, which drifts by the gap between the laps."),
                        Json{{"session", lapVideoBandText(m_inputs.session.id)},
                             {"lap", entry->lap.number},
                             {"optimal", entry->optimalPlan != nullptr}});
        requestRebuild();
    }
    // Without alignment both laps are compared at equal time since their start: 12000 into the
    // analysed lap shows 512000 for a lap that began at 500000. An offset equal to the duration
    // still plays; one millisecond more does not.
    const qint64 offset = cursorPositionMs ? *cursorPositionMs : clockMs;
    if (offset > entry->lap.durationMs)
        return std::nullopt;
    return entry->lap.startedAtMs + offset;
}

// Estimates how fast this lap's footage must run against the clock, as the slope of the alignment
// around the cursor. If the aligned moments lie 660 ms apart over the 600 ms window, the pace is
// 1.1. The primary side follows the cursor itself and therefore has no demand.
std::optional<double> LapVideoPairState::paceDemandFor(const LapVideoSide &side) const
{
    const auto entry = entryForSide(side);
    if (!entry || isPrimary(side) || !m_inputs.alignment)
        return std::nullopt;
    const qint64 c = cursorMs();
    auto a = m_inputs.alignment(*entry, c + 300);
    auto b = m_inputs.alignment(*entry, c - 300);
    // Where one end of the centred window has no alignment, the window moves back to end at the
    // cursor. It is still 600 ms wide, so the division below holds for both.
    if (!a || !b) {
        a = m_inputs.alignment(*entry, c);
        b = m_inputs.alignment(*entry, c - 600);
    }
    if (!a || !b)
        return std::nullopt;
    return double(*a - *b) / 600.0;
}

bool LapVideoPairState::awaitingComposition(const LapVideoSide &side, const LapVideoEntry &entry) const
{
    // A tile that already has a clip is never held back, so a setup that starts loading again does
    // not interrupt it.
    if (side.currentClip())
        return false;
    const auto composition = compositionOf(entry);
    if (!composition) {
        // A compared session with footage gets its setup from the model the page makes of its
        // clips; opening before it would draw the first frames unmirrored and unturned.
        return entry.session && entry.session->storageKey() != m_inputs.session.storageKey()
            && m_services.createVideoViewModel && !clipsOf(entry).isEmpty();
    }
    // Once a composition exists, only a tile with a stage waits for it to finish loading; a tile
    // that plays through its own player opens at once.
    return side.stage() && composition->loading;
}

std::optional<SessionVideoClip> LapVideoPairState::clipFor(const LapVideoSide &side, const LapVideoEntry &entry,
                                                           const Source &source, qint64 sourceMs) const
{
    const qint64 lag = phoneClockLagOf(source.session);
    // Without a stage the clip is chosen by time alone. With one, the layout's stage group goes
    // into the choice as well, so the tile's composition must be the one belonging to its entry.
    if (!side.stage())
        return lapVideoClipCovering(source.clips, sourceMs, lag);
    const auto composition = compositionOf(entry);
    return lapVideoStageClipCovering(source.clips, sourceMs, composition ? composition->stageClipGroup : std::nullopt, lag);
}

// Follows the cursor down to a file: the moment in the entry's lap, the session and moment that
// lap's footage comes from, the clip covering it, and the position inside that clip. An empty
// result covers several cases alike: no entry, lap over, setup or clips still loading, or no
// footage at that moment.
std::optional<LapVideoPairState::Plan> LapVideoPairState::plan(const LapVideoSide &side, std::optional<qint64> cursorPositionMs)
{
    const auto entry = entryForSide(side);
    const auto target = targetTelemetryMsFor(side, cursorPositionMs);
    if (!entry || !target || awaitingComposition(side, *entry))
        return std::nullopt;
    const auto footage = entry->footageAt(*target);
    const auto source = footageSource(*entry, footage.sessionKey);
    // No source means that the clips of that session are being loaded. loadSessionClips() syncs to
    // the cursor when it is done, so nothing has to wait here.
    if (!source)
        return std::nullopt;
    const auto clip = clipFor(side, *entry, *source, footage.sourceMs);
    if (!clip)
        return std::nullopt;
    return Plan{*clip, lapVideoFilePositionMs(*clip, phoneClockLagOf(source->session), footage.sourceMs)};
}

LapTileStage::Mapping LapVideoPairState::mappingFor(const SessionVideoClip &clip, const SessionRecordingSummary &session) const
{
    const qint64 lag = phoneClockLagOf(session);
    // Clip and lag are captured by value, so the mapping can outlive this object and the current
    // clip. A lag that changes later does not reach it; a new mapping has to be made.
    return [clip, lag](qint64 frameMs) { return lapVideoTelemetryMsForFrame(clip, lag, frameMs); };
}

std::optional<qint64> LapVideoPairState::telemetryMsForFrame(const LapVideoSide &side, qint64 framePositionMs) const
{
    if (!side.currentClip())
        return std::nullopt;
    const auto session = side.session() ? *side.session() : m_inputs.session;
    return lapVideoTelemetryMsForFrame(*side.currentClip(), phoneClockLagOf(session), framePositionMs);
}

void LapVideoPairState::prewarmNextCut(const SidePtr &side, const LapVideoEntry &entry, qint64 targetMs)
{
    // A lap that is not stitched has no planned cuts; its only change of file is from one chapter
    // to the next.
    if (!entry.optimalPlan) {
        prewarmNextChapter(side, entry, targetMs);
        return;
    }
    const auto cut = entry.nextCut(targetMs);
    if (!cut || cut->cutMs - targetMs > kPrewarmAheadMs)
        return;
    // For a session whose clips are not loaded yet this call starts the load and returns, and a
    // later call inside the window can then prewarm.
    const auto source = footageSource(entry, cut->sessionKey);
    if (!source)
        return;
    const qint64 lag = phoneClockLagOf(source->session);
    const auto clip = lapVideoClipCovering(source->clips, cut->sourceMs, lag);
    // A cut that stays in the playing clip needs no second opening, and a clip that failed on this
    // side is not tried again from here.
    if (!clip || clip == side->currentClip() || clip == side->failedClip())
        return;
    if (!side->isMuted())
        readClipSoundAhead(source->session, *clip);
    // The callback can run after the band is destroyed. The shared flag is copied into it and must
    // be tested before anything is reached through this.
    const auto alive = m_alive;
    startDetached(side->prewarm(*clip, source->session, lapVideoFilePositionMs(*clip, lag, cut->sourceMs), [this, alive] {
        if (*alive)
            requestRebuild();
    }));
}

void LapVideoPairState::prewarmNextChapter(const SidePtr &side, const LapVideoEntry &entry, qint64 targetMs)
{
    if (!side->currentClip() || !side->session())
        return;
    const qint64 end = lapVideoClipEndTelemetryMs(*side->currentClip(), phoneClockLagOf(*side->session()));
    // The end must lie strictly ahead, within the prewarm window and before the lap ends. A
    // chapter that outlasts the lap needs no successor, and an end already passed is too late to
    // prepare for.
    if (!(end - targetMs > 0 && end - targetMs <= kPrewarmAheadMs && end < entry.lap.endedAtMs))
        return;
    const auto source = footageSource(entry, entry.footageAt(targetMs).sessionKey);
    if (!source)
        return;
    // Asking for the clip that covers the playing clip's end finds its successor. The group must
    // match, so a gap filled by another camera is not warmed as if it were the next chapter.
    const auto next = clipFor(*side, entry, *source, end);
    if (!next || next == side->currentClip() || next->groupId != side->currentClip()->groupId || next == side->failedClip())
        return;
    // A tile with a stage is skipped because applyClipSound() does nothing for it, so the sound
    // read ahead would never be picked up.
    if (!side->stage() && !side->isMuted())
        readClipSoundAhead(source->session, *next);
    const auto alive = m_alive;
    startDetached(side->prewarm(*next, source->session, lapVideoFilePositionMs(*next, phoneClockLagOf(source->session), end),
                                [this, alive] {
                                    if (*alive)
                                        requestRebuild();
                                }));
}

// ---- footage ----

QList<SessionVideoClip> LapVideoPairState::clipsOf(const LapVideoEntry &entry) const
{
    // An entry may name the analysed session explicitly, hence the comparison of keys. For another
    // session an empty list can mean no footage or not loaded yet; footageSource() tells the two
    // apart.
    if (!entry.session || entry.session->storageKey() == m_inputs.session.storageKey())
        return m_clips;
    return m_sessionClips.value(entry.session->storageKey());
}

// Has three outcomes: a source with its clips, a source with an empty list when the key belongs to
// no session the entry knows, and nothing while the clips are being loaded. Callers give up for
// now on the last and find no clip on the second.
std::optional<LapVideoPairState::Source> LapVideoPairState::footageSource(const LapVideoEntry &entry,
                                                                          const std::optional<QString> &key)
{
    if (key && *key != m_inputs.session.storageKey()) {
        std::optional<SessionRecordingSummary> session;
        if (entry.planSessions.contains(*key))
            session = entry.planSessions.value(*key);
        else if (entry.session && entry.session->storageKey() == *key)
            session = entry.session;
        if (!session)
            return Source{{}, m_inputs.session};
        const auto found = m_sessionClips.find(*key);
        if (found != m_sessionClips.end()) {
            // The composition describes the entry's own session only. Clips of a session reached
            // through the plan are therefore taken without one.
            const bool compared = entry.session && entry.session->storageKey() == *key && entry.composition;
            return Source{lapVideoClipsAsPlayed(*found, compared ? &*entry.composition : nullptr), *session};
        }
        // Can be reached on every sync; loadSessionClips() returns at once while the same key is
        // in flight.
        startDetached(loadSessionClips(*session));
        return std::nullopt;
    }
    return Source{analysedClipsAsPlayed(), m_inputs.session};
}

QList<SessionVideoClip> LapVideoPairState::analysedClipsAsPlayed() const
{
    return lapVideoClipsAsPlayed(m_clips, m_inputs.composition ? &*m_inputs.composition : nullptr);
}

QCoro::Task<> LapVideoPairState::loadClips()
{
    const auto alive = m_alive;
    // Each load or refresh takes a new number, and a result whose number is no longer current is
    // dropped after the wait.
    const qint64 generation = ++m_loadGeneration;
    m_tileFrames.reset();
    m_loading = true;
    m_failed = false;
    m_clips.clear();
    m_sessionClips.clear();
    m_identities.clear();
    // Also cancels the loads of other sessions: each checks after its wait that its key is still
    // listed here and otherwise discards its clips.
    m_inFlight.clear();
    requestRebuild();
    // Copied because m_inputs can be replaced while the coroutine is suspended.
    const SessionRecordingSummary session = m_inputs.session;
    try {
        auto clips = co_await m_services.clipsFor(session);
        if (!*alive || !m_shown || generation != m_loadGeneration)
            co_return;
        m_clips = std::move(clips);
        m_loading = false;
        requestRebuild();
        // The load of another session may have created the tile frames during the wait, and those
        // are kept.
        if (!m_tileFrames)
            m_tileFrames = std::make_shared<DesktopCameraTileFrames>();
        m_tileFrames->prewarm(m_clips);
        if (m_inputs.onClipsResolved)
            m_inputs.onClipsResolved(m_clips);
        lapVideoBandLog().info(QStringLiteral("Resolved lap-comparison footage."),
                       Json{{"sessionId", lapVideoBandText(session.id)}, {"clips", qint64(m_clips.size())}});
        syncTileDemands();
        syncToCursor();
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_video_pair_resolve_failed"), lapVideoBandScope());
        // Only the current load may report failure; an outdated one would otherwise mark newer
        // footage as failed.
        if (*alive && m_shown && generation == m_loadGeneration) {
            m_loading = false;
            m_failed = true;
            requestRebuild();
        }
    }
}

QCoro::Task<> LapVideoPairState::loadSessionClips(SessionRecordingSummary session)
{
    const QString key = session.storageKey();
    if (m_inFlight.contains(key))
        co_return;
    m_inFlight.insert(key);
    const auto alive = m_alive;
    // Declared outside the try block so that a failed read leaves an empty list. That list is
    // stored like any other, which keeps footageSource() from starting the same load again on
    // every sync.
    QList<SessionVideoClip> clips;
    try {
        clips = co_await m_services.clipsFor(session);
        lapVideoBandLog().info(QStringLiteral("Resolved footage of another session for a compared lap."),
                       Json{{"sessionId", lapVideoBandText(session.id)}, {"clips", qint64(clips.size())}});
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_video_pair_session_resolve_failed"), lapVideoBandScope());
    }
    if (!*alive || !m_shown || !m_inFlight.contains(key))
        co_return;
    m_inFlight.remove(key);
    m_sessionClips.insert(key, clips);
    requestRebuild();
    const QList<LapVideoEntry> entries = shown();
    // Frames are warmed only for a session that a shown entry names as its own, not for one that
    // merely supplies cuts to a stitched lap.
    const bool shownSession = std::any_of(entries.begin(), entries.end(), [&key](const LapVideoEntry &entry) {
        return entry.session && entry.session->storageKey() == key;
    });
    if (shownSession) {
        if (!m_tileFrames)
            m_tileFrames = std::make_shared<DesktopCameraTileFrames>();
        m_tileFrames->prewarm(clips);
    }
    if (m_inputs.onSessionClipsResolved)
        m_inputs.onSessionClipsResolved(session, clips);
    if (!*alive)
        co_return;
    syncTileDemands();
    syncToCursor(true);
}

// Unlike loadClips(), keeps the present clips in use until the new ones have arrived, and leaves
// them in place when the read fails. The clips of other sessions are not touched.
QCoro::Task<> LapVideoPairState::refreshClips()
{
    const auto alive = m_alive;
    const qint64 generation = ++m_loadGeneration;
    const SessionRecordingSummary session = m_inputs.session;
    try {
        auto clips = co_await m_services.clipsFor(session);
        if (!*alive || !m_shown || generation != m_loadGeneration)
            co_return;
        m_identities.clear();
        m_tileFrames.reset();
        m_clips = std::move(clips);
        m_failed = false;
        // This refresh may have overtaken a first load whose result is now dropped, so it has to
        // end the loading state itself.
        m_loading = false;
        requestRebuild();
        m_tileFrames = std::make_shared<DesktopCameraTileFrames>();
        m_tileFrames->prewarm(m_clips);
        if (m_inputs.onClipsResolved)
            m_inputs.onClipsResolved(m_clips);
        lapVideoBandLog().info(QStringLiteral("Re-resolved lap-comparison footage after an import."),
                       Json{{"sessionId", lapVideoBandText(session.id)}, {"clips", qint64(m_clips.size())}});
        syncTileDemands();
        syncToCursor(true);
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_video_pair_refresh_failed"), lapVideoBandScope());
    }
}

// Order counts, and plans are compared by pointer, so a rebuilt plan with equal cuts is a change.
// Compositions are left out; update() compares them separately.
bool LapVideoPairState::sameLapList(const QList<LapVideoEntry> &a, const QList<LapVideoEntry> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id() != b[i].id() || a[i].lap.durationMs != b[i].lap.durationMs || a[i].optimalPlan != b[i].optimalPlan)
            return false;
    }
    return true;
}

} // namespace quintrel
