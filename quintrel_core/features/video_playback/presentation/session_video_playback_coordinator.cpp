/*
 * Drives the player of one video stage: commands record what is wanted and mark the state dirty,
 * and a single loop turns that into player work, one pass at a time. activate() raises the
 * generation and leaves a promise that the loop completes, while the player's ticks feed the
 * playhead and lifecycle notifiers. The generation stands for the newest intent and the epoch for
 * the current player, so code that resumes after a wait compares them before it acts. A media
 * lease is held while a player lives, and close() must have finished before dispose().
 */
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <algorithm>
#include <cstdlib>

namespace quintrel {

namespace {

AppLogger &stageLog()
{
    return AppLog::of("session_video_stage");
}

const SessionVideoCompositionMappingPlan *compositionPlanOf(const SessionVideoStageDemand &demand)
{
    // The cast gives null for a missing plan and for a plan of another kind, so both count as a
    // demand without a composition.
    return dynamic_cast<const SessionVideoCompositionMappingPlan *>(demand.source.mappingPlan.get());
}

std::optional<SessionVideoStageComposition> compositionOf(const SessionVideoStageDemand &demand)
{
    if (const auto *plan = compositionPlanOf(demand))
        return plan->composition();
    return std::nullopt;
}

// True when `first` completes before `second`; either way resumes from the event loop.
QCoro::Task<bool> completesFirst(SharedFuture<> first, SharedFuture<> second)
{
    // Both callbacks share ownership of the promise, because the slower one may run long after
    // this coroutine has ended.
    auto winner = std::make_shared<SharedPromise<bool>>();
    first.onComplete([winner] { winner->setValue(true); });
    second.onComplete([winner] { winner->setValue(false); });
    auto decided = winner->future();
    const bool firstWon = co_await decided;
    co_await nextLoopTurn();
    co_return firstWon;
}

} // namespace

SessionVideoPlaybackCoordinator::SessionVideoPlaybackCoordinator(
    std::shared_ptr<SessionVideoStageCompanions> companions,
    SessionVideoCompositionPlayerFactory compositionPlayerFactory, VideoMediaResourceArbiter &mediaArbiter,
    SessionVideoFilePlayerFactory playerFactory, SessionVideoFrameBarrier &frameBarrier, const Clock &clock)
    : m_companions(std::move(companions)), m_compositionPlayerFactory(std::move(compositionPlayerFactory)),
      m_arbiter(mediaArbiter), m_playerFactory(std::move(playerFactory)), m_frameBarrier(frameBarrier),
      m_clock(clock)
{
    // Done in the body, when the members are initialised, because attach() receives this object
    // and may use it at once.
    if (m_companions)
        m_companions->attach(*this);
}

SessionVideoPlaybackCoordinator::~SessionVideoPlaybackCoordinator()
{
    // The tick listener captures this, so it is cancelled before anything else goes.
    m_playerChanges.cancel();
    if (m_reservation)
        m_reservation->cancel();
    if (m_lease)
        m_lease->release();
}

std::optional<SessionVideoDecoderRequest> SessionVideoPlaybackCoordinator::stageDecoderRequest() const
{
    if (!m_file || !m_player)
        return std::nullopt;
    std::optional<qint64> duration;
    // A length below 1 ms counts as unknown and is left empty. The ledger's noteStage() passes
    // over a request without a length.
    if (m_player->isInitialized() && m_player->durationMs() >= 1)
        duration = m_player->durationMs();
    return SessionVideoDecoderRequest{QStringLiteral("stage"), m_file->sizeBytes, duration, std::nullopt, std::nullopt,
                                      true};
}

// --- commands ---

QCoro::Task<SessionVideoActivationResult> SessionVideoPlaybackCoordinator::activate(SessionVideoStageDemand demand)
{
    if (m_closing || m_closed)
        co_return SessionVideoActivationResult::closed;
    cancelPreviewSeek();
    // Asked before the generation goes up, because the bookmark is compared with the current one.
    // After a preview the player stands at the previewed place, so a settle without target or
    // deadline keeps publishPlayhead() quiet until applyDemand() replaces or clears it.
    if (bookmarkMatches())
        m_settle = PreviewSettle{m_epoch, std::nullopt, std::nullopt};
    m_bookmark.reset();
    // Earlier callers learn that they were overtaken, and an initializePlayer() that still waits
    // for its player to open is woken to drop it.
    completeAllPending(SessionVideoActivationResult::superseded);
    signalIntentChanged();
    const qint64 generation = ++m_generation;
    auto promise = std::make_shared<SharedPromise<SessionVideoActivationResult>>();
    m_pending[generation] = promise;
    m_demand = demand;
    // While a suspension runs, the demand is just recorded. finishSuspensionRelease() finds it
    // afterwards and asks for another pass, which reserves the media then.
    if (!m_suspension)
        ensureReservation();
    m_dirty = true;
    const auto shown = m_lifecycle.value();
    // An existing player keeps its shown phase, play state and surface until the loop gets to the
    // demand, so a seek on a ready stage does not blank the picture.
    const auto phase = m_suspension ? SessionVideoStagePhase::releasing
                       : !m_player  ? SessionVideoStagePhase::waitingForMedia
                                    : shown.phase;
    publish(phase, shown.playing, shown.renderSurface, demand.source.sourceKey);
    kick();
    // The promise is also held here, because kick() can run the loop far enough to complete this
    // generation and take it out of m_pending.
    auto result = promise->future();
    const SessionVideoActivationResult outcome = co_await result;
    co_return outcome;
}

SessionVideoPositionIntent SessionVideoPlaybackCoordinator::transportIntent() const
{
    // Play and pause after a preview return to the place the playhead kept. If it shows telemetry
    // 60000 and a preview moved the player elsewhere, play() seeks back to 60000. Without a
    // preview the demand's own position stays, including a seek not yet carried out. The caller
    // must have checked that there is a demand.
    if (bookmarkMatches())
        return SeekToTelemetry{m_playhead.value().telemetryMs};
    return m_demand->position;
}

QCoro::Task<> SessionVideoPlaybackCoordinator::seekTelemetry(qint64 telemetryMs)
{
    if (!m_demand || m_closing || m_closed)
        co_return;
    auto activation = activate(m_demand->copyWith(SeekToTelemetry{telemetryMs}));
    co_await activation;
}

QCoro::Task<> SessionVideoPlaybackCoordinator::play()
{
    if (!m_demand || m_closing || m_closed)
        co_return;
    auto activation = activate(m_demand->copyWith(transportIntent(), true));
    co_await activation;
}

QCoro::Task<> SessionVideoPlaybackCoordinator::pause()
{
    if (!m_demand || m_closing || m_closed)
        co_return;
    auto activation = activate(m_demand->copyWith(transportIntent(), false));
    co_await activation;
}

QCoro::Task<> SessionVideoPlaybackCoordinator::previewSeekFilePosition(qint64 positionMs)
{
    // A preview needs a ready and working player. In any other state the call simply returns, with
    // no error and nothing queued for later.
    if (m_closing || m_closed || m_suspension || m_lifecycle.value().phase != SessionVideoStagePhase::ready ||
        !m_demand || !m_appliedDemand || !m_player || !m_player->isInitialized() || m_player->hasError() ||
        m_quarantined)
        co_return;
    // Replaces a preview that is still queued and completes its waiter. One that already runs was
    // moved out by runPass() and is not touched.
    cancelPreviewSeek();
    auto done = std::make_shared<SharedPromise<>>();
    // Generation, epoch and player are noted so that runPreviewSeek() can drop the seek if any of
    // them has changed by the time it runs.
    m_previewSeek = PreviewSeek{positionMs, m_generation, m_epoch, m_player, done};
    m_dirty = true;
    kick();
    auto finished = done->future();
    co_await finished;
}

QCoro::Task<std::optional<SessionVideoSuspensionToken>> SessionVideoPlaybackCoordinator::suspend()
{
    if (m_closing || m_closed)
        co_return std::nullopt;
    // A second suspension would need a second promise and token, and there is room for one, so it
    // is refused with an exception. A closing stage or one that never had a demand returns nothing
    // instead.
    if (m_suspension)
        throw SessionVideoStateError("A session-video suspension is already in progress.");
    const auto kept = m_demand ? m_demand : m_appliedDemand;
    if (!kept)
        co_return std::nullopt;
    // Records the place for a later resume, since resolveTarget() falls back to the playhead once
    // the player is gone. This has to come before the bookmark is cleared: while it matches, the
    // call does nothing, and so a previewed place is not taken for the real one.
    publishPlayhead(true);
    cancelPreviewSeek();
    m_bookmark.reset();
    completeAllPending(SessionVideoActivationResult::superseded);
    signalIntentChanged();
    ++m_generation;
    // With the demand gone the stage ends up idle after the release, unless activate() brings a
    // new one in the meantime.
    m_demand.reset();
    auto done = std::make_shared<SharedPromise<std::optional<SessionVideoSuspensionToken>>>();
    // The token keeps the source and the play wish but asks for the current position, so an old
    // seek target is not repeated on resuming.
    m_suspension = SuspensionRelease{{kept->copyWith(PreserveCurrentPosition{})}, done};
    cancelReservation();
    publish(SessionVideoStagePhase::releasing, false, nullptr, kept->source.sourceKey);
    logEvent("suspend_start", Json::object(), kept);
    m_dirty = true;
    kick();
    auto released = done->future();
    const auto token = co_await released;
    co_return token;
}

QCoro::Task<> SessionVideoPlaybackCoordinator::close()
{
    // The first call starts the closing; later calls wait for the same promise and change nothing.
    if (!m_closeDone) {
        m_closeDone = std::make_shared<SharedPromise<>>();
        m_closing = true;
        cancelPreviewSeek();
        m_bookmark.reset();
        m_demand.reset();
        // Raising the generation makes the work in progress stale, so commands that return now are
        // not carried further.
        ++m_generation;
        signalIntentChanged();
        completeAllPending(SessionVideoActivationResult::closed);
        cancelReservation();
        publish(SessionVideoStagePhase::closing, false, nullptr, std::nullopt);
        m_dirty = true;
        kick();
    }
    auto closed = m_closeDone->future();
    co_await closed;
    // The close ends inside the stage's own run; its waiter may free the stage, so it resumes
    // once that run is over.
    co_await nextLoopTurn();
}

void SessionVideoPlaybackCoordinator::dispose()
{
    if (!m_closed)
        throw SessionVideoStateError("Await close() before disposing the coordinator.");
    if (m_disposed)
        return;
    m_disposed = true;
    // The companions go first because they follow the stage through its notifiers, which are
    // disposed next.
    if (m_companions)
        m_companions->dispose();
    m_lifecycle.dispose();
    m_playhead.dispose();
    m_pausedSeek.dispose();
}

void SessionVideoPlaybackCoordinator::pausedSeekShown()
{
    // A picture painted before the player took the seek may still be of the old place, so it does
    // not count. Zero means that no paused seek is awaited.
    if (!m_pausedSeekTaken || m_pausedSeek.value() == 0)
        return;
    m_pausedSeekPictured = true;
    endLandedPausedSeek();
}

void SessionVideoPlaybackCoordinator::endLandedPausedSeek()
{
    // A player shows pictures while it seeks too (its old place drawn again), and the landing
    // may be told just after the seek's own picture: the seek ends once both were told.
    if (m_pausedSeekPictured && m_player && !m_player->isSeeking())
        endPausedSeek();
}

void SessionVideoPlaybackCoordinator::endPausedSeek()
{
    if (!m_disposed && m_pausedSeek.value() != 0)
        m_pausedSeek.set(0);
}

QCoro::Task<> SessionVideoPlaybackCoordinator::setStageAudioVolume(double volume)
{
    // Out of range values are pulled in before the comparison, so 1.4 becomes 1.0 and does nothing
    // when the volume is already 1.0.
    const double level = std::clamp(volume, 0.0, 1.0);
    if (level == m_stageVolume || m_closing || m_closed)
        co_return;
    m_stageVolume = level;
    if (m_player && m_demand) {
        // The local copy keeps the player alive during the wait and lets runCommand() tell whether
        // it is still the current one. The generation is not raised, so a volume change supersedes
        // no pending activation.
        auto player = m_player;
        auto setting = player->setVolume(wantedVolume());
        co_await runCommand(player, std::move(setting), m_generation, false);
    } else {
        // Without a player or a demand the level is remembered, and the next applied demand sends
        // it.
        m_volumeToApply = true;
    }
}

QCoro::Task<> SessionVideoPlaybackCoordinator::setStageAudioChannelMix(SessionAudioChannelMix mix)
{
    if (mix == m_stageMix || m_closing || m_closed)
        co_return;
    m_stageMix = mix;
    if (!m_player) {
        // Forgetting the applied mix makes applyStageChannelMix() send the new one when there is a
        // player again.
        m_appliedMix.reset();
        co_return;
    }
    co_await applyStageChannelMix();
}

QCoro::Task<> SessionVideoPlaybackCoordinator::setExternalAudioEnabled(bool enabled)
{
    if (enabled == m_externalAudio || m_closing || m_closed)
        co_return;
    m_externalAudio = enabled;
    // Volume and mix are both marked as not applied, so applyDemand() sends them again. The change
    // goes through a normal activation and keeps its order with other commands; without a demand
    // the marks wait for the next one.
    m_volumeToApply = true;
    m_appliedMix.reset();
    if (m_demand) {
        auto activation = activate(m_demand->copyWith(PreserveCurrentPosition{}));
        co_await activation;
    }
}

// --- the loop ---

void SessionVideoPlaybackCoordinator::kick()
{
    if (m_running)
        return;
    // Set before the loop starts, because the loop begins to run inside this call and may reach
    // code that calls kick() again. This way there is one loop at a time.
    m_running = true;
    SharedFuture<>::fromTask(runLoop());
}

QCoro::Task<> SessionVideoPlaybackCoordinator::runLoop()
{
    while (m_dirty && !m_closed) {
        // Cleared before the pass, not after it, so a wish that arrives while the pass waits leads
        // to another pass instead of being lost.
        m_dirty = false;
        bool failed = false;
        try {
            co_await runPass();
        } catch (...) {
            failed = true;
            stageLog().error(QStringLiteral("Session video stage pass failed"),
                             {{"type", ErrorInfo::current().typeName}});
        }
        // An exception that escapes the pass must still answer the caller of activate(), who would
        // otherwise wait on. The loop itself goes on.
        if (failed && !m_closing)
            failGeneration(m_generation, SessionVideoFailureCategory::command);
    }
    m_running = false;
    if (m_dirty && !m_closed)
        kick();
}

QCoro::Task<> SessionVideoPlaybackCoordinator::runPass()
{
    // The order is a ranking: closing beats a suspension, which beats a failed player, and demands
    // and previews come last.
    if (m_closing) {
        co_await finishClose();
        co_return;
    }
    if (m_suspension) {
        co_await finishSuspensionRelease();
        co_return;
    }
    if (m_runtimeFailure) {
        co_await retireFailedPlayer();
        co_return;
    }
    // A demand whose caller still waits goes before a preview seek. Once it has been answered, the
    // flag is raised so that the queued seek gets a pass of its own.
    if (!m_previewSeek || m_pending.contains(m_generation)) {
        co_await reconcile();
        if (m_previewSeek && !m_pending.contains(m_generation))
            m_dirty = true;
        co_return;
    }
    // Moved out before it runs, so a newer preview or a cancel deals with the queue and not with
    // this seek.
    PreviewSeek seek = std::move(*m_previewSeek);
    m_previewSeek.reset();
    co_await runPreviewSeek(std::move(seek));
}

bool SessionVideoPlaybackCoordinator::serves(const SessionVideoFileTarget &target,
                                             const SessionVideoStageDemand &demand) const
{
    // The file alone is not enough: the same file may be wanted within a composition and without
    // one, and each needs its own kind of player.
    return m_file == target.file && m_composition == compositionOf(demand);
}

bool SessionVideoPlaybackCoordinator::qualifies(const SessionVideoFileTarget &target,
                                                const SessionVideoStageDemand &demand) const
{
    // A player that could not be disposed or that reports an error is never reused, even for the
    // right file.
    return m_player && !m_quarantined && !m_player->hasError() && serves(target, demand);
}

QCoro::Task<> SessionVideoPlaybackCoordinator::reconcile()
{
    if (!m_demand) {
        const bool released = co_await releasePlayerForIdle();
        if (!released) {
            failGeneration(m_generation, SessionVideoFailureCategory::disposal);
        } else {
            releaseMedia();
            // Closing may have begun during the waits of the release. The next pass then finishes
            // it, and idle is not shown in between.
            if (m_closing)
                m_dirty = true;
            else
                publish(SessionVideoStagePhase::idle, false, nullptr, std::nullopt);
        }
        co_return;
    }
    const qint64 generation = m_generation;
    auto target = resolveTarget(*m_demand);
    if (!target) {
        // A demand that cannot be mapped also costs the current player. The category tells whether
        // the mapping failed or the player could not be disposed afterwards.
        const bool released = co_await releasePlayerForIdle();
        if (released)
            releaseMedia();
        failGeneration(generation,
                       released ? SessionVideoFailureCategory::mapping : SessionVideoFailureCategory::disposal);
        co_return;
    }
    if (qualifies(*target, *m_demand)) {
        co_await applyDemand(m_player, *m_demand, *target, generation);
        co_return;
    }
    if (m_player) {
        // The surface is withdrawn and a frame awaited before the player goes, which gives the
        // views a chance to paint without it.
        publish(SessionVideoStagePhase::releasing, false, nullptr, m_demand->source.sourceKey);
        co_await m_frameBarrier.nextFrame();
        if (m_closing) {
            m_dirty = true;
            co_return;
        }
        // The demand is read anew after the wait. If the stage plays file A, B is wanted and A is
        // wanted again during this frame, the player of A is kept and used for the newest
        // generation.
        auto demand = m_demand;
        target = demand ? resolveTarget(*demand) : std::nullopt;
        if (!m_suspension && demand && target && qualifies(*target, *demand)) {
            co_await applyDemand(m_player, *demand, *target, m_generation);
            co_return;
        }
        if (m_player && m_player->isPlaying()) {
            auto player = m_player;
            auto pausing = player->pause();
            // Pausing is right for whatever demand is newest, so a stale generation is accepted
            // here. False therefore means that the command failed, and runCommand() has dealt with
            // that already.
            const bool paused = co_await runCommand(player, std::move(pausing), m_generation, true);
            if (!paused)
                co_return;
        }
        demand = m_demand;
        target = demand ? resolveTarget(*demand) : std::nullopt;
        // Checked once more after the pause. If the player fits again it is kept, and the flag set
        // at the end lets the next pass apply the demand.
        if (m_player && (m_closing || m_suspension || !demand || !target || !qualifies(*target, *demand))) {
            const bool disposed = co_await disposeCurrentPlayer();
            if (!disposed) {
                failGeneration(m_generation, SessionVideoFailureCategory::disposal);
                co_return;
            }
        }
    }
    if (!m_player && !m_closing) {
        const bool acquired = co_await acquireMedia();
        // The lease can take long to come, so demand, target and generation are all taken fresh
        // instead of from the start of the pass.
        const auto demand = m_demand;
        const auto current = demand ? resolveTarget(*demand) : std::nullopt;
        if (acquired && demand && current && !m_suspension && !m_closing) {
            co_await initializePlayer(*demand, *current, m_generation);
            co_return;
        }
        // Having no lease is an error only while the stage still wants one. After a suspension or
        // a close it is the expected outcome.
        if (!acquired && m_demand && !m_closing && !m_suspension) {
            failGeneration(m_generation, SessionVideoFailureCategory::mediaReservation);
            co_return;
        }
    }
    // Reached when the waits have changed the situation, for instance because the demand vanished
    // or the player fits again. The next pass decides from the new state.
    m_dirty = true;
}

// Finds the file and position for a demand: an explicit seek comes first, then the place of the
// live player, then the last playhead. Going through telemetry lets a change of source keep the
// moment. If the player's position of 5000 maps to telemetry 65000, the wanted plan is asked for
// 65000. An empty result is the one sign of failure, and a missing plan counts as such.
std::optional<SessionVideoFileTarget> SessionVideoPlaybackCoordinator::resolveTarget(const SessionVideoStageDemand &demand)
{
    const auto &plan = demand.source.mappingPlan;
    try {
        if (!plan)
            throw SessionVideoStateError("The demand has no mapping plan.");
        if (const auto *seek = std::get_if<SeekToTelemetry>(&demand.position))
            return plan->resolve(seek->telemetryMs);
        if (m_player && m_file) {
            std::optional<qint64> telemetry;
            try {
                // The wanted plan may be unable to place the file now playing. That is no failure
                // of the demand, as the playhead still gives a time.
                telemetry = plan->telemetryFor({*m_file, m_player->positionMs()});
            } catch (...) {
                logEvent("preserve_position_telemetry_fallback", Json::object(), demand);
            }
            if (telemetry)
                return plan->resolve(*telemetry);
        }
        return plan->resolve(m_playhead.value().telemetryMs);
    } catch (...) {
        logEvent("failure", Json::object(), demand, SessionVideoFailureCategory::mapping);
        return std::nullopt;
    }
}

qint64 SessionVideoPlaybackCoordinator::clamped(qint64 positionMs, const Player &player) const
{
    // A negative length is raised to 0, because std::clamp needs an upper bound that is not below
    // the lower one. With a length of 30000, a position of 31000 becomes 30000; with a length of 0
    // the result is 0.
    return std::clamp<qint64>(positionMs, 0, std::max<qint64>(player->durationMs(), 0));
}

QCoro::Task<> SessionVideoPlaybackCoordinator::initializePlayer(SessionVideoStageDemand demand,
                                                                SessionVideoFileTarget target, qint64 generation)
{
    if (m_suspension || m_closing || generation != m_generation) {
        m_dirty = true;
        co_return;
    }
    const auto composition = compositionOf(demand);
    Player player;
    try {
        if (composition) {
            if (!m_compositionPlayerFactory)
                throw SessionVideoStateError("No composition player factory was given.");
            player = m_compositionPlayerFactory(*composition);
        } else {
            player = m_playerFactory(target.file);
        }
        if (!player)
            throw SessionVideoStateError("The player factory gave no player.");
    } catch (...) {
        failGeneration(generation, SessionVideoFailureCategory::initialization);
        releaseMedia();
        co_return;
    }
    // A paused seek still awaited belonged to the previous player, and this one will never show
    // its picture.
    endPausedSeek();
    // The player is registered before it opens, so that disposeCurrentPlayer() can clean up if the
    // opening is dropped or fails.
    m_player = player;
    m_file = target.file;
    m_composition = composition;
    m_chapterKey = target.entryKey;
    m_appliedDemand = demand;
    m_volumeToApply = true;
    m_appliedMix.reset();
    m_appliedPlayWhenReady.reset();
    // Marks left from an earlier player carry the old epoch and stop matching from here on.
    ++m_epoch;
    m_quarantined = false;
    m_completionHandledEpoch.reset();
    m_runtimeFailure.reset();
    publish(SessionVideoStagePhase::initializing, false, nullptr, demand.source.sourceKey);
    logEvent("initialize_start",
             composition ? Json{{"composition", composition->diagnosticFields()}} : Json::object(), demand);

    // The opening races against the next change of intent, so a new demand, a suspension or a
    // close does not have to wait for a slow file.
    auto opening = SharedFuture<>::fromTask(player->initialize());
    auto intent = m_intentChanged->future();
    const bool intentFirst = co_await completesFirst(intent, opening);
    // The generation is compared as well, because an intent can arrive in the loop turn between
    // the end of the opening and this line.
    if (intentFirst || m_closing || generation != m_generation) {
        co_await disposeCurrentPlayer();
        m_dirty = true;
        co_return;
    }
    if (opening.hasFailed()) {
        // The lease goes back only if the player is really gone; otherwise it stays with the
        // player that could not be disposed.
        const bool disposed = co_await disposeCurrentPlayer();
        if (disposed)
            releaseMedia();
        failGeneration(generation, SessionVideoFailureCategory::initialization);
        co_return;
    }
    // Listening starts after the opening. A failed opening is reported through its future, so no
    // tick is needed for it.
    m_playerChanges = player->changes().addListener([this] { onPlayerTick(); });

    // Position, volume and mix are set before play, since sound could otherwise start at the wrong
    // place or level.
    auto seeking = player->seekTo(clamped(target.positionMs, player));
    bool ok = co_await runCommand(player, std::move(seeking), generation, false);
    if (!ok)
        co_return;
    auto volume = player->setVolume(wantedVolume());
    ok = co_await runCommand(player, std::move(volume), generation, false);
    if (!ok)
        co_return;
    m_volumeToApply = false;
    co_await applyStageChannelMix();
    // applyStageChannelMix() does not report a change of intent during its wait, so it is checked
    // here before the player may start.
    if (m_closing || generation != m_generation) {
        m_dirty = true;
        co_return;
    }
    if (demand.playWhenReady) {
        auto playing = player->play();
        ok = co_await runCommand(player, std::move(playing), generation, false);
        if (!ok)
            co_return;
    }
    m_appliedPlayWhenReady = demand.playWhenReady;
    // The seek is done, so the kept demand now asks for the current position. Otherwise a later
    // play() or pause() would jump back to the old target.
    const auto settled = demand.copyWith(PreserveCurrentPosition{});
    m_demand = settled;
    m_appliedDemand = settled;
    // Published before the ready state, so a listener that reacts to ready already finds the right
    // playhead.
    publishPlayhead(true);
    publishReady(player, settled);
    logEvent("initialize_ready", player->diagnosticFormatFields(), settled);
    complete(generation, SessionVideoActivationResult::ready);
}

QCoro::Task<> SessionVideoPlaybackCoordinator::applyDemand(Player player, SessionVideoStageDemand demand,
                                                           SessionVideoFileTarget target, qint64 generation)
{
    bool ok = true;
    if (std::holds_alternative<SeekToTelemetry>(demand.position)) {
        const qint64 position = clamped(target.positionMs, player);
        // Until the player lands, the playhead shows where it goes, not where it stood: the tiles
        // follow the playhead and would otherwise seek to the old place first.
        m_settle = PreviewSettle{m_epoch, position, m_clock.monotonicMs() + 1000};
        // Paused, the tiles wait for this seek's picture before they decode their own.
        m_pausedSeekTaken = false;
        m_pausedSeekPictured = false;
        if (demand.playWhenReady)
            endPausedSeek();
        else
            m_pausedSeek.set(++m_pausedSeeks);
        auto seeking = player->seekTo(position);
        ok = co_await runCommand(player, std::move(seeking), generation, false);
        // From now on a painted picture may count for this seek. The flag is raised even when the
        // command was stale or failed.
        m_pausedSeekTaken = true;
        if (!ok)
            co_return;
    } else {
        // Without a seek there is nothing to land, so the hold that activate() may have put on the
        // playhead is lifted. A paused seek still awaited goes on unless the stage is to play.
        m_settle.reset();
        if (demand.playWhenReady)
            endPausedSeek();
    }
    if (m_volumeToApply) {
        auto volume = player->setVolume(wantedVolume());
        ok = co_await runCommand(player, std::move(volume), generation, false);
        if (!ok)
            co_return;
        // Lowered only after success, so a stale or failed attempt is made again with the next
        // demand.
        m_volumeToApply = false;
    }
    if (m_appliedMix != wantedMix()) {
        co_await applyStageChannelMix();
        if (m_closing || generation != m_generation) {
            m_dirty = true;
            co_return;
        }
    }
    // Both the last applied wish and the real state are compared. A player that stopped by itself
    // has an applied wish of true while isPlaying() is false, so play is sent again.
    if (!m_closing && generation == m_generation &&
        (m_appliedPlayWhenReady != demand.playWhenReady || demand.playWhenReady != player->isPlaying())) {
        auto transport = demand.playWhenReady ? player->play() : player->pause();
        ok = co_await runCommand(player, std::move(transport), generation, false);
        if (!ok)
            co_return;
        m_appliedPlayWhenReady = demand.playWhenReady;
    }
    if (m_closing || generation != m_generation) {
        m_dirty = true;
        co_return;
    }
    const auto settled = demand.copyWith(PreserveCurrentPosition{});
    m_demand = settled;
    m_appliedDemand = settled;
    // A reused player may have been sent to another chapter, so the key comes from the resolved
    // target.
    m_chapterKey = target.entryKey;
    publishPlayhead(true);
    publishReady(player, settled);
    logEvent("reuse", Json::object(), settled);
    complete(generation, SessionVideoActivationResult::ready);
}

QCoro::Task<> SessionVideoPlaybackCoordinator::applyStageChannelMix()
{
    const auto wanted = wantedMix();
    if (m_appliedMix == wanted || !m_player)
        co_return;
    auto player = m_player;
    QString refusal;
    try {
        co_await player->setChannelMix(wanted);
    } catch (...) {
        // An empty text stands for success below, so a refusal without a type name needs a word of
        // its own.
        refusal = ErrorInfo::current().typeName;
        if (refusal.isEmpty())
            refusal = QStringLiteral("unknown");
    }
    // A refused mix is not retried.
    m_appliedMix = wanted;
    if (!refusal.isEmpty())
        AppLog::of("session_audio").warning(
            QStringLiteral("Stage channel mix was refused; playing the channels as recorded"), {{"type", refusal}});
}

// Awaits a player command and returns true only if it succeeded and its result still matters. On
// false everything needed has been done here, so callers just return. staleAllowed is for commands
// that stay right under a newer generation.
QCoro::Task<bool> SessionVideoPlaybackCoordinator::runCommand(Player player, QCoro::Task<> command, qint64 generation,
                                                              bool staleAllowed)
{
    bool failed = false;
    try {
        co_await std::move(command);
    } catch (...) {
        failed = true;
    }
    if (!failed) {
        if (staleAllowed || (!m_closing && generation == m_generation))
            co_return true;
        // The command worked but the intent has moved on. The player is kept and the next pass
        // decides what to do with it.
        m_dirty = true;
        co_return false;
    }
    // A failed command costs the player, as its state is unknown, but only if it is still the
    // current one. The media goes back when the disposal succeeded.
    if (player == m_player) {
        const bool disposed = co_await disposeCurrentPlayer();
        if (disposed)
            releaseMedia();
    }
    if (!m_closing) {
        if (generation == m_generation)
            failGeneration(generation, SessionVideoFailureCategory::command);
        else
            m_dirty = true;
    }
    co_return false;
}

QCoro::Task<> SessionVideoPlaybackCoordinator::pauseQuietly(Player player)
{
    if (!player || !player->isPlaying())
        co_return;
    // A failed pause is logged and otherwise ignored, because the callers dispose the player next
    // anyway.
    try {
        co_await player->pause();
    } catch (...) {
        logEvent("failure", Json::object(), std::nullopt, SessionVideoFailureCategory::command);
    }
}

// Takes the player off the stage in a fixed order: withdraw the surface, wait for a frame, pause,
// dispose. False means that the disposal failed and the player is still there; having no player
// counts as success.
QCoro::Task<bool> SessionVideoPlaybackCoordinator::releasePlayerForIdle()
{
    if (!m_player)
        co_return true;
    const auto &demand = m_demand ? m_demand : m_appliedDemand;
    publish(SessionVideoStagePhase::releasing, false, nullptr,
            demand ? std::optional<QString>(demand->source.sourceKey) : std::nullopt);
    co_await m_frameBarrier.nextFrame();
    co_await pauseQuietly(m_player);
    const bool disposed = co_await disposeCurrentPlayer();
    co_return disposed;
}

QCoro::Task<bool> SessionVideoPlaybackCoordinator::disposeCurrentPlayer()
{
    if (!m_player)
        co_return true;
    auto player = m_player;
    // The companions follow this player, so they are released before it. Their failure is logged
    // and does not keep the stage's player alive.
    if (m_companions) {
        try {
            co_await m_companions->releaseAll(QStringLiteral("primary_dispose"));
        } catch (...) {
            stageLog().warning(QStringLiteral("Session video stage could not release its companions"),
                               {{"type", ErrorInfo::current().typeName}});
        }
    }
    // Cancelled before the disposal, so changes of the dying player no longer reach
    // onPlayerTick().
    m_playerChanges.cancel();
    bool disposed = true;
    try {
        co_await player->dispose();
    } catch (...) {
        disposed = false;
    }
    if (!disposed) {
        // The player stays in m_player, where qualifies() refuses it and a later pass can try to
        // dispose it again. The callers keep the lease in this case.
        m_quarantined = true;
        logEvent("failure", Json::object(), std::nullopt, SessionVideoFailureCategory::disposal);
        co_return false;
    }
    // These fields describe the player and are cleared together with it. In particular m_file is
    // set exactly while m_player is.
    if (player == m_player) {
        m_player.reset();
        m_file.reset();
        m_composition.reset();
        m_chapterKey.reset();
        m_appliedDemand.reset();
        m_volumeToApply = true;
        m_appliedMix.reset();
        m_appliedPlayWhenReady.reset();
        m_completionHandledEpoch.reset();
        m_runtimeFailure.reset();
        m_bookmark.reset();
        m_previewInFlightEpoch.reset();
    }
    m_quarantined = false;
    logEvent("dispose_complete");
    co_return true;
}

void SessionVideoPlaybackCoordinator::ensureReservation()
{
    // One reservation or lease is enough. activate() asks early and acquireMedia() asks again,
    // which does nothing if the first is still open.
    if (m_lease || m_reservation)
        return;
    m_reservation = m_arbiter.reserveForeground(this);
    logEvent("media_reserved");
}

void SessionVideoPlaybackCoordinator::cancelReservation()
{
    // Taken out first: cancelling resumes whoever waits for the lease.
    if (auto reservation = std::exchange(m_reservation, nullptr))
        reservation->cancel();
}

// Called when no player is left, since a living player still needs its lease. It also drops a
// reservation that has not yet been answered, and does nothing harmful when neither exists.
void SessionVideoPlaybackCoordinator::releaseMedia()
{
    cancelReservation();
    if (auto lease = std::exchange(m_lease, nullptr))
        lease->release();
    logEvent("media_released");
}

QCoro::Task<bool> SessionVideoPlaybackCoordinator::acquireMedia()
{
    if (m_closing || m_suspension || !m_demand)
        co_return false;
    if (m_lease)
        co_return true;
    ensureReservation();
    publish(SessionVideoStagePhase::waitingForMedia, false, nullptr, m_demand->source.sourceKey);
    // The local copy keeps the reservation alive while it is awaited, even if cancelReservation()
    // empties the member.
    auto reservation = m_reservation;
    std::shared_ptr<ForegroundVideoLease> lease;
    try {
        lease = co_await reservation->lease();
    } catch (...) {
        lease = nullptr;
    }
    // A cancel resumes us inside the caller's command: go on from the loop instead.
    co_await nextLoopTurn();
    // During the wait the member may have been emptied or given a newer reservation, which must
    // not be thrown away here.
    if (m_reservation == reservation)
        m_reservation.reset();
    if (!lease)
        co_return false;
    // The lease may arrive after the stage has stopped wanting it. It is handed back at once, or
    // nobody would release it.
    if (m_closing || m_suspension || !m_demand) {
        lease->release();
        co_return false;
    }
    m_lease = lease;
    logEvent("media_acquired");
    co_return true;
}

QCoro::Task<> SessionVideoPlaybackCoordinator::finishClose()
{
    if (m_companions) {
        try {
            // The companions close before the stage's player. An error there is logged and the
            // close goes on, so close() does not hang on a tile.
            co_await m_companions->close();
        } catch (...) {
            stageLog().warning(QStringLiteral("Session video stage could not close its companions"),
                               {{"type", ErrorInfo::current().typeName}});
        }
    }
    if (!m_player) {
        releaseMedia();
    } else {
        co_await m_frameBarrier.nextFrame();
        co_await pauseQuietly(m_player);
        const bool disposed = co_await disposeCurrentPlayer();
        if (disposed)
            releaseMedia();
        else
            logEvent("media_quarantined", Json::object(), std::nullopt, SessionVideoFailureCategory::disposal);
    }
    // A suspend() that the close overtook still gets its token, whether or not the player could be
    // disposed.
    if (m_suspension) {
        auto suspension = std::move(*m_suspension);
        m_suspension.reset();
        suspension.done->setValue(suspension.token);
    }
    m_closing = false;
    m_closed = true;
    publish(SessionVideoStagePhase::disposed, false, nullptr, std::nullopt);
    // Told last, when the flags and the lifecycle are final, because whoever awaits close() may go
    // on to dispose().
    m_closeDone->setValue();
}

QCoro::Task<> SessionVideoPlaybackCoordinator::finishSuspensionRelease()
{
    const bool released = co_await releasePlayerForIdle();
    if (!released) {
        if (m_suspension) {
            // Moved out and cleared before the caller is told, so code that resumes there finds no
            // suspension in progress and may start a new one.
            auto suspension = std::move(*m_suspension);
            m_suspension.reset();
            suspension.done->setError(
                std::make_exception_ptr(SessionVideoStateError("Session video player disposal did not complete.")));
        }
        failGeneration(m_generation, SessionVideoFailureCategory::disposal);
        co_return;
    }
    releaseMedia();
    if (m_suspension) {
        auto suspension = std::move(*m_suspension);
        m_suspension.reset();
        logEvent("suspend_complete", Json::object(), suspension.token.demand);
        suspension.done->setValue(suspension.token);
    }
    if (m_closing) {
        m_dirty = true;
    } else if (!m_demand) {
        publish(SessionVideoStagePhase::idle, false, nullptr, std::nullopt);
    } else {
        // A demand that arrived during the suspension was only recorded by activate(). Its turn
        // comes with the next pass.
        publish(SessionVideoStagePhase::waitingForMedia, false, nullptr, m_demand->source.sourceKey);
        m_dirty = true;
    }
}

QCoro::Task<> SessionVideoPlaybackCoordinator::retireFailedPlayer()
{
    // Copied, because disposeCurrentPlayer() clears the member and the generation is needed
    // further down.
    const RuntimeFailure failure = *m_runtimeFailure;
    // A failure noted for an earlier player says nothing about the current one and is dropped.
    if (!m_player || failure.epoch != m_epoch) {
        m_runtimeFailure.reset();
        co_return;
    }
    co_await m_frameBarrier.nextFrame();
    if (m_closing) {
        m_dirty = true;
        co_return;
    }
    co_await pauseQuietly(m_player);
    const bool disposed = co_await disposeCurrentPlayer();
    if (disposed)
        releaseMedia();
    m_runtimeFailure.reset();
    if (!disposed) {
        failGeneration(m_generation, SessionVideoFailureCategory::disposal);
        co_return;
    }
    // If nothing new was asked for since the failure, the stage stays in the error state and does
    // not retry by itself. A newer generation gets its own pass instead.
    if (m_generation == failure.generation)
        publish(SessionVideoStagePhase::error, false, nullptr,
                m_demand ? std::optional<QString>(m_demand->source.sourceKey) : std::nullopt,
                SessionVideoFailureCategory::command);
    else
        m_dirty = true;
}

QCoro::Task<> SessionVideoPlaybackCoordinator::runPreviewSeek(PreviewSeek seek)
{
    // Everything is checked again because the seek has waited for its pass. A seek that no longer
    // fits still completes its promise, so its caller is not left waiting.
    const bool runs = !m_closing && !m_suspension && seek.generation == m_generation && seek.epoch == m_epoch &&
                      seek.player == m_player && m_player && m_player->isInitialized() && !m_player->hasError() &&
                      !m_quarantined && m_lifecycle.value().phase == SessionVideoStagePhase::ready;
    if (!runs) {
        seek.done->setValue();
        co_return;
    }
    const PreviewBookmark mark{seek.generation, seek.epoch};
    // Both marks are set before the seek, so its ticks leave the playhead where it was. The
    // bookmark stops matching as soon as the generation changes, while the in-flight mark holds
    // until the command returns.
    m_bookmark = mark;
    m_previewInFlightEpoch = seek.epoch;
    auto seeking = seek.player->seekTo(clamped(seek.positionMs, seek.player));
    const bool ok = co_await runCommand(seek.player, std::move(seeking), seek.generation, false);
    // Cleared only if it is still this seek's own bookmark; a later one must stay.
    if (!ok && m_bookmark == mark)
        m_bookmark.reset();
    if (m_previewInFlightEpoch == seek.epoch)
        m_previewInFlightEpoch.reset();
    seek.done->setValue();
}

// --- following the player ---

void SessionVideoPlaybackCoordinator::onPlayerTick()
{
    if (!m_player)
        return;
    const auto player = m_player;
    if (player->hasError()) {
        // A broken player may tick many times, so the error is taken up once per epoch. The loop
        // then retires the player, as that takes waits that a listener cannot make.
        if (!m_runtimeFailure || m_runtimeFailure->epoch != m_epoch) {
            m_runtimeFailure = RuntimeFailure{m_epoch, m_generation};
            const auto shown = m_lifecycle.value();
            publish(SessionVideoStagePhase::error, false, nullptr, shown.sourceKey, SessionVideoFailureCategory::command);
            logEvent("runtime_error_recovery", Json::object(), std::nullopt, SessionVideoFailureCategory::command);
            m_dirty = true;
            kick();
        }
        return;
    }
    publishPlayhead(false);
    endLandedPausedSeek();
    // Once the player has left its end, for instance after a seek back, reaching the end again
    // counts as new.
    if (!player->isCompleted() && m_completionHandledEpoch == m_epoch)
        m_completionHandledEpoch.reset();
    const auto shown = m_lifecycle.value();
    // In other phases a pass is at work and publishes the state itself.
    if (shown.phase != SessionVideoStagePhase::ready)
        return;
    // Follows a player that started or stopped without a command from the stage.
    if (shown.playing != player->isPlaying())
        publish(SessionVideoStagePhase::ready, player->isPlaying(), shown.renderSurface, shown.sourceKey);
    if (player->isCompleted() && m_demand && m_demand->playWhenReady && m_completionHandledEpoch != m_epoch) {
        // Marked before the advance starts, since further ticks at the end would otherwise start
        // it again.
        m_completionHandledEpoch = m_epoch;
        SharedFuture<>::fromTask(advanceFromCompletedChapter(player, m_epoch));
    }
}

QCoro::Task<> SessionVideoPlaybackCoordinator::advanceFromCompletedChapter(Player player, qint64 epoch)
{
    // Conditions are checked again here because the method works with the player and epoch its
    // caller saw.
    if (!m_demand || !m_file || player != m_player || epoch != m_epoch || m_closing || !player->isCompleted() ||
        !m_demand->playWhenReady)
        co_return;
    std::optional<qint64> next;
    bool failed = false;
    try {
        next = m_demand->source.mappingPlan->nextChapterTelemetryAfter({*m_file, player->positionMs()});
    } catch (...) {
        failed = true;
    }
    if (failed) {
        failGeneration(m_generation, SessionVideoFailureCategory::mapping);
        co_return;
    }
    if (next) {
        logEvent("chapter_advance", {{"telemetryMs", *next}});
        // The next chapter is reached by an ordinary seek, which reuses the player if the target
        // lies in the same file and opens another one if not.
        auto activation = activate(m_demand->copyWith(SeekToTelemetry{*next}));
        co_await activation;
        co_return;
    }
    const auto finished = m_demand->copyWith(PreserveCurrentPosition{}, false);
    // With no chapter left the stage rests at the end and no longer wants to play. The applied
    // wish is lowered too, so the next play() really sends a command.
    m_demand = finished;
    m_appliedDemand = finished;
    m_appliedPlayWhenReady = false;
    publish(SessionVideoStagePhase::ready, false, player->renderSurface(), finished.source.sourceKey);
    logEvent("chapter_sequence_complete", Json::object(), finished);
}

void SessionVideoPlaybackCoordinator::publishPlayhead(bool forced)
{
    if (!m_player || !m_file || !m_appliedDemand)
        return;
    // During a preview the player shows a place that was not chosen yet, so the playhead keeps the
    // last real one.
    if (m_previewInFlightEpoch == m_epoch || bookmarkMatches())
        return;
    std::optional<qint64> settleTarget;
    if (m_settle && m_settle->epoch != m_epoch)
        m_settle.reset();
    const qint64 now = m_clock.monotonicMs();
    if (m_settle) {
        // No target yet: the hold comes from activate() and ends when applyDemand() has run, so
        // even a forced call waits.
        if (!m_settle->targetMs || !m_settle->deadlineMs)
            return;
        // The seek counts as landed within 100 ms of its target. With a target of 60000, a
        // position of 59920 ends the wait and 59800 does not. The deadline, 1000 ms after the seek
        // was issued, ends it in any case.
        if (std::llabs(m_player->positionMs() - *m_settle->targetMs) <= 100 || now >= *m_settle->deadlineMs) {
            m_settle.reset();
        } else {
            if (!forced)
                return;
            // A forced call before the landing reports the target instead of the old position.
            settleTarget = m_settle->targetMs;
        }
    }
    // Ticks are limited to one in 100 ms: after an attempt at 5000, one at 5060 is skipped and one
    // at 5100 goes through. Forced calls pass regardless.
    if (!forced && m_lastPlayheadAttemptMs && now - *m_lastPlayheadAttemptMs < 100)
        return;
    const qint64 filePosition = settleTarget.value_or(m_player->positionMs());
    const auto &plan = m_appliedDemand->source.mappingPlan;
    qint64 telemetry = 0;
    try {
        telemetry = plan->telemetryFor({*m_file, filePosition});
        // A composition runs through several entries on one timeline, so the chapter key follows
        // the position. For other plans it stays as the demand set it.
        if (const auto *composition = compositionPlanOf(*m_appliedDemand))
            m_chapterKey = composition->entryKeyAt(filePosition);
    } catch (...) {
        logEvent("failure", Json::object(), m_appliedDemand, SessionVideoFailureCategory::mapping);
        // A position that cannot be mapped leaves the last good playhead standing.
        return;
    }
    m_lastPlayheadAttemptMs = now;
    const SessionVideoPlayheadSnapshot next{telemetry, filePosition, m_player->durationMs(), m_chapterKey};
    if (next != m_playhead.value())
        m_playhead.set(next);
}

// --- publication and bookkeeping ---

void SessionVideoPlaybackCoordinator::publish(SessionVideoStagePhase phase, bool playing,
                                              std::shared_ptr<SessionVideoRenderSurface> surface,
                                              std::optional<QString> sourceKey,
                                              std::optional<SessionVideoFailureCategory> category)
{
    if (m_disposed)
        return;
    // Without a source key the snapshot has no role either, as in the idle and disposed phases.
    const bool hasRole = sourceKey.has_value();
    SessionVideoStageSnapshot next{phase,
                                   m_generation,
                                   m_epoch,
                                   hasRole ? std::optional(SessionVideoStageRole::view) : std::nullopt,
                                   std::move(sourceKey),
                                   playing,
                                   std::move(surface),
                                   category};
    // Generation and epoch are part of the snapshot, so the same phase is still published after a
    // new demand or a new player.
    if (next == m_lifecycle.value())
        return;
    m_lifecycle.set(std::move(next));
    logEvent("transition");
}

void SessionVideoPlaybackCoordinator::publishReady(const Player &player, const SessionVideoStageDemand &demand)
{
    publish(SessionVideoStagePhase::ready, player->isPlaying(), player->renderSurface(), demand.source.sourceKey);
}

void SessionVideoPlaybackCoordinator::failGeneration(qint64 generation, SessionVideoFailureCategory category)
{
    // The failure of an outdated generation is not shown. The newest demand gets another pass, and
    // its outcome counts.
    if (m_closing || generation != m_generation) {
        m_dirty = true;
        return;
    }
    publish(SessionVideoStagePhase::error, false, nullptr,
            m_demand ? std::optional<QString>(m_demand->source.sourceKey) : std::nullopt, category);
    logEvent("failure", Json::object(), std::nullopt, category);
    complete(generation, SessionVideoActivationResult::error);
}

void SessionVideoPlaybackCoordinator::complete(qint64 generation, SessionVideoActivationResult result)
{
    const auto found = m_pending.find(generation);
    // Nobody may be waiting any more, because the caller was superseded or the failure came while
    // the stage was already running.
    if (found == m_pending.end())
        return;
    auto promise = found->second;
    // Erased before the value is set: the resumed caller may call activate(), which changes the
    // map.
    m_pending.erase(found);
    promise->setValue(result);
}

void SessionVideoPlaybackCoordinator::completeAllPending(SessionVideoActivationResult result)
{
    // The map is emptied first for the same reason: a resumed caller may add a new entry, which
    // must not be completed here.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto &[generation, promise] : pending)
        promise->setValue(result);
}

void SessionVideoPlaybackCoordinator::signalIntentChanged()
{
    // A fresh promise is in place before the old one is told, so whoever waits next waits for the
    // next change and not for this one.
    auto changed = std::exchange(m_intentChanged, std::make_shared<SharedPromise<>>());
    changed->setValue();
}

void SessionVideoPlaybackCoordinator::cancelPreviewSeek()
{
    if (!m_previewSeek)
        return;
    auto done = m_previewSeek->done;
    m_previewSeek.reset();
    // A dropped preview completes normally, so its caller cannot tell it from one that ran.
    done->setValue();
}

bool SessionVideoPlaybackCoordinator::bookmarkMatches() const
{
    // A bookmark expires by itself: a new demand changes the generation and a new player the
    // epoch, and either one stops the match.
    return m_bookmark && m_bookmark->generation == m_generation && m_bookmark->epoch == m_epoch;
}

void SessionVideoPlaybackCoordinator::logEvent(const char *event, Json extra,
                                               const std::optional<SessionVideoStageDemand> &demand,
                                               std::optional<SessionVideoFailureCategory> category)
{
    auto &log = stageLog();
    // Leaves before the fields are built, as events are frequent and mostly not recorded at this
    // level.
    if (!log.isEnabled(RecordLevel::debug().value))
        return;
    const auto &shown = demand ? demand : m_demand;
    Json fields{{"phase", nameOf(m_lifecycle.value().phase)},
                {"role", shown ? Json("view") : Json()},
                {"sourceKey", shown ? Json(shown->source.sourceKey) : Json()},
                {"demandGeneration", m_generation},
                {"playerEpoch", m_epoch},
                {"playing", m_lifecycle.value().playing},
                {"playWhenReady", shown ? Json(shown->playWhenReady) : Json()}};
    if (category)
        fields["failureCategory"] = nameOf(*category);
    // Written last, so an extra field replaces a standard one of the same name.
    for (auto &[key, value] : extra.items())
        fields[key] = value;
    log.debug(QStringLiteral("Session video stage ") + QString::fromLatin1(event), fields);
}

} // namespace quintrel
