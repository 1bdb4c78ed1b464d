/*
 * Keeps a set of extra video players, one for each wanted tile, in step with a main stage. Changes
 * of demand, stage readiness or decoder room lead to a reconcile pass, which closes tiles, asks
 * the ledger for admission and opens the rest. Playhead and play state changes lead to a sweep,
 * which holds, starts, paces or seeks each open tile. Passes and sweeps each run one at a time,
 * and a request made meanwhile asks for another round. Because state can change at each co_await,
 * m_generation marks work that has been overtaken.
 */
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace quintrel {

namespace {

AppLogger &companionLog()
{
    return AppLog::of("session_video_companions");
}

// Drift allowed to a tile that is paused, about to start, or not yet back close to the stage after
// a jump.
constexpr qint64 strictToleranceMs = 40;
// Drift allowed to a playing tile once it has been within the strict tolerance. It is also the
// slack for an uneven playhead and for judging a landing.
constexpr qint64 playingToleranceMs = 180;
constexpr qint64 forwardJumpMs = 400;
// Seeks made through seekWhilePlaying() aim no later than this before the end of the file, and a
// target inside the margin neither starts nor corrects a tile.
constexpr qint64 endMarginMs = 50;
constexpr qint64 settleTimeoutMs = 3000;
constexpr qint64 largestLeadMs = 2000;
constexpr double driftSmoothing = 0.3;
constexpr double paceStartMs = 120;
constexpr double paceStopMs = 50;
// Factors on the stage's own rate. At a rate of 1, 1.12 makes up about 120 ms each second, so a
// lag of 240 ms would take about two seconds to close.
constexpr double paceBehind = 1.12;
constexpr double paceAhead = 0.88;
constexpr double stageRateMoved = 0.005;
constexpr qint64 summaryDelayMs = 3000;
// About one seek of the stage: a paused stage that does not tell of its picture by then holds
// the tiles no longer.
constexpr qint64 stagePictureWaitMs = 250;

} // namespace

SessionVideoCompanionDecoders::SessionVideoCompanionDecoders(SessionVideoDecoderLedger::MachineFacts machineFacts,
                                                             SessionVideoFilePlayerFactory playerFactory,
                                                             TimerService &timers, const Clock &clock,
                                                             qint64 minimumSeekIntervalMs)
    : m_ledger(std::move(machineFacts)), m_playerFactory(std::move(playerFactory)), m_timers(timers), m_clock(clock),
      m_minimumSeekIntervalMs(minimumSeekIntervalMs)
{
    m_capacityChanges = m_ledger.capacity().addListener([this] { onCapacity(); });
}

SessionVideoCompanionDecoders::~SessionVideoCompanionDecoders() = default;

void SessionVideoCompanionDecoders::attach(SessionAudioPlaybackHost &host)
{
    m_host = &host;
    m_ledger.setStageRequest([this] { return m_host ? m_host->stageDecoderRequest() : std::nullopt; });
    m_lifecycleChanges = host.lifecycle().addListener([this] { onLifecycle(); });
    m_playheadChanges = host.playhead().addListener([this] { onPlayhead(); });
    if (auto *seeks = host.pausedSeekInFlight())
        m_pausedSeekChanges = seeks->addListener([this] { onPausedSeek(); });
    onLifecycle();
}

QSet<QString> SessionVideoCompanionDecoders::openKeys() const
{
    QSet<QString> keys;
    for (const auto &[key, companion] : m_open)
        keys.insert(key);
    return keys;
}

QSet<QString> SessionVideoCompanionDecoders::openSourceKeys() const
{
    QSet<QString> keys;
    for (const auto &[key, companion] : m_open)
        keys.insert(companion->demand.source.sourceKey);
    return keys;
}

SessionVideoCompanionDecoders::CompanionPtr SessionVideoCompanionDecoders::openCompanionFor(const QString &key) const
{
    for (const auto &[each, companion] : m_open) {
        if (each == key)
            return companion;
    }
    return nullptr;
}

void SessionVideoCompanionDecoders::eraseOpen(const QString &key)
{
    std::erase_if(m_open, [&](const auto &entry) { return entry.first == key; });
}

// --- stage ---

void SessionVideoCompanionDecoders::onLifecycle()
{
    if (!m_host)
        return;
    const auto &stage = m_host->lifecycle().value();
    // A ready stage without a render surface counts as not ready, so no tile opens before the
    // stage has something to show.
    const bool ready = stage.phase == SessionVideoStagePhase::ready && stage.renderSurface;
    const bool playing = ready && stage.playing;
    const bool readyChanged = ready != m_stageReady;
    const bool playingChanged = playing != m_stagePlaying;
    if (playingChanged) {
        m_summary.cancel();
        if (!playing) {
            // The summaries wait until the stage has rested for 3000 ms; play resumed earlier
            // cancels them, so short pauses do not split the figures.
            m_summary = m_timers.singleShot(summaryDelayMs, [this] {
                m_summary.release();
                if (m_closed || m_stagePlaying)
                    return;
                const qint64 now = m_clock.monotonicMs();
                for (const auto &[key, companion] : m_open)
                    logFollowSummary(*companion, now);
            });
        }
    }
    m_stageReady = ready;
    m_stagePlaying = playing;
    // Playing, the tiles keep in step with the stage at once.
    if (playing || !ready)
        endStageWait(false);
    if (ready)
        m_ledger.noteStage();
    // Readiness opens or closes tiles, which is work for a pass; a mere change between playing and
    // paused needs only a forced sweep. Failed tiles get a new chance each time the stage becomes
    // ready again.
    if (readyChanged) {
        if (ready)
            m_heldBack.clear();
        requestReconcile();
    } else if (playingChanged) {
        follow(true);
    }
}

// Compares the playhead with where the clock and the stage's rate say it should be, so that a jump
// can be told from normal play. What it finds decides how strictly the closing sweep treats the
// tiles.
void SessionVideoCompanionDecoders::onPlayhead()
{
    if (!m_host)
        return;
    const qint64 now = m_clock.monotonicMs();
    const qint64 telemetry = m_host->playhead().value().telemetryMs;
    if (m_stagePlaying && m_lastPlayheadAtMs) {
        const qint64 delta = telemetry - m_telemetryMs;
        // Example: 100 ms after the last reading at rate 2, a step of 200 ms is expected. A step
        // of 450 is a surprise of 250, which only stops the learning; a step of 700 is a surprise
        // of 500, which also resets the following.
        const double expected = double(now - *m_lastPlayheadAtMs) * stageRate();
        const double surprise = double(delta) - expected;
        // A scrub or a jump: landings seen now say nothing about the leads, and each companion
        // must come within the strict tolerance again.
        if (std::abs(surprise) > playingToleranceMs) {
            for (const auto &[key, companion] : m_open) {
                if (companion->settle)
                    companion->settle->learn = false;
            }
        }
        if (delta < -playingToleranceMs || surprise > forwardJumpMs) {
            for (const auto &[key, companion] : m_open)
                resetFollowing(*companion);
        }
    }
    m_telemetryMs = telemetry;
    m_lastPlayheadAtMs = now;
    if (refreshCoverage())
        publish();
    follow(false);
}

void SessionVideoCompanionDecoders::onPausedSeek()
{
    // The stage's picture is shown: the held tiles seek now, to where the stage stands.
    if (stagePausedSeek() == 0 && m_heldForStage)
        endStageWait(true);
}

quint64 SessionVideoCompanionDecoders::stagePausedSeek() const
{
    const auto *seeks = m_host ? m_host->pausedSeekInFlight() : nullptr;
    return seeks ? seeks->value() : 0;
}

// Tells a caller about to seek a tile to leave it for now, and notes that one was held so that
// endStageWait() can follow later. A force from any held call is kept, so the later sweep still
// moves tiles that are within tolerance.
bool SessionVideoCompanionDecoders::waitsForStagePicture(bool force)
{
    const quint64 seek = stagePausedSeek();
    // Seek numbers rise, so a wait that ran out on seek 7 no longer holds tiles for 7 but does for
    // 8.
    if (seek == 0 || seek <= m_stageWaitOver || m_closed || m_releasing)
        return false;
    m_heldForStage = true;
    m_heldForce = m_heldForce || force;
    // The cap runs from the first held seek: a storm of stage seeks still lets the tiles follow.
    if (!m_stageWait.isActive()) {
        m_stageWait = m_timers.singleShot(stagePictureWaitMs, [this] {
            m_stageWait.release();
            m_stageWaitOver = stagePausedSeek();
            endStageWait(true);
        });
    }
    return true;
}

// With followNow false the held seek is dropped, as the caller then moves on by itself. Both flags
// are cleared before follow(), so its sweep can set them anew for a later stage seek.
void SessionVideoCompanionDecoders::endStageWait(bool followNow)
{
    m_stageWait.cancel();
    const bool held = std::exchange(m_heldForStage, false);
    const bool force = std::exchange(m_heldForce, false);
    if (followNow && held)
        follow(force);
}

void SessionVideoCompanionDecoders::onCapacity()
{
    if (m_closed || m_releasing)
        return;
    // A change of holdings wakes the companions only when some tile waits for room.
    if (!m_declines.isEmpty()) {
        // The new generation makes a pass still waiting for its admission give up, and the request
        // sends the loop round again to ask with the current room.
        ++m_generation;
        requestReconcile();
    }
}

// --- reconciliation ---

void SessionVideoCompanionDecoders::requestReconcile()
{
    // Set even while a loop runs, which then makes another pass unless a release or close ends it.
    // This keeps it to one loop at a time.
    m_dirty = true;
    if (!m_reconciling && !m_releasing && !m_closed)
        SharedFuture<>::fromTask(reconcileLoop());
}

QCoro::Task<> SessionVideoCompanionDecoders::reconcileLoop()
{
    m_reconciling = true;
    while (m_dirty && !m_releasing && !m_closed) {
        // Cleared before the pass, not after: a request arriving while the pass is suspended would
        // otherwise be wiped out.
        m_dirty = false;
        QStringList passKeys;
        bool failed = false;
        try {
            co_await runPass(m_generation, passKeys);
        } catch (...) {
            failed = true;
            companionLog().error(QStringLiteral("Companion decoder pass failed"),
                                 {{"type", ErrorInfo::current().typeName}, {"count", passKeys.size()}});
        }
        // A failure ends that pass only: its tiles show failed and the next request starts again.
        if (failed) {
            // The pass filled passKeys itself, so it names just the tiles it set out to open.
            // Holding back their demands keeps the next pass from repeating the same failure.
            for (const auto &key : passKeys) {
                if (m_demands.contains(key))
                    m_heldBack.insert(key, m_demands.value(key));
                if (auto companion = openCompanionFor(key))
                    companion->failed = true;
            }
            publish();
        }
    }
    m_reconciling = false;
    if (auto waiter = std::exchange(m_reconcileWaiter, nullptr))
        waiter->setValue();
}

// Closes what is no longer wanted, asks the ledger about all tiles together, then opens what it
// admits. Demands, stage and generation may change at each suspension, so the pass checks again
// after the admission and before it creates players.
QCoro::Task<> SessionVideoCompanionDecoders::runPass(qint64 generation, QStringList &passKeys)
{
    const bool active = m_stageReady && !m_desiredOrder.isEmpty();
    int closed = 0;
    const auto before = m_open;
    for (const auto &[key, companion] : before) {
        if (active && m_demands.contains(key) && !companion->failed)
            continue;
        // It leaves m_open first, so no new sweep picks it up. The ledger entry goes only after
        // the player has been retired, so its room is not given away too early.
        eraseOpen(key);
        co_await retireThroughOwner(companion);
        m_ledger.release(SessionVideoDecoderOwner::tiles, key);
        ++closed;
    }
    if (closed > 0)
        companionLog().debug(QStringLiteral("Companion decoders closed"), {{"count", closed}, {"stageReady", m_stageReady}});
    if (!active) {
        m_ledger.releaseOwner(SessionVideoDecoderOwner::tiles);
        publish();
        co_return;
    }
    QList<SessionVideoCompanionDemand> wanted;
    for (const auto &key : m_desiredOrder) {
        if (!m_demands.contains(key) || openCompanionFor(key))
            continue;
        // This same demand has failed before. It is tried again when setDesired() brings a
        // different one or when the stage becomes ready again.
        if (m_heldBack.contains(key) && m_heldBack.value(key) == m_demands.value(key))
            continue;
        wanted.append(m_demands.value(key));
    }
    if (wanted.isEmpty()) {
        m_ledger.retainOnly(openKeys());
        publish();
        co_return;
    }
    for (const auto &demand : wanted)
        passKeys.append(demand.key);
    // Open tiles are listed first and wanted ones after them, and the grants are read in the same
    // order. With 2 open and 3 wanted, grants 0 and 1 belong to the open tiles and 2 to 4 to the
    // wanted ones.
    const auto opened = m_open;
    QList<SessionVideoDecoderRequest> requests;
    for (const auto &[key, companion] : opened)
        requests.append(companion->demand.request);
    for (const auto &demand : wanted)
        requests.append(demand.request);
    const int heldByVoices = m_ledger.heldBy(SessionVideoDecoderOwner::voices);
    auto admitting = m_ledger.admit(SessionVideoDecoderOwner::tiles, requests, true);
    const auto admission = co_await admitting;
    if (generation != m_generation || m_releasing || m_closed)
        co_return;

    QHash<QString, SessionVideoDecoderDecline> declines;
    qsizetype index = 0;
    for (const auto &[key, companion] : opened) {
        const auto &grant = admission.grants[index++];
        if (!grant.decline)
            continue;
        // Open tiles ask again in each pass that has new ones to open, so one of them can lose its
        // place here.
        eraseOpen(key);
        declines.insert(key, *grant.decline);
        companionLog().info(QStringLiteral("Companion decoder closed: the budget no longer admits it"),
                            {{"key", key}, {"decline", nameOf(*grant.decline)}});
        co_await retireThroughOwner(companion);
        m_ledger.release(SessionVideoDecoderOwner::tiles, key);
    }
    QList<SessionVideoCompanionDemand> toOpen;
    for (; index < admission.grants.size(); ++index) {
        const auto &grant = admission.grants[index];
        const auto found = std::find_if(wanted.begin(), wanted.end(), [&](const auto &d) { return d.key == grant.key; });
        if (found == wanted.end())
            continue;
        if (!grant.decline) {
            toOpen.append(*found);
        } else {
            declines.insert(grant.key, *grant.decline);
            m_ledger.release(SessionVideoDecoderOwner::tiles, grant.key);
        }
    }
    // Replaces the earlier declines as a whole. As long as it is not empty, onCapacity() answers a
    // change of holdings with a new pass.
    m_declines = declines;
    const auto countOf = [&](SessionVideoDecoderDecline decline) {
        return std::count_if(declines.begin(), declines.end(), [&](auto d) { return d == decline; });
    };
    companionLog().info(QStringLiteral("Companion decoder budget evaluated"),
                        {{"open", m_open.size()},
                         {"requested", wanted.size()},
                         {"admitted", toOpen.size()},
                         {"declinedHeap", countOf(SessionVideoDecoderDecline::heap)},
                         {"declinedInstances", countOf(SessionVideoDecoderDecline::decoderInstances)},
                         {"declinedUnknown", countOf(SessionVideoDecoderDecline::unknown)},
                         {"declinedPixels", countOf(SessionVideoDecoderDecline::pixels)},
                         {"maxDecoders", admission.facts.maxDecoders ? Json(*admission.facts.maxDecoders) : Json()},
                         {"heldByVoices", heldByVoices},
                         {"heapHeadroomMiB", Json()}});
    publish();
    if (generation != m_generation || m_releasing || m_closed || !m_stageReady)
        co_return;
    // The tiles open side by side: each waits for its own player only.
    std::vector<CompanionPtr> companions;
    // Entered in m_open before the player exists, so publish() can show the tile as opening. The
    // new epoch tells this companion from an earlier one under the same key.
    for (const auto &demand : toOpen) {
        auto companion = std::make_shared<Companion>();
        companion->demand = demand;
        companion->epoch = ++m_companionCounter;
        m_open.emplace_back(demand.key, companion);
        companions.push_back(std::move(companion));
    }
    publish();
    // QCoro tasks start running when called, so all openings are under way before the first one is
    // awaited.
    std::vector<QCoro::Task<>> openings;
    openings.reserve(companions.size());
    for (const auto &companion : companions)
        openings.push_back(openShown(companion, generation));
    // Each opening is awaited even after one has failed, so none is still running when the pass
    // ends; the first error is then passed on to the loop.
    std::exception_ptr failure;
    for (auto &opening : openings) {
        try {
            co_await std::move(opening);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    publish();
    if (failure)
        std::rethrow_exception(failure);
    follow(true);
}

QCoro::Task<> SessionVideoCompanionDecoders::openShown(CompanionPtr companion, qint64 generation)
{
    co_await openCompanion(std::move(companion), generation);
    publish();
}

// Resolves the file, initializes the player, sets its sound, seeks, and starts it if the stage
// plays. Later steps depend on the earlier ones having succeeded and on the generation still
// standing. The companion ends up opened, held back as failed, or removed because something newer
// took over.
QCoro::Task<> SessionVideoCompanionDecoders::openCompanion(CompanionPtr companion, qint64 generation)
{
    const auto &plan = companion->demand.source.mappingPlan;
    std::optional<SessionVideoFileTarget> target;
    try {
        target = plan->resolve(m_telemetryMs);
    } catch (...) {
        target.reset();
    }
    const QString key = companion->demand.key;
    if (!target) {
        // No player has been made yet, so there is nothing to retire; only the ledger entry has to
        // go.
        companion->failed = true;
        companionLog().warning(QStringLiteral("Companion decoder could not map the stage telemetry"), {{"key", key}});
        m_ledger.release(SessionVideoDecoderOwner::tiles, key);
        holdBack(companion);
        co_return;
    }
    const qint64 startedMs = m_clock.monotonicMs();
    companion->player = m_playerFactory(target->file);
    companion->openedFile = target->file;
    const double volume = m_volumes.value(key, 0.0);
    const Action initialize = [](SessionVideoPlayerAdapter &p) { return p.initialize(); };
    bool ok = co_await use(companion, initialize);
    bool sought = false;
    if (ok && generation == m_generation) {
        const Action setLevel = [volume](SessionVideoPlayerAdapter &p) { return p.setVolume(volume); };
        ok = co_await use(companion, setLevel);
    }
    // The outcome does not touch ok: a tile whose player refuses the mix still opens.
    if (ok && generation == m_generation && m_mixes.contains(key))
        co_await applyMix(companion, m_mixes.value(key));
    if (ok && generation == m_generation) {
        // The stage may have moved while the player opened.
        try {
            // A different file is not taken over, because this player holds the first one;
            // followOne() sees the mismatch later and reopens the tile.
            const auto fresh = plan->resolve(m_telemetryMs);
            if (fresh.file == target->file)
                target = fresh;
        } catch (...) {
        }
        const bool covered = coverageOf(companion->demand).covers;
        const qint64 duration = companion->player->durationMs();
        const bool nearEnd = duration >= 1 && target->positionMs >= duration - endMarginMs;
        // A moving stage is aimed at with the learned lead. Otherwise a plain seek is enough, held
        // at 0 or more because a timeline plan gives a negative position before its first file.
        if (m_stagePlaying && covered && !nearEnd) {
            ok = co_await seekWhilePlaying(companion, target->positionMs, m_clock.monotonicMs(), SettleKind::restingSeek);
            sought = true;
        } else if (!waitsForStagePicture(true)) {
            const qint64 position = std::max<qint64>(target->positionMs, 0);
            const Action seek = [position](SessionVideoPlayerAdapter &p) { return p.seekTo(position); };
            ok = co_await use(companion, seek);
            sought = true;
        }
        // Held for the stage's picture, the tile seeks when it follows the stage after opening.
    }
    // A newer generation, a release or a close came during the opening. The tile removes itself
    // only if it is still the one under its key, since m_open may hold another or none by now.
    if (generation != m_generation || m_releasing || m_closed) {
        if (openCompanionFor(key) == companion) {
            eraseOpen(key);
            co_await retireThroughOwner(companion);
            m_ledger.release(SessionVideoDecoderOwner::tiles, key);
            publish();
        }
        co_return;
    }
    if (sought)
        companion->lastSeekAtMs = m_clock.monotonicMs();
    if (ok && companion->player && !companion->player->hasError()) {
        // Reacts to errors only: the sweep it asks for finds the broken tile and retires it.
        // Ordinary player changes start nothing.
        companion->playerChanges = companion->player->changes().addListener([this] {
            for (const auto &[each, open] : m_open) {
                if (!open->failed && open->player && open->player->hasError()) {
                    follow(false);
                    return;
                }
            }
        });
        Json fields = companion->player->diagnosticFormatFields();
        fields["key"] = key;
        fields["openMs"] = m_clock.monotonicMs() - startedMs;
        companionLog().debug(QStringLiteral("Companion decoder opened"), fields);
        if (m_stagePlaying && coverageOf(companion->demand).covers)
            co_await start(companion, m_clock.monotonicMs());
        // Set last, because followOne() skips a companion until then; no sweep can seek or start
        // it while the opening is still doing so.
        companion->opened = true;
        co_return;
    }
    companion->failed = true;
    Json fields = companion->player ? companion->player->diagnosticFormatFields() : Json::object();
    fields["key"] = key;
    companionLog().warning(QStringLiteral("Companion decoder failed to open"), fields);
    co_await retireThroughOwner(companion);
    m_ledger.release(SessionVideoDecoderOwner::tiles, key);
    holdBack(companion);
}

void SessionVideoCompanionDecoders::holdBack(const CompanionPtr &companion)
{
    m_heldBack.insert(companion->demand.key, companion->demand);
}

// Swaps the player when the stage has moved into another file of the same tile. The ledger entry
// and the place in m_open stay. The statistics, with the learned leads, pass to a fresh companion,
// because a retired one cannot be used again.
QCoro::Task<> SessionVideoCompanionDecoders::reopen(CompanionPtr companion)
{
    const qint64 generation = m_generation;
    companion->playerChanges.cancel();
    accountStopped(*companion, m_clock.monotonicMs());
    co_await retire(companion);
    if (generation != m_generation || m_releasing || m_closed)
        co_return;
    auto fresh = std::make_shared<Companion>();
    fresh->demand = companion->demand;
    fresh->stats = companion->stats;
    fresh->epoch = ++m_companionCounter;
    for (auto &[key, open] : m_open) {
        if (open == companion)
            open = fresh;
    }
    publish();
    co_await openCompanion(fresh, generation);
    publish();
    // followOne() called this from within a sweep, so it asks that running sweep for another,
    // forced round.
    follow(true);
}

// Runs one player call and counts it, so that retire() can wait for it. It gives false when the
// player is gone, retired or has thrown. The error goes no further than the log, so a caller that
// depends on the call must look at the result.
QCoro::Task<bool> SessionVideoCompanionDecoders::use(CompanionPtr companion, Action action)
{
    if (!companion->player || companion->retired)
        co_return false;
    auto player = companion->player;
    ++companion->inUse;
    bool ok = true;
    try {
        co_await action(*player);
    } catch (...) {
        ok = false;
        companionLog().debug(QStringLiteral("Companion decoder call failed"),
                             {{"key", companion->demand.key}, {"errorType", ErrorInfo::current().typeName}});
    }
    if (--companion->inUse == 0) {
        if (auto idle = std::exchange(companion->idle, nullptr))
            idle->setValue();
    }
    co_return ok;
}

// Marks the companion first, which turns new use() calls away, then waits for the counted ones and
// only then disposes the player. It gives false when the disposal threw. A second call returns
// true at once and does not wait for the first.
QCoro::Task<bool> SessionVideoCompanionDecoders::retire(CompanionPtr companion)
{
    if (companion->retired)
        co_return true;
    companion->retired = true;
    companion->playerChanges.cancel();
    if (companion->inUse > 0) {
        if (!companion->idle)
            companion->idle = std::make_shared<SharedPromise<>>();
        auto idle = companion->idle->future();
        co_await idle;
    }
    auto player = std::exchange(companion->player, nullptr);
    if (!player)
        co_return true;
    bool disposed = true;
    try {
        co_await player->dispose();
    } catch (...) {
        disposed = false;
    }
    co_return disposed;
}

QCoro::Task<> SessionVideoCompanionDecoders::applyMix(CompanionPtr companion, SessionAudioChannelMix mix)
{
    if (!companion->player || companion->retired)
        co_return;
    auto player = companion->player;
    bool refused = false;
    QString type;
    try {
        co_await player->setChannelMix(mix);
    } catch (...) {
        refused = true;
        type = ErrorInfo::current().typeName;
    }
    if (refused)
        companionLog().warning(QStringLiteral("Companion channel mix was refused; playing the channels as recorded"),
                               {{"type", type}});
}

// --- owner calls ---

void SessionVideoCompanionDecoders::setDesired(QList<SessionVideoCompanionDemand> demands)
{
    if (m_closed)
        return;
    QStringList keys;
    for (const auto &demand : demands)
        keys.append(demand.key);
    // Levels and mixes of tiles no longer wanted are dropped, so a key that returns later starts
    // silent and unmixed. keys() is a copy, which allows removing inside the loop.
    for (const auto &key : m_volumes.keys()) {
        if (!keys.contains(key))
            m_volumes.remove(key);
    }
    for (const auto &key : m_mixes.keys()) {
        if (!keys.contains(key))
            m_mixes.remove(key);
    }
    // The comparison includes the order, so a mere swap of two tiles also leads to a pass.
    const bool orderChanged = keys != m_desiredOrder;
    bool moved = false;
    bool released = false;
    QHash<QString, SessionVideoCompanionDemand> next;
    for (const auto &demand : demands) {
        if (const auto old = m_demands.find(demand.key); old != m_demands.end()) {
            // A new plan that puts the current time at the same place leaves the tile's following
            // state alone; one that moves it demands a strict fit again.
            if (planMoved(old->source.mappingPlan, demand.source.mappingPlan)) {
                moved = true;
                if (auto companion = openCompanionFor(demand.key))
                    resetFollowing(*companion);
            }
        }
        if (m_heldBack.contains(demand.key) && !(m_heldBack.value(demand.key) == demand)) {
            m_heldBack.remove(demand.key);
            released = true;
        }
        next.insert(demand.key, demand);
    }
    m_demands = std::move(next);
    m_desiredOrder = keys;
    // Open companions take the new demand in place, so a changed plan does not by itself cost a
    // new player.
    for (auto &[key, companion] : m_open) {
        if (m_demands.contains(key))
            companion->demand = m_demands.value(key);
    }
    refreshCoverage();
    if (orderChanged) {
        ++m_generation;
        requestReconcile();
    } else {
        if (released)
            requestReconcile();
        // Forced when a plan has moved, so that a paused tile also makes a correction smaller than
        // the tolerance.
        follow(moved);
    }
}

QCoro::Task<> SessionVideoCompanionDecoders::setVolume(QString key, double volume)
{
    const double level = std::clamp(volume, 0.0, 1.0);
    if (m_volumes.contains(key) && m_volumes.value(key) == level)
        co_return;
    // Silence is stored as no entry, which paceable() reads as 0. A repeated 0 therefore reaches
    // the player again, while a repeated audible level has already returned above.
    if (level > 0)
        m_volumes.insert(key, level);
    else
        m_volumes.remove(key);
    if (auto companion = openCompanionFor(key)) {
        // An audible companion is never sped up or slowed down.
        if (level > 0)
            co_await setPace(companion, 1.0);
        const Action setLevel = [level](SessionVideoPlayerAdapter &p) { return p.setVolume(level); };
        co_await use(companion, setLevel);
    }
}

QCoro::Task<> SessionVideoCompanionDecoders::setChannelMix(QString key, SessionAudioChannelMix mix)
{
    if (m_mixes.value(key, SessionAudioChannelMix::identity()) == mix)
        co_return;
    if (mix == SessionAudioChannelMix::identity())
        m_mixes.remove(key);
    else
        m_mixes.insert(key, mix);
    if (auto companion = openCompanionFor(key))
        co_await applyMix(companion, mix);
}

QCoro::Task<> SessionVideoCompanionDecoders::silenceAll()
{
    // The keys are copied, since setVolume() removes entries and suspends between the steps.
    const auto volumeKeys = m_volumes.keys();
    for (const auto &key : volumeKeys)
        co_await setVolume(key, 0);
    const auto mixKeys = m_mixes.keys();
    for (const auto &key : mixKeys)
        co_await setChannelMix(key, SessionAudioChannelMix::identity());
}

// Ends the passes, then takes all companions out and retires them one after another. The demands
// stay, so a later pass can open the tiles again.
QCoro::Task<> SessionVideoCompanionDecoders::releaseAll(QString reason)
{
    if (m_open.empty() && !m_reconciling) {
        m_ledger.releaseOwner(SessionVideoDecoderOwner::tiles);
        co_return;
    }
    // The flag keeps new passes and sweeps from starting, and the new generation makes the running
    // pass give up early. m_open is taken only after the loop has ended, since a running pass
    // could still add to it.
    m_releasing = true;
    ++m_generation;
    while (m_reconciling) {
        if (!m_reconcileWaiter)
            m_reconcileWaiter = std::make_shared<SharedPromise<>>();
        auto ended = m_reconcileWaiter->future();
        co_await ended;
    }
    m_summary.cancel();
    const auto taken = std::exchange(m_open, {});
    int failures = 0;
    for (const auto &[key, companion] : taken) {
        const bool ok = co_await retireThroughOwner(companion);
        if (!ok)
            ++failures;
    }
    m_ledger.releaseOwner(SessionVideoDecoderOwner::tiles);
    if (failures > 0)
        companionLog().error(QStringLiteral("Companion decoder would not dispose"), {{"reason", reason}, {"count", failures}});
    companionLog().debug(QStringLiteral("Companion decoders released"), {{"reason", reason}, {"count", taken.size()}});
    publish();
    m_releasing = false;
}

// The closed flag is set before anything is awaited, so requests and timers that come later start
// no work. A second call returns at once and does not wait for the first.
QCoro::Task<> SessionVideoCompanionDecoders::close()
{
    if (m_closeCalled)
        co_return;
    m_closeCalled = true;
    m_closed = true;
    m_capacityChanges.cancel();
    m_retry.cancel();
    m_summary.cancel();
    m_stageWait.cancel();
    m_pausedSeekChanges.cancel();
    m_demands.clear();
    m_desiredOrder.clear();
    m_lifecycleChanges.cancel();
    m_playheadChanges.cancel();
    co_await releaseAll(QStringLiteral("close"));
}

// Close must have been called first, and repeated calls do nothing. Setting m_disposed before the
// rest keeps publish() away from the disposed snapshots.
void SessionVideoCompanionDecoders::dispose()
{
    if (!m_closeCalled)
        throw SessionVideoStateError("Await close() before disposing companion decoders.");
    if (m_disposed)
        return;
    m_disposed = true;
    m_snapshots.dispose();
    m_ledger.dispose();
}

// --- following ---

void SessionVideoCompanionDecoders::follow(bool force)
{
    if (m_closed || m_releasing || m_open.empty())
        return;
    // Kept in a member because a sweep may already be running; its next round then takes the force
    // up.
    if (force)
        m_pendingForce = true;
    if (m_following) {
        m_followAgain = true;
        return;
    }
    SharedFuture<>::fromTask(sweep());
}

// Goes round again as long as follow() was called meanwhile, so requests that gather during a slow
// seek merge into one more round. The tiles of a round share one clock reading and run side by
// side, and the round lasts until the slowest is done.
QCoro::Task<> SessionVideoCompanionDecoders::sweep()
{
    m_following = true;
    do {
        m_followAgain = false;
        const bool force = std::exchange(m_pendingForce, false);
        const qint64 now = m_clock.monotonicMs();
        if (m_releasing || m_closed)
            break;
        const auto open = m_open;
        std::vector<QCoro::Task<>> steps;
        steps.reserve(open.size());
        for (const auto &[key, companion] : open)
            steps.push_back(followOne(companion, now, force));
        for (auto &step : steps)
            co_await std::move(step);
    } while (m_followAgain && !m_releasing && !m_closed);
    m_following = false;
}

bool SessionVideoCompanionDecoders::seekAllowed(const Companion &companion, qint64 nowMs) const
{
    return !companion.lastSeekAtMs || nowMs - *companion.lastSeekAtMs >= m_minimumSeekIntervalMs;
}

// One timer serves all tiles, since the sweep it starts visits each of them. Example: with a
// minimum interval of 500 ms, a seek at 1000 and now at 1200, it waits 500 - 200 = 300 ms.
void SessionVideoCompanionDecoders::armRetry(const Companion &companion, qint64 nowMs)
{
    if (m_retry.isActive() || m_closed)
        return;
    const qint64 wait =
        companion.lastSeekAtMs ? std::max<qint64>(0, m_minimumSeekIntervalMs - (nowMs - *companion.lastSeekAtMs)) : 0;
    m_retry = m_timers.singleShot(wait, [this] {
        m_retry.release();
        if (!m_closed)
            follow(false);
    });
}

double SessionVideoCompanionDecoders::stageRate() const
{
    const double rate = m_host ? m_host->playbackRate() : 1.0;
    return std::isfinite(rate) && rate > 0 ? rate : 1.0;
}

// Pacing needs a player that offers the rate interface, is running and is silent, since a changed
// speed could be heard.
bool SessionVideoCompanionDecoders::paceable(const Companion &companion) const
{
    return companion.player && dynamic_cast<SessionVideoPlayerRate *>(companion.player.get()) &&
           companion.player->isPlaying() && m_volumes.value(companion.demand.key, 0.0) == 0.0;
}

// Compares the plans only at the stage's current time, so a change to other parts of the session
// does not count as moved. A plan that cannot resolve that time does count.
bool SessionVideoCompanionDecoders::planMoved(const std::shared_ptr<const SessionVideoMappingPlan> &before,
                                              const std::shared_ptr<const SessionVideoMappingPlan> &after) const
{
    if (before == after)
        return false;
    if (!before || !after)
        return true;
    try {
        return !(before->resolve(m_telemetryMs) == after->resolve(m_telemetryMs)) ||
               before->covers(m_telemetryMs) != after->covers(m_telemetryMs);
    } catch (...) {
        return true;
    }
}

// Forgets the pending seek and the averaged drift, which belong to the old position, and demands a
// strict fit again. The learned leads stay, as they tell how late the player lands.
void SessionVideoCompanionDecoders::resetFollowing(Companion &companion)
{
    companion.settle.reset();
    companion.strict = true;
    companion.smoothedDriftMs.reset();
}

// Adds the open stretch of play to the sum: begun at 4000 and stopped at 9000, it adds 5000 ms.
// Clearing the start keeps a second call from adding it again.
void SessionVideoCompanionDecoders::accountStopped(Companion &companion, qint64 nowMs)
{
    companion.playing = false;
    companion.settle.reset();
    if (companion.stats.playingSinceMs) {
        companion.stats.playedMs += nowMs - *companion.stats.playingSinceMs;
        companion.stats.playingSinceMs.reset();
    }
}

// A stretch still in progress is counted up to now and restarted there, so the next summary does
// not count it twice. The counters return to 0 even when nothing is logged; the leads stay for
// later seeks.
void SessionVideoCompanionDecoders::logFollowSummary(Companion &companion, qint64 nowMs)
{
    FollowStats &stats = companion.stats;
    qint64 played = stats.playedMs;
    if (stats.playingSinceMs) {
        played += nowMs - *stats.playingSinceMs;
        stats.playingSinceMs = nowMs;
    }
    if (stats.seeks > 0 || stats.paceChanges > 0)
        companionLog().debug(QStringLiteral("Companion decoder follow summary"),
                             {{"key", companion.demand.key},
                              {"playedMs", played},
                              {"seeks", stats.seeks},
                              {"missedLandings", stats.missedLandings},
                              {"slowestLandingMs", stats.slowestLandingMs},
                              {"paceChanges", stats.paceChanges},
                              {"runningLeadMs", stats.runningLeadMs},
                              {"restingLeadMs", stats.restingLeadMs}});
    stats.seeks = 0;
    stats.missedLandings = 0;
    stats.slowestLandingMs = 0;
    stats.paceChanges = 0;
    stats.playedMs = 0;
}

QCoro::Task<bool> SessionVideoCompanionDecoders::retireThroughOwner(CompanionPtr companion)
{
    logFollowSummary(*companion, m_clock.monotonicMs());
    const bool disposed = co_await retire(companion);
    co_return disposed;
}

QCoro::Task<> SessionVideoCompanionDecoders::stop(CompanionPtr companion, qint64 nowMs)
{
    // Read before accountStopped(), which clears the playing flag.
    const bool played = companion->playing || (companion->player && companion->player->isPlaying());
    accountStopped(*companion, nowMs);
    if (played) {
        const Action pausing = [](SessionVideoPlayerAdapter &p) { return p.pause(); };
        co_await use(companion, pausing);
    }
}

// Does nothing at the end of the file, where a seek has to come first. The stage's rate is set
// before play(), so the tile does not begin at an old pace.
QCoro::Task<> SessionVideoCompanionDecoders::start(CompanionPtr companion, qint64 nowMs)
{
    auto player = companion->player;
    if (!player || player->isCompleted() || (player->durationMs() > 0 && player->positionMs() >= player->durationMs()))
        co_return;
    co_await setPace(companion, 1.0);
    const Action playing = [](SessionVideoPlayerAdapter &p) { return p.play(); };
    if (!co_await use(companion, playing))
        co_return;
    companion->paceApplied = true;
    companion->smoothedDriftMs.reset();
    companion->playing = true;
    if (!companion->stats.playingSinceMs)
        companion->stats.playingSinceMs = nowMs;
    // After a seek, the landing of that seek is still being watched and must not be replaced.
    // Otherwise the tile counts as started once its position moves on from here.
    if (!companion->settle) {
        const qint64 position = player->positionMs();
        companion->settle = Settle{SettleKind::start, position, nowMs, position, true};
    }
}

// Aims ahead of the target by what earlier landings of the same kind fell behind. Example: a
// target of 10000 with a running lead of 300 aims at 10300; in a file of 10200 ms the end margin
// cuts that to 10150.
QCoro::Task<bool> SessionVideoCompanionDecoders::seekWhilePlaying(CompanionPtr companion, qint64 targetMs,
                                                                  qint64 nowMs, SettleKind kind)
{
    auto player = companion->player;
    if (!player)
        co_return false;
    qint64 aim = targetMs;
    if (kind == SettleKind::runningSeek)
        aim += companion->stats.runningLeadMs;
    else if (kind == SettleKind::restingSeek)
        aim += companion->stats.restingLeadMs;
    const qint64 duration = player->durationMs();
    if (duration > endMarginMs && aim > duration - endMarginMs)
        aim = duration - endMarginMs;
    aim = std::max<qint64>(aim, 0);
    companion->settle = Settle{kind, aim, nowMs, std::nullopt, true};
    companion->smoothedDriftMs.reset();
    ++companion->stats.seeks;
    const Action seek = [aim](SessionVideoPlayerAdapter &p) { return p.seekTo(aim); };
    const bool ok = co_await use(companion, seek);
    // Another seek or a reset may have replaced the record during the wait, so only the record of
    // this very seek gets the position.
    if (companion->settle && companion->settle->issuedAtMs == nowMs && companion->settle->targetMs == aim &&
        companion->player)
        companion->settle->positionAfterCallMs = companion->player->positionMs();
    co_return ok;
}

// Tells whether the drift means anything again after a seek or start; until then followPlaying()
// makes no correction.
bool SessionVideoCompanionDecoders::settled(Companion &companion, qint64 driftMs, qint64 nowMs)
{
    if (!companion.settle)
        return true;
    const Settle settle = *companion.settle;
    const qint64 elapsed = nowMs - settle.issuedAtMs;
    const qint64 position = companion.player ? companion.player->positionMs() : 0;
    // Example: 400 ms after a seek to 10000 at rate 1, a position of 10300 fits, as 300 <= 400 +
    // 180. A leftover 15000 from before a backward seek does not, as 5000 > 580.
    if (settle.positionAfterCallMs && position != *settle.positionAfterCallMs && position > settle.targetMs &&
        double(elapsed) * std::max(1.0, stageRate()) + playingToleranceMs >= double(position - settle.targetMs)) {
        // The player moves on from where the seek put it: it has landed.
        companion.settle.reset();
        if (settle.kind != SettleKind::start) {
            companion.stats.slowestLandingMs = std::max(companion.stats.slowestLandingMs, elapsed);
            if (settle.learn)
                learnLead(companion, settle.kind, driftMs);
        }
        return true;
    }
    // After 3000 ms the wait is given up and a seek counts as missed, so a player that stands
    // still does not block corrections for good.
    if (elapsed < settleTimeoutMs)
        return false;
    companion.settle.reset();
    if (settle.kind != SettleKind::start) {
        ++companion.stats.missedLandings;
        companion.stats.slowestLandingMs = std::max(companion.stats.slowestLandingMs, elapsed);
    }
    return true;
}

// Example: a lead of 200 and a landing at -150 give 350; a landing at +250 would give -50, which
// becomes 0.
void SessionVideoCompanionDecoders::learnLead(Companion &companion, SettleKind kind, qint64 driftMs)
{
    qint64 &lead = kind == SettleKind::runningSeek ? companion.stats.runningLeadMs : companion.stats.restingLeadMs;
    // Landing behind (a negative drift) aims further ahead next time.
    lead = std::clamp<qint64>(lead - driftMs, 0, largestLeadMs);
    if (std::llabs(driftMs) > playingToleranceMs)
        ++companion.stats.missedLandings;
    companionLog().trace(QStringLiteral("Companion decoder seek landed"),
                         {{"key", companion.demand.key},
                          {"kind", kind == SettleKind::runningSeek ? "runningSeek" : "restingSeek"},
                          {"driftMs", driftMs},
                          {"leadMs", lead}});
}

// The speed sent is the pace times the stage's rate: pace 1.12 on a stage at 1.5 gives 1.68.
// Players without the rate interface are left alone. The fields below change only after a
// successful call, so a failed one is not taken for done.
QCoro::Task<> SessionVideoCompanionDecoders::setPace(CompanionPtr companion, double pace, std::optional<qint64> driftMs)
{
    auto player = companion->player;
    if (!player || !dynamic_cast<SessionVideoPlayerRate *>(player.get()))
        co_return;
    const bool applied = player->isPlaying();
    const double rate = stageRate();
    const bool rateMoved = std::abs(companion->paceBase - rate) >= stageRateMoved;
    // Nothing needs sending when pace and rate stand, unless the speed was set on a resting player
    // that now plays; then it is sent once more.
    if (pace == companion->pace && !rateMoved && (companion->paceApplied || !applied))
        co_return;
    const double speed = pace * rate;
    const Action setting = [speed](SessionVideoPlayerAdapter &p) {
        return dynamic_cast<SessionVideoPlayerRate &>(p).setPlaybackSpeed(speed);
    };
    if (!co_await use(companion, setting))
        co_return;
    if (pace != companion->pace) {
        ++companion->stats.paceChanges;
        Json fields{{"key", companion->demand.key}, {"speed", speed}, {"stageSpeed", rate}, {"applied", applied}};
        if (driftMs)
            fields["driftMs"] = *driftMs;
        companionLog().trace(QStringLiteral("Companion decoder paced"), fields);
    }
    companion->pace = pace;
    companion->paceBase = rate;
    companion->paceApplied = applied;
    if (pace == 1.0)
        companion->smoothedDriftMs.reset();
}

QCoro::Task<> SessionVideoCompanionDecoders::paceWith(CompanionPtr companion, qint64 driftMs)
{
    // The first reading counts in full, later ones by 0.3: from -100, a reading of -200 gives
    // -130. One uneven reading therefore rarely changes the pace alone.
    const double smoothed = companion->smoothedDriftMs
                                ? *companion->smoothedDriftMs + (double(driftMs) - *companion->smoothedDriftMs) * driftSmoothing
                                : double(driftMs);
    companion->smoothedDriftMs = smoothed;
    // Pacing starts beyond 120 ms and stops within 50 ms.
    const double threshold = companion->pace != 1.0 ? paceStopMs : paceStartMs;
    // A negative drift means the tile is behind and must run faster. An average of -130 ms starts
    // pace 1.12, which still holds at -60 ms because the stop limit of 50 then applies.
    const double wanted = std::abs(smoothed) <= threshold ? 1.0 : (smoothed < 0 ? paceBehind : paceAhead);
    if (wanted != 1.0 && companion->pace != 1.0 && (wanted > 1.0) == (companion->pace > 1.0))
        co_return;
    co_await setPace(companion, wanted, driftMs);
}

// Brings a resting tile to the stage and starts it. Drift up to 40 ms needs no seek, but a tile at
// its end is moved in any case, since start() refuses one there.
QCoro::Task<> SessionVideoCompanionDecoders::startWithStage(CompanionPtr companion, SessionVideoFileTarget target,
                                                            qint64 driftMs, qint64 nowMs)
{
    auto player = companion->player;
    const qint64 duration = player->durationMs();
    if (duration >= 1 && target.positionMs >= duration - endMarginMs)
        co_return;
    const bool atEnd = player->isCompleted() || (duration > 0 && player->positionMs() >= duration);
    if (std::llabs(driftMs) > strictToleranceMs || atEnd) {
        companion->lastSeekAtMs = nowMs;
        if (!co_await seekWhilePlaying(companion, target.positionMs, nowMs, SettleKind::restingSeek))
            co_return;
    }
    co_await start(companion, nowMs);
}

// Works in order: restart a stopped tile, carry over a new stage rate, wait for a seek to land,
// then correct by pace or by seek. Example, once the strict phase is over: a silent tile 300 ms
// behind is paced if its player can, an audible one seeks because 300 > 180, and at 500 ms both
// seek.
QCoro::Task<> SessionVideoCompanionDecoders::followPlaying(CompanionPtr companion, SessionVideoFileTarget target,
                                                           qint64 driftMs, qint64 nowMs)
{
    auto player = companion->player;
    if (companion->playing && player->isCompleted())
        accountStopped(*companion, nowMs);
    if (!companion->playing) {
        co_await startWithStage(companion, target, driftMs, nowMs);
        co_return;
    }
    const bool rateMoved = std::abs(companion->paceBase - stageRate()) >= stageRateMoved;
    if ((!companion->paceApplied || rateMoved) && player->isPlaying())
        co_await setPace(companion, companion->pace);
    if (!settled(*companion, driftMs, nowMs))
        co_return;
    const qint64 tolerance = companion->strict ? strictToleranceMs : playingToleranceMs;
    if (std::llabs(driftMs) <= tolerance)
        companion->strict = false;
    if (!companion->strict && std::llabs(driftMs) <= forwardJumpMs && paceable(*companion)) {
        co_await paceWith(companion, driftMs);
        co_return;
    }
    const qint64 duration = player->durationMs();
    const bool nearEnd = duration >= 1 && target.positionMs >= duration - endMarginMs;
    if (std::llabs(driftMs) > tolerance && seekAllowed(*companion, nowMs) && !nearEnd) {
        companionLog().trace(QStringLiteral("Companion decoder drift corrected"),
                             {{"key", companion->demand.key},
                              {"driftMs", driftMs},
                              {"leadMs", companion->stats.runningLeadMs}});
        companion->lastSeekAtMs = nowMs;
        // What is left after the landing goes to pacing or to the wider tolerance instead of
        // causing another seek at once.
        companion->strict = false;
        co_await setPace(companion, 1.0);
        co_await seekWhilePlaying(companion, target.positionMs, nowMs, SettleKind::runningSeek);
    }
}

// Takes one step for one tile, decided in this order: broken player, time outside the clip,
// another file, playing stage, paused stage. A companion that is still opening is skipped.
QCoro::Task<> SessionVideoCompanionDecoders::followOne(CompanionPtr companion, qint64 nowMs, bool force)
{
    auto player = companion->player;
    if (!player || companion->failed || !companion->opened || !player->isInitialized())
        co_return;
    const QString key = companion->demand.key;
    if (player->hasError()) {
        // It stays in m_open marked as failed; the next pass removes it and frees its ledger
        // entry.
        companion->failed = true;
        companionLog().warning(QStringLiteral("Companion decoder failed during playback"), {{"key", key}});
        holdBack(companion);
        co_await retireThroughOwner(companion);
        publish();
        co_return;
    }
    const Coverage coverage = m_coverage.value(key, coverageOf(companion->demand));
    // Equal values mean the flag is out of date, as outside is the opposite of covers. Each
    // crossing of a clip's edge seen here is thus logged and published once.
    if (companion->outside == coverage.covers) {
        companion->outside = !coverage.covers;
        if (coverage.covers)
            companionLog().debug(QStringLiteral("Companion decoder back inside its clip"),
                                 {{"key", key}, {"telemetryMs", m_telemetryMs}});
        else
            companionLog().debug(QStringLiteral("Companion decoder outside its clip; held"),
                                 {{"key", key},
                                  {"telemetryMs", m_telemetryMs},
                                  {"resumesAtMs", coverage.resumesAtMs ? Json(*coverage.resumesAtMs) : Json()}});
        publish();
    }
    if (!coverage.covers) {
        co_await stop(companion, nowMs);
        co_return;
    }
    std::optional<SessionVideoFileTarget> target;
    try {
        target = companion->demand.source.mappingPlan->resolve(m_telemetryMs);
    } catch (...) {
        co_return;
    }
    if (target->file != companion->openedFile) {
        co_await reopen(companion);
        co_return;
    }
    // Positive when the tile is ahead: a player at 5200 with a target of 5000 gives 200.
    const qint64 drift = player->positionMs() - target->positionMs;
    if (m_stagePlaying) {
        co_await followPlaying(companion, *target, drift, nowMs);
        co_return;
    }
    // A tile that was playing until now skips the interval check below, so it can take the stage's
    // paused position without waiting for a retry.
    const bool wasPlaying = companion->playing;
    if (companion->playing || player->isPlaying())
        co_await stop(companion, nowMs);
    if (!force && std::llabs(drift) <= strictToleranceMs)
        co_return;
    if (!wasPlaying && !seekAllowed(*companion, nowMs)) {
        armRetry(*companion, nowMs);
        co_return;
    }
    // Decoding beside the stage's own paused seek would hold back the stage's picture.
    if (waitsForStagePicture(force))
        co_return;
    companion->lastSeekAtMs = nowMs;
    const qint64 aim = std::max<qint64>(target->positionMs, 0);
    const Action seek = [aim](SessionVideoPlayerAdapter &p) { return p.seekTo(aim); };
    co_await use(companion, seek);
}

// --- snapshots ---

SessionVideoCompanionDecoders::Coverage SessionVideoCompanionDecoders::coverageOf(
    const SessionVideoCompanionDemand &demand) const
{
    // A plan that throws counts as not covering, with no known time to resume, so the tile is held
    // and the sweep goes on.
    try {
        const auto &plan = demand.source.mappingPlan;
        if (plan->covers(m_telemetryMs))
            return {};
        return {false, plan->firstCoveredAfter(m_telemetryMs)};
    } catch (...) {
        return {false, std::nullopt};
    }
}

bool SessionVideoCompanionDecoders::refreshCoverage()
{
    bool changed = false;
    for (const auto &key : m_desiredOrder) {
        if (!m_demands.contains(key))
            continue;
        const Coverage coverage = coverageOf(m_demands.value(key));
        if (!m_coverage.contains(key) || !(m_coverage.value(key) == coverage)) {
            m_coverage.insert(key, coverage);
            changed = true;
        }
    }
    for (const auto &key : m_coverage.keys()) {
        if (!m_demands.contains(key)) {
            m_coverage.remove(key);
            changed = true;
        }
    }
    return changed;
}

// Builds one snapshot for each desired key, in the desired order. An open companion decides the
// phase first, then a decline, then a held-back demand, so an older decline cannot hide a tile
// that is open.
void SessionVideoCompanionDecoders::publish()
{
    if (m_disposed)
        return;
    refreshCoverage();
    SessionVideoCompanionSnapshots next;
    for (const auto &key : m_desiredOrder) {
        const Coverage coverage = m_coverage.value(key, Coverage{});
        SessionVideoCompanionSnapshot snapshot;
        snapshot.outside = !coverage.covers;
        snapshot.resumesAtMs = coverage.resumesAtMs;
        if (const auto companion = openCompanionFor(key)) {
            snapshot.epoch = companion->epoch;
            const auto &player = companion->player;
            if (companion->failed) {
                snapshot.phase = SessionVideoCompanionPhase::failed;
            } else if (player && !companion->retired && player->isInitialized() && !player->hasError()) {
                snapshot.phase = SessionVideoCompanionPhase::ready;
                snapshot.renderSurface = player->renderSurface();
            } else {
                snapshot.phase = SessionVideoCompanionPhase::opening;
            }
        } else if (m_declines.contains(key)) {
            snapshot.phase = SessionVideoCompanionPhase::declined;
            snapshot.decline = m_declines.value(key);
        } else if (m_heldBack.contains(key) && m_heldBack.value(key) == m_demands.value(key)) {
            snapshot.phase = SessionVideoCompanionPhase::failed;
        }
        next.append({key, snapshot});
    }
    m_snapshots.set(std::move(next));
}

} // namespace quintrel
