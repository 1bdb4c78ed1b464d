// The one decoder budget of the band: which tiles get a player, what the stages' camera tiles
// may hold beside them, and the camera-tile decoders each stage asks for.

#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"

#include "apps/desktop/features/lap_analysis/video/lap_video_band_log.h"

#include "quintrel_core/platform/start_detached.h"

#include <algorithm>

namespace quintrel {

// Shares one limit, maxDecoders, between the tiles' own players and the decoders their stages hold
// for camera tiles and voices. Arranged order decides who gets a player: with a limit of 4 and six
// tiles that have a side, the fifth and sixth are held back, while an id without a side never is.
// A stage learns its share through the function companionFactsFor returns, and syncTileDemands
// tells it which camera decoders to ask for. Those demands are worked out asynchronously, so an
// answer is applied only while its generation is still the newest.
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

// Counts what is open now: current and standby players, plus what each stage's ledger holds for
// tiles and voices.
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

// The returned function runs later, so it holds the alive flag and looks at m_sides afresh on each
// call. It counts a player for every tile that is not held back, open or not, so companions cannot
// take a place a tile has yet to fill.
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
        // One is added back after the subtraction and the result never drops below 1. With a limit
        // of 8, three tile players and two decoders held by other stages, this gives 8 - 3 - 2 + 1
        // = 4.
        co_return SessionVideoDecoderFacts{std::max(1, m_services.maxDecoders - tilePlayers - others + 1)};
    };
}

// A standby is one decoder more than now in use: with a limit of 4 it is admitted at three in use
// and refused at four.
bool LapVideoPairState::admitStandby() const
{
    return decodersInUse() + 1 <= m_services.maxDecoders;
}

// ---- camera-tile decoders ----

std::optional<QString> LapVideoPairState::keyOf(const LapVideoSide &side) const
{
    // Compares addresses, so a side that has been replaced under the same id no longer finds its
    // key.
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
        request.logScope = lapVideoBandScope();
        // The key stands for the whole request. An unchanged key ends the work here, which lets
        // syncSide call this often without starting the same read again.
        const QString key = desktopCameraTileDemandKey(request);
        if (side->sync.lastTileDemandKey == key)
            continue;
        side->sync.lastTileDemandKey = key;
        // Raising the generation outdates any read still running for this side, including when the
        // new request turns out to be empty.
        const qint64 generation = ++side->sync.tileDemandGeneration;
        if (groups.isEmpty()) {
            side->stage()->companionDecoders().setDesired({});
            continue;
        }
        if (!m_tileFrames)
            m_tileFrames = std::make_shared<DesktopCameraTileFrames>();
        const QString entryId = entry.id();
        auto isCurrent = [this, alive, side, entryId, generation] {
            // The alive flag must be tested first, because the other conditions read members of
            // this object.
            return *alive && m_shown && keyOf(*side) == entryId && side->sync.tileDemandGeneration == generation;
        };
        auto identityOf = [this, alive](QString path) -> QCoro::Task<std::optional<SessionVideoFileIdentity>> {
            // Futures are kept by path, so tiles that share a file share one read, even while it
            // is still running.
            auto found = m_identities.find(path);
            if (found == m_identities.end())
                found = m_identities.insert(path, SharedFuture<std::optional<SessionVideoFileIdentity>>::fromTask(
                                                      m_services.fileIdentity(path)));
            // Copied out of the hash before waiting, since an insert made during the wait could
            // invalidate the iterator.
            const auto future = *found;
            co_return co_await future;
        };
        const Clock *clock = m_services.clock;
        // Everything is passed as a parameter because a coroutine keeps its parameters in its own
        // frame, whereas captures would be gone with the temporary lambda at the first suspension.
        startDetached([](std::shared_ptr<DesktopCameraTileFrames> frames, std::shared_ptr<bool> alive,
                         std::shared_ptr<LapVideoSide> side, DesktopCameraTileRequest request,
                         DesktopFileIdentityOf identityOf, std::function<bool()> isCurrent, const Clock *clock) -> QCoro::Task<> {
            try {
                const qint64 startedMs = clock ? clock->monotonicMs() : 0;
                const auto demands = co_await desktopCameraTileDemands(request, *frames, identityOf, isCurrent);
                // The stage is looked up again after the wait, as the side may have lost it
                // meanwhile. Without a result the earlier demand stays in place.
                if (!*alive || !demands || !isCurrent() || !side->stage())
                    co_return;
                side->stage()->companionDecoders().setDesired(*demands);
                lapVideoBandLog().debug(QStringLiteral("Lap tile camera decoders requested."),
                                Json{{"session", lapVideoBandText(request.sessionId)},
                                     {"role", lapVideoBandText(side->role())},
                                     {"slots", qint64(request.tileGroupIds.size())},
                                     {"requested", qint64(demands->size())},
                                     {"readMs", clock ? clock->monotonicMs() - startedMs : qint64(0)}});
            } catch (...) {
            }
        }(m_tileFrames, alive, side, request, identityOf, isCurrent, clock));
    }
}

} // namespace quintrel
