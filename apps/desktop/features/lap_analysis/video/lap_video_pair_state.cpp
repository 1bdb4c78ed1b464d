/*
 * Keeps one playing side per shown lap and carries the band from show() through changing inputs to
 * remove(). Inputs arrive whole through update(), which compares them with the previous ones and
 * reloads clips, rebuilds sides or syncs to the cursor only where something differs. Sides are
 * matched to entries by id, so a lap that stays keeps its player. The order on screen is worked
 * out separately from the saved tile order and, during a drag, from a provisional one. Loads still
 * waiting check the shared alive flag and m_shown before they touch the band, which is why both
 * are part of teardown.
 */
#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"

#include "apps/desktop/features/lap_analysis/video/lap_video_band_log.h"

#include "quintrel_core/platform/start_detached.h"

#include <algorithm>

namespace quintrel {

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
    // The sides come first, so that a clock tick or a finished load finds tiles to work on.
    syncSides();
    listenToClock();
    startDetached(loadClips());
}

void LapVideoPairState::listenToClock()
{
    // Cancelled before the new clock is looked at, so the old one stops driving the band even when
    // there is no replacement. The listener holds this and is cancelled again in remove().
    m_clockListening.cancel();
    if (m_inputs.clock)
        m_clockListening = m_inputs.clock->addListener([this] { syncToCursor(); });
}

void LapVideoPairState::update(LapVideoPairInputs inputs)
{
    // The new inputs are in place before anything is compared, because the helpers called below
    // read m_inputs. A hidden band only stores them, and show() starts from there.
    LapVideoPairInputs old = std::exchange(m_inputs, std::move(inputs));
    if (!m_shown)
        return;
    if (old.clock != m_inputs.clock) {
        cancelBarrier();
        listenToClock();
    }
    // Another session invalidates every side and clip. The remaining comparisons are skipped,
    // since loadClips() syncs tiles and cursor once the new footage is in.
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
    // Keeps a missing composition apart from one that has finished loading, so its arrival counts
    // as a change even if it is complete at once.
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
    // Only entries with their own session are collected. The lists are compared in order, so an
    // added, removed or reordered compared lap also leads to a sync.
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

// Does nothing on a band that is not shown, so the destructor may call it after an explicit
// removal. The sides are gone afterwards, and a later show() builds new ones.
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
    // The member is emptied before any side is disposed, so code that runs during the disposal no
    // longer finds these sides through sideFor().
    auto sides = std::exchange(m_sides, {});
    for (auto &[id, side] : sides)
        side->disposePlayback();
}

QString LapVideoPairState::roleFor(const LapVideoEntry &entry) const
{
    // The plan is tested first, so a stitched lap is called optimal whatever its session.
    // Otherwise lap 7 becomes lap-7, or other-lap-7 when the entry carries a session.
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
    // Sides of departed laps are released before new ones are made. erase() already returns the
    // next position, hence the increment only in the other branch.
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
        // An existing side is kept as it is, so its playback survives a change in the list.
        // m_sides thus stays in order of creation, which is not the order on screen.
        if (sideFor(id))
            continue;
        const QString role = roleFor(entry);
        std::unique_ptr<LapTileStage> stage;
        // A stitched lap gets no stage, nor does any lap without a stage factory; such a side is
        // built with a null stage.
        if (!entry.optimalPlan && m_services.stages)
            stage = m_services.stages(role, companionFactsFor(id));
        auto side = std::make_shared<LapVideoSide>(role, std::move(stage), m_services.players, *m_services.timers);
        side->setStandbyAdmission([this] { return admitStandby(); });
        // The failed tile says so and pauses; the others play on.
        side->setFailureListener([this, weak = std::weak_ptr<LapVideoSide>(side)] {
            // The side stores this listener, so a strong pointer in it would make the side keep
            // itself alive.
            if (const auto failed = weak.lock())
                startDetached(failed->pause());
            requestRebuild();
        });
        m_sides.emplace_back(id, side);
    }
    // A new or departed tile can change which one is heard, so this runs after the list is
    // complete.
    applyAudibility();
}

// ---- what is shown ----

QList<LapVideoEntry> LapVideoPairState::shown() const
{
    // Entries beyond the limit get no side and no sound; a shorter list is returned whole.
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
    // During a drag the provisional order leads, without ids that have lost their side or appear
    // twice, and remaining tiles follow at the end. With sides A, B, C and a provisional C, X, A
    // the result is C, A, B.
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

// ---- tile controls and drag ----

void LapVideoPairState::togglePlaybackFromTile(const QString &entryId)
{
    if (!m_inputs.clock)
        return;
    // The loop only logs. It runs before the toggle, so the negated state is the one playback is
    // about to enter.
    for (const auto &entry : shown()) {
        if (entry.id() == entryId)
            lapVideoBandLog().debug(QStringLiteral("Playback toggled from a lap tile."),
                            Json{{"session", lapVideoBandText(m_inputs.session.id)},
                                 {"lap", entry.lap.number},
                                 {"optimal", entry.optimalPlan != nullptr},
                                 {"play", !m_inputs.clock->isPlaying()}});
    }
    m_inputs.clock->togglePlayback();
}

void LapVideoPairState::addFootage(const std::optional<QString> &entryId)
{
    Json fields{{"session", lapVideoBandText(m_inputs.session.id)}, {"from", entryId ? "tile" : "band"}};
    if (entryId) {
        for (const auto &entry : shown()) {
            if (entry.id() == *entryId)
                fields["lap"] = entry.lap.number;
        }
    }
    lapVideoBandLog().debug(QStringLiteral("Add footage requested from lap comparison."), fields);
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
    // A point past the last tile means the last place: with three tiles, index 5 becomes 2. A
    // negative index on either side, such as a dragged lap that has left the order, moves nothing.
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
    // Leaving the grid puts the saved order back but keeps the dragged id, so the drag goes on
    // when the pointer returns.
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
    // Copied because the members are cleared before the log and the listener need the order.
    const auto provisional = m_provisional;
    m_draggedId.reset();
    m_provisional.reset();
    // Only a cancelled drag that had moved tiles needs to settle back, until moveSettled() ends
    // it. After a drop the new order is merely reported; arrangedIds() goes on reading the order
    // in m_inputs until update() brings the new one.
    m_settling = changed && !dropped;
    requestRebuild();
    if (dropped && changed) {
        lapVideoBandLog().info(QStringLiteral("Lap analysis video tile moved."),
                       Json{{"session", lapVideoBandText(m_inputs.session.id)},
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
