#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "quintrel_core/features/session_playback/domain/session_footage_clock_lag.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace quintrel {

namespace {

const QString kBandScope = QStringLiteral("desktop.lap_analysis.video");

AppLogger &bandLog()
{
    return AppLog::of(kBandScope);
}

std::string text(const QString &value)
{
    return value.toStdString();
}

} // namespace

void LapVideoPairState::StartBarrier::cancel()
{
    poll.cancel();
    deadline.cancel();
    if (auto pending = std::exchange(pollWait, nullptr))
        pending->setValue();
    if (hold)
        hold->release();
}

void LapVideoPairState::RunStats::record(qint64 driftMs)
{
    const qint64 absolute = std::abs(driftMs);
    sumDriftMs += absolute;
    ++samples;
    maxDriftMs = std::max(maxDriftMs, absolute);
}

double LapVideoPairState::trimFor(qint64 driftMs)
{
    if (std::abs(driftMs) <= kDeadBandMs)
        return 0.0;
    const double trim = std::clamp(-double(driftMs) / 1000.0, -kMaxTrim, kMaxTrim);
    return std::round(trim * 100.0) / 100.0;
}

LapVideoPairState::LapVideoPairState(LapVideoPairServices services, LapVideoPairInputs inputs)
    : m_services(std::move(services)), m_inputs(std::move(inputs))
{
}

LapVideoPairState::~LapVideoPairState()
{
    // Waits that the teardown completes resume at once; they must find the band gone.
    *m_alive = false;
    remove();
}

// ---- lifecycle ----

void LapVideoPairState::show()
{
    if (m_shown)
        return;
    m_shown = true;
    syncSides();
    listenToClock();
    startDetached(loadClips());
}

void LapVideoPairState::listenToClock()
{
    m_clockListening.cancel();
    if (m_inputs.clock)
        m_clockListening = m_inputs.clock->addListener([this] { syncToCursor(); });
}

void LapVideoPairState::update(LapVideoPairInputs inputs)
{
    LapVideoPairInputs old = std::exchange(m_inputs, std::move(inputs));
    if (!m_shown)
        return;
    if (old.clock != m_inputs.clock) {
        cancelBarrier();
        listenToClock();
    }
    if (old.session.id != m_inputs.session.id) {
        disposeSides();
        syncSides();
        startDetached(loadClips());
        return;
    }
    if (old.footageRevision != m_inputs.footageRevision)
        startDetached(refreshClips());
    if (!sameLapList(old.entries, m_inputs.entries)) {
        syncSides();
        syncToCursor(true);
    }
    const auto stageOf = [](const std::optional<LapVideoComposition> &c) { return c ? c->stageClipGroup : std::nullopt; };
    const auto loadingOf = [](const std::optional<LapVideoComposition> &c) { return c ? std::optional<bool>(c->loading) : std::nullopt; };
    // A changed sync offset moves the footage under the cursor too.
    const auto offsetsOf = [](const std::optional<LapVideoComposition> &c) {
        return c ? c->groupSyncOffsets : QHash<QString, std::optional<qint64>>();
    };
    bool same = stageOf(old.composition) == stageOf(m_inputs.composition) && loadingOf(old.composition) == loadingOf(m_inputs.composition)
        && offsetsOf(old.composition) == offsetsOf(m_inputs.composition);
    // A compared session's setup arriving lets its waiting tile open.
    using Setup = std::tuple<bool, std::optional<QString>, bool, QHash<QString, std::optional<qint64>>>;
    const auto setupOf = [&](const LapVideoEntry &entry) {
        return Setup{entry.composition.has_value(), stageOf(entry.composition), entry.composition && entry.composition->loading,
                     offsetsOf(entry.composition)};
    };
    QList<Setup> before, after;
    for (const auto &entry : old.entries) {
        if (entry.session)
            before.append(setupOf(entry));
    }
    for (const auto &entry : m_inputs.entries) {
        if (entry.session)
            after.append(setupOf(entry));
    }
    same = same && before == after;
    if (!same)
        syncToCursor(true);
    syncTileDemands();
}

void LapVideoPairState::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        ++m_epoch;
        cancelBarrier();
        endRun();
        for (const auto &[id, side] : m_sides)
            startDetached(side->pause());
    } else {
        syncToCursor(true);
    }
}

void LapVideoPairState::remove()
{
    if (!m_shown)
        return;
    cancelBarrier();
    endRun();
    m_clockListening.cancel();
    disposeSides();
    m_shown = false;
}

void LapVideoPairState::disposeSides()
{
    auto sides = std::exchange(m_sides, {});
    for (auto &[id, side] : sides)
        side->disposePlayback();
}

QString LapVideoPairState::roleFor(const LapVideoEntry &entry) const
{
    if (entry.optimalPlan)
        return QStringLiteral("optimal");
    if (!entry.session)
        return QStringLiteral("lap-") + QString::number(entry.lap.number);
    return QStringLiteral("other-lap-") + QString::number(entry.lap.number);
}

void LapVideoPairState::syncSides()
{
    const auto entries = shown();
    QSet<QString> ids;
    for (const auto &entry : entries)
        ids.insert(entry.id());
    for (auto it = m_sides.begin(); it != m_sides.end();) {
        if (!ids.contains(it->first)) {
            it->second->disposePlayback();
            it = m_sides.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &entry : entries) {
        const QString id = entry.id();
        if (sideFor(id))
            continue;
        const QString role = roleFor(entry);
        std::unique_ptr<LapTileStage> stage;
        if (!entry.optimalPlan && m_services.stages)
            stage = m_services.stages(role, companionFactsFor(id));
        auto side = std::make_shared<LapVideoSide>(role, std::move(stage), m_services.players, *m_services.timers);
        side->setStandbyAdmission([this] { return admitStandby(); });
        // The failed tile says so and pauses; the others play on.
        side->setFailureListener([this, weak = std::weak_ptr<LapVideoSide>(side)] {
            if (const auto failed = weak.lock())
                startDetached(failed->pause());
            requestRebuild();
        });
        m_sides.emplace_back(id, side);
    }
    applyAudibility();
}

// ---- the one decoder budget ----

bool LapVideoPairState::isHeldForMemory(const QString &entryId) const
{
    const auto ids = arrangedIds();
    int index = 0;
    for (const auto &id : ids) {
        if (!sideFor(id))
            continue;
        if (id == entryId)
            return index >= m_services.maxDecoders;
        ++index;
    }
    return false;
}

int LapVideoPairState::decodersInUse() const
{
    int count = 0;
    for (const auto &[id, side] : m_sides) {
        count += side->player() ? 1 : 0;
        count += side->standbyPlayer() ? 1 : 0;
        if (side->stage())
            count += side->stage()->companionDecoders().ledger().heldBy(SessionVideoDecoderOwner::tiles)
                     + side->stage()->companionDecoders().ledger().heldBy(SessionVideoDecoderOwner::voices);
    }
    return count;
}

SessionVideoDecoderLedger::MachineFacts LapVideoPairState::companionFactsFor(const QString &entryId)
{
    const auto alive = m_alive;
    return [this, alive, entryId]() -> QCoro::Task<SessionVideoDecoderFacts> {
        if (!*alive)
            co_return SessionVideoDecoderFacts{1};
        // Every tile's own player comes first, then what the other stages' companions hold.
        int tilePlayers = 0;
        int others = 0;
        for (const auto &[id, side] : m_sides) {
            if (!isHeldForMemory(id))
                ++tilePlayers;
            if (id != entryId && side->stage()) {
                auto &ledger = side->stage()->companionDecoders().ledger();
                others += ledger.heldBy(SessionVideoDecoderOwner::tiles) + ledger.heldBy(SessionVideoDecoderOwner::voices);
            }
        }
        co_return SessionVideoDecoderFacts{std::max(1, m_services.maxDecoders - tilePlayers - others + 1)};
    };
}

bool LapVideoPairState::admitStandby() const
{
    return decodersInUse() + 1 <= m_services.maxDecoders;
}

// ---- what is shown ----

QList<LapVideoEntry> LapVideoPairState::shown() const
{
    return m_inputs.entries.mid(0, kMaxTiles);
}

QStringList LapVideoPairState::arrangedIds() const
{
    QStringList ids;
    for (const auto &entry : shown())
        ids.append(entry.id());
    return lapVideoArrangedIds(ids, m_inputs.tileOrder);
}

QList<LapVideoEntry> LapVideoPairState::arranged() const
{
    const auto entries = shown();
    QList<LapVideoEntry> result;
    for (const auto &id : arrangedIds()) {
        for (const auto &entry : entries) {
            if (entry.id() == id) {
                result.append(entry);
                break;
            }
        }
    }
    return result;
}

QStringList LapVideoPairState::slotIds() const
{
    QStringList withSides;
    for (const auto &id : arrangedIds()) {
        if (sideFor(id))
            withSides.append(id);
    }
    if (!m_provisional)
        return withSides;
    QStringList ordered;
    for (const auto &id : *m_provisional) {
        if (withSides.contains(id) && !ordered.contains(id))
            ordered.append(id);
    }
    for (const auto &id : withSides) {
        if (!ordered.contains(id))
            ordered.append(id);
    }
    return ordered;
}

std::shared_ptr<LapVideoSide> LapVideoPairState::sideFor(const QString &entryId) const
{
    for (const auto &[id, side] : m_sides) {
        if (id == entryId)
            return side;
    }
    return nullptr;
}

bool LapVideoPairState::hasOtherSessionFootage() const
{
    const auto entries = shown();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const LapVideoEntry &entry) { return entry.hasFootageBeyond(m_inputs.session.storageKey()); });
}

bool LapVideoPairState::isRunning() const
{
    return m_inputs.clock && m_inputs.clock->isPlaying() && m_active && !m_barrier;
}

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
    const auto found = sideFor(analyzedId());
    return found.get() == &side;
}

qint64 LapVideoPairState::cursorMs() const
{
    const qint64 position = m_inputs.clock ? m_inputs.clock->position().count() / 1000 : 0;
    return m_inputs.lap.startedAtMs + position;
}

qint64 LapVideoPairState::liveMs() const
{
    return m_inputs.clock ? m_inputs.clock->livePosition().count() / 1000 : 0;
}

std::optional<LapVideoEntry> LapVideoPairState::entryForSide(const LapVideoSide &side) const
{
    for (const auto &entry : shown()) {
        if (sideFor(entry.id()).get() == &side)
            return entry;
    }
    return std::nullopt;
}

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
        if (m_unaligned.remove(id))
            requestRebuild();
        if (*aligned > entry->lap.startedAtMs + entry->lap.durationMs)
            return std::nullopt;
        return std::max(*aligned, entry->lap.startedAtMs);
    }
    if (!m_unaligned.contains(id)) {
        m_unaligned.insert(id);
        bandLog().debug(QStringLiteral("No distance alignment for a compared lap; holding it on clock time, which drifts by the gap between the laps."),
                        Json{{"session", text(m_inputs.session.id)},
                             {"lap", entry->lap.number},
                             {"optimal", entry->optimalPlan != nullptr}});
        requestRebuild();
    }
    const qint64 offset = cursorPositionMs ? *cursorPositionMs : clockMs;
    if (offset > entry->lap.durationMs)
        return std::nullopt;
    return entry->lap.startedAtMs + offset;
}

std::optional<double> LapVideoPairState::paceDemandFor(const LapVideoSide &side) const
{
    const auto entry = entryForSide(side);
    if (!entry || isPrimary(side) || !m_inputs.alignment)
        return std::nullopt;
    const qint64 c = cursorMs();
    auto a = m_inputs.alignment(*entry, c + 300);
    auto b = m_inputs.alignment(*entry, c - 300);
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
    if (side.currentClip())
        return false;
    const auto composition = compositionOf(entry);
    if (!composition) {
        // A compared session with footage gets its setup from the model the page makes of its
        // clips; opening before it would draw the first frames unmirrored and unturned.
        return entry.session && entry.session->storageKey() != m_inputs.session.storageKey()
            && m_services.createVideoViewModel && !clipsOf(entry).isEmpty();
    }
    return side.stage() && composition->loading;
}

std::optional<SessionVideoClip> LapVideoPairState::clipFor(const LapVideoSide &side, const LapVideoEntry &entry,
                                                           const Source &source, qint64 sourceMs) const
{
    const qint64 lag = phoneClockLagOf(source.session);
    if (!side.stage())
        return lapVideoClipCovering(source.clips, sourceMs, lag);
    const auto composition = compositionOf(entry);
    return lapVideoStageClipCovering(source.clips, sourceMs, composition ? composition->stageClipGroup : std::nullopt, lag);
}

std::optional<LapVideoPairState::Plan> LapVideoPairState::plan(const LapVideoSide &side, std::optional<qint64> cursorPositionMs)
{
    const auto entry = entryForSide(side);
    const auto target = targetTelemetryMsFor(side, cursorPositionMs);
    if (!entry || !target || awaitingComposition(side, *entry))
        return std::nullopt;
    const auto footage = entry->footageAt(*target);
    const auto source = footageSource(*entry, footage.sessionKey);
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
    if (!entry.optimalPlan) {
        prewarmNextChapter(side, entry, targetMs);
        return;
    }
    const auto cut = entry.nextCut(targetMs);
    if (!cut || cut->cutMs - targetMs > kPrewarmAheadMs)
        return;
    const auto source = footageSource(entry, cut->sessionKey);
    if (!source)
        return;
    const qint64 lag = phoneClockLagOf(source->session);
    const auto clip = lapVideoClipCovering(source->clips, cut->sourceMs, lag);
    if (!clip || clip == side->currentClip() || clip == side->failedClip())
        return;
    if (!side->isMuted())
        readClipSoundAhead(source->session, *clip);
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
    if (!(end - targetMs > 0 && end - targetMs <= kPrewarmAheadMs && end < entry.lap.endedAtMs))
        return;
    const auto source = footageSource(entry, entry.footageAt(targetMs).sessionKey);
    if (!source)
        return;
    const auto next = clipFor(*side, entry, *source, end);
    if (!next || next == side->currentClip() || next->groupId != side->currentClip()->groupId || next == side->failedClip())
        return;
    if (!side->stage() && !side->isMuted())
        readClipSoundAhead(source->session, *next);
    const auto alive = m_alive;
    startDetached(side->prewarm(*next, source->session, lapVideoFilePositionMs(*next, phoneClockLagOf(source->session), end),
                                [this, alive] {
                                    if (*alive)
                                        requestRebuild();
                                }));
}

// ---- the engine ----

void LapVideoPairState::syncToCursor(bool force)
{
    if (!m_shown || !m_inputs.clock)
        return;
    if (m_clips.isEmpty() && !hasOtherSessionFootage())
        return;
    if (!m_active)
        return;
    SessionPlaybackController &clock = *m_inputs.clock;
    const bool seeked = force || clock.seekGeneration() != m_lastSeekGeneration;
    m_lastSeekGeneration = clock.seekGeneration();
    const bool playChanged = force || clock.isPlaying() != m_lastPlaying;
    m_lastPlaying = clock.isPlaying();
    if (seeked || playChanged)
        ++m_epoch;
    if (clock.isPlaying() && (seeked || playChanged)) {
        startDetached(startTogether());
        return;
    }
    if (!clock.isPlaying()) {
        cancelBarrier();
        endRun();
    } else if (m_barrier) {
        return;
    }
    const auto sides = m_sides;
    for (const auto &[id, side] : sides)
        startDetached(syncSide(side, playChanged, seeked));
}

QCoro::Task<> LapVideoPairState::syncSide(SidePtr side, bool playChanged, bool seeked, bool freshPlayer)
{
    const auto alive = m_alive;
    if (side->isOpening()) {
        side->sync.resyncPending = true;
        co_return;
    }
    const auto entry = entryForSide(*side);
    const auto target = targetTelemetryMsFor(*side);
    if (!entry || !target || isHeldForMemory(entry->id())) {
        co_await side->pause();
        co_return;
    }
    if (awaitingComposition(*side, *entry))
        co_return;
    const auto footage = entry->footageAt(*target);
    const auto source = footageSource(*entry, footage.sessionKey);
    if (!source) {
        co_await side->pause();
        co_return;
    }
    const auto clip = clipFor(*side, *entry, *source, footage.sourceMs);
    if (!clip) {
        if (side->sync.footageAtCursor) {
            side->sync.footageAtCursor = false;
            requestRebuild();
        }
        co_await side->pause();
        co_return;
    }
    if (side->stage())
        side->stage()->aim(footage.sourceMs);
    if (!side->sync.footageAtCursor) {
        side->sync.footageAtCursor = true;
        requestRebuild();
    }
    const qint64 lag = phoneClockLagOf(source->session);
    const qint64 fileMs = lapVideoFilePositionMs(*clip, lag, footage.sourceMs);
    if (clip == side->failedClip())
        co_return;
    const bool isCurrent = clip == side->currentClip();
    if (!freshPlayer && !isCurrent && side->takeStandby(*clip, mappingFor(*clip, source->session))) {
        startDetached(applyClipSound(side));
        if (side->stage())
            syncTileDemands();
        bandLog().trace(QStringLiteral("Crossed onto prepared footage."),
                        Json{{"session", text(m_inputs.session.id)},
                             {"role", text(side->role())},
                             {"chapterJoin", entry->optimalPlan == nullptr}});
        requestRebuild();
        const auto &state = side->player()->state();
        if (std::abs(state.positionMs - fileMs) > kRelandBeyondMs || !state.isReady)
            co_await side->seek(fileMs);
        if (*alive && isRunning()) {
            auto step1 = applyPace(side);
            co_await std::move(step1);
            if (*alive)
                co_await side->play();
        }
        co_return;
    }
    if (freshPlayer || !isCurrent) {
        if (auto *stage = side->stage()) {
            const auto before = stage->clip() ? std::optional<QString>(stage->clip()->groupId) : std::nullopt;
            stage->showClip(*clip, mappingFor(*clip, source->session));
            syncTileDemands();
            if (before != clip->groupId)
                requestRebuild();
        }
        std::function<void()> onNewPlayer = [this, alive] {
            if (*alive)
                requestRebuild();
        };
        auto opening = side->open(*clip, freshPlayer, onNewPlayer);
        const bool opened = co_await std::move(opening);
        if (!*alive)
            co_return;
        if (side->stage())
            side->stage()->setOpenFailed(side->failedClip().has_value());
        if (!opened) {
            requestRebuild();
            co_return;
        }
        if (!m_shown || side->isDisposed())
            co_return;
        side->setSession(source->session);
        requestRebuild();
        auto step2 = applyClipSound(side);
        co_await std::move(step2);
        if (!*alive)
            co_return;
        co_await side->seek(fileMs);
        if (!*alive)
            co_return;
        if (isRunning()) {
            auto step3 = applyPace(side);
            co_await std::move(step3);
            if (!*alive)
                co_return;
            co_await side->play();
            if (!*alive)
                co_return;
        }
        if (side->sync.resyncPending) {
            side->sync.resyncPending = false;
            auto step4 = syncSide(side, false, true);
            co_await std::move(step4);
        }
        co_return;
    }
    if (playChanged) {
        if (isRunning()) {
            co_await side->seek(fileMs);
            if (!*alive)
                co_return;
            auto step5 = applyPace(side);
            co_await std::move(step5);
            if (!*alive)
                co_return;
            co_await side->play();
        } else {
            co_await side->pause();
            if (!*alive)
                co_return;
            co_await side->seek(fileMs);
        }
        co_return;
    }
    if (!seeked && isRunning()) {
        if (side->sync.relanding)
            co_return;
        if (const auto player = side->player()) {
            // Measured against where the picture stands at this tick, not its last report.
            const qint64 drift = player->presentPositionMs() - fileMs;
            if (m_run)
                m_run->record(drift);
            if (std::abs(drift) > kRelandBeyondMs && !inResyncCooldown(*side) && side->sync.abandonedPlayer != player.get()) {
                auto step6 = rendezvous(side, drift);
                co_await std::move(step6);
                co_return;
            }
            side->sync.trim = trimFor(drift);
        }
        auto step7 = applyPace(side);
        co_await std::move(step7);
        if (*alive && !side->isDisposed())
            prewarmNextCut(side, *entry, *target);
        co_return;
    }
    co_await side->seek(fileMs);
    if (!*alive)
        co_return;
    if (!isRunning()) {
        side->sync.trim = 0.0;
        auto step8 = applyPace(side);
        co_await std::move(step8);
    }
}

double LapVideoPairState::rateFor(const LapVideoSide &side) const
{
    double rate = (m_inputs.clock ? m_inputs.clock->rate() : 1.0) * (1.0 + side.sync.trim);
    if (const auto pace = paceDemandFor(side))
        rate *= std::clamp(*pace, 0.5, 2.0);
    return rate;
}

QCoro::Task<> LapVideoPairState::applyPace(SidePtr side)
{
    co_await side->setRate(rateFor(*side));
}

bool LapVideoPairState::inResyncCooldown(const LapVideoSide &side) const
{
    if (!side.sync.cooldownStartMs)
        return false;
    const qint64 since = liveMs() - *side.sync.cooldownStartMs;
    return since >= 0 && since < kCooldownMs;
}

void LapVideoPairState::cancelBarrier()
{
    if (auto barrier = std::exchange(m_barrier, nullptr))
        barrier->cancel();
}

void LapVideoPairState::endRun()
{
    const auto run = std::exchange(m_run, std::nullopt);
    if (!run || run->samples < 1)
        return;
    bandLog().debug(QStringLiteral("Lap tiles playback sync summary."),
                    Json{{"session", text(m_inputs.session.id)},
                         {"tiles", run->tiles},
                         {"samples", run->samples},
                         {"meanDriftMs", run->sumDriftMs / run->samples},
                         {"maxDriftMs", run->maxDriftMs},
                         {"resyncs", run->resyncs}});
}

void LapVideoPairState::playDetached(const SidePtr &side)
{
    startDetached(side->play());
}

QCoro::Task<bool> LapVideoPairState::isSettled(SidePtr side, qint64 fileMs)
{
    const auto player = side->player();
    if (!player || side->isOpening())
        co_return false;
    co_return co_await player->isSettledAt(fileMs, kSettleToleranceMs);
}

QCoro::Task<> LapVideoPairState::park(SidePtr side)
{
    const auto alive = m_alive;
    const auto planned = plan(*side);
    if (!planned || side->isOpening() || planned->clip != side->currentClip()) {
        startDetached(syncSide(side, true, true));
        co_return;
    }
    co_await side->pause();
    if (!*alive)
        co_return;
    auto settling = isSettled(side, planned->fileMs);
    if (!co_await std::move(settling) && *alive) {
        auto again = syncSide(side, true, true);
        co_await std::move(again);
    }
}

QCoro::Task<std::vector<LapVideoPairState::SidePtr>> LapVideoPairState::unsettledSides()
{
    const auto alive = m_alive;
    std::vector<SidePtr> unsettled;
    const auto sides = m_sides;
    for (const auto &[id, side] : sides) {
        if (!*alive)
            break;
        const auto planned = plan(*side);
        if (!planned || planned->clip == side->failedClip())
            continue;
        bool settled = false;
        if (!side->isOpening() && planned->clip == side->currentClip()) {
            auto settling = isSettled(side, planned->fileMs);
            settled = co_await std::move(settling);
        }
        if (!settled)
            unsettled.push_back(side);
    }
    co_return unsettled;
}

QCoro::Task<> LapVideoPairState::startTogether()
{
    const auto alive = m_alive;
    cancelBarrier();
    endRun();
    auto barrier = std::make_shared<StartBarrier>();
    barrier->hold = m_inputs.clock->holdClock();
    m_barrier = barrier;
    const qint64 epoch = m_epoch;
    const qint64 startedAt = m_services.clock->monotonicMs();
    std::weak_ptr<StartBarrier> weak = barrier;
    barrier->deadline = m_services.timers->singleShot(kBarrierDeadlineMs, [weak] {
        if (auto b = weak.lock())
            b->timedOut = true;
    });
    for (const auto &[id, side] : m_sides) {
        side->sync.trim = 0.0;
        side->sync.cooldownStartMs.reset();
        side->sync.unansweredSeeks = 0;
    }
    {
        std::vector<SharedFuture<>> parks;
        for (const auto &[id, side] : m_sides)
            parks.push_back(SharedFuture<>::fromTask(park(side)));
        for (auto &parked : parks) {
            try {
                co_await parked;
            } catch (...) {
            }
        }
    }
    if (!*alive)
        co_return;
    const auto current = [&] {
        return *alive && m_shown && m_barrier == barrier && m_epoch == epoch && m_inputs.clock && m_inputs.clock->isPlaying()
               && m_active;
    };
    std::vector<SidePtr> unsettled;
    while (current()) {
        unsettled = co_await unsettledSides();
        if (!*alive)
            co_return;
        if (unsettled.empty() || barrier->timedOut || !current())
            break;
        auto wait = std::make_shared<SharedPromise<>>();
        barrier->pollWait = wait;
        barrier->poll = m_services.timers->singleShot(kPollMs, [wait] { wait->setValue(); });
        const auto future = wait->future();
        try {
            co_await future;
        } catch (...) {
            co_return;
        }
        if (!*alive)
            co_return;
    }
    const auto isUnsettled = [&](const SidePtr &side) {
        return std::find(unsettled.begin(), unsettled.end(), side) != unsettled.end();
    };
    std::vector<SidePtr> toStart;
    if (current()) {
        for (const auto &[id, side] : m_sides) {
            if (!side->isOpening() && side->currentClip() && !isUnsettled(side) && plan(*side))
                toStart.push_back(side);
        }
        std::vector<SharedFuture<>> paced;
        for (const auto &side : toStart)
            paced.push_back(SharedFuture<>::fromTask(applyPace(side)));
        for (auto &each : paced) {
            try {
                co_await each;
            } catch (...) {
            }
        }
        if (!*alive)
            co_return;
    }
    if (current()) {
        m_barrier = nullptr;
        barrier->deadline.cancel();
        barrier->poll.cancel();
        for (const auto &side : toStart)
            playDetached(side);
        if (barrier->hold)
            barrier->hold->release();
        int late = 0;
        for (const auto &side : unsettled) {
            ++late;
            if (!side->isOpening() && side->currentClip())
                playDetached(side);
        }
        m_run = RunStats{qint64(m_sides.size())};
        bandLog().debug(QStringLiteral("Lap tiles started together."),
                        Json{{"session", text(m_inputs.session.id)},
                             {"tiles", qint64(m_sides.size())},
                             {"started", qint64(toStart.size())},
                             {"late", late},
                             {"waitedMs", m_services.clock->monotonicMs() - startedAt},
                             {"timedOut", late > 0}});
        co_return;
    }
    if (m_barrier == barrier)
        cancelBarrier();
}

QCoro::Task<> LapVideoPairState::rendezvous(SidePtr side, qint64 errorMs)
{
    const auto alive = m_alive;
    if (side->sync.relanding || !side->player() || !side->currentClip())
        co_return;
    const qint64 epoch = m_epoch;
    const double rate = m_inputs.clock->rate();
    const qint64 lead = side->seekLeadMs();
    const qint64 landing = liveMs() + std::llround(double(lead) * rate);
    const auto planned = plan(*side, landing);
    if (!planned || planned->clip != side->currentClip())
        co_return;
    const auto player = side->player();
    side->sync.relanding = true;
    side->sync.cooldownStartMs = liveMs();
    if (m_run)
        ++m_run->resyncs;
    side->sync.trim = 0.0;
    const qint64 startedAt = m_services.clock->monotonicMs();
    const qint64 before = player->state().positionMs;
    const auto stillCurrent = [&] {
        return *alive && m_shown && isRunning() && m_epoch == epoch && side->player() == player;
    };
    try {
        co_await side->pause();
        if (*alive)
            co_await side->seek(planned->fileMs);
        bool settled = false;
        for (int i = 0; i < 60 && stillCurrent(); ++i) {
            if (co_await player->isSettledAt(planned->fileMs, kSettleToleranceMs)) {
                settled = true;
                break;
            }
            if (!stillCurrent())
                break;
            co_await side->wait(kPollMs);
        }
        if (!stillCurrent()) {
            if (*alive)
                side->sync.relanding = false;
            co_return;
        }
        const qint64 duration = player->state().durationMs;
        const bool nearEnd = duration > 0 && planned->fileMs >= duration - 1000;
        if (settled || nearEnd || player->state().positionMs != before) {
            side->sync.unansweredSeeks = 0;
            side->sync.reopenedFile.reset();
        } else if (++side->sync.unansweredSeeks >= 2) {
            if (recoverUnresponsive(side, *side->currentClip(), errorMs)) {
                side->sync.relanding = false;
                co_return;
            }
        }
        const qint64 landedMs = m_services.clock->monotonicMs() - startedAt;
        side->learnSeekLead(landedMs);
        const qint64 wait = std::llround(double(landing - liveMs()) / rate);
        if (wait > 0) {
            co_await side->wait(wait);
            if (!stillCurrent()) {
                if (*alive)
                    side->sync.relanding = false;
                co_return;
            }
        }
        auto step10 = applyPace(side);
        co_await std::move(step10);
        if (*alive)
            co_await side->play();
        if (!*alive)
            co_return;
        const auto pace = paceDemandFor(*side);
        bandLog().debug(QStringLiteral("Re-landed a lap tile ahead of the cursor."),
                        Json{{"role", text(side->role())},
                             {"errorMs", errorMs},
                             {"cursorMs", landing},
                             {"leadMs", lead},
                             {"landedMs", m_services.clock->monotonicMs() - startedAt},
                             {"lateMs", wait < 0 ? -wait : 0},
                             {"paceDemand", pace ? Json(std::round(*pace * 100.0) / 100.0) : Json()}});
    } catch (...) {
    }
    if (*alive)
        side->sync.relanding = false;
}

bool LapVideoPairState::recoverUnresponsive(const SidePtr &side, const SessionVideoClip &clip, qint64 errorMs)
{
    side->sync.unansweredSeeks = 0;
    const bool first = side->sync.reopenedFile != clip.path;
    const Json fields{{"session", text(m_inputs.session.id)},
                      {"role", text(side->role())},
                      {"errorMs", errorMs},
                      {"seekLeadMs", side->seekLeadMs()}};
    if (first) {
        bandLog().warning(QStringLiteral("A lap tile's player stopped answering seeks; reopening its footage on a new player."), fields);
        side->sync.reopenedFile = clip.path;
        startDetached(syncSide(side, false, true, true));
        return true;
    }
    bandLog().warning(QStringLiteral("A lap tile's new player stopped answering seeks too; no longer re-landing it."), fields);
    side->sync.abandonedPlayer = side->player().get();
    return false;
}

void LapVideoPairState::retry(const QString &entryId)
{
    if (const auto side = sideFor(entryId)) {
        side->retry();
        requestRebuild();
        syncToCursor(true);
    }
}

// ---- footage ----

QList<SessionVideoClip> LapVideoPairState::clipsOf(const LapVideoEntry &entry) const
{
    if (!entry.session || entry.session->storageKey() == m_inputs.session.storageKey())
        return m_clips;
    return m_sessionClips.value(entry.session->storageKey());
}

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
            const bool compared = entry.session && entry.session->storageKey() == *key && entry.composition;
            return Source{lapVideoClipsAsPlayed(*found, compared ? &*entry.composition : nullptr), *session};
        }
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
    const qint64 generation = ++m_loadGeneration;
    m_tileFrames.reset();
    m_loading = true;
    m_failed = false;
    m_clips.clear();
    m_sessionClips.clear();
    m_identities.clear();
    m_inFlight.clear();
    requestRebuild();
    const SessionRecordingSummary session = m_inputs.session;
    try {
        auto clips = co_await m_services.clipsFor(session);
        if (!*alive || !m_shown || generation != m_loadGeneration)
            co_return;
        m_clips = std::move(clips);
        m_loading = false;
        requestRebuild();
        if (!m_tileFrames)
            m_tileFrames = std::make_shared<DesktopCameraTileFrames>();
        m_tileFrames->prewarm(m_clips);
        if (m_inputs.onClipsResolved)
            m_inputs.onClipsResolved(m_clips);
        bandLog().info(QStringLiteral("Resolved lap-comparison footage."),
                       Json{{"sessionId", text(session.id)}, {"clips", qint64(m_clips.size())}});
        syncTileDemands();
        syncToCursor();
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_video_pair_resolve_failed"), kBandScope);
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
    QList<SessionVideoClip> clips;
    try {
        clips = co_await m_services.clipsFor(session);
        bandLog().info(QStringLiteral("Resolved footage of another session for a compared lap."),
                       Json{{"sessionId", text(session.id)}, {"clips", qint64(clips.size())}});
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_video_pair_session_resolve_failed"), kBandScope);
    }
    if (!*alive || !m_shown || !m_inFlight.contains(key))
        co_return;
    m_inFlight.remove(key);
    m_sessionClips.insert(key, clips);
    requestRebuild();
    const QList<LapVideoEntry> entries = shown();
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
        m_loading = false;
        requestRebuild();
        m_tileFrames = std::make_shared<DesktopCameraTileFrames>();
        m_tileFrames->prewarm(m_clips);
        if (m_inputs.onClipsResolved)
            m_inputs.onClipsResolved(m_clips);
        bandLog().info(QStringLiteral("Re-resolved lap-comparison footage after an import."),
                       Json{{"sessionId", text(session.id)}, {"clips", qint64(m_clips.size())}});
        syncTileDemands();
        syncToCursor(true);
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_video_pair_refresh_failed"), kBandScope);
    }
}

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

// ---- sound and camera tiles ----

std::optional<QString> LapVideoPairState::audibleEntryId() const
{
    const auto entries = shown();
    const auto has = [&](const QString &id) {
        return std::any_of(entries.begin(), entries.end(), [&](const LapVideoEntry &e) { return e.id() == id; });
    };
    if (m_listenChoice && has(*m_listenChoice))
        return m_listenChoice;
    if (has(analyzedId()))
        return analyzedId();
    if (entries.isEmpty())
        return std::nullopt;
    return entries.front().id();
}

void LapVideoPairState::listenTo(const QString &entryId)
{
    if (audibleEntryId() == entryId)
        return;
    for (const auto &entry : shown()) {
        if (entry.id() != entryId)
            continue;
        bandLog().info(QStringLiteral("Lap analysis sound moved to another lap."),
                       Json{{"session", text(m_inputs.session.id)},
                            {"lap", entry.lap.number},
                            {"optimal", entry.optimalPlan != nullptr}});
    }
    m_listenChoice = entryId;
    requestRebuild();
    applyAudibility();
}

void LapVideoPairState::applyAudibility()
{
    const auto heard = audibleEntryId();
    for (const auto &entry : shown()) {
        const auto side = sideFor(entry.id());
        if (!side)
            continue;
        const bool audible = heard == entry.id();
        const bool wasMuted = side->isMuted();
        side->setMuted(!audible);
        if (auto *stage = side->stage()) {
            startDetached(stage->setAudible(audible, m_services.audioRuntime,
                                            entry.session ? *entry.session : m_inputs.session));
        } else if (wasMuted != side->isMuted()) {
            if (side->isMuted()) {
                if (const auto player = side->player())
                    startDetached(player->setVolume(0));
            } else {
                startDetached(applyClipSound(side));
            }
        }
    }
}

QCoro::Task<> LapVideoPairState::applyClipSound(SidePtr side)
{
    // Without an installed session audio runtime every clip plays as recorded.
    if (side->stage() || side->isMuted() || !side->player() || !side->currentClip())
        co_return;
    const auto alive = m_alive;
    const auto player = side->player();
    const SessionVideoClip clip = *side->currentClip();
    const SessionRecordingSummary session = side->session() ? *side->session() : m_inputs.session;
    const QString key = clipSoundKey(session, clip);
    // A read still under way finishes uncached; a cached sound serves this one cut.
    m_clipSoundReads.remove(key);
    std::optional<SessionClipSound> sound;
    if (const auto cached = m_clipSounds.find(key); cached != m_clipSounds.end()) {
        sound = *cached;
        m_clipSounds.erase(cached);
    } else {
        auto reading = readClipSound(session, clip);
        sound = co_await reading;
    }
    if (!*alive || !m_shown || side->isMuted() || side->player() != player || side->currentClip() != clip)
        co_return;
    co_await player->setVolume(std::clamp(sound->volume, 0.0, 1.0) * 100.0);
    if (!*alive || side->isMuted() || side->player() != player)
        co_return;
    co_await player->setChannelMix(sound->mix);
    if (*alive && *sound != SessionClipSound::asRecorded()) {
        bandLog().debug(QStringLiteral("Lap tile plays its clip's sound settings."),
                        Json{{"role", text(side->role())}, {"channelMixed", sound->mix != SessionAudioChannelMix{}}});
    }
}

QString LapVideoPairState::clipSoundKey(const SessionRecordingSummary &session, const SessionVideoClip &clip)
{
    return session.id + QLatin1Char('/') + clip.groupId + QLatin1Char('/') + QString::number(clip.chapterIndex);
}

QCoro::Task<SessionClipSound> LapVideoPairState::readClipSound(SessionRecordingSummary session, SessionVideoClip clip)
{
    if (m_services.clipSound) {
        auto reading = m_services.clipSound(std::move(session), std::move(clip));
        co_return co_await std::move(reading);
    }
    auto reading = resolveSessionClipSound(m_services.audioRuntime, std::move(session), clip.chapterIndex, clip.groupId);
    co_return co_await std::move(reading);
}

void LapVideoPairState::readClipSoundAhead(const SessionRecordingSummary &session, const SessionVideoClip &clip)
{
    const QString key = clipSoundKey(session, clip);
    if (m_clipSounds.contains(key) || m_clipSoundReads.contains(key))
        return;
    const quint64 token = ++m_clipSoundReadTokens;
    m_clipSoundReads.insert(key, token);
    startDetached([](LapVideoPairState *self, std::shared_ptr<bool> alive, QString key, quint64 token,
                     QCoro::Task<SessionClipSound> reading) -> QCoro::Task<> {
        try {
            const SessionClipSound sound = co_await std::move(reading);
            if (!*alive || self->m_clipSoundReads.value(key) != token)
                co_return;
            self->m_clipSoundReads.remove(key);
            self->m_clipSounds.insert(key, sound);
        } catch (...) {
            const QString type = ErrorInfo::current().typeName;
            if (!*alive)
                co_return;
            if (self->m_clipSoundReads.value(key) == token)
                self->m_clipSoundReads.remove(key);
            bandLog().debug(QStringLiteral("Could not read the next cut's sound settings ahead of it."), Json{{"type", toStd(type)}});
        }
    }(this, m_alive, key, token, readClipSound(session, clip)));
}

std::optional<QString> LapVideoPairState::keyOf(const LapVideoSide &side) const
{
    for (const auto &[id, each] : m_sides) {
        if (each.get() == &side)
            return id;
    }
    return std::nullopt;
}

void LapVideoPairState::syncTileDemands()
{
    if (!m_services.fileIdentity)
        return;
    const auto alive = m_alive;
    for (const auto &entry : shown()) {
        const auto side = sideFor(entry.id());
        if (!side || !side->stage())
            continue;
        const SessionRecordingSummary session = entry.session ? *entry.session : m_inputs.session;
        const auto clips = clipsOf(entry);
        const auto composition = compositionOf(entry);
        const QStringList groups = clips.isEmpty() || !composition ? QStringList() : composition->cameraClipGroups;
        DesktopCameraTileRequest request;
        if (composition) {
            request.groupOffsets = composition->cameraTileSyncOffsets;
            request.anchorStartMs = composition->backgroundStartMs;
            request.offsetMs = composition->savedReferenceSyncOffsetMs;
        }
        request.clips = clips;
        request.phoneClockLagMs = phoneClockLagOf(session);
        request.sessionId = session.id;
        request.stageGroupId = side->stage()->clip() ? std::optional<QString>(side->stage()->clip()->groupId)
                               : side->currentClip() ? std::optional<QString>(side->currentClip()->groupId)
                                                     : std::nullopt;
        request.tileGroupIds = groups;
        request.logScope = kBandScope;
        const QString key = desktopCameraTileDemandKey(request);
        if (side->sync.lastTileDemandKey == key)
            continue;
        side->sync.lastTileDemandKey = key;
        const qint64 generation = ++side->sync.tileDemandGeneration;
        if (groups.isEmpty()) {
            side->stage()->companionDecoders().setDesired({});
            continue;
        }
        if (!m_tileFrames)
            m_tileFrames = std::make_shared<DesktopCameraTileFrames>();
        const QString entryId = entry.id();
        auto isCurrent = [this, alive, side, entryId, generation] {
            return *alive && m_shown && keyOf(*side) == entryId && side->sync.tileDemandGeneration == generation;
        };
        auto identityOf = [this, alive](QString path) -> QCoro::Task<std::optional<SessionVideoFileIdentity>> {
            auto found = m_identities.find(path);
            if (found == m_identities.end())
                found = m_identities.insert(path, SharedFuture<std::optional<SessionVideoFileIdentity>>::fromTask(
                                                      m_services.fileIdentity(path)));
            const auto future = *found;
            co_return co_await future;
        };
        const Clock *clock = m_services.clock;
        startDetached([](std::shared_ptr<DesktopCameraTileFrames> frames, std::shared_ptr<bool> alive,
                         std::shared_ptr<LapVideoSide> side, DesktopCameraTileRequest request,
                         DesktopFileIdentityOf identityOf, std::function<bool()> isCurrent, const Clock *clock) -> QCoro::Task<> {
            try {
                const qint64 startedMs = clock ? clock->monotonicMs() : 0;
                const auto demands = co_await desktopCameraTileDemands(request, *frames, identityOf, isCurrent);
                if (!*alive || !demands || !isCurrent() || !side->stage())
                    co_return;
                side->stage()->companionDecoders().setDesired(*demands);
                bandLog().debug(QStringLiteral("Lap tile camera decoders requested."),
                                Json{{"session", text(request.sessionId)},
                                     {"role", text(side->role())},
                                     {"slots", qint64(request.tileGroupIds.size())},
                                     {"requested", qint64(demands->size())},
                                     {"readMs", clock ? clock->monotonicMs() - startedMs : qint64(0)}});
            } catch (...) {
            }
        }(m_tileFrames, alive, side, request, identityOf, isCurrent, clock));
    }
}

// ---- tile controls and drag ----

void LapVideoPairState::togglePlaybackFromTile(const QString &entryId)
{
    if (!m_inputs.clock)
        return;
    for (const auto &entry : shown()) {
        if (entry.id() == entryId)
            bandLog().debug(QStringLiteral("Playback toggled from a lap tile."),
                            Json{{"session", text(m_inputs.session.id)},
                                 {"lap", entry.lap.number},
                                 {"optimal", entry.optimalPlan != nullptr},
                                 {"play", !m_inputs.clock->isPlaying()}});
    }
    m_inputs.clock->togglePlayback();
}

void LapVideoPairState::addFootage(const std::optional<QString> &entryId)
{
    Json fields{{"session", text(m_inputs.session.id)}, {"from", entryId ? "tile" : "band"}};
    if (entryId) {
        for (const auto &entry : shown()) {
            if (entry.id() == *entryId)
                fields["lap"] = entry.lap.number;
        }
    }
    bandLog().debug(QStringLiteral("Add footage requested from lap comparison."), fields);
    if (m_inputs.onAddFootage)
        m_inputs.onAddFootage();
}

void LapVideoPairState::startDrag(const QString &id)
{
    m_draggedId = id;
    m_provisional = arrangedIds();
    m_settling = false;
    requestRebuild();
}

void LapVideoPairState::dragOver(QPointF localPoint)
{
    if (!m_draggedId || !m_provisional || !m_grid)
        return;
    const int from = int(m_provisional->indexOf(*m_draggedId));
    const int to = std::min(m_grid->indexAt(localPoint), int(m_provisional->size()) - 1);
    if (from >= 0 && to >= 0 && from != to) {
        m_provisional = lapVideoMovedOrder(*m_provisional, from, to);
        requestRebuild();
    }
}

void LapVideoPairState::dragLeft()
{
    if (!m_draggedId)
        return;
    m_provisional = arrangedIds();
    requestRebuild();
}

void LapVideoPairState::endDrag(bool dropped)
{
    if (!m_draggedId || !m_shown)
        return;
    const QStringList arrangedNow = arrangedIds();
    const bool changed = m_provisional && *m_provisional != arrangedNow;
    const QString dragged = *m_draggedId;
    const auto provisional = m_provisional;
    m_draggedId.reset();
    m_provisional.reset();
    m_settling = changed && !dropped;
    requestRebuild();
    if (dropped && changed) {
        bandLog().info(QStringLiteral("Lap analysis video tile moved."),
                       Json{{"session", text(m_inputs.session.id)},
                            {"from", qint64(arrangedNow.indexOf(dragged))},
                            {"to", qint64(provisional->indexOf(dragged))},
                            {"tiles", qint64(provisional->size())}});
        if (m_inputs.onTileOrderChanged)
            m_inputs.onTileOrderChanged(*provisional);
    }
}

void LapVideoPairState::moveSettled()
{
    if (m_settling && m_shown) {
        m_settling = false;
        requestRebuild();
    }
}

} // namespace quintrel
