// Keeping the tiles on the lap clock: the start together behind a barrier, the seek on every
// jump, the small rate trim against drift and the re-landing of a tile that fell too far behind.

#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"

#include "apps/desktop/features/lap_analysis/video/lap_video_band_log.h"

#include "quintrel_core/platform/start_detached.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

// Drives the tile players from the lap clock. syncToCursor takes each clock change: a start or a
// jump while playing goes to startTogether, which holds the clock until the tiles have landed or a
// deadline passes, and everything else goes to syncSide per tile. On ordinary ticks syncSide trims
// the rate for small drift and hands large drift to rendezvous, which aims ahead of the cursor.
// m_epoch rises with each jump or play change, so a coroutine that wakes with an older epoch gives
// up. After a wait, the alive flag has to be checked before members are used.
void LapVideoPairState::StartBarrier::cancel()
{
    poll.cancel();
    deadline.cancel();
    // Wakes a startTogether that is waiting between polls, which then finds itself outdated and
    // leaves. With the timer cancelled, nothing else would wake it.
    if (auto pending = std::exchange(pollWait, nullptr))
        pending->setValue();
    if (hold)
        hold->release();
}

// Sums absolute values so that lead and lag do not cancel out: drifts of -40 and +40 average 40,
// not 0.
void LapVideoPairState::RunStats::record(qint64 driftMs)
{
    const qint64 absolute = std::abs(driftMs);
    sumDriftMs += absolute;
    ++samples;
    maxDriftMs = std::max(maxDriftMs, absolute);
}

// A picture ahead of the clock has positive drift and gets a negative trim, so it slows down.
// Outside the dead band and within kMaxTrim, 84 ms ahead gives -0.084, rounded to -0.08.
double LapVideoPairState::trimFor(qint64 driftMs)
{
    if (std::abs(driftMs) <= kDeadBandMs)
        return 0.0;
    const double trim = std::clamp(-double(driftMs) / 1000.0, -kMaxTrim, kMaxTrim);
    return std::round(trim * 100.0) / 100.0;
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
    // Comparing generations catches a jump to any position, even one so near that it would look
    // like normal progress.
    const bool seeked = force || clock.seekGeneration() != m_lastSeekGeneration;
    m_lastSeekGeneration = clock.seekGeneration();
    const bool playChanged = force || clock.isPlaying() != m_lastPlaying;
    m_lastPlaying = clock.isPlaying();
    // Must come before startTogether, which takes the new epoch as its own and thereby outdates
    // earlier starts and re-landings.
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
        // While a barrier stands, startTogether is placing the tiles, and a tick handled here
        // would interfere with it.
        return;
    }
    // Iterates over a copy, because a task runs at once up to its first suspension and the loop
    // must survive a change to m_sides.
    const auto sides = m_sides;
    for (const auto &[id, side] : sides)
        startDetached(syncSide(side, playChanged, seeked));
}

// Brings one side to the cursor. The checks run from cheap to costly: nothing to show pauses the
// side, a prepared standby is taken over, another clip is opened, and only then is the current
// player sought, trimmed or re-landed. freshPlayer forces the opening even when the clip is
// already the current one.
QCoro::Task<> LapVideoPairState::syncSide(SidePtr side, bool playChanged, bool seeked, bool freshPlayer)
{
    const auto alive = m_alive;
    if (side->isOpening()) {
        // The player cannot be moved while it opens, so the request is noted and the call that is
        // opening repeats the sync when it is done.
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
        // The flag turns only at the edge of the footage, so the band is rebuilt once there rather
        // than on every tick.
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
    // A clip that failed to open is left alone, otherwise each tick would try it again.
    if (clip == side->failedClip())
        co_return;
    const bool isCurrent = clip == side->currentClip();
    if (!freshPlayer && !isCurrent && side->takeStandby(*clip, mappingFor(*clip, source->session))) {
        startDetached(applyClipSound(side));
        if (side->stage())
            syncTileDemands();
        lapVideoBandLog().trace(QStringLiteral("Crossed onto prepared footage."),
                        Json{{"session", lapVideoBandText(m_inputs.session.id)},
                             {"role", lapVideoBandText(side->role())},
                             {"chapterJoin", entry->optimalPlan == nullptr}});
        requestRebuild();
        const auto &state = side->player()->state();
        // Prepared footage that is ready and near enough plays on without a seek, which keeps the
        // cut smooth; the trim takes up what remains.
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
            // The group is read before showClip changes it. Chapters within one group need no
            // rebuild, a change of group does.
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
        // The band may have been hidden or the side disposed of during the opening, and then
        // nothing should start to play.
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
        // Opening takes time, so the position worked out before it may be old. The flag is cleared
        // before the repeat, and passing seeked as true makes that repeat land on the present
        // cursor.
        if (side->sync.resyncPending) {
            side->sync.resyncPending = false;
            auto step4 = syncSide(side, false, true);
            co_await std::move(step4);
        }
        co_return;
    }
    // When running, the order is seek, rate, play, so the first moving picture is in the right
    // place at the right speed. When stopped, the pause comes first so that the player does not
    // run on from the place it was sent to.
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
        // rendezvous is moving this player, and a new trim or rate would disturb its landing.
        if (side->sync.relanding)
            co_return;
        if (const auto player = side->player()) {
            // Measured against where the picture stands at this tick, not its last report.
            const qint64 drift = player->presentPositionMs() - fileMs;
            if (m_run)
                m_run->record(drift);
            // Large drift is re-landed unless the last attempt is too recent or this very player
            // was given up by recoverUnresponsive. In those cases the trim below still works
            // against the drift.
            if (std::abs(drift) > kRelandBeyondMs && !inResyncCooldown(*side) && side->sync.abandonedPlayer != player.get()) {
                auto step6 = rendezvous(side, drift);
                co_await std::move(step6);
                co_return;
            }
            side->sync.trim = trimFor(drift);
        }
        auto step7 = applyPace(side);
        co_await std::move(step7);
        // Runs on ordinary ticks while playing, so the next footage can be ready before the cursor
        // reaches it.
        if (*alive && !side->isDisposed())
            prewarmNextCut(side, *entry, *target);
        co_return;
    }
    // Reached by a jump without a play change and by every sync while stopped. A stopped tile has
    // no drift to correct, so its trim goes back to zero.
    co_await side->seek(fileMs);
    if (!*alive)
        co_return;
    if (!isRunning()) {
        side->sync.trim = 0.0;
        auto step8 = applyPace(side);
        co_await std::move(step8);
    }
}

// Multiplies the clock rate, the trim and the pace demand, the last kept within 0.5 to 2. At clock
// rate 1, trim -0.08 and pace 1.25 the player gets 0.92 * 1.25 = 1.15.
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
    // Both times are on the lap clock, so a jump back makes the difference negative and ends the
    // cooldown: from 40000 to 10000 gives -30000.
    const qint64 since = liveMs() - *side.sync.cooldownStartMs;
    return since >= 0 && since < kCooldownMs;
}

void LapVideoPairState::cancelBarrier()
{
    // The member is emptied before cancel, so a start that wakes from it already sees that its
    // barrier is no longer the current one.
    if (auto barrier = std::exchange(m_barrier, nullptr))
        barrier->cancel();
}

void LapVideoPairState::endRun()
{
    // Taking the run out first means it is logged at most once, and the sample check also guards
    // the division for the mean.
    const auto run = std::exchange(m_run, std::nullopt);
    if (!run || run->samples < 1)
        return;
    lapVideoBandLog().debug(QStringLiteral("Lap tiles playback sync summary."),
                    Json{{"session", lapVideoBandText(m_inputs.session.id)},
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

// Readies one tile for a common start. A tile already paused at its place is spared a seek, and
// one that is not there goes through syncSide.
QCoro::Task<> LapVideoPairState::park(SidePtr side)
{
    const auto alive = m_alive;
    const auto planned = plan(*side);
    if (!planned || side->isOpening() || planned->clip != side->currentClip()) {
        // Not waited for, because opening footage can be slow. The polling in startTogether picks
        // the tile up once it has landed, or the deadline passes without it.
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

// Tiles without a plan or with a failed clip are left out, so they cannot hold up the others. One
// that is still opening or on another clip counts as unsettled without asking its player.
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

// Parks the tiles, polls until they have settled, then starts them and the clock in one go. Each
// wait is followed by a check that this start is still the wanted one.
QCoro::Task<> LapVideoPairState::startTogether()
{
    const auto alive = m_alive;
    cancelBarrier();
    endRun();
    auto barrier = std::make_shared<StartBarrier>();
    // The clock is held from the beginning so that the target does not move on while the tiles
    // seek towards it.
    barrier->hold = m_inputs.clock->holdClock();
    m_barrier = barrier;
    const qint64 epoch = m_epoch;
    const qint64 startedAt = m_services.clock->monotonicMs();
    // The timer gets a weak pointer so that it does not keep a finished barrier alive.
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
        // All parks begin before the first is awaited, so the wait is as long as the slowest: 80,
        // 120 and 200 ms take about 200, not 400. One that throws does not stop the rest.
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
        // Kept in the barrier so that cancel can end this wait early.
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
        // Rates are set and awaited beforehand, so no wait comes between the play calls that
        // follow.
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
        // From here to the release there is no suspension, so no tick can slip in. With the
        // barrier gone, later ticks reach syncSide again.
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
            // Late tiles are told to play as well and catch up by trim or re-landing. One that is
            // still opening starts from its own syncSide.
            if (!side->isOpening() && side->currentClip())
                playDetached(side);
        }
        m_run = RunStats{qint64(m_sides.size())};
        lapVideoBandLog().debug(QStringLiteral("Lap tiles started together."),
                        Json{{"session", lapVideoBandText(m_inputs.session.id)},
                             {"tiles", qint64(m_sides.size())},
                             {"started", qint64(toStart.size())},
                             {"late", late},
                             {"waitedMs", m_services.clock->monotonicMs() - startedAt},
                             {"timedOut", late > 0}});
        co_return;
    }
    // The start was outdated but its barrier still stands, as when the band is hidden, so the
    // clock must be let go. A newer start's barrier is left untouched.
    if (m_barrier == barrier)
        cancelBarrier();
}

// Sends a tile to where the cursor will be once the seek is done and lets it wait there paused
// until the cursor arrives.
QCoro::Task<> LapVideoPairState::rendezvous(SidePtr side, qint64 errorMs)
{
    const auto alive = m_alive;
    if (side->sync.relanding || !side->player() || !side->currentClip())
        co_return;
    const qint64 epoch = m_epoch;
    const double rate = m_inputs.clock->rate();
    const qint64 lead = side->seekLeadMs();
    // The lead is real time and is scaled to lap time: at cursor 20000 with a lead of 300 ms the
    // landing is 20300 at rate 1 and 20600 at rate 2.
    const qint64 landing = liveMs() + std::llround(double(lead) * rate);
    const auto planned = plan(*side, landing);
    // If the landing lies on another clip, the tile is left to cross the cut in syncSide.
    if (!planned || planned->clip != side->currentClip())
        co_return;
    const auto player = side->player();
    // Ticks skip this tile while the flag is set, so each way out that finds the object alive has
    // to clear it.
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
        // Gives up after 60 polls, so a player that does not answer cannot keep the tile here for
        // good.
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
        // Within the last second a player may not land exactly, so that is not held against it:
        // for 90000 ms of footage, a target of 89200 counts as near the end.
        const bool nearEnd = duration > 0 && planned->fileMs >= duration - 1000;
        // Any movement away from the old position also counts as an answer. The first seek without
        // one is only counted, and the second in a row leads to recovery.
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
        // Turns the lap time left into real time: 240 ms of lap time at rate 2 is a wait of 120
        // ms. A late landing gives zero or less, and the tile plays at once.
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
        lapVideoBandLog().debug(QStringLiteral("Re-landed a lap tile ahead of the cursor."),
                        Json{{"role", lapVideoBandText(side->role())},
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

// Returns true when a new player is being opened, in which case the caller must stop working with
// the old one. The path is remembered, so the same file is reopened once until a seek has been
// answered again.
bool LapVideoPairState::recoverUnresponsive(const SidePtr &side, const SessionVideoClip &clip, qint64 errorMs)
{
    side->sync.unansweredSeeks = 0;
    const bool first = side->sync.reopenedFile != clip.path;
    const Json fields{{"session", lapVideoBandText(m_inputs.session.id)},
                      {"role", lapVideoBandText(side->role())},
                      {"errorMs", errorMs},
                      {"seekLeadMs", side->seekLeadMs()}};
    if (first) {
        lapVideoBandLog().warning(QStringLiteral("A lap tile's player stopped answering seeks; reopening its footage on a new player."), fields);
        side->sync.reopenedFile = clip.path;
        startDetached(syncSide(side, false, true, true));
        return true;
    }
    lapVideoBandLog().warning(QStringLiteral("A lap tile's new player stopped answering seeks too; no longer re-landing it."), fields);
    // Kept only for comparison in syncSide, so a later player of this side can be re-landed again.
    side->sync.abandonedPlayer = side->player().get();
    return false;
}

void LapVideoPairState::retry(const QString &entryId)
{
    if (const auto side = sideFor(entryId)) {
        side->retry();
        requestRebuild();
        // Forced, so the sync counts as both a jump and a play change and runs in full even if the
        // clock has not moved.
        syncToCursor(true);
    }
}

} // namespace quintrel
