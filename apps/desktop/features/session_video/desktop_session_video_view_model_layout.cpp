// The page's overlay layout: the one chosen, the library followed, the sector timing a layout
// asks for and the channels it shows that the session did not record.
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model_log.h"

#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/start_detached.h"

#include <algorithm>

namespace quintrel {

// Returns true only when the composition has been stored. The new layout is already applied and
// shown before that save starts, so a failed save leaves it on the page with m_layoutSaveFailed
// set.
QCoro::Task<bool> DesktopSessionVideoViewModel::chooseLayout(SessionVideoLayoutDocument layout)
{
    const std::weak_ptr<bool> alive = m_alive;
    // Copied into the coroutine, so the log lines that follow a wait can name the session without
    // reading a page that may be gone.
    const QString sessionId = m_session.id;
    if (m_disposed)
        co_return false;
    if (!m_compositionLoaded || !m_services.compositions) {
        sessionVideoViewModelLog().warning(QStringLiteral("Layout change ignored before the composition loaded."),
            Json {{"session", m_session.id}, {"layout", layout.id}});
        co_return false;
    }
    m_layoutSaveFailed = false;
    // An edited offset belongs to the clip selected under the old layout, and a new layout can
    // bring another reference, which starts over from stored values. The edit is therefore saved
    // first. If that fails, or another save is already running, the old layout stays.
    if (hasUnsavedVideoSyncOffset()) {
        auto saving = saveVideoSyncOffset();
        const bool saved = co_await std::move(saving);
        if (!saved || goneAfterWait(alive, this)) {
            sessionVideoViewModelLog().warning(
                QStringLiteral("Layout change stopped because video sync could not be saved."), Json {{"session", sessionId}});
            co_return false;
        }
    }
    // Counted once the change can no longer be refused. A reloadLayouts that started earlier
    // compares this number and leaves m_layout alone when it has moved.
    ++m_layoutChoicesMade;
    const QString layoutId = layout.id;
    // "default" follows the default layout: no id is stored.
    m_composition = layoutId == u"default" ? m_composition.copyWith({.clearLayoutId = true})
                                           : m_composition.copyWith({.layoutId = layoutId});
    // The reference has to be read on both sides of the swap: once m_layout is replaced, the
    // outgoing one can no longer be looked up.
    const std::optional<SessionVideoSegment> outgoing = referenceSegment();
    m_layout = std::make_shared<const SessionVideoLayoutDocument>(std::move(layout));
    const std::optional<SessionVideoSegment> incoming = referenceSegment();
    // This has to finish before configureVideoSyncReference: the migration takes the outgoing
    // clip's offset from m_sync, which the new reference's offset would overwrite.
    if (outgoing && incoming && outgoing->groupId != incoming->groupId) {
        auto migrating = migrateReferenceAlignment(*incoming, *outgoing);
        co_await std::move(migrating);
        if (goneAfterWait(alive, this))
            co_return false;
    }
    configureVideoSyncReference();
    rebuildFrameSource();
    ensureSectorTiming();
    notify();
    logUnrecordedChannels(QStringLiteral("chosen"));
    try {
        auto saving = m_services.compositions->save(m_session, m_composition);
        co_await std::move(saving);
    } catch (...) {
        // Uses only local copies, because the page has not yet been checked for being gone. The
        // check below guards the members.
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("session_layout_choice_save_failed"), kSessionVideoViewModelScope,
            Json {{"session", sessionId}, {"layout", layoutId}});
        if (!goneAfterWait(alive, this)) {
            m_layoutSaveFailed = true;
            notify();
        }
        co_return false;
    }
    if (goneAfterWait(alive, this))
        co_return false;
    sessionVideoViewModelLog().info(QStringLiteral("Session layout chosen."), Json {{"session", m_session.id}, {"layout", layoutId}});
    co_return true;
}

QCoro::Task<> DesktopSessionVideoViewModel::reloadLayouts()
{
    std::weak_ptr<bool> alive = m_alive;
    // Each reload takes a new number, so of two that overlap only the later one is applied. If the
    // first holds 1 and the second 2, the first finds the mismatch after its wait and stops.
    const quint64 generation = ++m_layoutsGeneration;
    const quint64 choicesMade = m_layoutChoicesMade;
    const SessionRecordingSummary session = m_session;
    // Both start from what the page holds now, so a service that is not set leaves its part
    // unchanged.
    SessionVideoLayoutPtr layout = m_layout;
    QList<SessionVideoLayoutPtr> choices = m_layoutChoices;
    try {
        if (m_services.resolveLayout) {
            auto resolving = m_services.resolveLayout(session, m_composition);
            layout = co_await std::move(resolving);
            if (alive.expired() || generation != m_layoutsGeneration)
                co_return;
        }
        if (m_services.loadLayoutChoices) {
            auto loading = m_services.loadLayoutChoices();
            choices = co_await std::move(loading);
        }
    } catch (...) {
        if (alive.expired())
            co_return;
        // The layouts read before stay on offer.
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_session_video_layouts_reload_failed"),
            kSessionVideoViewModelScope, Json {{"session", m_session.id}});
        co_return;
    }
    // Checked again, since loading the choices was a second wait during which the page may have
    // closed or a newer reload begun.
    if (alive.expired() || m_disposed || generation != m_layoutsGeneration)
        co_return;
    m_layoutChoices = std::move(choices);
    // A layout chosen meanwhile was read against the composition before it.
    const bool changed = choicesMade == m_layoutChoicesMade
        && ((layout == nullptr) != (m_layout == nullptr) || (layout && *layout != *m_layout));
    if (!changed) {
        // The list of choices may be new even when the layout in use is not, so the page is still
        // told.
        notify();
        co_return;
    }
    const std::optional<SessionVideoSegment> outgoing = referenceSegment();
    m_layout = std::move(layout);
    const std::optional<SessionVideoSegment> incoming = referenceSegment();
    // The same order as in chooseLayout: migrate while m_sync still holds the old reference's
    // offset, then configure.
    if (outgoing && incoming && outgoing->groupId != incoming->groupId) {
        auto migrating = migrateReferenceAlignment(*incoming, *outgoing);
        co_await std::move(migrating);
        if (alive.expired() || m_disposed)
            co_return;
    }
    configureVideoSyncReference();
    rebuildFrameSource();
    ensureSectorTiming();
    notify();
    sessionVideoViewModelLog().info(QStringLiteral("Session layout follows the layout library."),
        Json {{"session", m_session.id}, {"layout", m_layout ? m_layout->id : QString()}});
    logUnrecordedChannels(QStringLiteral("library"));
}

void DesktopSessionVideoViewModel::requestSectorTiming()
{
    if (m_disposed)
        return;
    // The request is kept, so if playback is not loaded yet, a later ensureSectorTiming can start
    // the work without being asked again.
    m_sectorTimingRequested = true;
    ensureSectorTiming();
}

// Can be called after any change: it does nothing while a run is going or once a snapshot is held,
// and otherwise starts only if the page asked for timing or the layout shows it.
void DesktopSessionVideoViewModel::ensureSectorTiming()
{
    if (m_disposed || m_sectorTiming || m_sectorTimingRunning || !m_services.resolveSectorTiming || !m_playback)
        return;
    // A hidden sector widget does not count, so a layout that merely contains one does not start
    // the work.
    const bool showsSectors = m_layout
        && std::any_of(m_layout->widgets.cbegin(), m_layout->widgets.cend(), [](const SessionVideoLayoutWidget &widget) {
               return widget.visible && widget.type == OverlayWidgetType::sectorStatus;
           });
    if (!m_sectorTimingRequested && !showsSectors)
        return;
    // Set before the coroutine is started. A run that finished at once would otherwise clear the
    // flag first and leave it stuck on true, blocking later runs.
    m_sectorTimingRunning = true;
    startDetached(resolveSectorTiming());
}

// A run that fails or finds nothing leaves m_sectorTiming empty, so the next ensureSectorTiming
// tries again.
QCoro::Task<> DesktopSessionVideoViewModel::resolveSectorTiming()
{
    std::weak_ptr<bool> alive = m_alive;
    const quint64 generation = m_loadGeneration;
    std::optional<SessionVideoSectorTimingSnapshot> snapshot;
    try {
        auto resolving = m_services.resolveSectorTiming(m_playback, m_session);
        snapshot = co_await std::move(resolving);
    } catch (...) {
        if (alive.expired())
            co_return;
        // Continues with an empty snapshot instead of returning, so the running flag below is
        // still cleared.
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_video_sector_timing_failed"),
            kSessionVideoViewModelScope, Json {{"session", m_session.id}});
    }
    if (alive.expired())
        co_return;
    // Cleared ahead of the generation check, because the ensureSectorTiming call in that branch
    // would return at once while it is set.
    m_sectorTimingRunning = false;
    if (m_disposed)
        co_return;
    if (generation != m_loadGeneration) {
        // A reload began meanwhile and found this run busy: time what it loaded, or let its end
        // start the timing while it still loads.
        if (!m_loading)
            ensureSectorTiming();
        co_return;
    }
    if (!snapshot)
        co_return;
    m_sectorTiming = std::move(snapshot);
    // The frame source was built without the timing and has to be rebuilt to take it in.
    rebuildFrameSource();
    notify();
}

void DesktopSessionVideoViewModel::logUnrecordedChannels(const QString &reason)
{
    const QStringList channels = unrecordedOverlayChannelIds();
    if (channels.isEmpty() || !m_layout)
        return;
    sessionVideoViewModelLog().info(QStringLiteral("Layout shows channels this session did not record."),
        Json {{"session", m_session.id}, {"layout", m_layout->id}, {"channels", channels.join(QLatin1Char(','))},
            {"reason", reason}});
}

} // namespace quintrel
